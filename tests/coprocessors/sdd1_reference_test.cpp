// The S-DD1 decompressor against a reference decoder written here, apart from the engine's,
// straight from the published description of the chip's algorithm: an input manager
// handing out Golomb codewords, eight bit generators (one per code number), the 33-state
// probability estimator, the context model over the bits of each bitplane decoded before,
// and the output logic of the four plane layouts. Long streams of every layout and context
// mode, from random input, must come out byte for byte alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "coprocessors/sdd1_decompress.h"

namespace {

class ReferenceDecoder {
 public:
  explicit ReferenceDecoder(const std::vector<uint8_t> &input) : in_(input) {}

  std::vector<uint8_t> decode(uint32_t length) {
    const uint8_t header = byte(0);
    layout_ = header & 0xC0;
    context_mode_ = header & 0x30;
    in_pos_ = 0;
    in_bit_ = 4; // the header takes the first four bits
    for (Generator &g : generators_) g = Generator{};
    for (Context &c : contexts_) c = Context{};
    for (uint16_t &p : previous_) p = 0;
    bit_number_ = 0;
    plane_ = layout_ == 0x00 ? 1 : layout_ == 0x40 ? 7 : layout_ == 0x80 ? 3 : 0;
    std::vector<uint8_t> out;
    out.reserve(length);
    if (layout_ == 0xC0) {
      while (out.size() < length) {
        uint8_t value = 0;
        for (int k = 0; k < 8; k++) value |= (uint8_t)(model_bit() << k);
        out.push_back(value);
      }
    } else {
      while (out.size() < length) {
        uint8_t first = 0, second = 0;
        for (int k = 7; k >= 0; k--) {
          first |= (uint8_t)(model_bit() << k);
          second |= (uint8_t)(model_bit() << k);
        }
        out.push_back(first);
        if (out.size() < length) out.push_back(second);
      }
    }
    return out;
  }

