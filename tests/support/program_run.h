// A program started by a test: in a process group of its own, its stdout and stderr through
// one pipe read on a thread of its own (each line also handed to on_line there), stdin on
// /dev/null, the test's environment or the one given; and the search of the PATH. Waiting for
// it is bounded: what the program started and left holding the pipe (a message box's forked
// child, a dialog, a copy it relaunched) gets a short while after the program's end; past the
// bounds the program's group is killed while the program is unreaped (so the group's number is
// still its own), and so is every process that holds the pipe's write end, each through a
// pidfd rather than its bare number. Only the program and what it started hold the write end
// (the test closes its own copy right after the start): a helper the test forked holds at most
// the read end and is never touched. A test never waits for the suite's timeout.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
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

namespace program_run_detail {

// The numbers of every process but this one.
inline std::vector<pid_t> other_processes() {
  std::vector<pid_t> pids;
  DIR *proc = opendir("/proc");
  if (!proc) return pids;
  while (struct dirent *e = readdir(proc)) {
    pid_t pid = (pid_t)atoi(e->d_name);
    if (pid > 0 && pid != getpid()) pids.push_back(pid);
  }
  closedir(proc);
  return pids;
}

// Whether the process holds the write end of the pipe named by its "pipe:[inode]" text.
inline bool writes_to(pid_t pid, const std::string &pipe_name) {
  std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *fds = opendir(fd_dir.c_str());
  if (!fds) return false;
  bool writes = false;
  while (struct dirent *f = readdir(fds)) {
    char target[64];
    ssize_t n = readlink((fd_dir + "/" + f->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0 || std::string(target, (size_t)n) != pipe_name) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + f->d_name);
    std::string key;
    unsigned long flags = 0;
    while (info >> key)
      if (key == "flags:" && (info >> std::oct >> flags)) break;
    if ((flags & O_ACCMODE) != O_RDONLY) writes = true;
  }
  closedir(fds);
  return writes;
}

} // namespace program_run_detail

// The processes of a process group (running, or ended and not yet reaped), read from /proc.
inline std::vector<pid_t> processes_in_group(pid_t group) {
  std::vector<pid_t> members;
  for (pid_t pid : program_run_detail::other_processes()) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    size_t after_name = std::getline(stat, line) ? line.rfind(')') : std::string::npos;
    char state = 0;
    long parent = 0, in_group = -1;
    if (after_name != std::string::npos &&
        sscanf(line.c_str() + after_name + 1, " %c %ld %ld", &state, &parent, &in_group) == 3 && in_group == group)
      members.push_back(pid);
  }
  return members;
}

// Kills every other process that holds the pipe's write end, through a pidfd: once the pidfd
// holds the process, the number is looked at again, and the kill goes out only while that
// process is still alive (so the number was still its own when it was looked at).
inline void kill_pipe_writers(int pipe_fd) {
  struct stat st;
  if (fstat(pipe_fd, &st) != 0) return;
  std::string wanted = "pipe:[" + std::to_string((unsigned long long)st.st_ino) + "]";
  for (pid_t pid : program_run_detail::other_processes()) {
    if (!program_run_detail::writes_to(pid, wanted)) continue;
    int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    if (pidfd < 0) continue;
    struct pollfd ended = {pidfd, POLLIN, 0};
    if (program_run_detail::writes_to(pid, wanted) && poll(&ended, 1, 0) == 0)
      syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    close(pidfd);
  }
}

struct ProgramRun {
  // What wait grants by default: the program's whole run, and what it left holding the pipe
  // after its end.
  static constexpr int k_run_seconds = 120 * VX_TIME_SCALE;
  static constexpr int k_after_end_seconds = 15 * VX_TIME_SCALE;

  pid_t pid = -1;        // the program, until it is reaped
  pid_t group = -1;      // its process group's number (only to look at once it is reaped)
  int status = -1;
  bool cut_off = false;  // a bound passed and the run was ended
  bool killed = false;   // the program itself still ran then
  std::string output;
  std::thread reader;

  // env: the program's whole environment ("NAME=value" each); empty gives it the test's.
  ProgramRun(const std::vector<std::string> &args, const std::string &cwd,
             std::function<void(const std::string &)> on_line = nullptr, const std::vector<std::string> &env = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      output_ended_ = true;
      return;
    }
    std::vector<char *> argv, envp;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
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
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), env.empty() ? environ : envp.data()) != 0)
      pid = -1;
    group = pid;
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
    bool ended = false, cut = false;
    for (;;) {
      bool exited = !running();
      if (exited && output_ended_) break;
      if (exited && !ended) {
        ended = true;
        until = std::min(until, clock::now() + std::chrono::seconds(after_end_seconds));
      }
      if (clock::now() > until) {
        cut = cut_off = true;
        killed = !exited;
        end();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (reader.joinable()) reader.join();
    if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
    if (cut) output += "\n[test] the run passed its time bound: it was ended with what it started\n";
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
  // Whether everything that held the pipe has ended (or the reading was stopped).
  bool output_ended() const { return output_ended_; }
  // Stops reading and closes the reading end, as a log viewer that was closed does: what the
  // program writes from then on goes to a pipe without a reader.
  void stop_reading() {
    stop_ = true;
    if (reader.joinable()) reader.join();
    if (read_fd_ >= 0) close(read_fd_);
    read_fd_ = -1;
  }
  // Kills the program with its process group while it is there to be waited for (so the
  // group's number is still its own), and whatever still writes to its output; stops reading.
  void end() {
    if (pid > 0) kill(-pid, SIGKILL);
    if (!output_ended_ && read_fd_ >= 0) kill_pipe_writers(read_fd_);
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
