// The presentation's pure arithmetic (picture rectangle, window scale, keeping a window on
// screen, vsync rules) and the guest output size handed to the PPU, with no window.
#include "host/output.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/config.h"
#include "host/host_state.h"
#include "host/osd.h"
#include "host/output_gl.h"
#include "host/output_sdl.h"
#include "host/desktop.h"
#include "host/runahead.h"
#include "host/state_file.h"
#include "ppu/ppu.h"

// The tables fill this by position: frame size, output size, aspect choice, the ignore switch,
// then the rectangle as x, y, width, height.
struct RectCase {
  int w, h, W, H, aspect, ignore;
  PictureRect want;
};

TEST(PictureRect, Table) {
  // Sizes and offsets round down. For 8:7, 256 x 1080 / 224 gives 1234, and half of the remaining
  // 686 columns puts x at 343. In the tall output the width decides: 1000 x 224 / 256 is 875 rows,
  // and half of the remaining 1125 is 562.
  const RectCase cases[] = {
      {256, 224, 1920, 1080, 0, 0, {240, 0, 1440, 1080}},  // 4:3: 7/6 x 256 wide, scale 1080 / 224
      {256, 224, 1920, 1080, 1, 0, {343, 0, 1234, 1080}},  // 8:7
      {256, 224, 1920, 1080, 2, 0, {420, 0, 1080, 1080}},  // 1:1: 7/8 x 256 = 224 wide
      {256, 224, 1920, 1080, 9, 0, {240, 0, 1440, 1080}},  // unknown aspect uses 4:3
      {256, 224, 1920, 1080, 0, 1, {0, 0, 1920, 1080}},    // aspect ignored: the whole output
      {256, 224, 299, 224, 0, 0, {0, 0, 299, 224}},        // a one-pixel gap is closed
      {256, 224, 1000, 2000, 1, 0, {0, 562, 1000, 875}},   // tall output: letterbox
      {256, 224, 256, 225, 1, 0, {0, 0, 256, 225}},        // one spare row is closed too
      {0, 224, 640, 480, 0, 0, {0, 0, 640, 480}},          // no frame: the whole output
      {256, 224, 0, 0, 0, 0, {0, 0, 1, 1}},                // no output: at least 1 x 1
  };
  for (const RectCase &c : cases) {
    PictureRect r = picture_rect_fit(c.w, c.h, c.W, c.H, c.aspect, c.ignore);
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.W << "x" << c.H << " aspect " << c.aspect);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.width, c.want.width);
    EXPECT_EQ(r.height, c.want.height);
  }
}

static int s_hook_calls;
// Writes only x and width, so y and height keep the values they had when the hook was called.
static void shrink_hook(int, int, int, int, int rect[4]) {
  s_hook_calls++;
  rect[0] = 10;
  rect[2] = 100;
}

TEST(PictureRect, ViewportHookHasTheLastWord) {
  g_config.DisplayAspect = 0;
  // With the aspect ignored the rectangle starts as the whole 640 x 480, so a final height of 480
  // shows that the hook's untouched entries survive.
  g_config.IgnoreAspectRatio = 1;
  gl_set_viewport_hook(shrink_hook);
  PictureRect r = output_picture_rect(256, 224, 640, 480);
  // The hook is global and would bend the rectangles of later tests if it stayed installed.
  gl_set_viewport_hook(nullptr);
  g_config.IgnoreAspectRatio = 0;
  EXPECT_EQ(s_hook_calls, 1);
  EXPECT_EQ(r.x, 10);
  EXPECT_EQ(r.width, 100);
  EXPECT_EQ(r.height, 480);
}

