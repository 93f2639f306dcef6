// The display settings: environment overrides against the plugins against the setters,
// the guest picture width and window width the host asks for, the presentation rate, the
// race-scene overclock, the shader presets, and the plugin registration before main.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "console/snes.h"
#include "host/config.h"
#include "mods/mods_fixture.h"
#include "mods/registry.h"
#include "ppu/ppu.h"
#include "runtime/bridge.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"
#include "standin/standin.h"
#include "title/descriptor.h"
#include "title/display.h"

namespace {

const char *k_switches[] = {"KVLO_PRESENT_FPS", "KVLO_WIDESCREEN", "KVLO_WS_TILECACHE", "KVLO_OVERCLOCK",
                            "KVLO_DEBUG", "VANTORIX_WS_EXTRA"};

class Display : public ::testing::Test {
protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  static void clean() {
    for (const char *name : k_switches) unsetenv(name);
    kvlo_plugin_mods_reset();
    g_config.DisplayAspect = 0;
  }
};

TEST(DisplayPlugins, AreRegisteredBeforeMain) {
  struct {
    const char *id;
    PluginFunction fn;
  } expected[] = {{"kvlo.widescreen", kvlo_plugin_widescreen},
                  {"kvlo.presentation-fps", kvlo_plugin_presentation_fps},
                  {"kvlo.overclock", kvlo_plugin_overclock}};
  for (auto &e : expected) EXPECT_EQ(mods_plugin_function(e.id), e.fn) << e.id;
  const auto &hooks = mods_reset_hooks();
  EXPECT_EQ(std::count(hooks.begin(), hooks.end(), kvlo_plugin_mods_reset), 1);
}

TEST_F(Display, EnvironmentOverridesAfterAReset) {
  struct Case {
    const char *name, *value;
    unsigned mode;
    int lerp, rate;
    unsigned overclock;
    int tile_cache;
  } cases[] = {
      {"KVLO_WIDESCREEN", "7", 0, 0, 0, 100, 1},   {"KVLO_WIDESCREEN", " 2x", 2, 0, 0, 100, 1},
      {"KVLO_WIDESCREEN", "-1", 0, 0, 0, 100, 1},  {"KVLO_WIDESCREEN", "", 0, 0, 0, 100, 1},
      {"KVLO_OVERCLOCK", "50", 0, 0, 0, 100, 1},   {"KVLO_OVERCLOCK", "1000", 0, 0, 0, 400, 1},
      {"KVLO_OVERCLOCK", "250", 0, 0, 0, 250, 1},  {"KVLO_PRESENT_FPS", "75", 0, 1, 0, 100, 1},
      {"KVLO_PRESENT_FPS", "144", 0, 1, 144, 100, 1}, {"KVLO_WS_TILECACHE", "0", 0, 0, 0, 100, 0},
  };
  for (const Case &c : cases) {
    clean();
    setenv(c.name, c.value, 1);
    kvlo_plugin_mods_reset();
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    EXPECT_EQ(kvlo_widescreen_mode(), c.mode);
    EXPECT_EQ(kvlo_presentation_fps_enabled(), c.lerp);
    EXPECT_EQ(kvlo_presentation_fps_rate(), c.rate);
    EXPECT_EQ(g_kvlo_overclock_percent, c.overclock);
    EXPECT_EQ(kvlo_tile_cache_enabled(), c.tile_cache);
  }
}

TEST_F(Display, PluginsReplaceTheEnvironmentExceptTheOverclockSwitch) {
  // A catalog without the package: every option reads as empty.
  ModsRoot empty;
  ASSERT_TRUE(empty.open()) << mods_last_error();
  setenv("KVLO_WIDESCREEN", "2", 1);
  setenv("KVLO_PRESENT_FPS", "144", 1);
  setenv("KVLO_OVERCLOCK", "", 1);
  kvlo_plugin_mods_reset();
  kvlo_set_overclock(300);
  EXPECT_EQ(kvlo_widescreen_mode(), 2u);
  kvlo_plugin_widescreen();
  kvlo_plugin_presentation_fps();
  kvlo_plugin_overclock();
  EXPECT_EQ(kvlo_widescreen_mode(), 1u);
  EXPECT_EQ(kvlo_presentation_fps_enabled(), 1);
  EXPECT_EQ(kvlo_presentation_fps_rate(), 0);
  EXPECT_EQ(g_kvlo_overclock_percent, 300u);
  unsetenv("KVLO_OVERCLOCK");
  kvlo_plugin_overclock();
  EXPECT_EQ(g_kvlo_overclock_percent, 100u);
  // Explicit setters clamp.
  kvlo_set_widescreen_mode(5);
  EXPECT_EQ(kvlo_widescreen_mode(), 0u);
  kvlo_set_overclock(99);
  EXPECT_EQ(g_kvlo_overclock_percent, 100u);
  kvlo_set_overclock(401);
  EXPECT_EQ(g_kvlo_overclock_percent, 400u);
  EXPECT_FALSE(kvlo_set_presentation_fps(1, 75));
  EXPECT_EQ(kvlo_presentation_fps_rate(), 0);
  EXPECT_TRUE(kvlo_set_presentation_fps(0, 240));
  EXPECT_EQ(kvlo_presentation_fps_enabled(), 0);
}

TEST_F(Display, GuestAndWindowWidths) {
  struct Case {
    unsigned mode;
    uint8_t aspect;
    int window_w, window_h;
    int guest, window;
  } cases[] = {
      {0, 0, 0, 0, 256, 320},      {1, 0, 0, 0, 342, 427},     {2, 0, 0, 0, 448, 560},
      {3, 0, 0, 0, 448, 853},      {1, 1, 0, 0, 398, 427},     {1, 2, 0, 0, 448, 427},
      {4, 0, 1920, 1080, 342, 427}, {4, 0, 800, 600, 256, 427}, {4, 0, 0, 600, 342, 427},
      {0, 5, 0, 0, 256, 320},      {2, 3, 0, 0, 448, 560},
  };
  for (const Case &c : cases) {
    g_config.DisplayAspect = c.aspect;
    kvlo_set_widescreen_mode(c.mode);
    int w = 0, h = 0;
    kvlo_internal_size(c.window_w, c.window_h, &w, &h);
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " aspect " << (int)c.aspect);
    EXPECT_EQ(w, c.guest);
    EXPECT_EQ(h, 224);
    EXPECT_EQ(kvlo_guest_width(), c.guest);
    EXPECT_EQ(kvlo_widescreen_extra(), (c.guest - 256) / 2);
    EXPECT_EQ(kvlo_window_width(256), c.window);
  }
  kvlo_set_widescreen_mode(0);
  EXPECT_EQ(kvlo_window_width(342), (342 * 5 + 2) / 4);
}

