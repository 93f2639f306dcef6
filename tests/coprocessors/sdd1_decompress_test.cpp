#include <gtest/gtest.h>

#include <vector>

#include "coprocessors/sdd1_decompress.h"

namespace {

struct Input {
  std::vector<uint8_t> bytes;
};

uint8_t read_input(void *context, uint32_t addr) {
  const Input *in = static_cast<const Input *>(context);
  return addr < in->bytes.size() ? in->bytes[addr] : 0;
}

// Decompresses length bytes of stream into a buffer one byte longer, filled with $EE first.
std::vector<uint8_t> run(std::vector<uint8_t> stream, uint32_t length, uint32_t *end = nullptr) {
  Input in{std::move(stream)};
  Sdd1Decoder d;
  sdd1_decoder_start(&d, read_input, &in, 0, length);
  std::vector<uint8_t> out((length ? length : 65536) + 1, 0xEE);
  sdd1_decompress(&d, out.data());
  if (end) *end = d.byte_ptr;
  return out;
}

// Streams worked through by hand, bit by bit: $C8 then zeros decodes (one byte per pixel,
// least significant bit first) a lone LPS that flips the context's MPS, after which the
// planes alternate 1 and 0; $08 then zeros does the same for interleaved bitplane pairs.
TEST(Sdd1Decompressor, HandWorkedStreams) {
  struct Case {
    const char *what;
    std::vector<uint8_t> stream;
    uint32_t length;
    std::vector<uint8_t> want;
  } cases[] = {
      {"zeros, bitplanes", {0x00, 0x00, 0x00}, 4, {0x00, 0x00, 0x00, 0x00}},
      {"zeros, one byte per pixel", {0xC0, 0x00}, 3, {0x00, 0x00, 0x00}},
      {"pixel bytes, LSB first", {0xC8, 0x00, 0x00}, 2, {0x55, 0x00}},
      {"bitplane pair", {0x08, 0x00, 0x00}, 2, {0xAA, 0x00}},
      {"odd length keeps the pair's second byte out", {0x08, 0x00, 0x00}, 1, {0xAA}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> out = run(c.stream, c.length);
    std::vector<uint8_t> head(out.begin(), out.begin() + (long)c.want.size());
    EXPECT_EQ(head, c.want) << c.what;
    EXPECT_EQ(out[c.want.size()], 0xEE) << c.what << ": nothing written past the length";
  }
}

TEST(Sdd1Decompressor, LengthZeroWritesWholeBank) {
  std::vector<uint8_t> out = run({0x00}, 0);
  ASSERT_EQ(out.size(), 65537u);
  EXPECT_EQ(out[65535], 0x00);
  EXPECT_EQ(out[65536], 0xEE);
}

// A codeword that starts in the last bit of a byte takes its tail from the next one, and
// the input pointer moves on by exactly the bits consumed.
TEST(Sdd1Decompressor, CodewordsCrossBytesAndEndWhereInputEnds) {
  uint32_t end = 0;
  run({0xC8, 0x00, 0x00}, 2, &end);
  EXPECT_EQ(end, 1u); // 4 header bits + 4 codewords in byte 0, the rest of byte 1 unused
  Sdd1Decoder d;
  Input in{{0x0F, 0xFF, 0xFF, 0xFF}};
  sdd1_decoder_start(&d, read_input, &in, 0, 1);
  EXPECT_EQ(d.bit_count, 4);
  EXPECT_EQ(sdd1_bit_generator(&d), 1); // code 0, escape: a lone LPS
  EXPECT_EQ(d.contexts[0], 25 << 1 | 1); // state 0 goes to 25 and flips its MPS on an LPS
  EXPECT_EQ(d.bit_count, 5);
}

TEST(Sdd1Decompressor, HeaderSelectsPlaneOrder) {
  struct Case {
    uint8_t header;
    uint8_t type, context, first_plane;
  } cases[] = {{0x00, 0x00, 0x00, 1}, {0x5F, 0x40, 0x10, 7}, {0xA0, 0x80, 0x20, 3}, {0xF3, 0xC0, 0x30, 0}};
  for (const Case &c : cases) {
    Input in{{c.header}};
    Sdd1Decoder d;
    sdd1_decoder_start(&d, read_input, &in, 0, 16);
    EXPECT_EQ(d.bitplane_type, c.type);
    EXPECT_EQ(d.context_bits, c.context);
    EXPECT_EQ(d.curr_bitplane, c.first_plane);
  }
}

}  // namespace
