// A virtual X server of the size a test chooses, beside the one the tests run on: while the
// object lives, DISPLAY names it, so the programs the test starts and the window drivers it
// makes afterwards use it. The server tells its display number once it takes connections
// (-displayfd); that is the ready signal.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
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
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      problem_ = "no pipe";
      return;
    }
    std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {server, "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
      pollfd p = {fds[0], POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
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
  ~OwnScreen() {
    if (switched_ && had_display_) setenv("DISPLAY", outer_display_.c_str(), 1);
    else if (switched_) unsetenv("DISPLAY");
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  OwnScreen(const OwnScreen &) = delete;
  OwnScreen &operator=(const OwnScreen &) = delete;

  // Empty once the server takes connections; else why it does not.
  const std::string &problem() const { return problem_; }

private:
  pid_t pid_ = -1;
  bool switched_ = false, had_display_ = false;
  std::string outer_display_, problem_;
};
