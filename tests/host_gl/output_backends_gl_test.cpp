// Both output backends on a hidden window: init, a frame begun and presented, the output
// size; the OpenGL backend logs its renderer, and its screenshot holds the frame's pixels.
#include <dirent.h>
#include <unistd.h>

#include "gl_fixture.h"
#include "host/config.h"
#include "host/host_state.h"
#include "host/output.h"
#include "host/output_gl.h"
#include "host/output_sdl.h"

// Fixture for tests that install a backend into the global g_active_backend and drive it through
// that table. SetUp moves the process into the scratch directory, so the relative screenshots
// folder is created there and disappears with it. A test opens the window, has the backend
// installed and then calls init_backend, and returns at once when a helper reports false.
class OutputBackendTest : public ScratchTest {
protected:
  SDL_Window *window = nullptr;
  // Stays empty until SetUp has read the working directory, which tells TearDown whether there is
  // one to go back to.
  std::string saved_cwd;

  void SetUp() override {
    ScratchTest::SetUp();
    // Has to come before SDL starts video, because the GL library reads the variable from the
    // environment when it is loaded.
    use_software_gl();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      if (!getenv("DISPLAY")) GTEST_SKIP() << "no display: " << SDL_GetError();
      FAIL() << SDL_GetError();
    }
    config_reset();
    g_config.IgnoreAspectRatio = 1;
    g_guest_width = 256;
    g_guest_height = 224;
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    saved_cwd = cwd;
    ASSERT_EQ(chdir(dir.c_str()), 0);
  }
  void TearDown() override {
    // The backend goes before the window it draws into. The emptied table keeps a later test that
    // installs nothing from destroying this one again.
    if (g_active_backend.destroy) g_active_backend.destroy();
    g_active_backend = {};
    if (window) SDL_DestroyWindow(window);
    // Leaves the scratch directory before the base class removes it. TearDown also runs after a
    // skipped SetUp, when the directory was never changed.
    if (!saved_cwd.empty()) {
      EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    ScratchTest::TearDown();
  }
  // A hidden window; without one, the test is skipped when there is no display to ask.
  bool open_window(uint32_t flags, int width = 256, int height = 224) {
    window = SDL_CreateWindow("output test", 0, 0, width, height, flags | SDL_WINDOW_HIDDEN);
    g_window = window;
    if (window) return true;
    // GTEST_SKIP returns without a value, which a bool function cannot do, so it sits in a lambda.
    // It only marks the test as skipped; the false returned below is what makes the caller stop.
    if (!getenv("DISPLAY")) [] { GTEST_SKIP() << "no display: no window"; }();
    else ADD_FAILURE() << SDL_GetError();
    return false;
  }
  // The backend's init; an OpenGL context that cannot be made without a display skips.
  bool init_backend() {
    if (g_active_backend.init(window)) return true;
    if (!getenv("DISPLAY")) [] { GTEST_SKIP() << "no display: no renderer"; }();
    else ADD_FAILURE() << "backend init failed";
    return false;
  }
  // The pitch is in bytes and may be larger than a row of pixels, so rows are stepped through a
  // byte pointer and any padding is left untouched.
  static void fill(uint32_t *pixels, int pitch, const Image &img) {
    for (int y = 0; y < img.height; y++)
      memcpy((uint8_t *)pixels + (size_t)y * (size_t)pitch, &img.pixels[(size_t)y * (size_t)img.width],
             (size_t)img.width * 4);
  }
  // Looks relative to the current directory, so it relies on the chdir in SetUp. A missing folder
  // gives an empty list, and names starting with a dot are left out.
  std::vector<std::string> screenshots() const {
    std::vector<std::string> names;
    DIR *d = opendir("screenshots");
    if (!d) return names;
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(std::string("screenshots/") + e->d_name);
    closedir(d);
    return names;
  }
};

TEST_F(OutputBackendTest, SdlSoftwareRendererPresents) {
  g_config.OutputMethod = 1;
  if (!open_window(0)) return;
  sdl_backend_install(&g_active_backend);
  if (!init_backend()) return;
  int w = 0, h = 0;
  g_active_backend.get_output_size(&w, &h);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  for (int size : {256, 320}) { // a new frame size replaces the texture
    uint32_t *pixels = nullptr;
    int pitch = 0;
    g_active_backend.begin_frame(size, 224, &pixels, &pitch);
    ASSERT_TRUE(pixels);
    // At least four bytes a pixel, so 1024 for the first size and 1280 for the second; a renderer
    // may pad its rows.
    EXPECT_GE(pitch, size * 4);
    fill(pixels, pitch, gradient(size, 224));
    g_active_backend.end_frame();
  }
  host_apply_vsync();
}