// The engine reads VANTORIX_WS_EXTRA once, so each value is tried in a fresh process.
[[noreturn]] void exit_with_width(const char *extra) {
  setenv("VANTORIX_WS_EXTRA", extra, 1);
  int w = 0, h = 0;
  kvlo_internal_size(0, 0, &w, &h);
  exit(h == 224 ? w - 250 : 1);
}

TEST_F(Display, WidescreenOverrideOfTheEngineIsLimited) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exit_with_width("200"), testing::ExitedWithCode(448 - 250), "");
  EXPECT_EXIT(exit_with_width("20"), testing::ExitedWithCode(296 - 250), "");
}

TEST_F(Display, PresentationRate) {
  EXPECT_EQ(kvlo_presentation_rate(144), 0);
  struct {
    int rate;
    double display, expected;
  } cases[] = {{144, 60, 144}, {360, 0, 360}, {0, 50, 50}, {0, 500, 360}, {0, 0.5, 60}, {0, NAN, 60}, {0, INFINITY, 60}};
  for (auto &c : cases) {
    kvlo_set_presentation_fps(1, c.rate);
    EXPECT_EQ(kvlo_presentation_rate(c.display), c.expected) << c.rate << " at " << c.display;
  }
}

TEST_F(Display, ShaderPresets) {
  EXPECT_STREQ(kvlo_filter_preset(0), "assets/shaders/kvlo-suavizada.glslp");
  EXPECT_STREQ(kvlo_filter_preset(1), "assets/shaders/kvlo-nitida.glslp");
  EXPECT_STREQ(kvlo_filter_preset(2), "assets/shaders/crt-soft.glslp");
  EXPECT_STREQ(kvlo_filter_preset(3), "assets/shaders/ntsc-svideo.glslp");
  EXPECT_STREQ(kvlo_filter_preset(4), kvlo_filter_preset(0));
  for (unsigned i = 0; i < 4; i++) EXPECT_EQ(kvlo_filter_index(kvlo_filter_preset(i)), (int)i);
  EXPECT_EQ(kvlo_filter_index(nullptr), 0);
  EXPECT_EQ(kvlo_filter_index("my/crt-ntsc.glslp"), 2);
  EXPECT_EQ(kvlo_filter_index("other.glslp"), 0);
  // Every preset the OPTIONS screen and the launcher can pick ships with the program.
  for (unsigned i = 0; i < 4; i++)
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(VX_SOURCE_DIR) + "/" + kvlo_filter_preset(i)))
        << kvlo_filter_preset(i);
}

