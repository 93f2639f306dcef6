// The game's window at 16:9 on a screen of 1280 x 800 under a window manager, seen from
// outside as a player sees it: the title's default scale (3, 1281 pixels wide) does not fit,
// so the window opens at the largest whole scale that does (854 x 480); Ctrl+Up then takes
// the largest 16:9 window the screen holds, and once more says on the screen that it is as
// large as it goes.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_gl/managed_screen.h"
#include "standin/standin.h"
#include "standin_program.h"
#include "x_window.h"

namespace {

class WideWindow : public testing::Test {
protected:
  void SetUp() override {
    std::string problem = screen_.start(1280, 800, 1, tree.root.string());
    if (problem.rfind("skip: ", 0) == 0) GTEST_SKIP() << problem.substr(6);
    ASSERT_EQ(problem, "");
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
    screen_.stop();
    for (const Saved &s : saved_) {
      if (s.set) setenv(s.name, s.value.c_str(), 1);
      else unsetenv(s.name);
    }
  }

  // As the screen's wait, and on a failure what the run has printed.
  bool until(const char *what, const std::function<bool()> &condition) {
    if (screen_.until(what, condition, run_.get())) return true;
    ADD_FAILURE() << "the run printed:\n" << lines();
    return false;
  }
  bool sized(int width, int height) {
    return screen_.look("Karvelo") && screen_.inside() && screen_.window.width == width &&
           screen_.window.height == height;
  }
  // Inside, 16:9 (the title's 427 x 240 at scale 1), and as wide or as tall as the room allows.
  bool largest_wide() { return screen_.look("Karvelo") && screen_.largest_of_shape(427, 240); }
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
  ManagedScreen screen_;
  std::unique_ptr<ProgramRun> run_;
};

TEST_F(WideWindow, CtrlUpTakesTheLargestWideWindowThatFits) {
  run_ = std::make_unique<ProgramRun>(std::vector<std::string>{tree.path("karvelo"), "--no-launcher"},
                                      tree.root.string(), [&](const std::string &line) {
                                        std::lock_guard<std::mutex> lock(lines_lock_);
                                        lines_.push_back(line);
                                      });
  ASSERT_TRUE(until("the 854x480 window", [&] { return sized(854, 480); }));
  ASSERT_TRUE(until("the game running", [&] { return said("entering main loop") == 1; }));
  ASSERT_TRUE(screen_.x().type(screen_.id, XK_Up, {XK_Control_L}));
  ASSERT_TRUE(until("the largest 16:9 window", [&] { return largest_wide() && screen_.window.width > 854; }));
  XRect largest = screen_.window;
  ASSERT_TRUE(screen_.x().type(screen_.id, XK_Up, {XK_Control_L}));
  ASSERT_TRUE(until("the toast of the largest size",
                    [&] { return said("osd: Window size: as large as this screen allows") == 1; }));
  EXPECT_TRUE(sized(largest.width, largest.height)) << describe(screen_.window);
  ASSERT_TRUE(run_->running());
  run_->signal(SIGTERM);
  run_->wait();
  EXPECT_TRUE(WIFEXITED(run_->status) && WEXITSTATUS(run_->status) == 0) << run_->output;
}

} // namespace
