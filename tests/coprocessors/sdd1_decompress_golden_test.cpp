// The decompressor's output pinned down by CRC-32s of known-good output: seeded random
// streams under every header, structured streams (zeros, ones, sparse bits, repeating
// patterns), input that wraps the 24-bit address space, and decoding that starts with
// single bits and hands over to the whole-buffer call. Any change in output bytes or in
// where the input ends changes a CRC.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "coprocessors/sdd1_decompress.h"

namespace {

// Bitwise CRC-32, least significant bit first. The value is inverted on entry and again on exit,
// so a result can be passed back in to continue: crc32(crc32(0, a), b) equals the CRC of a
// followed by b. With n at 0 the two inversions cancel, crc comes back unchanged and p is not
// read, which is what an empty vector's data() needs.
uint32_t crc32(uint32_t crc, const uint8_t *p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    // 0u - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // folded in without a branch. The shift binds tighter than the XOR, and crc on the right still
    // has its value from before the shift.
    for (int b = 0; b < 8; b++) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A 64 KiB input image read through a mask, so that addresses wrap within it.
struct Image {
  // The size must stay 65536, since read_image masks with 0xFFFF and indexes without a further
  // check.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 16);
};
// Address 0xFFFFF0 reads index 0xFFF0, and sixteen bytes later both 0x000000 and 0x1000000 would
// read index 0. The data is therefore the same whether or not the decoder wraps its address before
// calling.
uint8_t read_image(void *context, uint32_t addr) { return static_cast<const Image *>(context)->bytes[addr & 0xFFFF]; }

// Failure messages print these as plain numbers, from 0 for kRandom to 4 for kPattern.
enum Fill { kRandom, kZeros, kOnes, kSparse, kPattern };

// Builds the same image for the same fill and seed on every run, using unsigned arithmetic that
// wraps by definition. The stored CRCs depend on the exact sequence of draws, so a changed
// constant, an extra draw or a different loop order invalidates the rows that use random or sparse
// data. kZeros and kOnes ignore the seed.
Image make_image(Fill fill, uint32_t seed) {
  Image img;
  uint32_t x = seed * 2654435761u + 1;
  // The upper 16 bits are handed out because the low bits of a generator modulo 2^32 repeat after
  // very short periods.
  auto next = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
  for (size_t i = 0; i < img.bytes.size(); i++) {
    uint8_t &b = img.bytes[i];
    switch (fill) {
    case kRandom: b = (uint8_t)next(); break;
    case kZeros: b = 0; break;
    case kOnes: b = 0xFF; break;
    // About one byte in 32 gets a single set bit and the rest are 0. The second draw, for the
    // bit's position, happens only on a hit, so the number of draws used depends on the data.
    case kSparse: b = (next() & 31) == 0 ? (uint8_t)(1u << (next() & 7)) : 0; break;
    // Repeats every 7 bytes. Multiplication comes before XOR: with seed 1, byte 0 is 0x5A ^ 0x00 ^
    // 0x01 = 0x5B and byte 1 is 0x5A ^ 0x11 ^ 0x01 = 0x4A.
    case kPattern: b = (uint8_t)(0x5A ^ (i % 7) * 0x11 ^ (seed & 0xFF)); break;
    }
  }
  return img;
}

// Decodes `single` bits one at a time, then length bytes in one call; the CRC covers the
// bits, the bytes and where the input ended.
uint32_t decode_crc(Fill fill, uint32_t seed, uint8_t header, uint32_t addr, uint32_t length, int single = 0) {
  Image img = make_image(fill, seed);
  // Replaces just the high nibble at the start address, so header must have a zero low nibble. The
  // low nibble keeps the fill's bits, which are already stream data: header 0xC0 gives 0xC0 over
  // zeros and 0xCF over ones.
  img.bytes[addr & 0xFFFF] = (uint8_t)(header | (img.bytes[addr & 0xFFFF] & 0x0F));
  Sdd1Decoder d;
  // The later calls receive nothing but d, so img has to outlive the decoding.
  sdd1_decoder_start(&d, read_image, &img, addr, length);
  std::vector<uint8_t> bits;
  // These bits advance the same decoder state that sdd1_decompress continues from. Counts such as
  // 37 and 5 stop partway through an output byte, so the whole-buffer call has to pick up from any
  // position.
  for (int i = 0; i < single; i++) bits.push_back((uint8_t)sdd1_bit_generator(&d));
  // A length of 0 stands for a full bank of 65536 bytes, and the buffer must be sized for that.
  std::vector<uint8_t> out(length ? length : 65536);
  sdd1_decompress(&d, out.data());
  // The end position goes in as three address bytes, low first, and the bit offset. A decoder that
  // gives the right bytes but consumes too much or too little input still changes the CRC.
  uint8_t end[4] = {(uint8_t)d.byte_ptr, (uint8_t)(d.byte_ptr >> 8), (uint8_t)(d.byte_ptr >> 16), d.bit_count};
  // Without single bits this leaves crc at 0, so the result is then the CRC of the output and the
  // end position alone.
  uint32_t crc = crc32(0, bits.data(), bits.size());
  crc = crc32(crc, out.data(), out.size());
  return crc32(crc, end, sizeof end);
}

// The rows below are filled in by position, so the order of these fields has to match them.
struct Golden {
  Fill fill;
  uint32_t seed;
  uint8_t header;
  uint32_t addr, length;
  int single;
  uint32_t crc;
};

// The first block runs seven rows under each of the 16 headers, the first of them with length 0
// for a whole bank; odd lengths such as 3, 17 and 4097 end on the first byte of a pair in the
// paired layouts. The seed 9 rows start 16, 8 and 256 bytes below the top of the address space.
// Rows from seed 10 on draw single bits first.
const Golden kGolden[] = {
    {kRandom, 1, 0x00, 0x000000, 0, 0, 0x9B009818},
    {kRandom, 2, 0x00, 0x000007, 2, 0, 0x5BDF812F},
    {kRandom, 3, 0x00, 0x00000E, 3, 0, 0xC4761C90},
    {kZeros, 1, 0x00, 0x000083, 2, 0, 0xA3937440},
    {kOnes, 1, 0x00, 0x000106, 3, 0, 0xDC7A4023},
    {kSparse, 1, 0x00, 0x000189, 17, 0, 0xE397CF3C},
    {kPattern, 1, 0x00, 0x00020C, 300, 0, 0x91281C06},
    {kRandom, 1, 0x10, 0x0003D1, 0, 0, 0x1994090C},
    {kRandom, 2, 0x10, 0x0003D8, 3, 0, 0x29D85ACD},
    {kRandom, 3, 0x10, 0x0003DF, 17, 0, 0xF8AAA40C},
    {kZeros, 1, 0x10, 0x000454, 3, 0, 0xF8D21D91},
    {kOnes, 1, 0x10, 0x0004D7, 17, 0, 0x31F76319},
    {kSparse, 1, 0x10, 0x00055A, 300, 0, 0x1A2208B2},
    {kPattern, 1, 0x10, 0x0005DD, 4097, 0, 0x028899C0},
    {kRandom, 1, 0x20, 0x0007A2, 0, 0, 0x4ED47153},
    {kRandom, 2, 0x20, 0x0007A9, 17, 0, 0x209241DF},
    {kRandom, 3, 0x20, 0x0007B0, 300, 0, 0x87A768A7},
    {kZeros, 1, 0x20, 0x000825, 17, 0, 0xEBFB520E},
    {kOnes, 1, 0x20, 0x0008A8, 300, 0, 0x1C45ECE3},
    {kSparse, 1, 0x20, 0x00092B, 4097, 0, 0xBA44104E},
    {kPattern, 1, 0x20, 0x0009AE, 0, 0, 0xA5783C38},
    {kRandom, 1, 0x30, 0x000B73, 0, 0, 0x1983A203},
    {kRandom, 2, 0x30, 0x000B7A, 300, 0, 0x14B3027B},
    {kRandom, 3, 0x30, 0x000B81, 4097, 0, 0x110866C7},
    {kZeros, 1, 0x30, 0x000BF6, 300, 0, 0xD2B5ABEA},
    {kOnes, 1, 0x30, 0x000C79, 4097, 0, 0xA849F426},
    {kSparse, 1, 0x30, 0x000CFC, 0, 0, 0x837FB6B9},
    {kPattern, 1, 0x30, 0x000D7F, 1, 0, 0x4807B062},
    {kRandom, 1, 0x40, 0x000F44, 0, 0, 0x9E267CFC},
    {kRandom, 2, 0x40, 0x000F4B, 4097, 0, 0xF281EA70},
    {kRandom, 3, 0x40, 0x000F52, 0, 0, 0xE2F5BD42},
    {kZeros, 1, 0x40, 0x000FC7, 4097, 0, 0x33074A87},
    {kOnes, 1, 0x40, 0x00104A, 0, 0, 0x4E6010FF},
    {kSparse, 1, 0x40, 0x0010CD, 1, 0, 0x3CFC39D7},
    {kPattern, 1, 0x40, 0x001150, 2, 0, 0x8AAAC0A1},
    {kRandom, 1, 0x50, 0x001315, 0, 0, 0x2BD91FFF},
    {kRandom, 2, 0x50, 0x00131C, 0, 0, 0xA079916B},
    {kRandom, 3, 0x50, 0x001323, 1, 0, 0xF2CD4222},
    {kZeros, 1, 0x50, 0x001398, 0, 0, 0xCB387572},
    {kOnes, 1, 0x50, 0x00141B, 1, 0, 0x6486F9F1},
    {kSparse, 1, 0x50, 0x00149E, 2, 0, 0x3FA4AF72},
    {kPattern, 1, 0x50, 0x001521, 3, 0, 0x5E0B6831},
    {kRandom, 1, 0x60, 0x0016E6, 0, 0, 0x57EDAFE5},
    {kRandom, 2, 0x60, 0x0016ED, 1, 0, 0x07250AF2},
    {kRandom, 3, 0x60, 0x0016F4, 2, 0, 0x5627AE5E},
    {kZeros, 1, 0x60, 0x001769, 1, 0, 0xFBBAA100},
    {kOnes, 1, 0x60, 0x0017EC, 2, 0, 0xF9B60EE8},
    {kSparse, 1, 0x60, 0x00186F, 3, 0, 0x7A021889},
    {kPattern, 1, 0x60, 0x0018F2, 17, 0, 0x35E57D5B},
    {kRandom, 1, 0x70, 0x001AB7, 0, 0, 0x0B3077EA},
    {kRandom, 2, 0x70, 0x001ABE, 2, 0, 0x91A5C3CB},
    {kRandom, 3, 0x70, 0x001AC5, 3, 0, 0x02B98CB9},
    {kZeros, 1, 0x70, 0x001B3A, 2, 0, 0xF6F1661D},
    {kOnes, 1, 0x70, 0x001BBD, 3, 0, 0xF69FB496},
    {kSparse, 1, 0x70, 0x001C40, 17, 0, 0xFC2C5E93},
    {kPattern, 1, 0x70, 0x001CC3, 300, 0, 0x0E8F6D05},
    {kRandom, 1, 0x80, 0x001E88, 0, 0, 0x4F0063CF},
    {kRandom, 2, 0x80, 0x001E8F, 3, 0, 0x3BBA703E},
    {kRandom, 3, 0x80, 0x001E96, 17, 0, 0x23A273D6},
    {kZeros, 1, 0x80, 0x001F0B, 3, 0, 0x5EA41128},
    {kOnes, 1, 0x80, 0x001F8E, 17, 0, 0x514A41E6},
    {kSparse, 1, 0x80, 0x002011, 300, 0, 0x2834B0BA},
    {kPattern, 1, 0x80, 0x002094, 4097, 0, 0xD0DF1BCD},
    {kRandom, 1, 0x90, 0x002259, 0, 0, 0x59B2D577},
    {kRandom, 2, 0x90, 0x002260, 17, 0, 0xBCE2843A},
    {kRandom, 3, 0x90, 0x002267, 300, 0, 0x584B9DBF},
    {kZeros, 1, 0x90, 0x0022DC, 17, 0, 0x254FC815},
    {kOnes, 1, 0x90, 0x00235F, 300, 0, 0x6A6AFB86},
    {kSparse, 1, 0x90, 0x0023E2, 4097, 0, 0x230A7A63},
    {kPattern, 1, 0x90, 0x002465, 0, 0, 0x1460E36E},
    {kRandom, 1, 0xA0, 0x00262A, 0, 0, 0xA255A94B},
    {kRandom, 2, 0xA0, 0x002631, 300, 0, 0x6A5DEAEC},
    {kRandom, 3, 0xA0, 0x002638, 4097, 0, 0x639762B2},
    {kZeros, 1, 0xA0, 0x0026AD, 300, 0, 0xAE35A165},
    {kOnes, 1, 0xA0, 0x002730, 4097, 0, 0x43F765E1},
    {kSparse, 1, 0xA0, 0x0027B3, 0, 0, 0x29468B1F},
    {kPattern, 1, 0xA0, 0x002836, 1, 0, 0x08EA339E},
    {kRandom, 1, 0xB0, 0x0029FB, 0, 0, 0xB725406D},
    {kRandom, 2, 0xB0, 0x002A02, 4097, 0, 0xC5E18212},
    {kRandom, 3, 0xB0, 0x002A09, 0, 0, 0x1E33E890},
    {kZeros, 1, 0xB0, 0x002A7E, 4097, 0, 0xEB9DD93B},
    {kOnes, 1, 0xB0, 0x002B01, 0, 0, 0xF98692DB},
    {kSparse, 1, 0xB0, 0x002B84, 1, 0, 0x58D7EC9A},
    {kPattern, 1, 0xB0, 0x002C07, 2, 0, 0xB57EE03E},
    {kRandom, 1, 0xC0, 0x002DCC, 0, 0, 0x73384894},
    {kRandom, 2, 0xC0, 0x002DD3, 0, 0, 0xF9879F23},
    {kRandom, 3, 0xC0, 0x002DDA, 1, 0, 0x4ED9030C},
    {kZeros, 1, 0xC0, 0x002E4F, 0, 0, 0x54F2987E},
    {kOnes, 1, 0xC0, 0x002ED2, 1, 0, 0x69C8DC92},
    {kSparse, 1, 0xC0, 0x002F55, 2, 0, 0x1CDF048F},
    {kPattern, 1, 0xC0, 0x002FD8, 3, 0, 0xA0148FD6},
    {kRandom, 1, 0xD0, 0x00319D, 0, 0, 0x838C9F7F},
    {kRandom, 2, 0xD0, 0x0031A4, 1, 0, 0xC9342750},
    {kRandom, 3, 0xD0, 0x0031AB, 2, 0, 0xF32DBBA8},
    {kZeros, 1, 0xD0, 0x003220, 1, 0, 0x604A5F02},
    {kOnes, 1, 0xD0, 0x0032A3, 2, 0, 0x9A08133F},
    {kSparse, 1, 0xD0, 0x003326, 3, 0, 0xF6CEE7BF},
    {kPattern, 1, 0xD0, 0x0033A9, 17, 0, 0x9FBA30BD},
    {kRandom, 1, 0xE0, 0x00356E, 0, 0, 0xB8B64A9E},
    {kRandom, 2, 0xE0, 0x003575, 2, 0, 0xA9C54024},
    {kRandom, 3, 0xE0, 0x00357C, 3, 0, 0x4E9FCD19},
    {kZeros, 1, 0xE0, 0x0035F1, 2, 0, 0xCF67AC7B},
    {kOnes, 1, 0xE0, 0x003674, 3, 0, 0x7B20BA28},
    {kSparse, 1, 0xE0, 0x0036F7, 17, 0, 0x0385543E},
    {kPattern, 1, 0xE0, 0x00377A, 300, 0, 0xF69E0C91},
    {kRandom, 1, 0xF0, 0x00393F, 0, 0, 0x5F1E127D},
    {kRandom, 2, 0xF0, 0x003946, 3, 0, 0x1895DB93},
    {kRandom, 3, 0xF0, 0x00394D, 17, 0, 0xE0F2B3B6},
    {kZeros, 1, 0xF0, 0x0039C2, 3, 0, 0xA244B406},
    {kOnes, 1, 0xF0, 0x003A45, 17, 0, 0x44F63815},
    {kSparse, 1, 0xF0, 0x003AC8, 300, 0, 0x225C8330},
    {kPattern, 1, 0xF0, 0x003B4B, 4097, 0, 0x618B0FAB},
    {kRandom, 9, 0x00, 0xFFFFF0, 4096, 0, 0xEA0BE211},
    {kRandom, 9, 0xC0, 0xFFFFF8, 4096, 0, 0x620779FE},
    {kSparse, 9, 0x50, 0xFFFF00, 0, 0, 0xC660BCA7},
    {kRandom, 10, 0x10, 0x000100, 1000, 37, 0xCEC62741},
    {kRandom, 11, 0xE0, 0x000200, 999, 5, 0x0044DECC},
    {kSparse, 12, 0x60, 0x000300, 5000, 200, 0x8A541810},
    {kZeros, 13, 0xB0, 0x000400, 777, 1000, 0x9292C8B4},
    {kPattern, 14, 0xF0, 0x000500, 3001, 130, 0x0E146AA3},
    {kRandom, 15, 0x00, 0x000600, 2000, 32, 0xF4B1307D},
    {kRandom, 16, 0x40, 0x000700, 3000, 144, 0xC4A87694},
    {kSparse, 17, 0x90, 0x000800, 4000, 2048, 0xAAB99816},
    {kRandom, 18, 0xC0, 0x000900, 2500, 64, 0x98B1FC66},
    {kSparse, 19, 0xD0, 0x000A00, 6000, 808, 0x980FC0A1},
    {kOnes, 20, 0xE0, 0x000B00, 1500, 400, 0xCF2F1563},
};

TEST(Sdd1DecompressorGolden, OutputMatchesKnownCrcs) {
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists all the
  // failing rows. Which headers, fills or lengths fail together is the main clue, as a CRC says
  // nothing about where the output differs.
  for (const Golden &g : kGolden) {
    uint32_t crc = decode_crc(g.fill, g.seed, g.header, g.addr, g.length, g.single);
    // The header is cast to int because a uint8_t would print as a character. std::hex stays in
    // force for the address too, until std::dec restores decimal for the lengths.
    EXPECT_EQ(crc, g.crc) << "fill " << g.fill << " seed " << g.seed << " header " << std::hex << (int)g.header
                          << " addr " << g.addr << std::dec << " length " << g.length << " single " << g.single;
  }
}

}  // namespace
