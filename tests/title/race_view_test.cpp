// The widescreen race view: tilemap geometry, floored world coordinates, split groups
// and their cameras, the tile caches and the extended tilemap of the margins.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "host/config.h"
#include "ppu/ppu.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"
#include "standin/standin.h"
#include "title/descriptor.h"
#include "title/display.h"
#include "title/interpolate.h"
#include "title/race_view.h"

namespace {

TEST(RaceGeometry, TilemapIndexOfEveryMapShape) {
  struct Case {
    uint8_t sc;
    int row, column;
    uint32_t index;
  } cases[] = {
      {0x04, 0, 0, 0x400},           {0x04, 1, 2, 0x400 + 34},       {0x04, -1, -1, 0x400 + 31 * 32 + 31},
      {0x04, 32, 33, 0x401},         {0x05, 0, 33, 0x400 + 1024 + 1}, {0x05, 0, -1, 0x400 + 1024 + 31},
      {0x06, 32, 0, 0x400 + 1024},   {0x07, 33, 33, 0x400 + 32 + 1 + 1024 + 2048},
      {0x07, -31, -31, 0x400 + 32 + 1 + 1024 + 2048},
      {0x7F, 63, 63, (0x7C00 + 31 * 32 + 31 + 1024 + 2048) & 0x7FFF},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kvlo_tilemap_index(c.sc, c.row, c.column), c.index) << std::hex << (int)c.sc << " " << std::dec << c.row << "," << c.column;
}

TEST(RaceGeometry, WorldCoordinatesRoundDown) {
  struct Case {
    int a, b, quotient, remainder;
  } cases[] = {{7, 8, 0, 7}, {8, 8, 1, 0}, {-1, 8, -1, 7}, {-8, 8, -1, 0}, {-9, 8, -2, 7}, {-6, 4, -2, 2}, {-1, 1024, -1, 1023}};
  for (const Case &c : cases) {
    EXPECT_EQ(kvlo_floor_div(c.a, c.b), c.quotient) << c.a << "/" << c.b;
    EXPECT_EQ(kvlo_floor_mod(c.a, c.b), c.remainder) << c.a << "%" << c.b;
  }
}

struct Race : testing::Test {
  std::vector<uint8_t> rom = standin_rom();
  KvloLerpFrame capture{};
  void SetUp() override {
    snes_set_title_hooks(&g_kvlo_game_info);
    ASSERT_NE(SnesInit(rom.data(), (uint32_t)rom.size()), nullptr);
    g_config.DisplayAspect = 0;
    kvlo_set_widescreen_mode(KVLO_WS_16_9);
    kvlo_internal_size(0, 0, nullptr, nullptr);
    ASSERT_EQ(kvlo_widescreen_extra(), 43);
    g_kvlo_race = 1;
    kvlo_race_view_frame(); // the race flag is taken
    kvlo_reset_lerp();
  }
  void TearDown() override {
    g_kvlo_race = 0;
    kvlo_set_widescreen_mode(KVLO_WS_4_3);
  }
  static void camera(int c, uint16_t x, uint16_t y) {
    g_ram[0x18 + 4 * c] = (uint8_t)x;
    g_ram[0x19 + 4 * c] = (uint8_t)(x >> 8);
    g_ram[0x1A + 4 * c] = (uint8_t)y;
    g_ram[0x1B + 4 * c] = (uint8_t)(y >> 8);
  }
  // Lines [first, end) in mode `mode` with BG1 and BG2 at (h, v) and the given BG1SC.
  void lines(int first, int end, uint16_t h, uint16_t v, uint8_t mode = 1, uint8_t inidisp = 0x0F, uint8_t sc = 0x05) {
    for (int n = first; n < end; n++) {
      uint8_t *r = capture.lines[n];
      r[KVLO_REG_INIDISP] = inidisp;
      r[KVLO_REG_BGMODE] = mode;
      r[KVLO_REG_BG1SC] = sc;
      r[KVLO_REG_BG1SC + 1] = (uint8_t)(sc + 4); // BG2's map one 2 KB step further
      for (int layer = 0; layer < 2; layer++) {
        r[KVLO_REG_HOFS + 2 * layer] = (uint8_t)h;
        r[KVLO_REG_HOFS + 2 * layer + 1] = (uint8_t)(h >> 8);
        r[KVLO_REG_VOFS + 2 * layer] = (uint8_t)v;
        r[KVLO_REG_VOFS + 2 * layer + 1] = (uint8_t)(v >> 8);
      }
    }
  }
  int frame() {
    kvlo_race_view_frame();
    kvlo_race_view_output(&capture);
    return kvlo_race_groups(nullptr);
  }
  static const KvloSplitGroup &group(int i) {
    const KvloSplitGroup *g;
    kvlo_race_groups(&g);
    return g[i];
  }
};

TEST_F(Race, RunsBecomeGroupsTiedToTheirCameras) {
  camera(0, 100, 50);
  camera(1, 300, 700);
  struct Case {
    const char *name;
    void (*paint)(Race &);
    int groups;
    uint32_t y0[2], y1[2], cameras[2];
  } cases[] = {
      {"one player", [](Race &r) { r.lines(1, 225, 100, 50); }, 1, {1}, {225}, {0}},
      {"two players", [](Race &r) { r.lines(1, 112, 100, 50); r.lines(112, 225, 300, 700); }, 2, {1, 112}, {112, 225}, {0, 1}},
      {"second view first", [](Race &r) { r.lines(1, 112, 300, 700); r.lines(112, 225, 100, 50); }, 2, {1, 112}, {112, 225}, {1, 0}},
      {"only x matches", [](Race &r) { r.lines(1, 225, 100, 51); }, 1, {1}, {225}, {0}},
      {"15 lines", [](Race &r) { r.lines(1, 16, 100, 50); r.lines(16, 225, 100, 50, 1, 0x80); }, 0, {}, {}, {}},
      {"forced blank", [](Race &r) { r.lines(1, 225, 100, 50, 1, 0x8F); }, 0, {}, {}, {}},
      {"mode 3", [](Race &r) { r.lines(1, 225, 100, 50, 3); }, 0, {}, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    kvlo_reset_lerp();
    capture = KvloLerpFrame{};
    c.paint(*this);
    ASSERT_EQ(frame(), c.groups);
    for (int i = 0; i < c.groups; i++) {
      EXPECT_EQ(group(i).y0, c.y0[i]);
      EXPECT_EQ(group(i).y1, c.y1[i]);
      EXPECT_EQ(group(i).camera, c.cameras[i]);
    }
  }
}

TEST_F(Race, AViewThatLeavesItsCameraIsTrackedWithinReach) {
  camera(0, 100, 50);
  camera(1, 600, 600);
  lines(1, 225, 100, 50);
  ASSERT_EQ(frame(), 1);
  unsigned long long fallbacks = kvlo_race_counters()->camera_fallbacks;
  lines(1, 225, 140, 60); // moved 40 right and 10 down, neither camera's position
  ASSERT_EQ(frame(), 1);
  EXPECT_EQ(group(0).camera, 0u);
  EXPECT_EQ(kvlo_race_cameras()[0], 140u);
  EXPECT_EQ(kvlo_race_cameras()[1], 60u);
  EXPECT_EQ(kvlo_race_counters()->camera_fallbacks, fallbacks + 1);
  lines(1, 225, 240, 60); // 100 pixels in one frame: out of reach
  EXPECT_EQ(frame(), 0);
}

TEST_F(Race, CachesLearnTheWindowAndChangesAtNegativeWorldColumns) {
  camera(0, 8, 40);
  lines(1, 225, 8, 40);
  const uint8_t sc = 0x05;
  g_ppu->vram[kvlo_tilemap_index(sc, 7, 12)] = 0xBEEF;
  ASSERT_EQ(frame(), 1);
  // The window: 33 columns from the camera's tile column 1, rows from (40 + 1) / 8 = 5.
  uint16_t word = 0;
  ASSERT_TRUE(kvlo_race_cached_tile(0, 0, 7, 12, &word));
  EXPECT_EQ(word, 0xBEEF);
  EXPECT_FALSE(kvlo_race_cached_tile(0, 0, 7, 34, nullptr)) << "beyond the 33 columns";
  EXPECT_FALSE(kvlo_race_cached_tile(1, 0, 7, 12, nullptr)) << "another camera's cache";
  EXPECT_EQ(kvlo_race_counters()->learned, 2ull * 29 * 33);
  // A tile the game writes five columns left of the camera lies at world column -4.
  g_ppu->vram[kvlo_tilemap_index(sc, 6, 60)] = 0x1234;
  ASSERT_EQ(frame(), 1);
  ASSERT_TRUE(kvlo_race_cached_tile(0, 0, 6, -4, &word));
  EXPECT_EQ(word, 0x1234);
  EXPECT_FALSE(kvlo_race_cached_tile(0, 0, 6, 60, nullptr));
}

TEST_F(Race, MarginsComeFromTheTrackMapTheBorderAndTheCache) {
  auto put16 = [](uint32_t at, uint16_t v) {
    g_ram[at] = (uint8_t)v;
    g_ram[at + 1] = (uint8_t)(v >> 8);
  };
  const uint8_t sc = 0x05;
  // Camera 0 at tile column 1, world row 5 at the group's top.
  camera(0, 8, 40);
  lines(1, 225, 8, 40);
  ASSERT_EQ(frame(), 1);
  // Column m = 33: V = 34, map row G = 5: cell 0x0010 -> pair (2, 3) -> word at lo + hi * 256 + 2 * (V mod 4).
  put16(0x3500 + (34 / 4 + 5 * 96) * 2, 0x0010);
  g_ram[0x15DC0 + 0x10] = 2;
  g_ram[0x15DC0 + 0x11] = 3;
  put16(0x189C0 + 3 * 256 + 2 + 2 * 2, 0xCAFE);
  // Column m = -7: V = -6 lies left of the map: the border pair of G mod 4 = 1, (4, 1).
  g_ram[0x15DC4 + 2] = 4;
  g_ram[0x15DC4 + 3] = 1;
  put16(0x189C0 + 256 + 4 + 2 * 2, 0xB0B0);
  put16(0x189C0 + 256 + 4 - 2 * 2, 0xDEAD); // where a truncated modulo of -6 would read
  kvlo_race_view_frame();
  ASSERT_NE(g_ppu->vram_override, nullptr);
  EXPECT_EQ(g_ppu->vram_override[kvlo_tilemap_index(sc, 5, 1 + 33)], 0xCAFE);
  EXPECT_EQ(g_ppu->vram_override[kvlo_tilemap_index(sc, 5, 1 - 7)], 0xB0B0);
  uint32_t inside = kvlo_tilemap_index(sc, 5, 1 + 10);
  EXPECT_EQ(g_ppu->vram_override[inside], g_ppu->vram[inside]) << "the game's own columns stay";
  EXPECT_GT(kvlo_race_counters()->served, 0ull);
  // A cell above 159 falls back to the camera's cache: world column 34, learned while the
  // camera stood one tile further right, is served after it moved back.
  put16(0x3500 + (34 / 4 + 5 * 96) * 2, 0xA000);
  camera(0, 16, 40);
  lines(1, 225, 16, 40);
  g_ppu->vram[kvlo_tilemap_index(sc, 5, 34)] = 0x4444;
  ASSERT_EQ(frame(), 1);
  g_ppu->vram[kvlo_tilemap_index(sc, 5, 34)] = 0x0000;
  camera(0, 8, 40);
  lines(1, 225, 8, 40);
  ASSERT_EQ(frame(), 1);
  kvlo_race_view_frame();
  EXPECT_EQ(g_ppu->vram_override[kvlo_tilemap_index(sc, 5, 34)], 0x4444);
  // Outside races the widened picture is drawn plainly, without an override.
  g_kvlo_race = 0;
  kvlo_race_view_frame();
  EXPECT_EQ(g_ppu->vram_override, nullptr);
}

} // namespace
