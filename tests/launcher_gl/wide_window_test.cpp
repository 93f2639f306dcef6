// The game's window at 16:9 on a screen of 1280 x 800 under a window manager, seen from
// outside as a player sees it: the title's default scale (3, 1281 pixels wide) does not fit,
// so the window opens at the largest whole scale that does (854 x 480); Ctrl+Up then takes
// the largest 16:9 window the screen holds, and once more says on the screen that it is as
// large as it goes.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host_gl/own_screen.h"
#include "standin/standin.h"
#include "standin_program.h"
#include "x_window.h"

namespace {

class WideWindow : public testing::Test {
protected:
  void SetUp() override {
    std::string wm = on_path("evilwm");
    if (wm.empty()) GTEST_SKIP() << "no window manager (evilwm) installed";
    screen_ = std::make_unique<OwnScreen>(1280, 800);
    if (screen_->problem() == "no Xvfb installed") GTEST_SKIP() << screen_->problem();
    ASSERT_EQ(screen_->problem(), "");
    x_ = std::make_unique<XWindowDriver>();
    ASSERT_TRUE(x_->ok()) << "no test extension on the own screen";
    manager_ = std::make_unique<ProgramRun>(std::vector<std::string>{wm, "-fn", "fixed"}, tree.root.string());
    ASSERT_TRUE(until("the window manager", [&] { return x_->window_manager_running() || !manager_->running(); }) &&
                manager_->running())
        << manager_->output;
    standin_install(tree);
    std::vector<uint8_t> rom = standin_rom();
    tree.write("rom/juego.sfc", std::string(rom.begin(), rom.end()));
    tree.write("rom.cfg", "rom/juego.sfc\n");
    // The window scale and keys of the config.ini a first run writes.
    tree.write("config.ini", "[Graphics]\nFullscreen = 0\nWindowScale = 3\nOutputMethod = SDL\n[Sound]\nEnableAudio = 0\n"
                             "[KeyMap]\nWindowBigger = Ctrl+Up\nWindowSmaller = Ctrl+Down\n");
    for (const char *name : {"VANTORIX_NO_DIALOGS", "LIBGL_ALWAYS_SOFTWARE", "KVLO_WIDESCREEN"}) {
      const char *old = getenv(name);
      saved_.push_back({name, old ? old : "", old != nullptr});
    }
    setenv("VANTORIX_NO_DIALOGS", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("KVLO_WIDESCREEN", "1", 1); // 16:9
  }
  void TearDown() override {
    run_.reset();
    if (manager_) manager_->signal(SIGTERM);
    manager_.reset();
    x_.reset();
    screen_.reset();
    for (const Saved &s : saved_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
  }

  bool until(const char *what, const std::function<bool()> &condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * VX_TIME_SCALE);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline || (run_ && !run_->running())) {
        ADD_FAILURE() << "never seen: " << what << " (the window was last " << last_.width << "x" << last_.height
                      << "+" << last_.x << "+" << last_.y << ")\n" << lines();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool look() {
    window_ = 0;
    for (const auto &[window, title] : x_->viewable_titled())
      if (title.find("Karvelo") != std::string::npos) window_ = window;
    return window_ && x_->rect(window_, &last_) && x_->framed_rect(window_, &last_framed_);
  }
  bool inside() {
    XRect area = x_->work_area();
    return look() && last_framed_.x >= area.x && last_framed_.y >= area.y &&
           last_framed_.x + last_framed_.width <= area.x + area.width &&
           last_framed_.y + last_framed_.height <= area.y + area.height;
  }
  // Inside, 16:9, and as wide or as tall as the usable area less the frame allows.
  bool largest_wide() {
    XRect area = x_->work_area();
    int room_w = area.width - (last_framed_.width - last_.width);
    int room_h = area.height - (last_framed_.height - last_.height);
    long shape = (long)last_.width * 240 - (long)last_.height * 427;
    return inside() && shape >= -427 && shape <= 427 && (last_.width == room_w || last_.height == room_h);
  }
  std::string lines() {
    std::lock_guard<std::mutex> lock(lines_lock_);
    std::string all;
    for (const std::string &line : lines_) all += line + "\n";
    return all;
  }
  // The lines the run has printed so far that hold text (they come on the run's reader thread).
  int said(const std::string &text) {
    std::lock_guard<std::mutex> lock(lines_lock_);
    int n = 0;
    for (const std::string &line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }

  struct Saved {
    const char *name;
    std::string value;
    bool set;
  };
  std::vector<Saved> saved_;
  std::mutex lines_lock_;
  std::vector<std::string> lines_;
  TempTree tree;
  std::unique_ptr<OwnScreen> screen_;
  std::unique_ptr<XWindowDriver> x_;
  std::unique_ptr<ProgramRun> manager_, run_;
  unsigned long window_ = 0;
  XRect last_, last_framed_;
};

TEST_F(WideWindow, CtrlUpTakesTheLargestWideWindowThatFits) {
  run_ = std::make_unique<ProgramRun>(std::vector<std::string>{tree.path("karvelo"), "--no-launcher"},
                                      tree.root.string(), [&](const std::string &line) {
                                        std::lock_guard<std::mutex> lock(lines_lock_);
                                        lines_.push_back(line);
                                      });
  ASSERT_TRUE(until("the 854x480 window", [&] { return inside() && last_.width == 854 && last_.height == 480; }));
  ASSERT_TRUE(until("the game running", [&] { return said("entering main loop") == 1; }));
  ASSERT_TRUE(x_->type(window_, XK_Up, {XK_Control_L}));
  ASSERT_TRUE(until("the largest 16:9 window", [&] { return largest_wide() && last_.width > 854; }));
  XRect largest = last_;
  ASSERT_TRUE(x_->type(window_, XK_Up, {XK_Control_L}));
  ASSERT_TRUE(until("the toast of the largest size",
                    [&] { return said("osd: Window size: as large as this screen allows") == 1; }));
  EXPECT_TRUE(look() && last_.width == largest.width && last_.height == largest.height);
  ASSERT_TRUE(run_->running());
  run_->signal(SIGTERM);
  run_->wait();
  EXPECT_TRUE(WIFEXITED(run_->status) && WEXITSTATUS(run_->status) == 0) << run_->output;
}

} // namespace
