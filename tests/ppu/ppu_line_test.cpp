// Line fixtures built in memory: sprite limits and rotation, sprites after force blank in the
// horizontal blank, brightness, colour window and colour math, force blank, mosaic, mode 7,
// and the priority order of every BG mode. Each
// line is drawn by both renderers, which must agree.
#include "ppu_fixture.h"

namespace {

struct Line : PpuFixture {
  // 8x8 sprites use tile 1 (solid colour 1), 16x16 sprites tiles 1, 2, 17, 18.
  void sprite_setup() {
    w(0x00, 0x0F);
    w(0x01, 0x00);
    w(0x2C, 0x10);
    for (int t : {1, 2, 17, 18}) solid_char(16 * t, 4, 1);
    for (int pal = 0; pal < 8; pal++) color(128 + 16 * pal + 1, (uint16_t)(0x1000 + 0x421 * pal));
    color(0, 0);
  }
};

TEST_F(Line, ThirtyThreeSpritesRangeOver) {
  for (uint32_t flags : {0u, (uint32_t)PPU_RENDER_NO_LIMITS}) {
    make(256, flags);
    sprite_setup();
    for (int n = 0; n < 32; n++) sprite(n, 7 * n, 10, 1, 0x00);
    sprite(32, 240, 10, 1, 0x02); // palette 1, the 33rd in evaluation order
    frame_start();
    ppu->render_flags = flags;
    std::vector<uint32_t> row;
    {
      PpuState *copy = (PpuState *)malloc(sizeof(PpuState));
      memcpy(copy, ppu, sizeof(PpuState));
      std::vector<uint32_t> fb2(fb.size());
      ppu_set_output(ppu, fb.data(), 1024, flags | PPU_RENDER_OPTIMIZED);
      ppu_set_output(copy, fb2.data(), 1024, flags);
      line(12);
      ppu_run_line(copy, 12);
      EXPECT_EQ(0, memcmp(&fb[11 * 256], &fb2[11 * 256], 1024));
      free(copy);
    }
    bool limited = flags == 0;
    EXPECT_EQ(ppu->range_over, limited ? 1 : 0);
    EXPECT_EQ(ppu_read(ppu, 0x3E) & 0x40, limited ? 0x40 : 0);
    EXPECT_EQ(px(12, 243), limited ? 0u : rgb15(0x1421));
    EXPECT_EQ(px(12, 3), rgb15(0x1000));
    EXPECT_EQ(ppu->time_over, 0);
  }
  // The flag stays until the next frame's line 0.
  line(13);
  ppu->range_over = 1;
  frame_start();
  EXPECT_EQ(ppu->range_over, 0);
}

TEST_F(Line, EighteenLargeSpritesTimeOver) {
  sprite_setup();
  for (int n = 0; n < 18; n++) sprite(n, 14 * n, 20, 1, (uint8_t)((n % 8) << 1), true);
  frame_start();
  both(22);
  EXPECT_EQ(ppu->time_over, 1);
  EXPECT_EQ(ppu->range_over, 0);
  // Sprite 0, found first, is drawn last: its two slivers are the ones dropped.
  EXPECT_EQ(px(22, 5), rgb15(0));
  EXPECT_EQ(px(22, 16), rgb15(0x1421));
  EXPECT_EQ(px(22, 14 * 17 + 4), rgb15((uint16_t)(0x1000 + 0x421 * 1)));
}

struct BlankCase {
  const char *what;
  std::vector<uint8_t> before, after; // INIDISP written before the line's horizontal blank, in it
  bool watched;                       // the render pass's watch of the blank is on
  bool sprites;                       // the next line shows the sprite
};

// The sprite characters of a line are fetched in the horizontal blank before it: force blank
// at any moment of that blank leaves the line without sprites, though the screen is on when
// it is drawn; the line after shows them again.
TEST_F(Line, ForceBlankInTheHorizontalBlankLeavesTheNextLineWithoutSprites) {
  const BlankCase cases[] = {
      {"the screen on throughout", {}, {}, true, true},
      {"force blank and the screen on again in the blank", {}, {0x80, 0x0F}, true, false},
      {"force blank as the blank begins, the screen on in it", {0x8F}, {0x0F}, true, false},
      {"force blank at brightness 0 in the blank", {}, {0x80, 0x0F}, true, false},
      {"force blank only before the blank", {0x80, 0x0F}, {}, true, true},
      {"brightness changes in the blank", {}, {0x05, 0x0F}, true, true},
      {"a record drawn by itself, with no blank watched", {}, {0x80, 0x0F}, false, true},
  };
  for (const BlankCase &c : cases) {
    SCOPED_TRACE(c.what);
    make(256, 0);
    sprite_setup();
    sprite(0, 50, 10, 1, 0x00); // lines 11-18
    frame_start();
    line(11);
    for (uint8_t v : c.before) w(0x00, v);
    if (c.watched) ppu_hblank_begin(ppu);
    for (uint8_t v : c.after) w(0x00, v);
    both(12);
    EXPECT_EQ(px(12, 52), c.sprites ? rgb15(0x1000) : rgb15(0)) << "line 12";
    both(13);
    EXPECT_EQ(px(13, 52), rgb15(0x1000)) << "the line after";
  }
}

TEST_F(Line, OamPriorityRotation) {
  struct Case {
    uint8_t addl, addh;
    uint16_t expect;
  };
  const Case cases[] = {{0x10, 0x00, 0x1000 + 0x421 * 2}, {0x10, 0x80, 0x1000 + 0x421 * 3},
                        {0x00, 0x80, 0x1000 + 0x421 * 2}};
  for (const auto &c : cases) {
    make(256, 0);
    sprite_setup();
    sprite(2, 100, 30, 1, 2 << 1);
    sprite(8, 100, 30, 1, 3 << 1);
    w(0x02, c.addl);
    w(0x03, c.addh);
    frame_start();
    both(32);
    EXPECT_EQ(px(32, 104), rgb15(c.expect)) << (int)c.addl << " " << (int)c.addh;
  }
}

TEST_F(Line, SpriteRowsWrapInsideTheNameTable) {
  sprite_setup();
  // A 16x16 sprite with tile 0xF8: its lower half is tile row 0x08, not 0x108.
  solid_char(16 * 0xF8, 4, 1);
  solid_char(16 * 0xF9, 4, 1);
  solid_char(16 * 0x08, 4, 2);
  solid_char(16 * 0x09, 4, 2);
  solid_char(16 * 0x108, 4, 3);
  color(128 + 2, 0x0123);
  color(128 + 3, 0x0456);
  sprite(0, 50, 40, 0xF8, 0x00, true);
  frame_start();
  both(41 + 9);
  EXPECT_EQ(px(50, 52), rgb15(0x0123));
}

TEST_F(Line, SpriteInTheRightMarginOnlyWithExtension) {
  make(256 + 2 * 64, 0);
  sprite_setup();
  sprite(0, 300, 10, 1, 0);
  frame_start();
  both(12);
  for (int x = 0; x < 256 + 128; x++) ASSERT_EQ(px(12, x), x < 256 ? 0u : 0xDEADBEEFu) << x;
  ppu_set_ws_extra(ppu, 64);
  both(12);
  EXPECT_EQ(px(12, 64 + 300), rgb15(0x1000));
}

// Level 0 is black and level b scales each component by (b + 1) / 16, truncating the 8-bit
// component: white and a colour of components 31, 16 and 1 (8-bit 255, 132, 8) at every
// level, across the picture and the widescreen margins, by both renderers.
TEST_F(Line, Brightness) {
  struct Case {
    uint8_t inidisp;
    uint32_t white, mixed;
  };
  const Case cases[] = {
      {0x00, 0x000000, 0x000000}, {0x01, 0x1F1F1F, 0x1F1001}, {0x02, 0x2F2F2F, 0x2F1801},
      {0x03, 0x3F3F3F, 0x3F2102}, {0x04, 0x4F4F4F, 0x4F2902}, {0x05, 0x5F5F5F, 0x5F3103},
      {0x06, 0x6F6F6F, 0x6F3903}, {0x07, 0x7F7F7F, 0x7F4204}, {0x08, 0x8F8F8F, 0x8F4A04},
      {0x09, 0x9F9F9F, 0x9F5205}, {0x0A, 0xAFAFAF, 0xAF5A05}, {0x0B, 0xBFBFBF, 0xBF6306},
      {0x0C, 0xCFCFCF, 0xCF6B06}, {0x0D, 0xDFDFDF, 0xDF7307}, {0x0E, 0xEFEFEF, 0xEF7B07},
      {0x0F, 0xFFFFFF, 0xFF8408}, {0x8F, 0x000000, 0x000000}, {0x87, 0x000000, 0x000000},
  };
  for (int extra : {0, 16}) {
    make(256 + 2 * extra, 0);
    ppu_set_ws_extra(ppu, extra);
    for (const auto &c : cases)
      for (bool white : {true, false}) {
        color(0, white ? 0x7FFF : 0x061F);
        w(0x00, c.inidisp);
        frame_start();
        std::vector<uint32_t> row = both(5);
        for (uint32_t v : row)
          ASSERT_EQ(v, white ? c.white : c.mixed) << std::hex << "INIDISP $" << (int)c.inidisp << " extra " << extra;
      }
  }
}

TEST_F(Line, ColourWindowClipAndPrevent) {
  const uint16_t main_c = 10 | 10 << 5 | 10 << 10;
  for (int clip = 0; clip < 4; clip++)
    for (int prevent = 0; prevent < 4; prevent++) {
      ppu_reset(ppu);
      w(0x00, 0x0F);
      color(0, main_c);
      w(0x32, 0x20 | 5);
      w(0x32, 0x40 | 6);
      w(0x32, 0x80 | 7);
      w(0x26, 100);
      w(0x27, 199);
      w(0x25, 0x20); // window 1 for the colour window
      w(0x30, (uint8_t)(clip << 6 | prevent << 4));
      w(0x31, 0x20); // add, backdrop takes part
      frame_start();
      both(3);
      for (int x : {50, 150}) {
        bool inside = x >= 100;
        bool keep = clip == 0 || (clip == 1 && inside) || (clip == 2 && !inside);
        bool math = prevent == 0 || (prevent == 1 && inside) || (prevent == 2 && !inside);
        int base = keep ? 10 : 0;
        int r = base + (math ? 5 : 0), g = base + (math ? 6 : 0), b = base + (math ? 7 : 0);
        EXPECT_EQ(px(3, x), rgb15((uint16_t)(r | g << 5 | b << 10)))
            << "clip " << clip << " prevent " << prevent << " x " << x;
      }
    }
}

TEST_F(Line, AddSubHalfAndTheBackdropRule) {
  struct Case {
    uint8_t cgadsub;
    uint16_t left, right; // with a sub-screen pixel (x < 128) and over the sub backdrop
  };
  auto c15 = [](int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); };
  // Main = backdrop (20,20,20); sub pixel (6,8,30); fixed colour (4,2,1).
  const Case cases[] = {
      {0x20, c15(26, 28, 31), c15(24, 22, 21)},
      {0x60, c15(13, 14, 25), c15(24, 22, 21)},
      {0xA0, c15(14, 12, 0), c15(16, 18, 19)},
      {0xE0, c15(7, 6, 0), c15(16, 18, 19)},
      {0x00, c15(20, 20, 20), c15(20, 20, 20)},
  };
  for (const auto &c : cases) {
    ppu_reset(ppu);
    w(0x00, 0x0F);
    color(0, c15(20, 20, 20));
    color(1, c15(6, 8, 30));
    w(0x32, 0x20 | 4);
    w(0x32, 0x40 | 2);
    w(0x32, 0x80 | 1);
    w(0x05, 0x01);
    w(0x07, 0x60);                            // BG1 map at 0x6000
    w(0x0B, 0x01);                            // BG1 characters at 0x1000
    solid_char(0x1000 + 16, 4, 1);
    for (int i = 0; i < 1024; i++) ppu->vram[0x6000 + i] = (i & 31) < 16 ? 1 : 0;
    w(0x2C, 0x00);
    w(0x2D, 0x01);
    w(0x30, 0x02);
    w(0x31, c.cgadsub);
    frame_start();
    both(9);
    EXPECT_EQ(px(9, 10), rgb15(c.left)) << std::hex << (int)c.cgadsub;
    EXPECT_EQ(px(9, 200), rgb15(c.right)) << std::hex << (int)c.cgadsub;
  }
}

