// A program started by a window test: its stdout and stderr come through one pipe, read on a
// thread of its own, and its environment is the test's own; and the search of the PATH.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

extern char **environ;

// The program name on the PATH, or empty.
inline std::string on_path(const std::string &name) {
  const char *path = getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}

struct ProgramRun {
  pid_t pid = -1;
  int status = -1;
  std::string output;
  std::thread reader;

  ProgramRun(const std::vector<std::string> &args, const std::string &cwd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    int in = fds[0];
    reader = std::thread([this, in] {
      char buffer[4096];
      for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;) output.append(buffer, (size_t)n);
      close(in);
    });
  }
  // Waits until the output ends (every process that holds it has ended) and the program exited.
  void wait() {
    if (reader.joinable()) reader.join();
    if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
  }
  // Whether the program still runs; once it has ended, its status is kept.
  bool running() {
    if (pid <= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) status = st, pid = -1;
    return r == 0;
  }
  ~ProgramRun() {
    if (pid > 0) kill(pid, SIGKILL);
    wait();
  }
};
