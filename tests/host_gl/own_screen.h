// A virtual X server of the size a test chooses, beside the one the tests run on: while the
// object lives, DISPLAY names it, so the programs the test starts and the window drivers it
// makes afterwards use it. The server tells its display number on its stdout once it takes
// connections (-displayfd 1); that is the ready signal.
#pragma once
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/program_run.h"

class OwnScreen {
public:
  OwnScreen(int width, int height) {
    std::string server = on_path("Xvfb");
    if (server.empty()) {
      problem_ = "no Xvfb installed";
      return;
    }
    std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    server_ = std::make_unique<ProgramRun>(
        std::vector<std::string>{server, "-displayfd", "1", "-screen", "0", size, "-nolisten", "tcp"}, "/",
        [this](const std::string &line) { take_number(line); });
    std::string number;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60 * VX_TIME_SCALE);
    {
      std::unique_lock<std::mutex> lock(lock_);
      while (number_.empty() && server_->running() && std::chrono::steady_clock::now() < until)
        told_.wait_for(lock, std::chrono::milliseconds(100));
      number = number_;
    }
    if (number.empty()) {
      problem_ = "Xvfb told no display number";
      return;
    }
    const char *outer = getenv("DISPLAY");
    had_display_ = outer != nullptr;
    if (outer) outer_display_ = outer;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    switched_ = true;
  }
  // The server is asked to end (so it removes its socket and lock file) and killed only past
  // the bound.
  ~OwnScreen() {
    if (switched_ && had_display_) setenv("DISPLAY", outer_display_.c_str(), 1);
    else if (switched_) unsetenv("DISPLAY");
    if (!server_) return;
    server_->signal(SIGTERM);
    server_->wait(10 * VX_TIME_SCALE, 10 * VX_TIME_SCALE);
  }
  OwnScreen(const OwnScreen &) = delete;
  OwnScreen &operator=(const OwnScreen &) = delete;

  // Empty once the server takes connections; else why it does not.
  const std::string &problem() const { return problem_; }

private:
  // The display number is a line of digits alone; the server's messages share the pipe.
  void take_number(const std::string &line) {
    std::string digits = line.substr(0, line.find('\n'));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return;
    std::lock_guard<std::mutex> lock(lock_);
    if (number_.empty()) number_ = digits;
    told_.notify_all();
  }

  bool switched_ = false, had_display_ = false;
  std::string outer_display_, problem_;
  std::mutex lock_;
  std::condition_variable told_;
  std::string number_;
  std::unique_ptr<ProgramRun> server_; // last: its reader ends before the members it calls on
};