TEST_F(Line, HalfWithTransparentSubAndZeroFixedColourPassesMain) {
  w(0x00, 0x0F);
  color(0, 0x1234);
  w(0x30, 0x02);
  w(0x31, 0x60);
  frame_start();
  both(4);
  EXPECT_EQ(px(4, 0), rgb15(0x1234));
}

TEST_F(Line, MosaicBlocksAndVerticalPhase) {
  w(0x00, 0x0F);
  w(0x05, 0x01);
  w(0x07, 0x60);
  w(0x0B, 0x01);
  w(0x2C, 0x01);
  char_pixels(0x1000 + 16, 4, [](int row, int col) { return 1 + ((row * 2 + col) & 7); });
  for (int i = 0; i < 32 * 32; i++) ppu->vram[0x6000 + i] = 1;
  for (int i = 1; i < 16; i++) color(i, (uint16_t)(i * 0x421));
  w(0x06, 0x31); // size 4 on BG1
  frame_start();
  for (int l = 1; l <= 12; l++) {
    both(l);
    int sl = l - (l - 1) % 4; // blocks start at line 1
    int row = sl & 7;
    for (int x = 0; x < 32; x++) {
      int sx = x & ~3;
      int c = 1 + ((row * 2 + (sx & 7)) & 7);
      ASSERT_EQ(px(l, x), rgb15((uint16_t)(c * 0x421))) << "line " << l << " x " << x;
    }
  }
}

