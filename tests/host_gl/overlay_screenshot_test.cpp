// Screenshots of the overlays: the save-state browser composed by the overlay present pass
// and shown through the OpenGL backend, read back from the backend's screenshot, and the
// rewind filmstrip blended over a picture in memory. Both pictures are kept as BMP files in
// overlay_artefacts/ under the build tree and checked by pixel probes.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "gl_fixture.h"
#include "host/config.h"
#include "host/draw.h"
#include "host/host_state.h"
#include "host/output.h"
#include "host/output_gl.h"
#include "host/overlays.h"
#include "host/rewind_strip.h"
#include "host/savebrowser.h"

class OverlayScreenshotTest : public ScratchTest {
protected:
  SDL_Window *window = nullptr;
  std::string artefacts;
  std::string saved_cwd;

  void SetUp() override {
    ScratchTest::SetUp();
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    saved_cwd = cwd;
    artefacts = saved_cwd + "/overlay_artefacts";
    mkdir(artefacts.c_str(), 0777);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    savebrowser_reset();
  }
  void TearDown() override {
    if (g_active_backend.destroy) g_active_backend.destroy();
    g_active_backend = {};
    if (window) SDL_DestroyWindow(window);
    g_window = nullptr;
    savebrowser_reset();
    EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    ScratchTest::TearDown();
  }
};

// Reads a 24-bit bottom-up BMP (rows padded to four bytes) into an upright image.
static Image read_bmp24(const std::string &path) {
  Image img;
  std::vector<uint8_t> b = read_bytes(path);
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || b[28] != 24) return img;
  int w = (int)le32(b, 18), h = (int)le32(b, 22), row = (w * 3 + 3) & ~3;
  if (b.size() < 54 + (size_t)row * (size_t)h) return img;
  img.width = w;
  img.height = h;
  img.pixels.resize((size_t)w * h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint8_t *p = &b[54 + (size_t)(h - 1 - y) * row + (size_t)x * 3];
      img.pixels[(size_t)y * w + x] = 0xFF000000u | p[2] << 16 | p[1] << 8 | p[0];
    }
  return img;
}

static bool near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16})
    if (abs((int)((a >> shift) & 0xFF) - (int)((b >> shift) & 0xFF)) > 2) return false;
  return true;
}

TEST_F(OverlayScreenshotTest, BrowserThroughTheOpenGlOutput) {
  use_software_gl();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
  config_reset();
  g_config.OutputMethod = 2;
  g_config.IgnoreAspectRatio = 1;
  g_guest_width = 256;
  g_guest_height = 224;
  gl_backend_install(&g_active_backend);
  window = SDL_CreateWindow("overlay test", 0, 0, 512, 448, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  g_window = window;
  if (!window) GTEST_SKIP() << "no display: no window";
  testing::internal::CaptureStderr();
  bool ok = g_active_backend.init(window);
  testing::internal::GetCapturedStderr();
  if (!ok) GTEST_SKIP() << "no display: no OpenGL context";

  ASSERT_TRUE(savebrowser_open_on_combo(0x804));
  savebrowser_key_input('2', 0);
  gl_request_screenshot();
  testing::internal::CaptureStdout();
  overlay_present_pass();
  testing::internal::GetCapturedStdout();
  std::vector<std::string> shots;
  for (auto &e : std::filesystem::directory_iterator("screenshots")) shots.push_back(e.path().string());
  ASSERT_EQ(shots.size(), 1u);
  Image shot = read_bmp32(shots[0]);
  ASSERT_EQ(shot.width, 512);
  ASSERT_EQ(shot.height, 448);
  std::filesystem::copy_file(shots[0], artefacts + "/browser.bmp", std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(near(shot.at(5, 5), 0xFF171B25));      // header bar
  EXPECT_TRUE(near(shot.at(400, 45), 0xFF0F1118));   // panel background
  EXPECT_TRUE(near(shot.at(21, 170), 0xFF2B2830));   // the chosen card (slot 2, the middle one)
  EXPECT_TRUE(near(shot.at(20, 170), 0xFFFFD24D));   // its outline
  EXPECT_TRUE(near(shot.at(21, 60), 0xFF191D27));    // the card above
  EXPECT_TRUE(near(shot.at(300, 420), 0xFF171B25));  // footer
  int title = 0; // "PARTIDAS" in the header's yellow, scale 2, at (20, 12)
  for (int y = 12; y < 28; y++)
    for (int x = 20; x < 148; x++) title += near(shot.at(x, y), 0xFFFFD24D);
  EXPECT_GT(title, 200);
}

TEST_F(OverlayScreenshotTest, FilmstripBlendedOverAFrame) {
  std::vector<uint32_t> strip(REWIND_STRIP_WIDTH * REWIND_STRIP_HEIGHT);
  std::vector<uint32_t> thumb(128 * 112, 0xFF3060C0);
  RewindStripView view = {6, 3, 8, [](int, void *c) { return (const uint32_t *)c; }, thumb.data()};
  rewind_strip_draw(strip.data(), &view);
  // The composition of the overlay pass: a 256 x 224 frame doubled, the strip at its own height
  // along the bottom across the full width.
  Image out;
  out.width = 512;
  out.height = 448;
  out.pixels.assign(512 * 448, 0xFF808080);
  draw_image_scaled_blend(out.pixels.data(), 512 * 4, 512, 448, strip.data(), 512, 176, 0, 448 - 176, 512, 176);
  write_bmp24(artefacts + "/filmstrip.bmp", out);
  Image back = read_bmp24(artefacts + "/filmstrip.bmp");
  ASSERT_EQ(back.width, 512);
  ASSERT_EQ(back.height, 448);
  EXPECT_EQ(back.at(10, 100) & 0xFFFFFF, 0x808080u);           // above the strip: the frame
  uint32_t translucent = back.at(200, 448 - 176 + 20) & 0xFFFFFF; // the strip's translucent fill
  EXPECT_LT(red_of(translucent), 0x30);
  EXPECT_GT(red_of(translucent), 0x10);
  EXPECT_EQ(back.at(12 + 78 * 2 + 30, 448 - 176 + 60) & 0xFFFFFF, 0x3060C0u); // a thumbnail cell
  EXPECT_EQ(back.at(11 + 78 * 2, 448 - 176 + 60) & 0xFFFFFF, 0xFFFFFFu);      // the cursor's frame
  EXPECT_EQ(back.at(100, 448 - 10) & 0xFFFFFF, 0x171B25u);                  // footer
}