 private:
  struct Generator {
    uint32_t mps_left = 0; // MPS still to give in the current run
    bool lps_due = false;  // the run ends with an LPS
  };
  struct Context {
    uint8_t state = 0;
    uint8_t mps = 0;
  };
  struct Evolution {
    uint8_t code, next_mps, next_lps;
  };
  static constexpr Evolution kEvolution[33] = {
      {0, 25, 25}, {0, 2, 1},   {0, 3, 1},   {0, 4, 2},   {0, 5, 3},   {1, 6, 4},   {1, 7, 5},
      {1, 8, 6},   {1, 9, 7},   {2, 10, 8},  {2, 11, 9},  {2, 12, 10}, {2, 13, 11}, {3, 14, 12},
      {3, 15, 13}, {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18}, {5, 21, 19},
      {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23}, {0, 26, 1},  {1, 27, 2},  {2, 28, 4},
      {3, 29, 8},  {4, 30, 12}, {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
  };

  uint8_t byte(uint32_t at) const { return at < in_.size() ? in_[at] : 0; }

  int input_bit() {
    int bit = byte(in_pos_) >> (7 - in_bit_) & 1;
    if (++in_bit_ == 8) {
      in_bit_ = 0;
      in_pos_++;
    }
    return bit;
  }

  // A codeword for code number n: 0 is a run of 2^n MPS; 1 and n more bits b1..bn is a run
  // of m MPS closed by an LPS, where bit i - 1 of m is the inverse of bi.
  void next_run(int n, Generator &g) {
    if (!input_bit()) {
      g.mps_left = 1u << n;
      g.lps_due = false;
      return;
    }
    uint32_t m = 0;
    for (int i = 0; i < n; i++) m |= (uint32_t)(!input_bit()) << i;
    g.mps_left = m;
    g.lps_due = true;
  }

  // One bit of generator n (0 = MPS, 1 = LPS); *ended: that bit closed the run.
  int generator_bit(int n, bool *ended) {
    Generator &g = generators_[n];
    if (!g.mps_left && !g.lps_due) next_run(n, g);
    int bit;
    if (g.mps_left) {
      g.mps_left--;
      bit = 0;
    } else {
      g.lps_due = false;
      bit = 1;
    }
    *ended = !g.mps_left && !g.lps_due;
    return bit;
  }

  int estimator_bit(int context) {
    Context &c = contexts_[context];
    const Evolution &e = kEvolution[c.state];
    bool ended;
    int bit = generator_bit(e.code, &ended);
    int value = bit ^ c.mps;
    if (ended) {
      if (bit) {
        if (c.state < 2) c.mps ^= 1;
        c.state = e.next_lps;
      } else {
        c.state = e.next_mps;
      }
    }
    return value;
  }

  int model_bit() {
    switch (layout_) {
    case 0x00: plane_ ^= 1; break;
    case 0x40:
      plane_ ^= 1;
      if (!(bit_number_ & 0x7F)) plane_ = (plane_ + 2) & 7;
      break;
    case 0x80:
      plane_ ^= 1;
      if (!(bit_number_ & 0x7F)) plane_ ^= 2;
      break;
    default: plane_ = bit_number_ & 7; break;
    }
    uint16_t &before = previous_[plane_];
    int context = (plane_ & 1) << 4;
    switch (context_mode_) {
    case 0x00: context |= (before & 0x01C0) >> 5 | (before & 0x0001); break;
    case 0x10: context |= (before & 0x0180) >> 5 | (before & 0x0001); break;
    case 0x20: context |= (before & 0x00C0) >> 5 | (before & 0x0001); break;
    default: context |= (before & 0x0180) >> 5 | (before & 0x0003); break;
    }
    int bit = estimator_bit(context);
    before = (uint16_t)(before << 1 | bit);
    bit_number_++;
    return bit;
  }

  const std::vector<uint8_t> &in_;
  uint32_t in_pos_ = 0;
  int in_bit_ = 0;
  uint8_t layout_ = 0, context_mode_ = 0;
  Generator generators_[8];
  Context contexts_[32];
  uint16_t previous_[8] = {};
  uint32_t bit_number_ = 0;
  int plane_ = 0;
};

uint8_t read_input(void *context, uint32_t addr) {
  const auto *in = static_cast<const std::vector<uint8_t> *>(context);
  return addr < in->size() ? (*in)[addr] : 0;
}

std::vector<uint8_t> engine_decode(const std::vector<uint8_t> &in, uint32_t length) {
  Sdd1Decoder d;
  sdd1_decoder_start(&d, read_input, const_cast<std::vector<uint8_t> *>(&in), 0, length);
  std::vector<uint8_t> out(length);
  sdd1_decompress(&d, out.data());
  return out;
}

// Input whose bits favour one value by the given share (of 256), so the estimator climbs
// into its long-run states as well as staying in its short ones.
std::vector<uint8_t> biased_input(size_t n, uint32_t seed, unsigned zero_share) {
  std::vector<uint8_t> in(n);
  for (auto &b : in) {
    uint8_t v = 0;
    for (int k = 0; k < 8; k++) {
      seed = seed * 1664525u + 1013904223u;
      v = (uint8_t)(v << 1 | ((seed >> 24) >= zero_share));
    }
    b = v;
  }
  return in;
}

TEST(Sdd1Reference, LongStreamsOfEveryModeMatchTheReferenceDecoder) {
  for (int mode = 0; mode < 16; mode++) {
    for (unsigned zero_share : {128u, 230u, 252u}) {
      for (uint32_t length : {4096u, 4097u, 20000u}) {
        std::vector<uint8_t> in = biased_input(0x10000, 1000u * mode + zero_share + length, zero_share);
        in[0] = (uint8_t)(mode << 4 | (in[0] & 0x0F));
        ReferenceDecoder reference(in);
        std::vector<uint8_t> want = reference.decode(length);
        ASSERT_EQ(engine_decode(in, length), want)
            << "header " << std::hex << (int)in[0] << std::dec << ", zero share " << zero_share << ", " << length
            << " bytes";
      }
    }
  }
}

// A whole bank, 65536 bytes, against the reference decoder.
TEST(Sdd1Reference, AWholeBankMatchesTheReferenceDecoder) {
  for (uint8_t header : {0x00, 0x50, 0xA0, 0xF0}) {
    std::vector<uint8_t> in = biased_input(0x20000, header + 7u, 240);
    in[0] = (uint8_t)(header | (in[0] & 0x0F));
    ReferenceDecoder reference(in);
    ASSERT_EQ(engine_decode(in, 65536), reference.decode(65536)) << std::hex << (int)header;
  }
}

}  // namespace