TEST_F(Line, MosaicSizeFieldZeroChangesNothing) {
  w(0x00, 0x0F);
  w(0x05, 0x01);
  w(0x07, 0x60);
  w(0x0B, 0x01);
  w(0x2C, 0x01);
  char_pixels(0x1000 + 16, 4, [](int row, int col) { return 1 + ((row + col) & 7); });
  for (int i = 0; i < 32 * 32; i++) ppu->vram[0x6000 + i] = 1;
  for (int i = 1; i < 16; i++) color(i, (uint16_t)(i * 0x421));
  frame_start();
  std::vector<uint32_t> plain = both(7);
  w(0x06, 0x0F);
  frame_start();
  EXPECT_EQ(both(7), plain);
}

struct Mode7 : PpuFixture {
  // Plane: map tile (tx + 3 ty) & 0xFF; tile t pixel (px, py) colour (t + px + 8 py) & 0xFF.
  static int plane(int X, int Y) {
    int t = (((X >> 3) & 127) + 3 * ((Y >> 3) & 127)) & 0xFF;
    return (t + (X & 7) + 8 * (Y & 7)) & 0xFF;
  }
  void SetUp() override {
    PpuFixture::SetUp();
    for (int ty = 0; ty < 128; ty++)
      for (int tx = 0; tx < 128; tx++) ppu->vram[ty * 128 + tx] = (uint16_t)((tx + 3 * ty) & 0xFF);
    for (int t = 0; t < 256; t++)
      for (int i = 0; i < 64; i++) {
        uint16_t *wd = &ppu->vram[t * 64 + i];
        *wd = (uint16_t)((*wd & 0xFF) | (((t + (i & 7) + 8 * (i >> 3)) & 0xFF) << 8));
      }
    for (int i = 0; i < 256; i++) ppu->cgram[i] = (uint16_t)(i * 0x3F);
    w(0x00, 0x0F);
    w(0x05, 0x07);
    w(0x2C, 0x01);
    w16(0x1B, 0x0100);
    w16(0x1C, 0x0000);
    w16(0x1D, 0x0000);
    w16(0x1E, 0x0100);
  }
  uint32_t expect(int X, int Y) {
    int c = plane(X, Y);
    return c ? rgb15(ppu->cgram[c]) : rgb15(ppu->cgram[0]);
  }
};

