// What the player is told when a key's command is carried out: the widescreen key's note
// for a title with and without a widescreen picture, the renderer switch's toast with the
// renderer now drawing, and the screenshot's toast with its file name (or its failure).
#include "host/keymap.h"

#include <gtest/gtest.h>

#include <string>

#include "host/desktop.h"
#include "host/host_state.h"
#include "host/osd.h"
#include "host/output.h"
#include "host/output_gl.h"
#include "host/temp_tree.h"
#include "ppu/ppu.h"

namespace {

// Presses keys' commands against a title descriptor of its own and reads back what the player is
// told. The descriptor, render flags and output size are globals, so TearDown restores them for
// later tests.
class CommandTexts : public testing::Test {
protected:
  void SetUp() override {
    g_title_descriptor = &title;
    g_active_backend = {};
    saved_flags = g_render_flags;
  }
  // The order matters: the output size is worked out again while the descriptor pointer still
  // leads to the emptied title, and the pointer is dropped before the fixture and its title go
  // away.
  void TearDown() override {
    title = {};
    host_update_output_size();
    g_title_descriptor = nullptr;
    g_render_flags = saved_flags;
    g_guest_width = 256;
    g_guest_height = 224;
  }
  // stdout and stderr (where the toasts are logged) of one press of command.
  static std::string press(int command) {
    // Notes and toasts may land on different streams, so both are captured; the result holds all
    // of stdout first, then stderr.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    host_command(command, 1);
    std::string out = testing::internal::GetCapturedStdout();
    return out + testing::internal::GetCapturedStderr();
  }
  static int s_width;
  // A plain function pointer carries no object, hence the static width. The height is left as the
  // caller set it.
  static void answer(int, int, int *w, int *) { *w = s_width; }
  TitleDescriptor title = {};
  uint32_t saved_flags = 0;
};
int CommandTexts::s_width = 256;

TEST_F(CommandTexts, WidescreenKeySaysWhereWidescreenIsChosen) {
  const struct {
    int capable;
    const char *said;
  } cases[] = {
      {1, "Widescreen is a per-title presentation setting: the title's own picture options choose it.\n"},
      {0, "Widescreen: this program has no widescreen picture.\n"},
  };
  for (const auto &c : cases) {
    title.widescreen_capable = c.capable;
    std::string out = press(kCmd_ToggleWidescreen);
    EXPECT_NE(out.find(c.said), std::string::npos) << out;
    EXPECT_EQ(out.find("Mods page"), std::string::npos) << out;
  }
}

TEST_F(CommandTexts, RendererSwitchToastsTheRendererNowDrawing) {
  title.widescreen_capable = 1;
  title.query_output_size = answer;
  const struct {
    uint32_t flags;
    int width;
    // The flag is the renderer before the press. At 256 wide the press swaps it, but at 400 the
    // optimized one stays and the toast gives the reason.
    const char *toast;
  } cases[] = {
      {PPU_RENDER_OPTIMIZED, 256, "osd: Renderer: per-pixel\n"},
      {0, 256, "osd: Renderer: optimized\n"},
      {PPU_RENDER_OPTIMIZED, 400, "osd: Renderer: optimized (widescreen needs it)\n"},
  };
  for (const auto &c : cases) {
    s_width = c.width;
    // Runs before the press so that the switch sees this case's width.
    host_update_output_size();
    g_render_flags = c.flags;
    std::string out = press(kCmd_ToggleRenderer);
    EXPECT_NE(out.find(c.toast), std::string::npos) << c.width << "\n" << out;
    EXPECT_NE(out.find("New renderer = "), std::string::npos) << out;
  }
}

TEST_F(CommandTexts, ScreenshotToastsItsFileOrItsFailure) {
  TempTree tree;
  // The screenshot path is relative, so the tree must be entered before saving.
  tree.enter();
  const uint8_t pixels[4 * 4 * 4] = {};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(screenshot_save(pixels, 4, 4));
  testing::internal::GetCapturedStdout();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("osd: Saved screenshots/screenshot_"), std::string::npos) << said;
  EXPECT_NE(said.find(".bmp\n"), std::string::npos) << said;

  std::filesystem::remove_all(tree.path("screenshots"));
  // A plain file with the folder's name makes the save fail without relying on permissions.
  tree.write("screenshots", "a file where the folder goes");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(screenshot_save(pixels, 4, 4));
  said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("osd: Screenshot not saved"), std::string::npos) << said;
}

} // namespace
