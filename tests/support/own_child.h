// Whether a process number is still this process's own child, running or ended and not yet
// reaped: the one kind of process a test may signal by its number alone (a number that was
// reaped, or only read from a file, may be anybody's by now). Asked with waitid without
// reaping, so it signals nothing and takes nothing from whoever waits for the child.
#pragma once
#include <sys/types.h>
#include <sys/wait.h>

inline bool own_unreaped_child(pid_t pid) {
  siginfo_t info = {};
  return pid > 0 && waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}
