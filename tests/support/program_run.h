// A program started by a test: in a process group of its own, its stdout and stderr through
// one pipe read on a thread of its own (each line also handed to on_line there), stdin on
// /dev/null, the test's environment; and the search of the PATH. Waiting for it is bounded:
// what the program started and left holding the pipe (a message box's forked child, a
// dialog, a copy it relaunched) gets a short while after the program's end; past the bounds
// the program's group and every process still holding the pipe, in that group or not, are
// killed, so a test never waits for the suite's timeout.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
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

// Kills every other process that has the pipe (either end) among its open files.
inline void kill_pipe_holders(int pipe_fd) {
  struct stat st;
  if (fstat(pipe_fd, &st) != 0) return;
  std::string wanted = "pipe:[" + std::to_string((unsigned long long)st.st_ino) + "]";
  DIR *proc = opendir("/proc");
  if (!proc) return;
  while (struct dirent *e = readdir(proc)) {
    pid_t pid = (pid_t)atoi(e->d_name);
    if (pid <= 0 || pid == getpid()) continue;
    std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
    DIR *fds = opendir(fd_dir.c_str());
    if (!fds) continue;
    bool holds = false;
    while (struct dirent *f = readdir(fds)) {
      char target[64];
      ssize_t n = readlink((fd_dir + "/" + f->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, (size_t)n) == wanted) holds = true;
    }
    closedir(fds);
    if (holds) kill(pid, SIGKILL);
  }
  closedir(proc);
}

struct ProgramRun {
  // What wait grants by default: the program's whole run, and what it left holding the pipe
  // after its end.
  static constexpr int k_run_seconds = 120 * VX_TIME_SCALE;
  static constexpr int k_after_end_seconds = 15 * VX_TIME_SCALE;

  pid_t pid = -1;
  int status = -1;
  std::string output;
  std::thread reader;

  ProgramRun(const std::vector<std::string> &args, const std::string &cwd,
             std::function<void(const std::string &)> on_line = nullptr) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      output_ended_ = true;
      return;
    }
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    read_fd_ = fds[0];
    reader = std::thread([this, on_line] { read_output(on_line); });
  }
  ProgramRun(const ProgramRun &) = delete;
  ProgramRun &operator=(const ProgramRun &) = delete;

  // Waits until the program has exited and its output has ended (everything that holds the
  // pipe has ended): at most seconds, and at most after_end_seconds once the program has
  // ended. Past either bound the program and what it left are killed, and the output says so.
  void wait(int seconds = k_run_seconds, int after_end_seconds = k_after_end_seconds) {
    using clock = std::chrono::steady_clock;
    clock::time_point until = clock::now() + std::chrono::seconds(seconds);
    bool ended = false, cut_off = false;
    for (;;) {
      bool exited = !running();
      if (exited && output_ended_) break;
      if (exited && !ended) {
        ended = true;
        until = std::min(until, clock::now() + std::chrono::seconds(after_end_seconds));
      }
      if (clock::now() > until) {
        cut_off = true;
        end();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (reader.joinable()) reader.join();
    if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
    if (cut_off) output += "\n[test] the run passed its time bound: it was ended with what it started\n";
  }
  // Whether the program still runs; once it has ended, its status is kept.
  bool running() {
    if (pid <= 0) return false;
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) status = st, pid = -1;
    return r == 0;
  }
  // Sends sig to the program while it is there to be waited for; false once it has ended (its
  // number may then be anybody's, and a kill of -1 would reach every process).
  bool signal(int sig) { return pid > 0 && kill(pid, sig) == 0; }
  // Kills the program with its process group while it is there to be waited for (so the
  // group's number is still its own), and whatever still holds its output; stops reading.
  void end() {
    if (pid > 0) kill(-pid, SIGKILL);
    if (!output_ended_) kill_pipe_holders(read_fd_);
    stop_ = true;
  }
  ~ProgramRun() {
    end();
    wait();
    if (read_fd_ >= 0) close(read_fd_);
  }

private:
  void read_output(const std::function<void(const std::string &)> &on_line) {
    std::string line;
    char buffer[4096];
    while (!stop_) {
      struct pollfd ready = {read_fd_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      ssize_t n = read(read_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, (size_t)n);
      if (!on_line) continue;
      for (ssize_t i = 0; i < n; i++) {
        line += buffer[i];
        if (buffer[i] == '\n') on_line(line), line.clear();
      }
    }
    if (on_line && !line.empty()) on_line(line);
    output_ended_ = true;
  }

  int read_fd_ = -1;
  std::atomic<bool> output_ended_{false}, stop_{false};
};