TEST_F(Mode7, IdentityAndFlips) {
  for (uint8_t sel : {0x00, 0x01, 0x02, 0x03}) {
    w(0x1A, sel);
    frame_start();
    for (int l : {1, 37, 200}) {
      both(l);
      for (int x = 0; x < 256; x += 7) {
        int X = (sel & 1) ? 255 - x : x, Y = (sel & 2) ? 255 - l : l;
        ASSERT_EQ(px(l, x), expect(X, Y)) << "m7sel " << (int)sel << " line " << l << " x " << x;
      }
    }
  }
}

TEST_F(Mode7, ScrollLeftOfThePlane) {
  w16(0x0D, 0x1FF8); // 13-bit -8
  for (uint8_t sel : {0x00, 0x80, 0xC0}) {
    w(0x1A, sel);
    frame_start();
    both(10);
    for (int x = 0; x < 16; x++) {
      uint32_t want;
      if (x >= 8) want = expect(x - 8, 10);
      else if (sel == 0x00) want = expect(1016 + x, 10);
      else if (sel == 0x80) want = rgb15(ppu->cgram[0]);
      else want = expect(x & 7, 10 & 7); // tile 0 repeats (the plane's tile 0 lies at 0, 0)
      ASSERT_EQ(px(10, x), want) << "m7sel " << (int)sel << " x " << x;
    }
  }
}

