/*
 * Builds synthetic SNES images around a configurable header and checks how they are scored, loaded
 * and mapped. The header tests call the parser directly; the others go through the machine loader,
 * capture its printed text, and then inspect the cartridge state or read and write through the
 * bus. Later tests cover mirroring of odd-sized images, SRAM size and placement, per-board address
 * maps, and what survives a failed load. The header writer also plants the reset opcode in the
 * image, so a test that sets its own marker at the same offset must do so after writing the
 * header.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "console/cart_header.h"
#include "support/mem_serializer.h"
#include "machine.h"

namespace {

// A header that passes every scoring test: map $20 (LoROM), chipset $00, region 1, a
// matching checksum pair and a reset vector at $8000 whose first opcode is SEI.
struct HeaderSpec {
  // Must supply at least 21 bytes, since put_header copies exactly that many whatever the string's
  // length; titles are padded with spaces for this reason.
  const char *title = "VANTORIX TEST        ";
  uint8_t map = 0x20;
  uint8_t chip = 0x00;
  uint8_t rom = 0x08;
  uint8_t sram = 0x00;
  uint8_t region = 0x01;
  uint8_t maker = 0x01;
  uint8_t sub_type = 0x00;
  bool checksum_ok = true;
  uint16_t reset = 0x8000;
  uint8_t opcode = 0x78;
};

// Writes the header at file offset h. The image must have at least one byte before h and 0x3E
// bytes from it on; only the opcode write at the end is bounds-checked.
void put_header(std::vector<uint8_t> &img, uint32_t h, const HeaderSpec &spec) {
  uint8_t *p = img.data() + h;
  memcpy(p, spec.title, 21);
  p[0x15] = spec.map;
  p[0x16] = spec.chip;
  p[0x17] = spec.rom;
  p[0x18] = spec.sram;
  p[0x19] = spec.region;
  p[0x1A] = spec.maker;
  p[0x1B] = 0;
  uint16_t sum = spec.checksum_ok ? 0x1234 : 0x1111;
  // The pair is valid when it adds up to 0xFFFF: 0x1234 + 0xEDCB does, while 0x1111 + 0xEDCB gives
  // 0xFEDC.
  uint16_t comp = (uint16_t)(0xFFFF - 0x1234);
  p[0x1C] = (uint8_t)comp;
  p[0x1D] = (uint8_t)(comp >> 8);
  p[0x1E] = (uint8_t)sum;
  p[0x1F] = (uint8_t)(sum >> 8);
  p[0x3C] = (uint8_t)spec.reset;
  p[0x3D] = (uint8_t)(spec.reset >> 8);
  // The sub-type sits just before the header, at $FFBF as the CPU sees it.
  p[-1] = spec.sub_type;
  // Turns the reset vector into a file offset in the same 32 KB half as the header. Vector 0x8000
  // gives 0 for a header at 0x7FC0, and 0x8000 for one at 0xFFC0.
  uint32_t at = (spec.reset & 0x7FFF) + (h - 0x7FC0);
  if (at < img.size()) img[at] = spec.opcode;
}

// An image whose bytes outside the header are 0, with a LoROM header at $7FC0, or a
// HiROM one at $FFC0 when hirom is set.
std::vector<uint8_t> make_image(uint32_t size, const HeaderSpec &spec, bool hirom = false) {
  // A HiROM image needs 65536 bytes or more, because its header ends at the top of the first 64
  // KB.
  std::vector<uint8_t> img(size, 0x00);
  put_header(img, hirom ? 0xFFC0 : 0x7FC0, spec);
  return img;
}

struct Loaded {
  bool ok;
  std::string out;
};

// Captures what the loader prints while it runs, so tests can compare the exact messages as well
// as the result.
Loaded load(SnesState *s, const std::vector<uint8_t> &img) {
  testing::internal::CaptureStdout();
  bool ok = snes_load(s, img.data(), (uint32_t)img.size());
  return {ok, testing::internal::GetCapturedStdout()};
}

struct Cart : ::testing::Test {
  TestMachine m;
  SnesState *s = m.snes;
  CartState *cart() { return s->cart; }
};

TEST(CartHeader, ScoresTable) {
  struct Case {
    const char *name;
    HeaderSpec spec;
    int score;
  };
  std::vector<Case> cases;
  // The full score is 47, of which the opcode gives 6; the next cases reuse the remaining 41 and
  // change only the opcode term.
  cases.push_back({"all tests hold, SEI", HeaderSpec{}, 5 * 5 + 8 + 8 + 6});
  HeaderSpec jml;
  jml.opcode = 0x5C;
  cases.push_back({"JML first", jml, 41 + 3});
  HeaderSpec brk;
  brk.opcode = 0x00;
  cases.push_back({"BRK first", brk, 41 - 6});
  HeaderSpec bad;
  bad.map = 0x47;
  bad.chip = 0x67;
  bad.region = 0x20;
  bad.checksum_ok = false;
  // put_header masks the vector, so 0x1000 puts the opcode at file offset 0x1000. The parser still
  // finds CLC there and grants its +6, for a total of -32.
  bad.reset = 0x1000;
  bad.opcode = 0x18;
  cases.push_back({"every test fails, CLC", bad, -2 - 4 - 2 - 2 - 2 - 6 - 20 + 6});
  for (const auto &c : cases) {
    std::vector<uint8_t> img = make_image(32768, c.spec);
    RomHeaderInfo info;
    cart_header_parse(img.data(), (uint32_t)img.size(), 0x7FC0, &info);
    EXPECT_EQ(info.score, c.score) << c.name;
  }
}

TEST(CartHeader, ExtendedHeaderFields) {
  HeaderSpec spec;
  // The escape ends at 'T' because that is not a hex digit; a letter from A to F there would be
  // read as part of it. The unprintable byte is expected back as a dot.
  spec.title = "BAD\x01TITLE            ";
  spec.map = 0x21;
  spec.maker = 0x33;
  spec.sub_type = 0x10;
  // Sizes are 1024 << n: 31 gives 2^41 bytes, which does not fit in 32 bits and is cut to
  // 0x80000000, and 0x15 gives exactly 2^31.
  spec.rom = 0x1F;   // claims 2 TiB: capped
  spec.sram = 0x15;  // 2 GiB
  spec.region = 0x02;
  std::vector<uint8_t> img = make_image(65536, spec, true);
  // Expansion RAM uses the same rule, 1024 << 5 = 32768, and its byte lies three before the
  // header.
  img[0xFFC0 - 3] = 0x05;  // expansion RAM 32 KB
  // The 16 bytes before the header start with a two-character maker code and a four-character game
  // code, so "ABCDEF" splits into "AB" and "CDEF". Maker byte 0x33 marks this extended form.
  memcpy(&img[0xFFC0 - 16], "ABCDEF", 6);
  RomHeaderInfo info;
  // The return value is the opcode at the reset vector, here the default SEI.
  EXPECT_EQ(cart_header_parse(img.data(), (uint32_t)img.size(), 0xFFC0, &info), 0x78);
  EXPECT_EQ(info.score, 47);
  EXPECT_EQ(info.kind, 3);
  EXPECT_STREQ(info.title, "BAD.TITLE            ");
  EXPECT_STREQ(info.maker_code, "AB");
  EXPECT_STREQ(info.game_code, "CDEF");
  EXPECT_EQ(info.expansion_ram_size, 32768u);
  EXPECT_EQ(info.sub_type, 0x10);
  EXPECT_EQ(info.rom_size, 0x80000000u);
  EXPECT_EQ(info.sram_size, 0x80000000u);
  EXPECT_EQ(info.map_high, 2);
  EXPECT_EQ(info.map_low, 1);
  EXPECT_EQ(info.pal, 1);
  EXPECT_EQ(info.board, 2);
}

TEST(CartHeader, PositionOutsideImageIsNotParsed) {
  // Filled with 0x78 so that the expected 0xFF cannot be a byte read from the image.
  std::vector<uint8_t> img(32768, 0x78);
  RomHeaderInfo info;
  EXPECT_EQ(cart_header_parse(img.data(), (uint32_t)img.size(), 0xFFC0, &info), 0xFF);
  EXPECT_EQ(info.score, -50);
  // Offset 8 lies inside the image but has fewer than the 16 bytes in front of it that the
  // extended header takes up.
  EXPECT_EQ(cart_header_parse(img.data(), (uint32_t)img.size(), 8, &info), 0xFF);
  EXPECT_EQ(info.score, -50);
}

TEST_F(Cart, TooSmallFailsWithItsText) {
  std::vector<uint8_t> img(32767, 0);
  Loaded r = load(s, img);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.out, "Failed to load rom: rom too small (32767 bytes, at least 32768)\n");
  EXPECT_EQ(cart()->type, CART_NONE);
}

TEST_F(Cart, SmallestImageLoadsAsLorom) {
  Loaded r = load(s, make_image(32768, HeaderSpec{}));
  ASSERT_TRUE(r.ok);
  // The name is printed with all 21 characters, trailing blanks included, followed by the
  // separating space.
  EXPECT_EQ(r.out,
            "[snes_load] name=VANTORIX TEST         coproc=0 chips=0 maker=01 -> cartType=1\n");
  EXPECT_EQ(cart()->type, CART_LOROM);
  EXPECT_EQ(cart()->rom_size, 32768u);
  EXPECT_EQ(cart()->loaded_length, 32768u);
  // Chipset $00 means ROM only, so no SRAM is allocated.
  EXPECT_EQ(cart()->sram, nullptr);
  // Bank $00 offset $FFD5 is file offset 0x7FD5, the map byte of the header at 0x7FC0.
  EXPECT_EQ(m.read(0x00FFD5), 0x20);
  EXPECT_EQ(m.read(0x808000), 0x78);
}

struct BoardCase {
  const char *name;
  uint8_t map, chip, maker, sub_type;
  const char *title;
  bool hirom;
  CartType type;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the same
// namespace as BoardCase. Without it, a failing case would be printed as raw bytes.
void PrintTo(const BoardCase &c, std::ostream *os) { *os << c.name; }

class Boards : public ::testing::TestWithParam<BoardCase> {};

TEST_P(Boards, ChosenFromHeader) {
  const BoardCase &c = GetParam();
  TestMachine m;
  HeaderSpec spec;
  spec.map = c.map;
  spec.chip = c.chip;
  spec.maker = c.maker;
  spec.sub_type = c.sub_type;
  if (c.title) spec.title = c.title;
  // At 128 KB the image has room for a header at either position; only the one chosen by c.hirom
  // is filled in, the other candidate being zeros.
  Loaded r = load(m.snes, make_image(131072, spec, c.hirom));
  ASSERT_TRUE(r.ok) << c.name << ": " << r.out;
  EXPECT_EQ(m.snes->cart->type, c.type) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Boards,
    ::testing::Values(
        BoardCase{"lorom", 0x20, 0x02, 0x01, 0, nullptr, false, CART_LOROM},
        BoardCase{"hirom", 0x21, 0x02, 0x01, 0, nullptr, true, CART_HIROM},
        BoardCase{"dsp1 lorom", 0x20, 0x03, 0x01, 0, nullptr, false, CART_DSP1_LOROM},
        BoardCase{"dsp1 hirom", 0x31, 0x05, 0x01, 0, nullptr, true, CART_DSP1_HIROM},
        BoardCase{"superfx", 0x20, 0x13, 0x01, 0, nullptr, false, CART_SUPERFX},
        BoardCase{"sa1", 0x23, 0x35, 0x01, 0, nullptr, false, CART_SA1},
        BoardCase{"cx4", 0x20, 0xF3, 0x33, 0x10, nullptr, false, CART_CX4},
        BoardCase{"sdd1 by chipset", 0x22, 0x43, 0x33, 0, nullptr, false, CART_SDD1},
        BoardCase{"sdd1 title over dsp1", 0x20, 0x03, 0x01, 0, "STAR OCEAN           ", false,
                  CART_SDD1},
        BoardCase{"sdd1 title zero2", 0x21, 0x02, 0x01, 0, "STREET FIGHTER ZERO2 ", true,
                  CART_SDD1},
        BoardCase{"sdd1 needs maker 33", 0x22, 0x43, 0x01, 0, nullptr, false, CART_LOROM}),
    [](const auto &info) { return std::to_string(info.index); });

TEST_F(Cart, UnsupportedDspLayoutsFailWithTheirText) {
  struct Case {
    uint8_t map, chip;
    const char *text;
  };
  // The Boards table accepts type 03 on map 20 and type 05 on map 31; these two rows swap the
  // pairings. Both headers sit at $7FC0, so it is the map byte, not the header's position, that
  // makes the second layout HiROM.
  const Case cases[] = {
      {0x20, 0x05,
       "Failed to load rom: unsupported NEC DSP board (map=20, cartridge type=05)\n"},
      {0x31, 0x03,
       "Failed to load rom: unsupported NEC DSP board (map=31, cartridge type=03)\n"},
  };
  for (const auto &c : cases) {
    HeaderSpec spec;
    spec.map = c.map;
    spec.chip = c.chip;
    Loaded r = load(s, make_image(65536, spec));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, c.text);
  }
}

TEST_F(Cart, UnlistedCustomChipLoadsPlainWithWarning) {
  HeaderSpec spec;
  spec.chip = 0xF5;
  spec.maker = 0x33;
  spec.sub_type = 0x02;
  Loaded r = load(s, make_image(65536, spec));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(cart()->type, CART_LOROM);
  // An unknown sub-type is not an error: the image loads as plain LoROM, and the printed warning
  // is the only sign of it.
  EXPECT_NE(r.out.find("Warning! Unmodelled custom coprocessor ($FFBF sub-type 02)"),
            std::string::npos);
}

TEST_F(Cart, TiesAndNegativeLoromScore) {
  // The same header at $7FC0 and $FFC0: LoROM wins the tie.
  std::vector<uint8_t> img = make_image(131072, HeaderSpec{});
  HeaderSpec hi;
  hi.map = 0x21;
  hi.reset = 0x8000;
  put_header(img, 0xFFC0, HeaderSpec{});
  EXPECT_TRUE(load(s, img).ok);
  EXPECT_EQ(cart()->type, CART_LOROM);
  // A HiROM header beats a LoROM candidate whose score is negative but counts as 0.
  std::vector<uint8_t> img2(65536, 0);
  put_header(img2, 0xFFC0, hi);
  EXPECT_TRUE(load(s, img2).ok);
  EXPECT_EQ(cart()->type, CART_HIROM);
}

TEST_F(Cart, CopierHeaderIsStripped) {
  std::vector<uint8_t> body = make_image(65536, HeaderSpec{});
  body[0] = 0x42;
  // The 512 leading bytes are 0xCC, so if they were left in place rom[0] would read 0xCC instead
  // of 0x42.
  std::vector<uint8_t> img(512 + body.size(), 0xCC);
  memcpy(img.data() + 512, body.data(), body.size());
  ASSERT_TRUE(load(s, img).ok);
  EXPECT_EQ(cart()->type, CART_LOROM);
  EXPECT_EQ(cart()->loaded_length, 65536u);
  EXPECT_EQ(cart()->rom_size, 65536u);
  EXPECT_EQ(cart()->rom[0], 0x42);
  EXPECT_EQ(m.read(0x008000), 0x42);
}

TEST_F(Cart, NonPowerOfTwoImagesAreMirrored) {
  struct Case {
    uint32_t length, size;
    uint32_t at, from;  // rom[at] repeats rom[from]
  };
  const Case cases[] = {
      {0x180000, 0x200000, 0x180000, 0x100000},  // 1.5 MB: last 512 KB repeated
      {0x180000, 0x200000, 0x1FFFFF, 0x17FFFF},
      {0x300000, 0x400000, 0x300000, 0x200000},  // 3 MB: last 1 MB repeated
      {0x300000, 0x400000, 0x3FFFFF, 0x2FFFFF},
      {0x28000, 0x40000, 0x28000, 0x20000},      // 160 KB: 32 KB, then 64 KB pieces
      {0x28000, 0x40000, 0x30000, 0x20000},
      {0x28000, 0x40000, 0x3FFFF, 0x27FFF},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> img(c.length);
    // i * 7 repeats every 256 bytes; adding the 8 KB block number makes neighbouring blocks
    // differ, so a copy taken from the wrong block shows up. For instance, 0x20000 holds 16 and
    // 0x28000 would hold 20.
    for (uint32_t i = 0; i < c.length; i++) img[i] = (uint8_t)(i * 7 + (i >> 13));
    put_header(img, 0x7FC0, HeaderSpec{});
    ASSERT_TRUE(load(s, img).ok);
    // Checked with ASSERT because rom[c.at] below is within bounds only if the buffer was padded
    // to the expected size.
    ASSERT_EQ(cart()->rom_size, c.size);
    EXPECT_EQ(cart()->loaded_length, c.length);
    // The 160 KB case takes two steps: the 32 KB tail at 0x20000 is repeated at 0x28000, then that
    // 64 KB piece is repeated at 0x30000. So 0x3FFFF leads to 0x2FFFF and on to 0x27FFF.
    EXPECT_EQ(cart()->rom[c.at], img[c.from]) << std::hex << c.at;
  }
}

TEST_F(Cart, LoromSramPlacement) {
  HeaderSpec spec;
  spec.chip = 0x02;
  spec.sram = 0x03;  // 8 KB
  std::vector<uint8_t> img = make_image(65536, spec);
  img[0x8000] = 0x5D;
  ASSERT_TRUE(load(s, img).ok);
  ASSERT_EQ(cart()->sram_size, 8192u);
  m.write(0x700000, 0x11);
  EXPECT_EQ(cart()->sram[0], 0x11);
  EXPECT_EQ(m.read(0x710000), 0x11);  // (32768 & 8191) = 0
  m.write(0xF00123, 0x22);
  EXPECT_EQ(cart()->sram[0x123], 0x22);
  // 0x71 * 0x8000 wraps in the 64 KB image to 0x8000, where 0x5D was planted.
  EXPECT_EQ(m.read(0xF18000), 0x5D);  // ROM above $8000
  // The offset is ((bank - 0x70) * 32768 + 0x1FFF) & 8191 = 0x1FFF. Bank $7D is the last one
  // before work RAM takes over.
  EXPECT_EQ(m.read(0x7D1FFF), cart()->sram[0x1FFF]);
  m.write(0x7E0000, 0x33);  // work RAM, not SRAM
  EXPECT_EQ(cart()->sram[0], 0x11);
}

TEST_F(Cart, HiromAndDspSramPlacement) {
  HeaderSpec spec;
  spec.map = 0x21;
  spec.chip = 0x02;
  spec.sram = 0x04;  // 16 KB
  ASSERT_TRUE(load(s, make_image(65536, spec, true)).ok);
  ASSERT_EQ(cart()->sram_size, 16384u);
  m.write(0x206001, 0x44);
  // Each bank adds 8 KB, masked to the chip's size: 0x40001 & 0x3FFF = 1, while bank $21 gives
  // 0x42001 & 0x3FFF = 0x2001.
  EXPECT_EQ(cart()->sram[(0x20 * 8192 + 1) & 16383], 0x44);
  m.write(0x216001, 0x45);
  EXPECT_EQ(cart()->sram[(0x21 * 8192 + 1) & 16383], 0x45);
  EXPECT_EQ(m.read(0xA16001), 0x45);
  m.write(0x406001, 0x46);  // bank bit 6 set: ROM, dropped
  EXPECT_EQ(m.read(0x206001), 0x44);

  HeaderSpec dsp;
  dsp.chip = 0x05;
  dsp.map = 0x31;
  dsp.sram = 0x03;
  ASSERT_TRUE(load(s, make_image(65536, dsp, true)).ok);
  ASSERT_EQ(cart()->type, CART_DSP1_HIROM);
  // This board's SRAM is 8 KB, so bank $20 starts at SRAM offset 0 again.
  m.write(0x206005, 0x77);
  EXPECT_EQ(cart()->sram[5], 0x77);
  EXPECT_EQ(m.read(0xA06005), 0x77);
  EXPECT_EQ(m.read(0x006000), 0x00);  // the DSP-1 window (no chip yet)
}

TEST_F(Cart, SramSizeRules) {
  struct Case {
    const char *name;
    uint8_t map, chip, sram;
    bool hirom;
    uint32_t size;
  };
  // The header size is 1024 << n, with n = 21 the largest shift accepted and n = 22 counted as no
  // SRAM. The board then caps the result: n = 6 claims 64 KB, but the DSP-1 HiROM window holds 8
  // KB. A SuperFX header that gives no size gets 64 KB instead.
  const Case cases[] = {
      {"rom only ignores the header", 0x20, 0x00, 0x03, false, 0},
      {"lorom header size", 0x20, 0x02, 0x05, false, 32768},
      {"2 GiB claim capped to the lorom window", 0x20, 0x02, 0x15, false, 512 * 1024},
      {"2 GiB claim capped to the hirom window", 0x21, 0x02, 0x15, true, 512 * 1024},
      {"shift 22 means none", 0x20, 0x02, 0x16, false, 0},
      {"superfx default", 0x20, 0x13, 0x00, false, 65536},
      {"superfx capped", 0x20, 0x15, 0x15, false, 256 * 1024},
      {"dsp1 hirom capped to its 8 KB", 0x31, 0x05, 0x06, true, 8192},
      {"dsp1 small header gives mods size", 0x20, 0x03, 0x00, false, 0},
  };
  for (const auto &c : cases) {
    HeaderSpec spec;
    spec.map = c.map;
    spec.chip = c.chip;
    spec.sram = c.sram;
    ASSERT_TRUE(load(s, make_image(65536, spec, c.hirom)).ok) << c.name;
    EXPECT_EQ(cart()->sram_size, c.size) << c.name;
  }
}

TEST_F(Cart, FailedLoadKeepsThePreviousCartridge) {
  std::vector<uint8_t> good = make_image(65536, HeaderSpec{});
  good[0] = 0x99;
  ASSERT_TRUE(load(s, good).ok);
  uint8_t *rom = cart()->rom;
  HeaderSpec bad;
  bad.chip = 0x05;
  // This image is long enough and is refused for its board, and the next is refused for its
  // length; neither may touch the loaded cartridge.
  EXPECT_FALSE(load(s, make_image(65536, bad)).ok);
  EXPECT_FALSE(load(s, std::vector<uint8_t>(1000)).ok);
  EXPECT_EQ(cart()->type, CART_LOROM);
  // An unchanged pointer together with the 0x99 read below shows that the old ROM buffer is still
  // the one in use.
  EXPECT_EQ(cart()->rom, rom);
  EXPECT_EQ(m.read(0x008000), 0x99);
}

TEST_F(Cart, OversizedImageIsRefused) {
  std::vector<uint8_t> img = make_image(CART_ROM_MAX + 32768, HeaderSpec{});
  Loaded r = load(s, img);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.out.find("Failed to load rom: rom too large"), std::string::npos);
  EXPECT_EQ(cart()->type, CART_NONE);
}

TEST_F(Cart, RomMapsByBoard) {
  std::vector<uint8_t> img = make_image(0x80000, HeaderSpec{});
  for (uint32_t i = 0; i < img.size(); i += 0x8000) img[i] = (uint8_t)(i >> 15);
  // The loop put a 0 at offset 0, over the SEI opcode; writing the header again restores it, so
  // bank $00 reads 0x78 and not a marker.
  put_header(img, 0x7FC0, HeaderSpec{});
  ASSERT_TRUE(load(s, img).ok);
  EXPECT_EQ(m.read(0x018000), 1);
  EXPECT_EQ(m.read(0x818000), 1);
  EXPECT_EQ(m.read(0x0F8000), 15);
  EXPECT_EQ(m.read(0x108000), m.read(0x008000));  // 16 x 32 KB wraps a 512 KB image
  // 0x42 * 0x8000 = 0x210000 wraps in 512 KB to 0x10000, the 32 KB block with marker 2.
  EXPECT_EQ(m.read(0x420000), 2);   // bank bit 6 set: all offsets are ROM
  EXPECT_EQ(cart_rom_ptr(cart(), 0x7E, 0x8000), nullptr);
  EXPECT_EQ(cart_rom_ptr(cart(), 0x00, 0x6000), nullptr);

  HeaderSpec hi;
  hi.map = 0x21;
  std::vector<uint8_t> himg(0x80000, 0);
  // The shift binds tighter than the OR, so bank 3 gets 0x80 | 3 = 0x83. The high bit tells the
  // marker of bank 0 from the zero fill.
  for (uint32_t i = 0; i < himg.size(); i += 0x10000) himg[i] = (uint8_t)(0x80 | i >> 16);
  put_header(himg, 0xFFC0, hi);
  ASSERT_TRUE(load(s, himg).ok);
  ASSERT_EQ(cart()->type, CART_HIROM);
  EXPECT_EQ(m.read(0xC30000), 0x83);
  EXPECT_EQ(m.read(0x430000), 0x83);
  EXPECT_EQ(cart_rom_ptr(cart(), 0x03, 0x0000), nullptr);
  // HiROM banks are 64 KB, so bank 3 offset $8000 is 0x30000 + 0x8000; below $8000 the system
  // banks reach no ROM.
  EXPECT_EQ(cart_rom_ptr(cart(), 0x03, 0x8000), cart()->rom + 0x38000);
}

TEST_F(Cart, SuperFxBoardWithoutChipReachesRomAndRamDirectly) {
  HeaderSpec spec;
  spec.chip = 0x13;
  std::vector<uint8_t> img = make_image(0x40000, spec);
  // Replaces the SEI opcode that make_image put at offset 0; the header still scores well enough
  // to be chosen.
  img[0] = 0x3C;
  img[0x18000] = 0x3D;
  ASSERT_TRUE(load(s, img).ok);
  ASSERT_EQ(cart()->type, CART_SUPERFX);
  ASSERT_EQ(cart()->sram_size, 65536u);
  EXPECT_EQ(m.read(0xC00000), 0x3C);
  EXPECT_EQ(m.read(0x008000), 0x3C);
  // The system banks map 32 KB each, so bank $03 starts at 3 * 0x8000 = 0x18000.
  EXPECT_EQ(m.read(0x038000), 0x3D);
  EXPECT_EQ(m.read(0x003000), 0x00);  // the GSU register window
  m.write(0x700123, 0x61);
  EXPECT_EQ(cart()->sram[0x123], 0x61);
  EXPECT_EQ(m.read(0x006123), 0x61);  // the low RAM window of the system banks
  m.write(0xC00000, 0xFF);            // ROM writes are dropped
  EXPECT_EQ(m.read(0xC00000), 0x3C);
}

TEST_F(Cart, Sdd1BoardUsesTheChipMapper) {
  HeaderSpec spec;
  spec.map = 0x22;
  spec.chip = 0x43;
  spec.maker = 0x33;
  std::vector<uint8_t> img(0x200000, 0);
  put_header(img, 0x7FC0, spec);
  img[0x000000] = 0xA0;
  // Distinct bytes at the start of each megabyte show which one a window currently selects.
  img[0x100000] = 0xA1;
  ASSERT_TRUE(load(s, img).ok);
  ASSERT_EQ(cart()->type, CART_SDD1);
  // The reset sets up the bank registers that the reads below depend on, so it has to follow the
  // load.
  snes_machine_reset(s, false);  // bank registers 0, 1, 2, 3
  EXPECT_EQ(m.read(0x004804), 0);
  EXPECT_EQ(m.read(0x004805), 1);
  EXPECT_EQ(m.read(0xC00000), 0xA0);
  EXPECT_EQ(m.read(0xD00000), 0xA1);
  m.write(0x004804, 0x81);
  EXPECT_EQ(m.read(0x004804), 0x81);
  // The low bits of 0x81 select megabyte 1, so $C00000 now shows the byte at 0x100000.
  EXPECT_EQ(m.read(0xC00000), 0xA1);
  EXPECT_EQ(m.read(0x208000), 0xA1);  // LoROM area, second MB
  m.write(0x004805, 0x80);            // bit 7: banks $20-$3F fold onto the first MB
  EXPECT_EQ(m.read(0x208000), 0xA0);
  EXPECT_EQ(cart_rom_ptr(cart(), 0x00, 0x4804), nullptr);
}

TEST_F(Cart, SerializeCarriesSram) {
  HeaderSpec spec;
  spec.chip = 0x02;
  spec.sram = 0x01;
  ASSERT_TRUE(load(s, make_image(32768, spec)).ok);
  ASSERT_EQ(cart()->sram_size, 2048u);
  cart()->sram[7] = 0x5A;
  TestMemSerializer mem;
  cart_serialize(cart(), mem.ser());
  // 2048 bytes is the SRAM alone, 1024 << 1; neither the ROM nor a size field is in the stream.
  EXPECT_EQ(mem.bytes.size(), 2048u);
  // Cleared between saving and loading, so that 0x5A can only come back from the stream. The same
  // function does both, its direction set by the serializer.
  cart()->sram[7] = 0;
  mem.rewind_for_load();
  cart_serialize(cart(), mem.ser());
  EXPECT_FALSE(mem.error);
  EXPECT_EQ(cart()->sram[7], 0x5A);
}

}  // namespace
