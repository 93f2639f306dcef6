// Hardware rules both renderers must follow, each case drawn by both: hi-res sampling and
// interlace, offset-per-tile of modes 2 and 4, 16 x 16 tiles of 8 bits with both flips,
// direct colour, the EXTBG layer, sprite anchors and the frame-start latches.
#include "ppu_fixture.h"

namespace {

struct Pixel : PpuFixture {
  void SetUp() override {
    PpuFixture::SetUp();
    w(0x00, 0x0F);
    for (int i = 0; i < 256; i++) ppu->cgram[i] = (uint16_t)(i * 0x0421 & 0x7FFF);
  }
  uint32_t cg(int index) const { return rgb15(ppu->cgram[index]); }
};

TEST_F(Pixel, HiResTakesTheOddHalfColumns) {
  w(0x05, 0x05);
  w(0x07, 0x60);
  w(0x0B, 0x01);
  w(0x2C, 0x01);
  // Character 1 shows colours 1-8 across, character 2 colours 9-15 and 1.
  char_pixels(0x1000 + 16, 4, [](int, int col) { return col + 1; });
  char_pixels(0x1000 + 32, 4, [](int, int col) { return (col + 9) & 15 ? (col + 9) & 15 : 1; });
  for (int i = 0; i < 1024; i++) ppu->vram[0x6000 + i] = 1;
  frame_start();
  both(3);
  EXPECT_EQ(px(3, 0), cg(2));
  EXPECT_EQ(px(3, 1), cg(4));
  EXPECT_EQ(px(3, 3), cg(8));
  EXPECT_EQ(px(3, 4), cg(10));
}

TEST_F(Pixel, HiResInterlaceTakesTheFieldsRow) {
  w(0x05, 0x05);
  w(0x07, 0x60);
  w(0x0B, 0x01);
  w(0x2C, 0x01);
  w(0x33, 0x01);
  // Character 1, left and right half: row r shows colour r + 1 in every column.
  char_pixels(0x1000 + 16, 4, [](int row, int) { return row + 1; });
  char_pixels(0x1000 + 32, 4, [](int row, int) { return row + 1; });
  for (int i = 0; i < 1024; i++) ppu->vram[0x6000 + i] = 1;
  frame_start(); // field 1: line 1 shows tile row 2
  both(1);
  EXPECT_EQ(px(1, 10), cg(3));
  frame_start(); // field 0: line 1 shows tile row 3
  both(1);
  EXPECT_EQ(px(1, 10), cg(4));
}

TEST_F(Pixel, BigEightBitTileWithBothFlipsSwapsItsQuarters) {
  w(0x05, 0x13); // mode 3, BG1 16 x 16
  w(0x07, 0x60);
  w(0x0B, 0x01);
  w(0x2C, 0x01);
  // The characters of tile 0: 0 and 1 on top, 16 and 17 below, each with its own colours.
  const int first[4][2] = {{0, 10}, {1, 30}, {16, 50}, {17, 70}};
  for (const auto &q : first) char_pixels(0x1000 + 32 * q[0], 8, [&](int, int col) { return q[1] + col; });
  for (int i = 0; i < 1024; i++) ppu->vram[0x6000 + i] = 0xC000;
  frame_start();
  both(1); // tile row 1 flipped: row 6 of the lower characters, mirrored
  EXPECT_EQ(px(1, 0), cg(77));
  EXPECT_EQ(px(1, 7), cg(70));
  EXPECT_EQ(px(1, 8), cg(57));
  EXPECT_EQ(px(1, 15), cg(50));
  both(9); // tile row 9 flipped: the upper characters
  EXPECT_EQ(px(9, 0), cg(37));
  EXPECT_EQ(px(9, 15), cg(10));
}

struct OffsetPerTile : Pixel {
  // BG1 map at 0x6000: tile (tx, ty) shows colour 1 + ((tx + 2 ty) & 7). BG3 map at 0x7000.
  void setup(uint8_t mode) {
    w(0x05, mode);
    w(0x07, 0x60);
    w(0x09, 0x70);
    w(0x0B, 0x01);
    w(0x2C, 0x01);
    int bpp = mode == 4 ? 8 : 4;
    for (int c = 1; c <= 8; c++) {
      if (bpp == 8)
        for (int row = 0; row < 8; row++)
          for (int p = 0; p < 4; p++) {
            uint16_t lo = ((c >> (2 * p)) & 1) ? 0xFF : 0, hi = ((c >> (2 * p + 1)) & 1) ? 0xFF : 0;
            ppu->vram[0x1000 + 32 * c + row + 8 * p] = (uint16_t)(lo | hi << 8);
          }
      else
        solid_char(0x1000 + 16 * c, 4, c);
    }
    for (int ty = 0; ty < 32; ty++)
      for (int tx = 0; tx < 32; tx++) ppu->vram[0x6000 + 32 * ty + tx] = (uint16_t)(1 + ((tx + 2 * ty) & 7));
  }
  static int expect(int tx, int ty) { return 1 + ((tx + 2 * ty) & 7); }
};

TEST_F(OffsetPerTile, ModeTwoHorizontalAndVerticalEntries) {
  setup(0x02);
  ppu->vram[0x7000 + 2] = 0x2000 | 40;      // row 0, column 2: horizontal offset for tile column 3
  ppu->vram[0x7000 + 32 + 4] = 0x2000 | 8;  // row 1, column 4: vertical offset for tile column 5
  ppu->vram[0x7000 + 6] = 40;               // no apply bit: no effect
  frame_start();
  both(5);
  EXPECT_EQ(px(5, 3), cg(expect(0, 0)));
  EXPECT_EQ(px(5, 20), cg(expect(2, 0)));
  EXPECT_EQ(px(5, 26), cg(expect(8, 0)));
  EXPECT_EQ(px(5, 42), cg(expect(5, 1)));
  EXPECT_EQ(px(5, 58), cg(expect(7, 0)));
}

TEST_F(OffsetPerTile, ModeFourEntryIsEitherVerticalOrHorizontal) {
  setup(0x04);
  ppu->vram[0x7000 + 2] = 0x8000 | 0x2000 | 8; // vertical only
  ppu->vram[0x7000 + 4] = 0x2000 | 40;         // horizontal only
  frame_start();
  both(5);
  EXPECT_EQ(px(5, 26), cg(expect(3, 1)));
  EXPECT_EQ(px(5, 42), cg(expect(10, 0)));
}

TEST_F(Pixel, DirectColourTakesThePaletteBits) {
  w(0x05, 0x03);
  w(0x07, 0x60);
  w(0x0B, 0x01);
  w(0x2C, 0x01);
  w(0x30, 0x01);
  const int c = 0xAB;
  for (int row = 0; row < 8; row++)
    for (int p = 0; p < 4; p++) {
      uint16_t lo = ((c >> (2 * p)) & 1) ? 0xFF : 0, hi = ((c >> (2 * p + 1)) & 1) ? 0xFF : 0;
      ppu->vram[0x1000 + 32 + row + 8 * p] = (uint16_t)(lo | hi << 8);
    }
  for (int i = 0; i < 1024; i++) ppu->vram[0x6000 + i] = (uint16_t)(1 | 5 << 10);
  frame_start();
  both(7);
  EXPECT_EQ(px(7, 100), rgb15((uint16_t)(14 | 20 << 5 | 20 << 10)));
  w(0x30, 0x00);
  both(7);
  EXPECT_EQ(px(7, 100), cg(c));
}

TEST_F(Pixel, ExtbgShowsTheLowSevenBits) {
  w(0x05, 0x07);
  w(0x33, 0x40);
  w(0x2C, 0x02);
  w16(0x1B, 0x0100);
  w16(0x1E, 0x0100);
  for (int i = 0; i < 128 * 128; i++) ppu->vram[i] = 1;
  for (int i = 0; i < 64; i++) ppu->vram[64 + i] = (uint16_t)(1 | 0x85 << 8);
  frame_start();
  both(9);
  EXPECT_EQ(px(9, 30), cg(5));
  w(0x2C, 0x01);
  both(9);
  EXPECT_EQ(px(9, 30), cg(0x85));
}

TEST_F(Pixel, AnchoredSpritesMoveIntoTheMargins) {
  make(256 + 128, 0);
  w(0x00, 0x0F);
  w(0x2C, 0x10);
  solid_char(16, 4, 1);
  color(129, 0x7FFF);
  ppu_set_ws_extra(ppu, 64);
  ppu_set_obj_anchor_x(ppu, 100, 16, 240);
  ppu_set_obj_anchor_range(ppu, 0, 2);
  sprite(0, 5, 50, 1, 0);
  sprite(1, 245, 50, 1, 0);
  sprite(2, 5, 60, 1, 0); // outside the anchor range
  frame_start();
  both(52);
  EXPECT_EQ(px(52, 64 + 5 - 64), 0xFFFFFFu);
  EXPECT_EQ(px(52, 64 + 5), 0u);
  EXPECT_EQ(px(52, 64 + 245 + 64), 0xFFFFFFu);
  both(62);
  EXPECT_EQ(px(62, 64 + 5), 0xFFFFFFu);
}

TEST_F(Pixel, FrameStartLatch) {
  w(0x02, 0x20);
  w(0x03, 0x01);
  w(0x04, 1);
  w(0x04, 2);
  w(0x04, 3);
  w(0x33, 0x05);
  w(0x00, 0x80);
  ppu_frame_start_latch(ppu);
  ppu_latch_overscan(ppu);
  EXPECT_EQ(ppu->oam_flip, 1); // left where the CPU left it under force blank
  EXPECT_EQ(ppu->interlace_latch, 1);
  EXPECT_EQ(ppu->overscan_latch, 1);
  w(0x00, 0x0F);
  ppu_frame_start_latch(ppu);
  EXPECT_EQ(ppu->oam_addr, 0x20);
  EXPECT_EQ(ppu->oam_high, 1);
  EXPECT_EQ(ppu->oam_flip, 0);
}

TEST_F(Pixel, LayerMaskHidesALayerOnBothScreens) {
  w(0x05, 0x01);
  w(0x07, 0x60);
  w(0x0B, 0x01);
  w(0x2C, 0x01);
  solid_char(0x1000 + 16, 4, 1);
  for (int i = 0; i < 1024; i++) ppu->vram[0x6000 + i] = 1;
  frame_start();
  both(4);
  EXPECT_EQ(px(4, 0), cg(1));
  g_layer_mask = 0xFE;
  both(4);
  g_layer_mask = 0xFF;
  EXPECT_EQ(px(4, 0), cg(0));
}

} // namespace
