// The dialog programs the launcher knows, tried in order: each is looked up on PATH and run
// with an argument vector (no shell), its standard output read through a pipe. A program
// that cannot be started, or that ends by a signal or with an error status, makes way for the
// next one; its exit status 1 is the player's cancel. The programs running now are kept by
// number until their run stops reading, so that a closing never kills a process reaped.
#include "launcher/file_dialog.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <vector>

extern char **environ;

namespace {

const char k_title[] = "Elegir archivo";
const char k_filter_label[] = "ROM de SNES (.sfc, .smc)";
const char k_patterns[] = "*.sfc *.smc *.SFC *.SMC";
const size_t k_answer_max = 64 * 1024;

std::vector<std::vector<std::string>> dialog_programs() {
  return {
      {"zenity", "--file-selection", std::string("--title=") + k_title,
       std::string("--file-filter=") + k_filter_label + " | " + k_patterns},
      {"kdialog", "--title", k_title, "--getopenfilename", ".", std::string(k_patterns) + "|" + k_filter_label},
  };
}

enum class Run { answered, cancelled, failed, closed };

std::mutex g_open_lock;
std::set<pid_t> g_open;     // the dialog programs running now
unsigned g_closings = 0;    // launcher_close_file_dialogs calls so far

// Runs one program and reads what it prints; failed when it could not start or did not end
// well, closed when a closing came since the dialog's run began (at closings).
Run run_program(const std::vector<std::string> &args, std::string *answer, unsigned closings) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Run::failed;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int spawned = -1;
  {
    std::lock_guard<std::mutex> lock(g_open_lock);
    if (g_closings == closings) spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    if (spawned == 0) g_open.insert(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return spawned < 0 ? Run::closed : Run::failed;
  }
  std::string out;
  char chunk[512];
  for (;;) {
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (out.size() < k_answer_max) out.append(chunk, (size_t)n);
  }
  close(fds[0]);
  bool closed;
  {
    std::lock_guard<std::mutex> lock(g_open_lock);
    g_open.erase(pid);
    closed = g_closings != closings;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (closed) return Run::closed;
  if (!WIFEXITED(status)) return Run::failed;
  if (WEXITSTATUS(status) == 1) return Run::cancelled;
  if (WEXITSTATUS(status) != 0 || out.size() >= k_answer_max) return Run::failed;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  *answer = out;
  return out.empty() ? Run::cancelled : Run::answered;
}

} // namespace

LauncherDialogAnswer launcher_run_file_dialog() {
  unsigned closings;
  {
    std::lock_guard<std::mutex> lock(g_open_lock);
    closings = g_closings;
  }
  LauncherDialogAnswer answer;
  for (const std::vector<std::string> &program : dialog_programs()) {
    Run run = run_program(program, &answer.path, closings);
    if (run == Run::answered) answer.outcome = LauncherDialogOutcome::picked;
    if (run == Run::cancelled) answer.outcome = LauncherDialogOutcome::cancelled;
    if (run == Run::closed) {
      answer.outcome = LauncherDialogOutcome::closed;
      answer.path.clear();
    }
    if (run != Run::failed) return answer;
  }
  answer.path.clear();
  return answer;
}

void launcher_close_file_dialogs() {
  std::lock_guard<std::mutex> lock(g_open_lock);
  g_closings++;
  for (pid_t pid : g_open) kill(pid, SIGKILL);
}
