// Where the desktop program's window goes on a small screen (1024 x 700, a window manager
// drawing a frame around it), seen from outside as a player sees it: whatever the settings
// ask for, the window with its frame stays inside the screen's usable area at start, after
// leaving fullscreen and after Ctrl+Up. A scale that does not fit is lowered to the largest
// that does (2 here: 3 x 240 lines and the frame are more than 700), and a WindowSize is
// shrunk to its own shape.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "host_gl/live_desktop.h"
#include "host_gl/own_screen.h"

namespace {

struct PlacementCase {
  const char *name;
  const char *graphics;  // [Graphics] lines
  bool fullscreen;       // the run starts fullscreen
  int width, height;     // the window once placed; 0 x 0: the 5 x 4 shape of WindowSize
};
void PrintTo(const PlacementCase &c, std::ostream *os) { *os << c.name; }

enum { SCREEN_W = 1024, SCREEN_H = 700 };

std::string describe(const XRect &r) {
  std::ostringstream s;
  s << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  return s.str();
}

class WindowPlacement : public DesktopRun, public testing::WithParamInterface<PlacementCase> {
protected:
  void SetUp() override {
    std::string wm = on_path("evilwm");
    if (wm.empty()) GTEST_SKIP() << "no window manager (evilwm) installed";
    DesktopRun::SetUp();
    screen_ = std::make_unique<OwnScreen>(SCREEN_W, SCREEN_H);
    if (screen_->problem() == "no Xvfb installed") GTEST_SKIP() << screen_->problem();
    ASSERT_EQ(screen_->problem(), "");
    x_ = std::make_unique<XWindowDriver>();
    ASSERT_TRUE(x_->ok()) << "no test extension on the own screen";
    manager_ = std::make_unique<ProgramRun>(std::vector<std::string>{wm, "-fn", "fixed"}, dir_);
    ASSERT_TRUE(until("the window manager", [&] { return x_->window_manager_running() || !manager_->running(); }) &&
                manager_->running())
        << manager_->output;
    setenv("VANTORIX_NO_DIALOGS", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  }
  void TearDown() override {
    run_.reset();
    if (manager_) manager_->signal(SIGTERM);
    manager_.reset();
    x_.reset();
    screen_.reset();
    DesktopRun::TearDown();
  }

  // Waits, a minute at most, until the condition holds; false (with what was last seen) after.
  bool until(const char *what, const std::function<bool()> &condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline || (run_ && !run_->running())) {
        ADD_FAILURE() << "never seen: " << what << " (the window was last " << describe(last_) << ", framed "
                      << describe(last_framed_) << ")";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Looks up the program's window (inside the manager's frame) and where it is now.
  bool look() {
    window_ = 0;
    for (const auto &[window, title] : x_->viewable_titled())
      if (title == "vantorix-desktop") window_ = window;
    return window_ && x_->rect(window_, &last_) && x_->framed_rect(window_, &last_framed_);
  }
  bool fullscreen() {
    return look() && last_.x == 0 && last_.y == 0 && last_.width == SCREEN_W && last_.height == SCREEN_H;
  }
  bool inside() {
    XRect area = x_->work_area();
    return look() && last_framed_.x >= area.x && last_framed_.y >= area.y &&
           last_framed_.x + last_framed_.width <= area.x + area.width &&
           last_framed_.y + last_framed_.height <= area.y + area.height;
  }
  bool placed(const PlacementCase &c) {
    if (!inside() || fullscreen()) return false;
    if (c.width) return last_.width == c.width && last_.height == c.height;
    return last_.width * 4 - last_.height * 5 >= -5 && last_.width * 4 - last_.height * 5 <= 5;
  }
  bool type(unsigned long keysym, unsigned long modifier) { return look() && x_->type(window_, keysym, {modifier}); }

  std::unique_ptr<OwnScreen> screen_;
  std::unique_ptr<XWindowDriver> x_;
  std::unique_ptr<ProgramRun> manager_, run_;
  unsigned long window_ = 0;
  XRect last_, last_framed_;
};

TEST_P(WindowPlacement, TheWindowStaysInsideTheScreen) {
  const PlacementCase &c = GetParam();
  write("config.ini", std::string("[Sound]\nEnableAudio = 0\n[Graphics]\n") + c.graphics +
                          "[KeyMap]\nFullscreen = Alt+Return\nWindowBigger = Ctrl+Up\nPause = Shift+p\n");
  run_ = std::make_unique<ProgramRun>(std::vector<std::string>{program(), "--config", "config.ini", rom()}, dir_);
  // Keys are typed once the game's red picture shows: the main loop is reading them then.
  ASSERT_TRUE(until("the game's picture", [&] {
    XPicture p;
    return look() && x_->grab(window_, &p) && p.width > 0 && near_rgb(centre_of(p), 255, 0, 0);
  }));
  if (c.fullscreen) {
    ASSERT_TRUE(until("fullscreen at start", [&] { return fullscreen(); }));
    ASSERT_TRUE(type(XK_Return, XK_Alt_L));
    ASSERT_TRUE(until("the window after leaving fullscreen", [&] { return placed(c); }));
  } else {
    ASSERT_TRUE(until("the window at start", [&] { return placed(c); }));
  }
  ASSERT_TRUE(type(XK_Return, XK_Alt_L));
  ASSERT_TRUE(until("fullscreen", [&] { return fullscreen(); }));
  ASSERT_TRUE(type(XK_Return, XK_Alt_L));
  ASSERT_TRUE(until("the window after leaving fullscreen", [&] { return placed(c); }));
  // The pause comes after the larger scale was asked for: once it shows, that step was taken.
  ASSERT_TRUE(type(XK_Up, XK_Control_L));
  ASSERT_TRUE(type(XK_p, XK_Shift_L));
  ASSERT_TRUE(until("the pause", [&] {
    XPicture p;
    return look() && x_->grab(window_, &p) && osd_shown(p);
  }));
  ASSERT_TRUE(until("the window after Ctrl+Up", [&] { return inside() && last_.width <= 640; }));
  ASSERT_GT(run_->pid, 0); // still running: the signal goes to it alone
  run_->signal(SIGTERM);
  run_->wait();
  EXPECT_TRUE(WIFEXITED(run_->status) && WEXITSTATUS(run_->status) == 0) << run_->output;
}

const PlacementCase kPlacementCases[] = {
    {"Scale15", "WindowScale = 15\n", false, 640, 480},
    {"Scale3", "WindowScale = 3\n", false, 640, 480},
    {"Size5000x4000", "WindowSize = 5000x4000\n", false, 0, 0},
    {"Scale3Fullscreen", "WindowScale = 3\nFullscreen = 1\n", true, 640, 480},
    {"Size5000x4000Fullscreen", "WindowSize = 5000x4000\nFullscreen = 1\n", true, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, WindowPlacement, testing::ValuesIn(kPlacementCases),
                         [](const testing::TestParamInfo<PlacementCase> &info) { return std::string(info.param.name); });

} // namespace
