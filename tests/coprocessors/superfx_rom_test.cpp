// The SuperFX test program on the whole machine: the GSU plots a picture into its RAM
// while the SNES waits in work RAM, and the SNES shows it as BG1. The picture on screen is
// compared with the one the program's formula gives; the GSU's RAM, registers and time
// after the plot program and during the busy one are those the programs and the GSU's
// documented costs give.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "console/cart.h"
#include "coprocessors/superfx.h"
#include "runtime/runtime_fixture.h"

namespace {

struct SuperFxRom : RuntimeFixture {};

TEST_F(SuperFxRom, ThePlottedPictureIsShown) {
  ASSERT_TRUE(start("gsu_plot.sfc"));
  ASSERT_EQ(g_snes->cart->type, CART_SUPERFX);
  ASSERT_NE(g_snes->cart->superfx, nullptr);
  run_frames(4);
  ASSERT_EQ(g_ram[0], 0xA5) << "the program finished";
  test_render();
  EXPECT_FALSE(superfx_irq_pending(g_snes->cart->superfx)) << "the SNES acknowledged the stop";
  // Colour index (x xor y) and 15 inside 64 x 64, index 0 (the backdrop) elsewhere; the
  // palette is a ramp, so equal indices show equal pixels and different ones differ.
  std::map<int, uint32_t> shade;
  std::map<uint32_t, int> index_of;
  for (int y = 0; y < 224; y++) {
    for (int x = 0; x < 256; x++) {
      int want = x < 64 && y < 64 ? (x ^ y) & 15 : 0;
      uint32_t got = fb[y * 256 + x];
      auto [it, fresh] = shade.emplace(want, got);
      ASSERT_EQ(it->second, got) << "pixel " << x << "," << y << " of index " << want;
      auto [back, new_shade] = index_of.emplace(got, want);
      ASSERT_EQ(back->second, want) << "pixel " << x << "," << y << " shows another index's shade";
    }
  }
  EXPECT_EQ(shade.size(), 16u);
}

// The drawing program: every frame the GSU paints a character row of its 256 x 192 screen
// and the SNES moves the whole screen to VRAM by general DMA.
TEST_F(SuperFxRom, EveryFramesDrawingReachesVram) {
  ASSERT_TRUE(start("gsu_draw.sfc"));
  run_frames(30);
  auto word = [](uint32_t at) { return (uint16_t)(g_ram[at] | g_ram[at + 1] << 8); };
  uint16_t pictures = word(0x102);
  EXPECT_GE(pictures, 28) << "one picture each frame";
  EXPECT_EQ(word(0x100), pictures);
  const SuperFxState *gsu = g_snes->cart->superfx;
  const uint16_t *chars = g_snes->ppu->vram + 0x4000;
  int differ = 0;
  for (int i = 0; i < 256 * 192 / 4; i++)
    differ += chars[i] != (uint16_t)(gsu->ram[2 * i] | gsu->ram[2 * i + 1] << 8);
  EXPECT_EQ(differ, 0) << "VRAM words that differ from the GSU's screen";
  // The row painted last holds that frame's word in column 31, where the diagonal never goes.
  int row = (word(0x104) + 23) % 24;
  for (int w = 0; w < 16; w++)
    EXPECT_EQ(chars[(31 * 24 + row) * 16 + w], (uint16_t)(pictures - 1)) << "word " << w;
  EXPECT_EQ(chars[0] & 0x8080, 0x8080) << "the diagonal's first pixel is colour 15";
}

// The pixel at (x, y) of the GSU's 4-bit screen of 128 lines at RAM 0 (SCBR 0): characters
// of 32 bytes numbered down each column of 16, planes 0 and 1 in a row's first two bytes,
// planes 2 and 3 sixteen bytes on.
int gsu_pixel(const SuperFxState *gsu, int x, int y) {
  uint32_t at = (uint32_t)((x >> 3) * 16 + (y >> 3)) * 32 + (y & 7) * 2;
  int bit = 7 - (x & 7);
  const uint8_t *ram = gsu->ram;
  return (ram[at] >> bit & 1) | (ram[at + 1] >> bit & 1) << 1 | (ram[at + 16] >> bit & 1) << 2 |
         (ram[at + 17] >> bit & 1) << 3;
}

// The address of a GSU program in the test program's 32 KB of bank 0, found by its bytes.
uint16_t program_address(const std::vector<uint8_t> &rom, std::initializer_list<uint8_t> start) {
  auto at = std::search(rom.begin(), rom.end(), start.begin(), start.end());
  EXPECT_NE(at, rom.end()) << "the GSU program is in the ROM";
  return (uint16_t)(0x8000 + (at - rom.begin()));
}

// Code cache lines a program of the given length starting with CACHE at a fills: CACHE runs
// with R15 at a + 1, so the base is a + 1 rounded down to 16.
uint32_t cache_lines(uint16_t a, uint32_t length) { return (a + length - 1 - ((a + 1) & 0xFFF0)) / 16 + 1; }

SuperFxRunEntry newest_run(void) {
  SuperFxRunEntry e = {};
  EXPECT_EQ(superfx_copy_run_log(&e, 1), 1u);
  return e;
}

// Every pixel of the plot program's picture, its registers after STOP and its time, counted
// by hand from the GSU's costs at 21 MHz (master cycles): 1 for a byte from a valid cache
// line, 5 for a bus cycle, 80 for a line fill in place of that byte's 1. The program (29
// bytes) fetches its first two bytes from ROM (10), then 3 + 63 x 524 + 528 bytes through
// the cache (per row 7 of set-up, 64 pixels of 8 bytes and 5 of branch; the last row 4 more
// to STOP and the byte after it). Each row's 64 pixels hold one transparent pixel in every
// 16, so of its eight 8-pixel segments four are flushed whole (4 plane writes, 20) and four
// partly (each plane read first, 40): 240 a row. RPIX reads 4 planes (20). The run's start
// is the GSU's time mark at the start, up to 5 cycles of the budget behind the write.
TEST_F(SuperFxRom, ThePlotProgramDrawsItsPictureAndStopsOnTime) {
  ASSERT_TRUE(start("gsu_plot.sfc"));
  uint16_t a = program_address(rom, {0x02, 0xA2, 0x00, 0xA4, 0x40, 0xA1, 0x00, 0xAC, 0x40, 0xFD});
  run_frames(4);
  ASSERT_EQ(g_ram[0], 0xA5) << "the program finished";
  const SuperFxState *gsu = g_snes->cart->superfx;
  int wrong = 0;
  for (int y = 0; y < 128; y++)
    for (int x = 0; x < 128; x++) wrong += gsu_pixel(gsu, x, y) != (x < 64 && y < 64 ? (x ^ y) & 15 : 0);
  EXPECT_EQ(wrong, 0) << "pixels of the 128 x 128 screen that differ from (x xor y) and 15";
  EXPECT_EQ(std::count(gsu->ram + 8192, gsu->ram + gsu->ram_size, 0), (long)gsu->ram_size - 8192)
      << "nothing is written past the screen";
  const struct {
    int reg;
    uint16_t want;
    const char *why;
  } regs[] = {
      {0, 0, "RPIX at (64, 64), outside the picture"},
      {1, 64, "x after the last row"},
      {2, 64, "y after the last row"},
      {3, 0, "63 xor 63"},
      {4, 0, "rows left"},
      {12, 0, "the loop counter ran out"},
      {13, (uint16_t)(a + 12), "the loop address"},
      {15, (uint16_t)(a + 29), "past the byte after STOP"},
  };
  for (auto r : regs) EXPECT_EQ(gsu->r[r.reg], r.want) << "R" << r.reg << ": " << r.why;
  EXPECT_EQ(gsu->sfr, FX_Z) << "stopped, the SNES took the interrupt, Z from RPIX's 0";
  EXPECT_EQ(gsu->colr, 0);
  EXPECT_EQ(gsu->cbr, (a + 1) & 0xFFF0);
  EXPECT_EQ(gsu->pipeline, 1) << "a NOP waits after STOP";
  SuperFxRunEntry run = newest_run();
  EXPECT_EQ(run.pc24, a);
  ASSERT_NE(run.stop_master, 0u);
  uint64_t cycles = 10 + (3 + 63 * 524 + 528) + 79 * cache_lines(a, 29) + 64 * 240 + 20;
  EXPECT_LE(run.stop_master - run.start_master, cycles);
  EXPECT_GE(run.stop_master - run.start_master, cycles - 5);
}

// The busy program never stops: pass p paints its 128 x 128 screen row by row with colour
// ((x xor y) + p) and 15, and a pixel whose colour is 0 keeps the last pass's, which is 15.
// By the same costs a pixel takes 10 bytes through the cache, a row 8 + 1280 + 5 of them
// and 480 cycles of flushes (eight segments whole and eight in part), 1773 in all, and a
// pass 128 rows and 9 bytes of changing passes: 226953. So after any number of frames the
// GSU's pass, row and column account for the time it has run, and the rows it has
// finished show the colours of their pass (the one in progress and the one before it may
// still wait in the pixel caches).
TEST_F(SuperFxRom, TheBusyProgramIsWhereItsCyclesTakeIt) {
  for (int frames : {7, 120}) {
    SCOPED_TRACE(testing::Message() << frames << " frames");
    ASSERT_TRUE(start("gsu_busy.sfc"));
    uint16_t a = program_address(rom, {0x02, 0xA2, 0x00, 0xF4, 0x80, 0x00, 0xA1, 0x00, 0xFC, 0x80, 0x00, 0xFD});
    run_frames(frames);
    const SuperFxState *gsu = g_snes->cart->superfx;
    SuperFxRunEntry run = newest_run();
    EXPECT_EQ(run.stop_master, 0u) << "still running";
    int pass = gsu->r[5], row = gsu->r[2], x = gsu->r[1] > 128 ? 128 : gsu->r[1];
    ASSERT_GE(pass, 2);
    ASSERT_LE(row, 128);
    EXPECT_TRUE(row + gsu->r[4] == 128 || row + gsu->r[4] == 129) << "rows done and rows left";
    double ran = (double)(gsu->mark - gsu->budget - run.start_master);
    double counted = 10 + 4 + 79.0 * cache_lines(a, 33) + pass * 226953.0 + row * 1773.0 + 8 + x * 13.75;
    // Within a row the count is off by at most a segment's flush, a pixel's bytes and the
    // budget left at the start (40 + 10 + 5); at a row's end x stays 128 until the next row
    // sets it, while R2 may already have moved on.
    double slack = x < 128 ? 64 : 1773 + 64;
    EXPECT_NEAR(ran, counted, slack) << "pass " << pass << " row " << row << " x " << x;
    auto colour = [](int px, int py, int p) {
      int c = ((px ^ py) + p) & 15;
      return c ? c : 15;
    };
    int wrong = 0;
    for (int y = 0; y < 128; y++) {
      if (y == row || y == row - 1) continue;
      for (int px = 0; px < 128; px++) wrong += gsu_pixel(gsu, px, y) != colour(px, y, y < row ? pass : pass - 1);
    }
    EXPECT_EQ(wrong, 0) << "pixels of finished rows that differ from their pass's colour";
  }
}

}  // namespace
