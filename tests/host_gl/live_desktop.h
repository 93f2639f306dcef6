// A desktop program running in its own window on the test's display, watched and driven from
// outside as a player (or the session around it) would: keys typed through XTest, the
// window's picture and each drawing into it read through the X server, and the end asked
// for by a signal or by the window's close. What it printed is read once it has ended.
#pragma once
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_gl/desktop_run.h"
#include "support/program_run.h"
#include "launcher_gl/x_window.h"

inline bool near_rgb(Rgb c, int r, int g, int b, int tolerance = 3) {
  return abs(c.r - r) <= tolerance && abs(c.g - g) <= tolerance && abs(c.b - b) <= tolerance;
}

// The pixels of one exact colour in a picture.
inline int count_rgb(const XPicture &p, int r, int g, int b) {
  int n = 0;
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++) n += near_rgb(p.at(x, y), r, g, b, 0);
  return n;
}

inline Rgb centre_of(const XPicture &p) { return p.at(p.width / 2, p.height / 2); }

// The OSD's status panel (its grey, 0x202020) is somewhere on the picture.
inline bool osd_shown(const XPicture &p) { return count_rgb(p, 0x20, 0x20, 0x20) >= 20; }

class LiveDesktop : public DesktopRun {
protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    if (!x.ok() || !xtest::available()) GTEST_SKIP() << "no X display with the test extension";
    setenv("VANTORIX_NO_DIALOGS", "1", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    DesktopRun::SetUp();
  }
  void TearDown() override {
    run_.reset();
    DesktopRun::TearDown();
  }

  // Starts the program on the red test picture (or another ROM that starts red) with these
  // settings and waits for the red window; false (and a failure) when it does not come.
  bool start(const std::string &settings, const std::string &game = rom()) {
    write("config.ini", settings);
    run_ = std::make_unique<ProgramRun>(std::vector<std::string>{program(), "--config", "config.ini", game}, dir_);
    return wait_until("the window shows", [&] { return (window_ = x.find("vantorix-desktop")) != 0; }) &&
           wait_for_picture("the red picture", [](const XPicture &p) { return near_rgb(centre_of(p), 255, 0, 0); });
  }
  // Waits, at most a minute and while the program runs, until the condition holds.
  bool wait_until(const char *what, const std::function<bool()> &condition) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
      if (!run_ || !run_->running() || std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "never seen: " << what;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // The window's picture; false when there is none yet. SDL may replace the window it made
  // first by another when the renderer starts, so a window that is gone is looked for again.
  bool grab(XPicture *p) {
    if (x.grab(window_, p) && p->width > 0) return true;
    window_ = x.find("vantorix-desktop");
    return false;
  }
  XPicture picture() {
    XPicture p;
    grab(&p);
    return p;
  }
  bool wait_for_picture(const char *what, const std::function<bool(const XPicture &)> &seen) {
    return wait_until(what, [&] {
      XPicture p;
      return grab(&p) && seen(p);
    });
  }
  bool keys(const std::vector<XKey> &typed) { return send_keys("vantorix-desktop", typed, 100, 100); }
  // Types the key until the picture shows what it does: a key that comes before the
  // program can act on it (the rewind ring still empty) is typed again.
  bool press_until(XKey key, const char *what, const std::function<bool(const XPicture &)> &seen) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      if (!keys({key})) return false;
      for (int look = 0; look < 50; look++) {
        XPicture p;
        if (grab(&p) && seen(p)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!run_->running() || std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "never seen: " << what;
        return false;
      }
    }
  }
  // Waits until nothing has been drawn into the window for half a second; false after half
  // a minute of drawing.
  bool draws_nothing_for_a_while() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int seen = x.drawings(), quiet_ms = 0;
    while (quiet_ms < 500) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      int now = x.drawings();
      quiet_ms = now == seen ? quiet_ms + 50 : 0;
      seen = now;
    }
    return true;
  }
  // Waits for the program's end, a minute at most (then it is killed with what it started):
  // its exit status, or -1 when it did not exit by itself.
  int end_status() {
    run_->wait(60);
    return WIFEXITED(run_->status) ? WEXITSTATUS(run_->status) : -1;
  }
  // Whether the run's output holds the text; only once it has ended.
  bool said(const std::string &text) const { return run_->output.find(text) != std::string::npos; }
  std::string output() const { return run_->output; }
  // Whether an autosave was written, wherever the game's folder of states is.
  bool autosave_written() const {
    std::error_code ignored;
    for (auto &e : std::filesystem::recursive_directory_iterator(path("saves"), ignored))
      if (e.path().filename() == "saveautosave.sav") return true;
    return false;
  }

  XWindowDriver x;
  unsigned long window_ = 0;
  std::unique_ptr<ProgramRun> run_;
};