TEST(WindowScale, LargestTable) {
  // Borders on both sides of an axis are taken off before dividing, and the smaller quotient wins.
  // For 1280 x 740, the height leaves 740 - 32 = 708 and 708 / 240 is 2, although 1278 / 320 would
  // allow 3.
  const struct {
    int base_w, base_h, usable_w, usable_h, borders[4], want;
  } cases[] = {
      {320, 240, 1920, 1040, {1, 1, 31, 1}, 4},   // 1918 / 320 = 5, 1008 / 240 = 4
      {320, 240, 3840, 2120, {1, 1, 31, 1}, 8},
      {320, 240, 1280, 720, {0, 0, 0, 0}, 3},     // exactly the area's height
      {320, 240, 1280, 720, {1, 1, 1, 1}, 2},     // 722 lines with the frame: one step less
      {320, 240, 1024, 700, {1, 1, 1, 1}, 2},     // 3 x 240 would hang 22 lines below the area
      {320, 240, 1280, 740, {1, 1, 31, 1}, 2},    // the title bar takes what scale 3 needs
      {320, 240, 0, 0, {1, 1, 31, 1}, 10},        // unknown area
      {0, 240, 1920, 1040, {1, 1, 31, 1}, 4},     // zero base width treated as 1 wide
  };
  for (const auto &c : cases)
    EXPECT_EQ(window_scale_largest(c.base_w, c.base_h, c.usable_w, c.usable_h, c.borders), c.want)
        << c.base_w << "x" << c.base_h << " in " << c.usable_w << "x" << c.usable_h;
}

