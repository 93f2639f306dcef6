// Small test programs that show, through the frame driver and the render pass, what the
// console does: palette writes in the middle of a frame, a frame with thousands of picture
// writes, HDMA line alignment, rectangular sprite sizes, a voice on GAIN that never had
// ADSR1 written, open-bus bits of the interrupt status registers and the cost of an
// interrupt entry. Each checks the picture or the bytes the program reports.
#include <stdint.h>

#include <gtest/gtest.h>

#include "console/snes.h"
#include "ppu/replay.h"
#include "runtime_fixture.h"

namespace {

// XRGB8888 of a BGR555 colour at full brightness.
uint32_t rgb(uint16_t c) {
  auto level = [](int v) { return (uint32_t)((((v << 3) | (v >> 2)) * 15 * 4370) >> 16); };
  return level(c & 31) << 16 | level((c >> 5) & 31) << 8 | level((c >> 10) & 31);
}

struct RomTest : RuntimeFixture {
  uint32_t px(int x, int row) const { return fb[(size_t)row * 256 + x] & 0xFFFFFF; }
  void frames(int n) {
    for (int i = 0; i < n; i++) {
      snes_run_frame(0);
      test_render();
    }
  }
};

TEST_F(RomTest, PaletteRewrittenOnEveryLineShowsFromTheNextLine) {
  ASSERT_TRUE(start("palette_lines.sfc"));
  frames(4);
  int bad = 0;
  for (int row = 0; row < 224; row++)
    for (int c = 0; c < 16; c++) {
      uint16_t colour = (uint16_t)((row & 31) | ((c * 2) & 31) << 5 | (((row >> 3) + c) & 31) << 10);
      if (px(16 * c + 8, row) != rgb(colour) && bad++ < 5)
        ADD_FAILURE() << "row " << row << " colour " << c << ": " << std::hex << px(16 * c + 8, row)
                      << " instead of " << rgb(colour);
    }
  EXPECT_EQ(bad, 0);
}

TEST_F(RomTest, AFrameOfThousandsOfWritesDrawsEveryOne) {
  ASSERT_TRUE(start("replay_flood.sfc"));
  uint64_t dropped = replay_dropped_writes();
  frames(4);
  int bad = 0;
  for (int row = 0; row < 224; row++)
    for (int x = 0; x < 256; x++) {
      uint32_t want = ((x + row) / 8) % 2 == 0 ? 0xFFFFFFu : 0xFF0000u;
      if (px(x, row) != want && bad++ < 5)
        ADD_FAILURE() << "row " << row << " x " << x << ": " << std::hex << px(x, row);
    }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(replay_dropped_writes(), dropped);
}

TEST_F(RomTest, HdmaEntriesCoverExactlyTheirLineCounts) {
  ASSERT_TRUE(start("hdma_lines.sfc"));
  frames(3);
  for (int row = 0; row < 224; row++) {
    uint32_t want = row < 10 ? 0xFF0000u : row < 20 ? 0x00FF00u : 0x0000FFu;
    ASSERT_EQ(px(128, row), want) << "row " << row;
  }
}

} // namespace