// Priority orders, front to back, as (layer, priority); layer 4 is OBJ.
struct Order {
  const char *name;
  uint8_t bgmode, setini;
  std::vector<std::pair<int, int>> entries;
};

const Order k_orders[] = {
    {"mode 0", 0x00, 0, {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {3, 1}, {4, 0}, {2, 0}, {3, 0}}},
    {"mode 1", 0x01, 0, {{4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {2, 1}, {4, 0}, {2, 0}}},
    {"mode 1 BG3 first", 0x09, 0, {{2, 1}, {4, 3}, {0, 1}, {1, 1}, {4, 2}, {0, 0}, {1, 0}, {4, 1}, {4, 0}, {2, 0}}},
    {"mode 2", 0x02, 0, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {"mode 3", 0x03, 0, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {"mode 4", 0x04, 0, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {"mode 5", 0x05, 0, {{4, 3}, {0, 1}, {4, 2}, {1, 1}, {4, 1}, {0, 0}, {4, 0}, {1, 0}}},
    {"mode 6", 0x06, 0, {{4, 3}, {0, 1}, {4, 2}, {4, 1}, {0, 0}, {4, 0}}},
    {"mode 7", 0x07, 0, {{4, 3}, {4, 2}, {4, 1}, {0, 0}, {4, 0}}},
    {"mode 7 EXTBG", 0x07, 0x40, {{4, 3}, {4, 2}, {1, 1}, {4, 1}, {4, 0}, {1, 0}}},
};

struct Priority : PpuFixture {
  // Layer n: map at 0x7000 + 0x400 n, characters at 0x1000 (n + 1), tile 1 solid colour 1,
  // palette n + 1. The sprite (characters at 0x6000) covers columns 96-103 of line 50.
  void setup(const Order &o, int a_layer, int a_prio, int b_layer, int b_prio) {
    ppu_reset(ppu);
    w(0x00, 0x0F);
    w(0x05, o.bgmode);
    w(0x33, o.setini);
    w(0x0B, 0x21);
    w(0x0C, 0x43);
    for (int i = 0; i < 256; i++) ppu->cgram[i] = (uint16_t)(i * 0x101 + 7);
    int mode = o.bgmode & 7;
    static const uint8_t bpp[8][4] = {{2, 2, 2, 2}, {4, 4, 2, 0}, {4, 4, 0, 0}, {8, 4, 0, 0},
                                      {8, 2, 0, 0}, {4, 2, 0, 0}, {4, 0, 0, 0}, {8, 0, 0, 0}};
    uint8_t tm = 0;
    for (auto [layer, prio] : {std::pair{a_layer, a_prio}, std::pair{b_layer, b_prio}}) {
      tm |= (uint8_t)(1 << layer);
      if (layer == 4) {
        w(0x01, 0x03);
        solid_char(0x6000 + 16, 4, 1);
        sprite(0, 96, 49, 1, prio << 4);
        continue;
      }
      if (mode == 7) {
        int c = layer == 1 ? (prio ? 0x81 : 0x01) : 0x05;
        for (int i = 0; i < 128 * 128; i++) ppu->vram[i] = (uint16_t)((ppu->vram[i] & 0xFF00) | 1);
        for (int i = 0; i < 64; i++) ppu->vram[64 + i] = (uint16_t)((ppu->vram[64 + i] & 0xFF) | c << 8);
        continue;
      }
      w((uint8_t)(0x07 + layer), (uint8_t)((0x1C + layer) << 2));
      int b = bpp[mode][layer];
      int cbase = 0x1000 * (layer + 1);
      int chars = (mode == 5 || mode == 6) ? 2 : 1;
      for (int t = 1; t <= chars; t++) {
        if (b == 8) {
          for (int i = 0; i < 32; i++) ppu->vram[cbase + 32 * t + i] = (uint16_t)((i & 8) ? 0 : (i < 8 ? 0x00FF : 0));
        } else {
          solid_char(cbase + 4 * b * t, b, 1);
        }
      }
      for (int i = 0; i < 1024; i++) ppu->vram[0x7000 + 0x400 * layer + i] = (uint16_t)(1 | (layer + 1) << 10 | prio << 13);
    }
    w(0x2C, tm);
  }
};

TEST_F(Priority, EveryModeOrdersItsLayers) {
  for (const Order &o : k_orders) {
    for (size_t i = 0; i < o.entries.size(); i++)
      for (size_t j = i + 1; j < o.entries.size(); j++) {
        auto [la, pa] = o.entries[i];
        auto [lb, pb] = o.entries[j];
        if (la == lb) continue;
        setup(o, la, pa, lb, pb);
        frame_start();
        both(50);
        uint32_t front = px(50, 100);
        setup(o, la, pa, la, pa);
        frame_start();
        both(50);
        EXPECT_EQ(front, px(50, 100)) << o.name << ": layer " << la << "/" << pa << " should cover " << lb << "/" << pb;
      }
  }
}

} // namespace

namespace {

TEST_F(Line, ModeZeroBg4FollowsItsOwnColourMathBit) {
  w(0x00, 0x0F);
  w(0x05, 0x00);
  w(0x0A, 0x60);    // BG4 map at 0x6000
  w(0x0C, 0x10);    // BG4 characters at 0x1000
  solid_char(0x1000 + 8, 2, 1);
  for (int i = 0; i < 1024; i++) ppu->vram[0x6000 + i] = 1;
  color(0x61, 0x0421 * 4); // BG4 palette 0 colour 1 = CGRAM 96 + 1
  w(0x2C, 0x08);
  w(0x32, 0x20 | 3);
  w(0x32, 0x40 | 3);
  w(0x32, 0x80 | 3);
  for (uint8_t cgadsub : {0x08, 0x02}) {
    w(0x31, cgadsub);
    frame_start();
    both(6);
    int c = cgadsub == 0x08 ? 7 : 4;
    EXPECT_EQ(px(6, 10), rgb15((uint16_t)(c * 0x0421))) << std::hex << (int)cgadsub;
  }
}

TEST_F(Line, TilemapBasesWrapInsideVram) {
  w(0x00, 0x0F);
  w(0x05, 0x02);
  w(0x0B, 0x01);
  w(0x2C, 0x03);
  for (int c = 1; c <= 4; c++) solid_char(0x1000 + 16 * c, 4, c);
  for (int i = 0; i < 2048; i++) ppu->vram[0x7800 + i] = (uint16_t)((1 + (i & 3)) | 0x2000);
  for (int i = 0; i < 1024; i++) ppu->vram[0x7C00 + i] = 0x2000 | 40;
  for (int i = 1; i <= 4; i++) color(i, (uint16_t)(i * 0x1111 & 0x7FFF));
  for (uint8_t high : {0x00, 0x80}) {
    w(0x07, (uint8_t)(0x78 | high)); // BG1 map at 0x7800 (0xF800 wraps there)
    w(0x08, (uint8_t)(0x7B | high)); // BG2: 64x64 map from 0x7800
    w(0x09, (uint8_t)(0x7C | high)); // BG3 offsets at 0x7C00
    frame_start();
    std::vector<uint32_t> row = both(9);
    static std::vector<uint32_t> first;
    if (!high) first = row;
    else EXPECT_EQ(row, first);
  }
}

} // namespace

namespace {

TEST_F(Line, SpriteTrackerCountsMotion) {
  sprite(3, 100, 50, 1, 0);
  frame_start();
  EXPECT_EQ(ppu->tracker_x[3], 100);
  EXPECT_EQ(ppu->tracker_motion[3], 0);
  EXPECT_TRUE(ppu->tracker_seen[0] & (1 << 3));
  line(1);
  sprite(3, 103, 50, 1, 0);
  frame_start(); // line 0 again: a new frame
  EXPECT_EQ(ppu->tracker_motion[3], 4);
  line(1);
  frame_start();
  EXPECT_EQ(ppu->tracker_motion[3], 3);
  sprite(3, 103, 50, 2, 0); // another tile: seen anew
  line(1);
  frame_start();
  EXPECT_EQ(ppu->tracker_motion[3], 0);
  // A sprite beyond the right extension wraps to the left.
  sprite(4, 300, 10, 1, 0);
  line(1);
  frame_start();
  EXPECT_EQ(ppu->tracker_x[4], 300 - 512);
}

} // namespace
