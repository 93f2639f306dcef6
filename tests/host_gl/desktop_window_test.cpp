// Where the desktop program's window goes on a small screen (1024 x 700, a window manager
// drawing a frame of 20 pixels around it, more than the program can guess before the frame is
// drawn), seen from outside as a player sees it: whatever the settings ask for, the window
// with its frame stays inside the screen's usable area, at start, after leaving fullscreen
// and after Ctrl+Up. A scale that does not fit is lowered to the largest that does (2 here:
// 3 x 240 lines and the frame are more than 700), and a WindowSize that does not fit becomes
// the largest window of the picture's shape. Fullscreen and back puts the window where it was
// at the size it had; Ctrl+Up past the largest whole scale takes the largest size of the
// picture's shape, and a Ctrl+Up that changes nothing says why on the screen.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <memory>
#include <string>

#include "host_gl/live_desktop.h"
#include "host_gl/managed_screen.h"

namespace {

struct PlacementCase {
  const char *name;
  const char *graphics;  // [Graphics] lines
  bool fullscreen;       // the run starts fullscreen
  int width, height;     // the window once placed; 0 x 0: the largest of the picture's shape
};
void PrintTo(const PlacementCase &c, std::ostream *os) { *os << c.name; }

enum { SCREEN_W = 1024, SCREEN_H = 700, FRAME = 20 };

class WindowPlacement : public DesktopRun, public testing::WithParamInterface<PlacementCase> {
protected:
  void SetUp() override {
    DesktopRun::SetUp();
    std::string problem = screen_.start(SCREEN_W, SCREEN_H, FRAME, dir_);
    if (problem.rfind("skip: ", 0) == 0) GTEST_SKIP() << problem.substr(6);
    ASSERT_EQ(problem, "");
    setenv("VANTORIX_NO_DIALOGS", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  }
  void TearDown() override {
    run_.reset();
    screen_.stop();
    DesktopRun::TearDown();
  }

  bool until(const char *what, const std::function<bool()> &condition) {
    return screen_.until(what, condition, run_.get());
  }
  bool look() { return screen_.look("vantorix-desktop"); }
  bool fullscreen() { return look() && screen_.fullscreen(SCREEN_W, SCREEN_H); }
  bool inside() { return look() && screen_.inside(); }
  // The window is inside at the largest size of the picture's 4:3 shape.
  bool largest_of_shape() { return look() && !fullscreen() && screen_.largest_of_shape(4, 3); }
  bool placed(const PlacementCase &c) {
    if (c.width) return inside() && !fullscreen() && last().width == c.width && last().height == c.height;
    return largest_of_shape();
  }
  bool centred() {
    int dx = 2 * last().x + last().width - SCREEN_W, dy = 2 * last().y + last().height - SCREEN_H;
    return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1;
  }
  bool at(const XRect &r) {
    return look() && last().x == r.x && last().y == r.y && last().width == r.width && last().height == r.height;
  }
  bool osd() {
    XPicture p;
    return look() && screen_.x().grab(screen_.id, &p) && p.width > 0 && osd_shown(p);
  }
  bool type(unsigned long keysym, unsigned long modifier) {
    return look() && screen_.x().type(screen_.id, keysym, {modifier});
  }
  const XRect &last() const { return screen_.window; }

  ManagedScreen screen_;
  std::unique_ptr<ProgramRun> run_;
};

TEST_P(WindowPlacement, TheWindowStaysInsideTheScreen) {
  const PlacementCase &c = GetParam();
  write("config.ini", std::string("[Sound]\nEnableAudio = 0\n[Graphics]\n") + c.graphics +
                          "[KeyMap]\nFullscreen = Alt+Return\nWindowBigger = Ctrl+Up\nWindowSmaller = Ctrl+Down\n");
  run_ = std::make_unique<ProgramRun>(std::vector<std::string>{program(), "--config", "config.ini", rom()}, dir_);
  // Keys are typed once the game's red picture shows: the main loop is reading them then.
  ASSERT_TRUE(until("the game's picture", [&] {
    XPicture p;
    return look() && screen_.x().grab(screen_.id, &p) && p.width > 0 && near_rgb(centre_of(p), 255, 0, 0);
  }));
  if (c.fullscreen) {
    ASSERT_TRUE(until("fullscreen at start", [&] { return fullscreen(); }));
    ASSERT_TRUE(type(XK_Return, XK_Alt_L));
    // A window of a whole scale comes out centred on the pointer, which nothing moves from the
    // screen's centre: waiting for that place (not only for a place inside) waits out the
    // window manager's handling of the moves, so the round trip below starts where they end.
    ASSERT_TRUE(until("the window after leaving fullscreen", [&] { return placed(c) && (!c.width || centred()); }));
  } else {
    ASSERT_TRUE(until("the window at start", [&] { return placed(c); }));
  }
  // Fullscreen and back: the window where it was, as large as it was.
  XRect before = last();
  ASSERT_TRUE(type(XK_Return, XK_Alt_L));
  ASSERT_TRUE(until("fullscreen", [&] { return fullscreen(); }));
  ASSERT_TRUE(type(XK_Return, XK_Alt_L));
  ASSERT_TRUE(until("the window back where it was", [&] { return at(before); })) << "it was " << describe(before);
  // Ctrl+Up: the largest size of the picture's shape; once more, it says it is the largest.
  ASSERT_TRUE(type(XK_Up, XK_Control_L));
  ASSERT_TRUE(until("the window after Ctrl+Up", [&] { return largest_of_shape(); }));
  ASSERT_TRUE(until("no toast", [&] { return !osd(); }));
  ASSERT_TRUE(type(XK_Up, XK_Control_L));
  ASSERT_TRUE(until("the toast of the largest size", [&] { return osd(); }));
  EXPECT_TRUE(largest_of_shape()) << describe(last()) << " framed " << describe(screen_.framed);
  // In fullscreen Ctrl+Up says why nothing changes.
  ASSERT_TRUE(until("the toast gone", [&] { return !osd(); }));
  ASSERT_TRUE(type(XK_Return, XK_Alt_L));
  ASSERT_TRUE(until("fullscreen again", [&] { return fullscreen(); }));
  ASSERT_TRUE(type(XK_Up, XK_Control_L));
  ASSERT_TRUE(until("the toast of fullscreen", [&] { return osd(); }));
  EXPECT_TRUE(fullscreen());
  // Back in the window, Ctrl+Down goes from the largest size to the largest whole scale.
  ASSERT_TRUE(type(XK_Return, XK_Alt_L));
  ASSERT_TRUE(until("the window after fullscreen", [&] { return largest_of_shape(); }));
  ASSERT_TRUE(type(XK_Down, XK_Control_L));
  ASSERT_TRUE(until("the window after Ctrl+Down", [&] { return inside() && last().width == 640 && last().height == 480; }));
  ASSERT_GT(run_->pid, 0); // still running: the signal goes to it alone
  run_->signal(SIGTERM);
  run_->wait();
  EXPECT_TRUE(WIFEXITED(run_->status) && WEXITSTATUS(run_->status) == 0) << run_->output;
  EXPECT_NE(run_->output.find("osd: Window size: as large as this screen allows"), std::string::npos)
      << run_->output;
  EXPECT_NE(run_->output.find("osd: Window size: not in fullscreen"), std::string::npos) << run_->output;
}

const PlacementCase kPlacementCases[] = {
    {"Scale15", "WindowScale = 15\n", false, 640, 480},
    {"Scale3", "WindowScale = 3\n", false, 640, 480},
    {"Size5000x4000", "WindowSize = 5000x4000\n", false, 0, 0},
    {"Size100000x100000", "WindowSize = 100000x100000\n", false, 0, 0},
    {"Scale3Fullscreen", "WindowScale = 3\nFullscreen = 1\n", true, 640, 480},
    {"Size5000x4000Fullscreen", "WindowSize = 5000x4000\nFullscreen = 1\n", true, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, WindowPlacement, testing::ValuesIn(kPlacementCases),
                         [](const testing::TestParamInfo<PlacementCase> &info) { return std::string(info.param.name); });

} // namespace