TEST_F(OutputBackendTest, SdlDefaultRendererPresentsThroughHostPresent) {
  g_config.OutputMethod = 0;
  if (!open_window(0)) return;
  sdl_backend_install(&g_active_backend);
  if (!init_backend()) return;
  // Sized for the largest guest picture and filled with one colour, so the pixel check below does
  // not depend on how rows are laid out.
  std::vector<uint32_t> framebuffer((size_t)HOST_FB_MAX_WIDTH * HOST_FB_MAX_HEIGHT, 0xFF204060u);
  g_guest_framebuffer = framebuffer.data();
  host_present();
  const uint32_t *last;
  int lw, lh;
  ASSERT_TRUE(host_last_frame(&last, &lw, &lh));
  EXPECT_EQ(lw, 256);
  EXPECT_EQ(last[0], 0xFF204060u);
  // The vector dies with the test body, so the global must not keep pointing into it.
  g_guest_framebuffer = nullptr;
}

TEST_F(OutputBackendTest, OpenGlScreenshotMatchesTheFrame) {
  g_config.OutputMethod = 2;
  gl_backend_install(&g_active_backend);
  if (!open_window(SDL_WINDOW_OPENGL)) return;
  testing::internal::CaptureStderr();
  bool ok = init_backend();
  // The capture is ended before the early return, so stderr is never left redirected.
  std::string err = testing::internal::GetCapturedStderr();
  if (!ok) return;
  EXPECT_NE(err.find("opengl: renderer="), std::string::npos) << err;
  int w = 0, h = 0;
  g_active_backend.get_output_size(&w, &h);
  ASSERT_EQ(w, 256);
  ASSERT_EQ(h, 224);

  Image frame = gradient(256, 224);
  for (int pass = 0; pass < 2; pass++) { // the second frame updates the texture in place
    uint32_t *pixels = nullptr;
    int pitch = 0;
    g_active_backend.begin_frame(256, 224, &pixels, &pitch);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pitch, 256 * 4);
    // The gradient has 0xFF000000 here, so a screenshot still showing the first upload would
    // differ in this one pixel.
    if (pass == 1) frame.pixels[0] = 0xFF123456u;
    fill(pixels, pitch, frame);
    // Asked for before end_frame, which writes the file and prints the message captured around it.
    if (pass == 1) gl_request_screenshot();
    testing::internal::CaptureStdout();
    g_active_backend.end_frame();
    std::string out = testing::internal::GetCapturedStdout();
    if (pass == 1) {
      EXPECT_NE(out.find("Screenshot saved: screenshots/screenshot_"), std::string::npos) << out;
    }
  }
  std::vector<std::string> shots = screenshots();
  ASSERT_EQ(shots.size(), 1u);
  Image shot = read_bmp32(shots[0]);
  ASSERT_EQ(shot.width, 256);
  ASSERT_EQ(shot.height, 224);
  // Counting gives one failure instead of up to 57344. Alpha is masked off, so only the colours
  // are compared.
  int wrong = 0;
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++)
      if ((shot.at(x, y) & 0xFFFFFF) != (frame.at(x, y) & 0xFFFFFF)) wrong++;
  EXPECT_EQ(wrong, 0);
}

// Ignores the sizes it is given and answers x, y, width, height. The y counts from the top, as the
// test finds the picture in the upper rows of the upright screenshot.
static void top_half(int, int, int, int, int rect[4]) {
  rect[0] = 0;
  rect[1] = 0;
  rect[2] = 256;
  rect[3] = 224;
}

// The picture drawn into the top half of a 256 x 448 drawable, by the plain blit and by a
// one-pass preset: the screenshot shows the frame on top and black below.
class OpenGlPlacement : public OutputBackendTest, public testing::WithParamInterface<bool> {};

