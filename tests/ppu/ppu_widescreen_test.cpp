// Widescreen setters, the clamp to the framebuffer row, remap bands and the margins.
#include <stdlib.h>

#include "ppu_fixture.h"
#include "ppu/ppu_window.h"

namespace {

using Widescreen = PpuFixture;

TEST_F(Widescreen, WidthsAreCutAndClampedToTheRow) {
  make(256 + 2 * 272, 0);
  // The row has room for exactly 272 extra columns a side, and the request for 300 comes out as
  // 272.
  ppu_set_ws_extra(ppu, 300);
  EXPECT_EQ(ppu->ext_left, 272);
  EXPECT_EQ(ppu->ext_right, 272);
  EXPECT_EQ(ppu->margin, 272);
  // A row that holds only 64 extra columns on each side clamps every width to it.
  make(256 + 2 * 64, 0);
  ppu_set_ws_extra(ppu, 200);
  EXPECT_EQ(ppu->margin, 64);
  EXPECT_EQ(ppu->ext_left, 64);
  EXPECT_EQ(ppu->ext_right, 64);
  // The alternative setter reserves the margin but sets both extensions to 0, so the picture is
  // placed further right without layers being drawn beside it.
  ppu_set_ws_extra_alt(ppu, 100);
  EXPECT_EQ(ppu->margin, 64);
  EXPECT_EQ(ppu->ext_left, 0);
  EXPECT_EQ(ppu->ext_right, 0);
  // A narrower output set later clamps what was set before.
  ppu_set_ws_extra(ppu, 64);
  // A pitch of 256 * 4 bytes leaves no spare column, so the 64 set just before must fall to 0 or
  // drawing would run past each row.
  ppu_set_output(ppu, fb.data(), 256 * 4, 0);
  EXPECT_EQ(ppu->margin, 0);
  EXPECT_EQ(ppu->ext_left, 0);
  EXPECT_EQ(ppu->ext_right, 0);
  frame_start();
  both(224); // stays inside the 256-column rows
}

TEST_F(Widescreen, TitleMarginLeavesTheMarginsUntouched) {
  make(256 + 40, 0);
  color(0, 0x7FFF);
  w(0x00, 0x0F);
  ppu_set_ws_extra_alt(ppu, 20);
  frame_start();
  both(1);
  // The picture takes columns 20 to 275 (20 + 256 = 276). Outside it the fixture's fill value must
  // survive.
  for (int x = 0; x < 296; x++) ASSERT_EQ(px(1, x), (x < 20 || x >= 276) ? 0xDEADBEEFu : 0xFFFFFFu) << x;
}

TEST_F(Widescreen, Anchors) {
  ppu_set_obj_anchor_x(ppu, 200, 0, 240);
  EXPECT_EQ(ppu->anchor_y_limit, 0);
  ppu_set_obj_anchor_x(ppu, 200, 16, 240);
  EXPECT_EQ(ppu->anchor_y_limit, 200);
  ppu_set_obj_anchor_range(ppu, 120, 20);
  // The range is cut at the 128 sprites of OAM: from 120 only 8 are left of the 20 asked for, and
  // a start of 130 leaves none.
  EXPECT_EQ(ppu->anchor_first, 120);
  EXPECT_EQ(ppu->anchor_count, 8);
  ppu_set_obj_anchor_range(ppu, 130, 2);
  EXPECT_EQ(ppu->anchor_count, 0);
}

TEST_F(Widescreen, RemapBandValidation) {
  ppu->ext_left = ppu->ext_right = 64;
  // A segment is source start, source end, target start, target end, with the ends exclusive.
  // Targets may reach into the extensions, here from -64 to 320.
  const PpuRemapSegment good[2] = {{0, 128, -64, 100}, {128, 256, 100, 320}};
  // The second target starts at 90, before the first one ends at 100.
  const PpuRemapSegment overlap[2] = {{0, 128, -64, 100}, {128, 256, 90, 320}};
  ppu_set_layer_remap_band(ppu, 0, 0, 10, 20, good, 2);
  EXPECT_EQ(ppu->bands[0][0].count, 2);
  EXPECT_EQ(ppu_remap_band_for_line(ppu, 0, 15), 0);
  EXPECT_EQ(ppu_remap_band_for_line(ppu, 0, 20), -1);
  // A rejected list empties the slot instead of keeping the valid band stored there before.
  ppu_set_layer_remap_band(ppu, 0, 0, 10, 20, overlap, 2);
  EXPECT_EQ(ppu->bands[0][0].count, 0);
  ppu_set_layer_remap_band(ppu, 1, 0, 10, 10, good, 2);
  EXPECT_EQ(ppu->bands[1][0].count, 0);
  ppu_set_layer_remap_band(ppu, 6, 0, 10, 20, good, 2); // ignored
  ppu_set_layer_remap_band(ppu, 2, 0, 10, 20, good, 2);
  ppu->ext_left = ppu->ext_right = 0;
  EXPECT_EQ(ppu_remap_band_for_line(ppu, 0, 15), -1);
}

TEST_F(Widescreen, RemapStretchTakesTheSourceColumnUnderEachCentre) {
  make(256 + 2 * 64, PPU_RENDER_OPTIMIZED);
  ppu_set_ws_extra(ppu, 64);
  w(0x00, 0x0F);
  w(0x05, 0x01);
  w(0x07, 0x60);
  w(0x0B, 0x01);
  w(0x2C, 0x01);
  // Tile column t shows colour 1 + (t & 7): source column x has colour 1 + ((x >> 3) & 7).
  for (int t = 1; t <= 8; t++) solid_char(0x1000 + 16 * t, 4, t);
  for (int i = 0; i < 1024; i++) ppu->vram[0x6000 + i] = (uint16_t)(1 + (i & 7));
  // 0x0C63 is 3 in each of the three 5-bit channels, so colour 8 reaches 24 and no channel carries
  // into the next.
  for (int i = 1; i <= 8; i++) color(i, (uint16_t)(i * 0x0C63));
  const PpuRemapSegment seg[1] = {{0, 128, -64, 256}};
  ppu_set_layer_remap_band(ppu, 0, 0, 1, 224, seg, 1);
  frame_start();
  line(5);
  for (int c = -64; c < 256 + 64; c++) {
    uint32_t got = px(5, c + 64);
    // The segment's target ends at 256, so the right margin has no source and must be black.
    if (c >= 256) {
      ASSERT_EQ(got, 0u) << c;
      continue;
    }
    // Samples at the centre of the target column, doubled to stay in integers: 128 source columns
    // spread over 320, hence 640. For c = 0 this is 129 * 128 / 640 = 25, which lies in tile
    // column 3 and shows colour 4.
    int src = ((2 * (c + 64) + 1) * 128) / 640;
    ASSERT_EQ(got, rgb15((uint16_t)((1 + ((src >> 3) & 7)) * 0x0C63))) << c;
  }
}

TEST_F(Widescreen, EnvironmentNumbersAreParsedStrictly) {
  uint32_t v = 0;
  EXPECT_TRUE(ppu_parse_env_number("272", 10, &v));
  EXPECT_EQ(v, 272u);
  EXPECT_TRUE(ppu_parse_env_number("0x1F", 0, &v));
  EXPECT_EQ(v, 0x1Fu);
  // Base 0 follows the C prefixes, so a leading 0 means octal: 017 is 15.
  EXPECT_TRUE(ppu_parse_env_number("017", 0, &v));
  EXPECT_EQ(v, 15u);
  // strtoul on its own would take the leading space, the minus sign and the trailing letters, so
  // the parser has to refuse them itself.
  for (const char *bad : {"", "12abc", "-5", " 7", "abc", "99999999999999999999"})
    EXPECT_FALSE(ppu_parse_env_number(bad, 0, &v)) << bad;
  EXPECT_FALSE(ppu_parse_env_number(nullptr, 10, &v));
}

} // namespace

namespace {

TEST(WidescreenEnv, ExtraWidthIsReadOnceAndCut) {
  // The first call in the process fixes the value, so this test needs to run before anything else
  // there asks for the width.
  setenv("VANTORIX_WS_EXTRA", "1000", 1);
  EXPECT_EQ(ppu_ws_extra_env(), 272);
  setenv("VANTORIX_WS_EXTRA", "12", 1);
  EXPECT_EQ(ppu_ws_extra_env(), 272); // cached
  unsetenv("VANTORIX_WS_EXTRA");
}

} // namespace