TEST(WindowScale, StepTable) {
  // The result is held between 1 and the largest scale, even with a delta of 0 (6 becomes 4). A
  // largest of 0 still yields 1.
  const struct {
    int scale, delta, largest, want;
  } cases[] = {
      {2, 1, 4, 3}, {4, 1, 4, 4}, {1, -1, 4, 1}, {3, 0, 4, 3}, {6, 0, 4, 4}, {3, 1, 0, 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(window_scale_next(c.scale, c.delta, c.largest), c.want) << c.scale << " " << c.delta << " " << c.largest;
}

TEST(WindowScale, SizeFitKeepsTheShape) {
  // The shape is kept by scaling the other side and rounding down: 5000 x 698 / 4000 is 872, and
  // 1022 x 1000 / 4000 is 255.
  const struct {
    int w, h, room_w, room_h, want_w, want_h;
  } cases[] = {
      {5000, 4000, 1022, 698, 872, 698},  // taller than the room: the height decides
      {4000, 1000, 1022, 698, 1022, 255}, // wider: the width decides
      {640, 480, 1022, 698, 640, 480},    // fits: unchanged
      {1022, 698, 1022, 698, 1022, 698},  // exactly the room
      {1100, 300, 1022, 698, 1022, 278},
  };
  for (const auto &c : cases) {
    int w = c.w, h = c.h;
    window_size_fit(&w, &h, c.room_w, c.room_h);
    EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h;
  }
}

TEST(WindowScale, KeepInsideTable) {
  // The position is that of the window's content, so the frame needs room around it. The right
  // limit is 1920 - 640 - 1 = 1279 and the bottom one 1040 - 480 - 1 = 559; the 31 is the title
  // bar on top, hence the smallest y of 31.
  const SDL_Rect usable = {0, 0, 1920, 1040};
  const int borders[4] = {1, 1, 31, 1};
  const struct {
    int x, y, w, h, want_x, want_y;
  } cases[] = {
      {100, 100, 640, 480, 100, 100},    // already inside
      {1800, 900, 640, 480, 1279, 559},  // right and bottom edges pulled in, borders included
      {-300, -50, 640, 480, 1, 31},      // left and top
      {-10, -10, 3000, 2000, 1, 31},     // larger than the area: the top-left corner wins
  };
  for (const auto &c : cases) {
    int x = c.x, y = c.y;
    window_keep_inside(&x, &y, c.w, c.h, borders, &usable);
    EXPECT_EQ(x, c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(y, c.want_y) << c.x << "," << c.y;
  }
}

static double presents_at_60(double) { return 60.0; }

TEST(Vsync, ModeRules) {
  const TitleDescriptor *saved = g_title_descriptor;
  g_config.DisableFrameDelay = 0;
  const struct {
    // The setting 2 becomes -1, SDL's swap interval for adaptive vsync, and an unknown value such
    // as 7 counts as plain vsync.
    int vsync, want;
  } cases[] = {{0, 0}, {1, 1}, {2, -1}, {7, 1}};
  for (const auto &c : cases) {
    g_config.VSync = (uint8_t)c.vsync;
    EXPECT_EQ(host_vsync_mode(), c.want) << c.vsync;
  }
  g_config.VSync = 1;
  // Disabling the frame delay overrides the vsync setting, which is still 1 here.
  g_config.DisableFrameDelay = 1;
  EXPECT_EQ(host_vsync_mode(), 0);
  g_config.DisableFrameDelay = 0;
  TitleDescriptor title = {};
  // A title with a presentation rate of its own also turns vsync off, even though the setting asks
  // for it.
  title.presentation_fps = presents_at_60;
  g_title_descriptor = &title;
  EXPECT_EQ(host_vsync_mode(), 0);
  // The global points at a local descriptor until here, so it must be put back before the function
  // returns.
  g_title_descriptor = saved;
}

// The guest size and the PPU output set-up, on a PPU of the test's own.
class OutputSize : public testing::Test {
protected:
  TitleDescriptor title = {};
  PpuState *saved_ppu = nullptr;
  uint32_t *framebuffer = nullptr;
  // Static because the title's size query is a plain function pointer and cannot reach the fixture
  // object; each test sets the answer before updating the size.
  static int s_answer_w;
  // Only the width is answered. The height is left as the caller passed it, and the width test
  // expects 224.
  static void answer(int, int, int *w, int *) { *w = s_answer_w; }

  void SetUp() override {
    saved_ppu = g_ppu;
    g_ppu = ppu_new();
    // Allocated at the largest guest size, so one buffer serves every width the tests ask for.
    framebuffer = (uint32_t *)calloc((size_t)HOST_FB_MAX_WIDTH * HOST_FB_MAX_HEIGHT, 4);
    // Must be set before the size update, which hands this buffer to the PPU.
    g_guest_framebuffer = framebuffer;
    g_title_descriptor = &title;
    title.query_output_size = answer;
    g_active_backend = {};
  }
  void TearDown() override {
    // The test's own PPU is freed while the global still points at it; restoring first would free
    // the saved one.
    free(g_ppu);
    g_ppu = saved_ppu;
    g_title_descriptor = nullptr;
    g_guest_framebuffer = nullptr;
    free(framebuffer);
    // Size updates leave the last answered width in these globals, so the standard size is put
    // back for later tests.
    g_guest_width = 256;
    g_guest_height = 224;
  }
};
int OutputSize::s_answer_w;

TEST_F(OutputSize, WidthLimitsAndPitch) {
  // A width over the limit is refused, not clamped: 1000 with widescreen gives 256, not 800. The
  // margin is half of what exceeds 256, so 800 gives (800 - 256) / 2 = 272 and 426 gives 85.
  // Without widescreen the margin stays 0 even at 1000.
  const struct {
    int widescreen, answer, want_w, want_extra;
  } cases[] = {
      {0, 1000, 1000, 0}, // without widescreen the limit is 1024
      {1, 1000, 256, 0},  // with widescreen it is 800
      {1, 800, 800, 272},
      {1, 426, 426, 85},
      {1, 200, 200, 0},   // narrower than 256: no margin, never a negative one
      {0, 0, 256, 0},
      {0, 1025, 256, 0},
  };
  for (const auto &c : cases) {
    title.widescreen_capable = c.widescreen;
    s_answer_w = c.answer;
    host_update_output_size();
    SCOPED_TRACE(testing::Message() << "widescreen " << c.widescreen << " answer " << c.answer);
    EXPECT_EQ(g_guest_width, c.want_w);
    EXPECT_EQ(g_guest_height, 224);
    EXPECT_EQ(host_widescreen_extra(), c.want_extra);
    EXPECT_EQ(g_ppu->pitch, (uint32_t)c.want_w * 4);
    EXPECT_EQ(g_ppu->framebuffer, framebuffer);
    EXPECT_EQ(g_ppu->margin, c.want_extra);
    // The 256 standard columns and both margins must fit in one row of the buffer. A 200-wide
    // output has a shorter row, so there the check only demands that the margin is 0.
    EXPECT_LE(g_ppu->margin * 2 + 256u, g_ppu->pitch / 4 < 256 ? 256u : g_ppu->pitch / 4);
  }
}

TEST_F(OutputSize, RenderFlags) {
  title.widescreen_capable = 1;
  g_render_flags = 0;
  g_config.NoSpriteLimits = 1;
  s_answer_w = 256;
  host_update_output_size();
  EXPECT_EQ(g_ppu->render_flags, (uint32_t)PPU_RENDER_NO_LIMITS);
  s_answer_w = 426; // widescreen forces the optimized renderer
  host_update_output_size();
  EXPECT_EQ(g_ppu->render_flags, (uint32_t)(PPU_RENDER_NO_LIMITS | PPU_RENDER_OPTIMIZED));
  EXPECT_EQ(g_render_flags & PPU_RENDER_OPTIMIZED, 0u); // the configured bit is kept apart
  // The toggle acts on the configured bit, which is still clear although widescreen had forced the
  // renderer on, so the new state is 1.
  EXPECT_EQ(host_toggle_new_renderer(), 1u);
  g_config.NoSpriteLimits = 0;
  // At 256 columns nothing forces the optimized renderer, so its flag now comes from the toggle
  // alone.
  s_answer_w = 256;
  host_update_output_size();
  EXPECT_EQ(g_ppu->render_flags, (uint32_t)PPU_RENDER_OPTIMIZED);
  EXPECT_EQ(host_toggle_new_renderer(), 0u);
  g_render_flags = 0;
}

TEST(Screenshot, NamesCarryMilliseconds) {
  struct tm t = {};
  // Years count from 1900 and months from 0, so 126 and 11 stand for December 2026.
  t.tm_year = 126;
  t.tm_mon = 11;
  t.tm_mday = 15;
  t.tm_hour = 20;
  t.tm_min = 5;
  t.tm_sec = 9;
  char a[128], b[128];
  screenshot_file_name(a, sizeof a, &t, 7);
  screenshot_file_name(b, sizeof b, &t, 8);
  EXPECT_STREQ(a, "screenshots/screenshot_20261215_200509_007.bmp");
  EXPECT_STRNE(a, b);
  // Without a time the name is built as from a zeroed one: year 1900, month 01, day 00.
  screenshot_file_name(a, sizeof a, nullptr, 0);
  EXPECT_STREQ(a, "screenshots/screenshot_19000100_000000_000.bmp");
}

TEST(Screenshot, CommandServesTheSdlRendererToo) {
  g_config.OutputMethod = 0;
  host_screenshot_command();
  EXPECT_TRUE(sdl_screenshot_requested());
  sdl_backend_end(); // no renderer: nothing is taken, the request stays
  EXPECT_TRUE(sdl_screenshot_requested());
}

static uint32_t s_osd_now = 1000;
static uint32_t osd_ticks(void) { return s_osd_now; }
// At 1000 counts a second one count is one millisecond, so ticks and counter can share a variable
// and move together.
static uint64_t osd_counter(void) { return s_osd_now; }
static uint64_t osd_frequency(void) { return 1000; }
static const OsdClock k_test_clock = {osd_ticks, osd_counter, osd_frequency};

// Lets every panel an earlier test left behind expire, so presentations show the frame only.
static void osd_quiet(void) {
  osd_set_clock(&k_test_clock);
  osd_set_fps_visible(0);
  osd_set_turbo(0);
  // The jump must come before the renders below: they see the panels as expired and drop them
  // while this clock is still installed.
  s_osd_now += 1000000;
  const uint32_t *panel;
  int w, h;
  osd_render_status(&panel, &w, &h);
  osd_render_volume(&panel, &w, &h);
}

// A backend that hands out a memory surface (or none) and counts presentations.
static uint32_t s_surface[256 * 224];
static int s_begins, s_ends, s_hand_out_null;
// A frame larger than the surface gets none, since the host would write past its end. The pitch is
// in bytes, four to a pixel.
static void mem_begin(int w, int h, uint32_t **pixels, int *pitch) {
  s_begins++;
  *pixels = s_hand_out_null || w * h > 256 * 224 ? nullptr : s_surface;
  *pitch = w * 4;
}
static void mem_end(void) { s_ends++; }

TEST_F(OutputSize, PresentCopiesTheFrameAndServesTheScreenshotSwitch) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/output_test_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string ppm = std::string(dir) + "/shot.ppm";
  setenv("VANTORIX_SCREENSHOT", ppm.c_str(), 1);
  setenv("VANTORIX_SCREENSHOT_FRAME", "0", 1);
  // A panel left from another test would be drawn over the surface and break the comparison with
  // the framebuffer below.
  osd_quiet();
  // With no size query the guest stays at 256 x 224, exactly the surface's size.
  title.query_output_size = nullptr;
  g_active_backend.begin_frame = mem_begin;
  g_active_backend.end_frame = mem_end;
  // The product wraps at 32 bits and the shift leaves 24, so the alpha byte stays 0xFF.
  // Neighbouring pixels differ widely, which makes a shifted or swapped row show up in the
  // comparison.
  for (int i = 0; i < 256 * 224; i++) framebuffer[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);

  // Begin and end must still pair up when there is no surface, and no last frame may be reported
  // because none was drawn.
  s_hand_out_null = 1;
  host_present(); // no surface: presented without drawing
  EXPECT_EQ(s_begins, 1);
  EXPECT_EQ(s_ends, 1);
  const uint32_t *last;
  int lw, lh;
  EXPECT_FALSE(host_last_frame(&last, &lw, &lh));

  s_hand_out_null = 0;
  host_present();
  EXPECT_EQ(s_ends, 2);
  // Both buffers have rows of 256 x 4 bytes without padding, so one comparison covers the whole
  // picture.
  EXPECT_EQ(memcmp(s_surface, framebuffer, sizeof s_surface), 0);
  ASSERT_TRUE(host_last_frame(&last, &lw, &lh));
  EXPECT_EQ(lw, 256);
  EXPECT_EQ(lh, 224);
  EXPECT_EQ(memcmp(last, framebuffer, sizeof s_surface), 0);

  FILE *f = fopen(ppm.c_str(), "rb");
  ASSERT_TRUE(f);
  char magic[3] = {};
  int w = 0, h = 0, max = 0;
  ASSERT_EQ(fscanf(f, "%2s %d %d %d", magic, &w, &h, &max), 4);
  fgetc(f);
  EXPECT_STREQ(magic, "P6");
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  uint8_t rgb[3];
  // The last three bytes are the bottom right pixel in the order red, green, blue, while the
  // framebuffer keeps red in bits 16 to 23. Checking the end also catches a file cut short.
  fseek(f, -3, SEEK_END);
  ASSERT_EQ(fread(rgb, 1, 3, f), 3u);
  fclose(f);
  uint32_t px = framebuffer[256 * 224 - 1];
  EXPECT_EQ(rgb[0], (uint8_t)(px >> 16));
  EXPECT_EQ(rgb[1], (uint8_t)(px >> 8));
  EXPECT_EQ(rgb[2], (uint8_t)px);

  // The file is removed so that a second shot would be noticed, and so that the directory is empty
  // for rmdir.
  remove(ppm.c_str());
  host_present(); // only once per run
  EXPECT_EQ(fopen(ppm.c_str(), "rb"), nullptr);
  unsetenv("VANTORIX_SCREENSHOT");
  unsetenv("VANTORIX_SCREENSHOT_FRAME");
  rmdir(dir);
  osd_set_clock(nullptr);
}

TEST(Renderer, ConfiguredNamesAndRequests) {
  config_reset();
  // Only the first two entries are fixed; what follows depends on the build, so later entries are
  // looked up by name.
  ASSERT_GE(renderer_list_count(), 2);
  EXPECT_STREQ(renderer_list_name(0), "auto");
  EXPECT_STREQ(renderer_list_name(1), "opengl");
  for (int i = 2; i < renderer_list_count(); i++) {
    EXPECT_STRNE(renderer_list_name(i), "opengl");
    EXPECT_STRNE(renderer_list_name(i), "opengles2");
  }
  g_config.OutputMethod = 0;
  snprintf(g_config.Renderer, sizeof g_config.Renderer, "vulkan");
  // The warning is printed while the index is worked out, so the capture has to start first.
  testing::internal::CaptureStderr();
  EXPECT_EQ(renderer_config_index(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[video] Renderer 'vulkan' is not available in this build; using Auto"),
            std::string::npos);
  renderer_apply_request(1);
  EXPECT_STREQ(g_config.Renderer, "opengl");
  EXPECT_EQ(g_config.OutputMethod, 2);
  renderer_apply_request(99); // outside the list: auto
  EXPECT_STREQ(g_config.Renderer, "auto");
  EXPECT_EQ(g_config.OutputMethod, 0);
  for (int i = 2; i < renderer_list_count(); i++) {
    // The software renderer's place in the list is not fixed, and a list without it simply skips
    // these checks.
    if (strcmp(renderer_list_name(i), "software") != 0) continue;
    renderer_apply_request(i);
    EXPECT_EQ(g_config.OutputMethod, 1);
    EXPECT_EQ(renderer_config_index(), i);
  }
  config_reset();
}

// One setting decides the backend: a Renderer naming one, else OutputMethod; the other
// follows it once the request is applied.
TEST(Renderer, BackendDecisionTable) {
  // Methods are 0 for auto, 1 for software and 2 for OpenGL. A known name wins over the method:
  // "opengl" with 0 ends at method 2. An empty, "auto" or unavailable name leaves the choice to
  // the method, so "vulkan" with 2 gives OpenGL. Letter case does not matter.
  struct Case {
    const char *renderer;
    uint8_t method;
    const char *chosen;
    uint8_t method_after;
  } cases[] = {
      {"", 2, "opengl", 2},         {"auto", 2, "opengl", 2},     {"Auto", 1, "software", 1},
      {"", 0, "auto", 0},           {"opengl", 0, "opengl", 2},   {"OpenGL", 1, "opengl", 2},
      {"software", 2, "software", 1}, {"vulkan", 2, "opengl", 2}, {"vulkan", 0, "auto", 0},
  };
  for (const Case &c : cases) {
    // Applying a request changes both settings, so each row starts from the defaults.
    config_reset();
    snprintf(g_config.Renderer, sizeof g_config.Renderer, "%s", c.renderer);
    g_config.OutputMethod = c.method;
    // Captured only to keep the warning about an unavailable name out of the test output.
    testing::internal::CaptureStderr();
    int index = renderer_config_index();
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(renderer_list_name(index), c.chosen) << c.renderer << " / " << (int)c.method;
    // Feeding the decision back as a request is what brings the two settings into agreement.
    renderer_apply_request(index);
    EXPECT_EQ(g_config.OutputMethod, c.method_after) << c.renderer << " / " << (int)c.method;
    EXPECT_STREQ(g_config.Renderer, c.chosen);
  }
  config_reset();
}

TEST(OsdBlit, PanelsLandAtHalfSize) {
  // Expires old panels and installs the clock that the expiry check at the end moves.
  osd_quiet();
  osd_toast("SAVED", 1000);
  osd_set_volume(50);
  const uint32_t *panel;
  int sw, sh, vw, vh;
  // These are full panel sizes; the blit below draws with a divisor of 2, so the position checks
  // halve them.
  ASSERT_TRUE(osd_render_status(&panel, &sw, &sh));
  ASSERT_TRUE(osd_render_volume(&panel, &vw, &vh));
  // Starts at zero, so each nonzero pixel was drawn by the blit.
  std::vector<uint32_t> frame(256 * 224, 0);
  osd_blit(frame.data(), 256 * 4, 256, 224, 2);
  // The volume panel sits two pixels from the right edge, centred in height. At 60 x 160 it covers
  // 30 x 80 here, which puts it at x = 224, y = 72.
  const int vx = 256 - 2 - vw / 2, vy = (224 - vh / 2) / 2;
  int inside_status = 0, inside_volume = 0, outside = 0;
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) {
      if (!frame[(size_t)y * 256 + (size_t)x]) continue;
      // The status panel starts two pixels from the top left corner. Panels may contain zero
      // pixels, so the inside counts need only be positive, while a single pixel outside both is
      // an error.
      if (x >= 2 && x < 2 + sw / 2 && y >= 2 && y < 2 + sh / 2) inside_status++;
      else if (x >= vx && x < vx + vw / 2 && y >= vy && y < vy + vh / 2) inside_volume++;
      else outside++;
    }
  EXPECT_GT(inside_status, 0);
  EXPECT_GT(inside_volume, 0);
  EXPECT_EQ(outside, 0);
  s_osd_now += 100000; // both panels expire
  EXPECT_FALSE(osd_render_status(&panel, &sw, &sh));
  EXPECT_FALSE(osd_render_volume(&panel, &vw, &vh));
  osd_set_clock(nullptr);
}
