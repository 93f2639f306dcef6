// A virtual screen of the size a test chooses with a window manager on it (evilwm, drawing a
// frame of the chosen width around each window), and a program's window there seen from
// outside as a player sees it: where it is with and without the frame, whether the frame
// stays inside the usable area, and whether the window is the largest of a shape that fits.
// Until it stops, DISPLAY names its screen; the manager is asked to end first.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "host_gl/own_screen.h"
#include "launcher_gl/x_window.h"
#include "support/program_run.h"

inline std::string describe(const XRect &r) {
  std::ostringstream s;
  s << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
  return s.str();
}

class ManagedScreen {
public:
  ~ManagedScreen() { stop(); }
  // Ends the manager, then the screen.
  void stop() {
    if (manager_) manager_->signal(SIGTERM);
    manager_.reset();
    x_.reset();
    screen_.reset();
  }
  // Starts the screen and the manager (in the folder cwd); empty once both run, else why not,
  // beginning with "skip: " when a program it needs is not installed.
  std::string start(int width, int height, int frame, const std::string &cwd) {
    std::string wm = on_path("evilwm");
    if (wm.empty()) return "skip: no window manager (evilwm) installed";
    screen_ = std::make_unique<OwnScreen>(width, height);
    if (screen_->problem() == "no Xvfb installed") return "skip: " + screen_->problem();
    if (!screen_->problem().empty()) return screen_->problem();
    x_ = std::make_unique<XWindowDriver>();
    if (!x_->ok()) return "no test extension on the own screen";
    manager_ = std::make_unique<ProgramRun>(
        std::vector<std::string>{wm, "-fn", "fixed", "-bw", std::to_string(frame)}, cwd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * VX_TIME_SCALE);
    while (!x_->window_manager_running() && manager_->running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!manager_->running()) return "the window manager ended: " + manager_->output;
    if (!x_->window_manager_running()) return "the window manager did not take the screen";
    return "";
  }
  XWindowDriver &x() { return *x_; }

  // Waits, a minute at most and while run (when given) runs, until the condition holds; false
  // after, with a failure that says where the window was last seen.
  bool until(const char *what, const std::function<bool()> &condition, ProgramRun *run = nullptr) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60 * VX_TIME_SCALE);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline || (run && !run->running())) {
        ADD_FAILURE() << "never seen: " << what << " (the window was last " << describe(window) << ", framed "
                      << describe(framed) << ")";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  // Looks up the viewable window of this title (inside the manager's frame) and where it is.
  bool look(const std::string &title) {
    id = 0;
    for (const auto &[found, named] : x_->viewable_titled())
      if (named == title) id = found;
    return id && x_->rect(id, &window) && x_->framed_rect(id, &framed);
  }
  // The window last looked up, its frame included, lies inside the usable area.
  bool inside() {
    XRect area = x_->work_area();
    return framed.x >= area.x && framed.y >= area.y && framed.x + framed.width <= area.x + area.width &&
           framed.y + framed.height <= area.y + area.height;
  }
  bool fullscreen(int width, int height) const {
    return window.x == 0 && window.y == 0 && window.width == width && window.height == height;
  }
  // The window last looked up is inside, of the shape shape_w : shape_h (to a pixel of the
  // height), and as wide or as tall as the usable area less the frame allows.
  bool largest_of_shape(int shape_w, int shape_h) {
    XRect area = x_->work_area();
    int room_w = area.width - (framed.width - window.width);
    int room_h = area.height - (framed.height - window.height);
    long shape = (long)window.width * shape_h - (long)window.height * shape_w;
    return inside() && shape >= -shape_w && shape <= shape_w && (window.width == room_w || window.height == room_h);
  }

  unsigned long id = 0; // the window last looked up
  XRect window, framed; // where it was then, without and with the frame

private:
  std::unique_ptr<OwnScreen> screen_;
  std::unique_ptr<XWindowDriver> x_;
  std::unique_ptr<ProgramRun> manager_;
};