TEST_F(Display, OverclockAppliesOnlyDuringARace) {
  std::vector<uint8_t> rom = standin_rom();
  snes_set_title_hooks(&g_kvlo_game_info);
  ASSERT_NE(SnesInit(rom.data(), (uint32_t)rom.size()), nullptr);
  for (int i = 0; i < 3; i++) snes_run_frame(0);
  kvlo_set_overclock(250);
  kvlo_on_frame(3);
  EXPECT_EQ(g_kvlo_race, 1);
  EXPECT_EQ(g_cpu_speed_percent, 250u);
  g_ppu->regs.tm = 0x11;
  kvlo_on_frame(4);
  EXPECT_EQ(g_kvlo_race, 0);
  EXPECT_EQ(g_cpu_speed_percent, 100u);
}

uint16_t wram16(uint32_t offset) { return (uint16_t)(g_ram[offset] | g_ram[offset + 1] << 8); }

struct RaceRun {
  uint32_t speed;  // the CPU speed the title published
  uint32_t passes; // the stand-in's race loop passes in the last two frames
};

// The stand-in's race at KVLO_OVERCLOCK percent, frame by frame as the host runs it: the
// title publishes the speed once the race shows; every frame stays 357368 master cycles
// from line 225 to line 225, with the NMI handler's latch on line 225 and the beam on the
// machine's clock.
RaceRun run_race(const char *percent) {
  setenv("KVLO_OVERCLOCK", percent, 1);
  kvlo_plugin_mods_reset();
  std::vector<uint8_t> rom = standin_rom();
  snes_set_title_hooks(&g_kvlo_game_info);
  EXPECT_NE(SnesInit(rom.data(), (uint32_t)rom.size()), nullptr);
  const uint64_t origin = g_snes->master_cycles;
  uint64_t last_start = 0;
  uint16_t passes_at = 0;
  for (uint32_t f = 0; f < 16; f++) {
    snes_run_frame(0);
    kvlo_on_frame(f);
    SCOPED_TRACE(testing::Message() << percent << "%, frame " << f);
    EXPECT_EQ(g_snes->v, SNES_NMI_LINE);
    uint64_t start = g_snes->master_cycles - g_snes->h;
    if (f > 0) {
      EXPECT_EQ(start - last_start, (uint64_t)SNES_MASTER_PER_FRAME) << "the frame's length";
    }
    last_start = start;
    uint64_t at = (g_snes->master_cycles - origin) % SNES_MASTER_PER_FRAME;
    EXPECT_EQ(g_snes->v * SNES_MASTER_PER_LINE + g_snes->h, at) << "the beam on the machine's clock";
    EXPECT_EQ(g_snes->clock_faults, 0u);
    if (f > 1) {
      EXPECT_EQ(wram16(0x0304), SNES_NMI_LINE) << "the NMI's line";
    }
    if (f == 13) passes_at = wram16(0x0300);
  }
  RaceRun run = {g_cpu_speed_percent, (uint16_t)(wram16(0x0300) - passes_at)};
  unsetenv("KVLO_OVERCLOCK");
  kvlo_plugin_mods_reset();
  kvlo_on_frame(16); // the speed back to 100 outside a race
  return run;
}

// A pass of the race loop takes LDA $4211 (30 master cycles), INC abs (46) and BNE taken
// (22): 98 at 100%; at a raised speed each instruction's cycles times 100 / percent,
// rounded down, 12 + 18 + 8 = 38 at 250% and 7 + 11 + 5 = 23 at 400%. The race logic runs
// that much more in each frame.
TEST_F(Display, TheRaceOverclockRunsTheRaceFasterAndKeepsTheFrame) {
  RaceRun normal = run_race("100"), fast = run_race("250"), fastest = run_race("400");
  EXPECT_EQ(normal.speed, 100u);
  EXPECT_EQ(fast.speed, 250u);
  EXPECT_EQ(fastest.speed, 400u);
  EXPECT_EQ(g_cpu_speed_percent, 100u);
  double ratio = (double)fast.passes / normal.passes, top = (double)fastest.passes / normal.passes;
  EXPECT_GT(ratio, 98.0 / 38 - 0.05) << fast.passes << " passes against " << normal.passes;
  EXPECT_LT(ratio, 98.0 / 38 + 0.05) << fast.passes << " passes against " << normal.passes;
  EXPECT_GT(top, 98.0 / 23 - 0.08) << fastest.passes << " passes against " << normal.passes;
  EXPECT_LT(top, 98.0 / 23 + 0.08) << fastest.passes << " passes against " << normal.passes;
}

} // namespace