TEST_P(OpenGlPlacement, PictureLandsInTheRectangle) {
  std::string preset;
  if (GetParam()) {
    write_text(path("copy.glsl"), probe_shader(copy_fragment()));
    write_text(path("copy.glslp"), "shaders = 1\nshader0 = copy.glsl\nfilter_linear0 = false\n");
    preset = path("copy.glslp");
    // The config holds only a pointer into the string, which is why preset is declared outside
    // this block and outlives the drawing.
    g_config.Shader = preset.c_str();
  }
  g_config.OutputMethod = 2;
  gl_set_viewport_hook(top_half);
  gl_backend_install(&g_active_backend);
  if (!open_window(SDL_WINDOW_OPENGL, 256, 448)) return;
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // Called directly, not through init_backend, and nothing asserts until both captures have ended
  // and the hook is cleared. Leaving earlier would carry them into the next test.
  bool ok = g_active_backend.init(window);
  uint32_t *pixels = nullptr;
  int pitch = 0;
  Image frame = gradient(256, 224);
  if (ok) {
    g_active_backend.begin_frame(256, 224, &pixels, &pitch);
    if (pixels) fill(pixels, pitch, frame);
    gl_request_screenshot();
    g_active_backend.end_frame();
  }
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  gl_set_viewport_hook(nullptr);
  if (!ok && !getenv("DISPLAY")) GTEST_SKIP() << "no display: no OpenGL context";
  ASSERT_TRUE(ok) << err;
  ASSERT_TRUE(pixels);
  std::vector<std::string> shots = screenshots();
  ASSERT_EQ(shots.size(), 1u) << out << err;
  Image shot = read_bmp32(shots[0]);
  ASSERT_EQ(shot.width, 256);
  ASSERT_EQ(shot.height, 448);
  int wrong_top = 0, wrong_bottom = 0;
  for (int y = 0; y < 224; y++)
    for (int x = 0; x < 256; x++) {
      if ((shot.at(x, y) & 0xFFFFFF) != (frame.at(x, y) & 0xFFFFFF)) wrong_top++;
      if ((shot.at(x, y + 224) & 0xFFFFFF) != 0) wrong_bottom++;
    }
  EXPECT_EQ(wrong_top, 0);
  EXPECT_EQ(wrong_bottom, 0);
}
INSTANTIATE_TEST_SUITE_P(BlitAndPreset, OpenGlPlacement, testing::Bool());

TEST_F(OutputBackendTest, WindowHitTestRegions) {
  if (!open_window(SDL_WINDOW_RESIZABLE)) return;
  // At 200 x 100 the cases pin a 20-pixel border: x 19 is the left edge and 20 is inside, x 179 is
  // inside and 180 is the right edge, and y 79 and 80 do the same for the bottom. Where two
  // borders meet, the corner wins.
  SDL_SetWindowSize(window, 200, 100);
  const struct {
    int x, y;
    SDL_HitTestResult want;
  } cases[] = {
      {5, 5, SDL_HITTEST_RESIZE_TOPLEFT},     {100, 5, SDL_HITTEST_RESIZE_TOP},
      {190, 5, SDL_HITTEST_RESIZE_TOPRIGHT},  {5, 90, SDL_HITTEST_RESIZE_BOTTOMLEFT},
      {100, 80, SDL_HITTEST_RESIZE_BOTTOM},   {180, 99, SDL_HITTEST_RESIZE_BOTTOMRIGHT},
      {19, 50, SDL_HITTEST_RESIZE_LEFT},      {180, 50, SDL_HITTEST_RESIZE_RIGHT},
      {20, 20, SDL_HITTEST_NORMAL},           {179, 79, SDL_HITTEST_NORMAL},
  };
  for (const auto &c : cases) {
    SDL_Point p = {c.x, c.y};
    EXPECT_EQ(host_window_hit_test(window, &p, nullptr), c.want) << c.x << "," << c.y;
  }
}

TEST_F(OutputBackendTest, WindowScaleStepStaysWithinTheDisplay) {
  if (!open_window(SDL_WINDOW_RESIZABLE)) return;
  int display = SDL_GetWindowDisplayIndex(window);
  SDL_Rect usable;
  // A negative index means SDL could not tell the display, so the first one is used.
  ASSERT_EQ(SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &usable), 0) << SDL_GetError();
  g_window_scale = 1;
  host_window_scale_step(-1); // stays at 1
  EXPECT_EQ(g_window_scale, 1);
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  // Twenty steps from 1 would reach 21, a height of 5040, so on ordinary displays the limit is met
  // on the way.
  for (int i = 0; i < 20; i++) host_window_scale_step(1);
  int largest = g_window_scale;
  EXPECT_GT(largest, 1);
  EXPECT_LE(largest * 240, usable.h); // the window itself fits; its frame is counted as well
  // Past the largest whole scale the window is the largest of the picture's 4:3 shape that
  // fits; one more step changes nothing.
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_GE(w, largest * 320);
  EXPECT_GE(h, largest * 240);
  EXPECT_LE(h, usable.h);
  EXPECT_LE(w, usable.w);
  // An exact 4:3 window has w * 3 equal to h * 4. The tolerance of 4 allows one pixel of rounding:
  // 1365 x 1024 gives 4095 against 4096.
  EXPECT_NEAR(w * 3, h * 4, 4);
  int fitted_w = w, fitted_h = h;
  host_window_scale_step(1);
  // The scale keeps the last whole number while the window is fitted, so the step down below lands
  // on that number and not on one less.
  EXPECT_EQ(g_window_scale, largest);
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(w, fitted_w);
  EXPECT_EQ(h, fitted_h);
  host_window_scale_step(-1); // back to the largest whole scale
  SDL_GetWindowSize(window, &w, &h);
  EXPECT_EQ(w, largest * 320);
  EXPECT_EQ(h, largest * 240);
  // The scale is a global that TearDown does not touch, so a value that depends on this display is
  // not left for later tests.
  g_window_scale = 2;
}
