// A second copy of the program for the tests of what two copies share: a child process that
// runs a body, says it is ready (with the body's answer) and then holds on, with whatever the
// body took, until the test releases it. The number of a process that has ended, and what a
// child wrote to a pipe.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <string>

class OtherProcess {
public:
  // The body's answer (a byte) comes back to the test before the constructor returns.
  template <class Body> explicit OtherProcess(Body body) {
    int ready[2], hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(ready[0]);
      close(hold[1]);
      char said = (char)body(), end;
      if (write(ready[1], &said, 1) != 1) _exit(1);
      ssize_t ignored = read(hold[0], &end, 1); // returns when the test lets go
      (void)ignored;
      _exit(0);
    }
    close(ready[1]);
    close(hold[0]);
    release_fd = hold[1];
    started = pid > 0 && read(ready[0], &answer, 1) == 1;
    close(ready[0]);
  }
  ~OtherProcess() { release(); }
  OtherProcess(const OtherProcess &) = delete;
  OtherProcess &operator=(const OtherProcess &) = delete;

  // Lets the process end and waits for it.
  void release() {
    if (release_fd < 0) return;
    close(release_fd);
    release_fd = -1;
    if (pid > 0) waitpid(pid, nullptr, 0);
  }

  pid_t pid = -1;
  bool started = false;
  char answer = 0;

private:
  int release_fd = -1;
};

// The number of a process that has ended (and been waited for).
inline pid_t ended_process_id() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// Everything written to fd until every writer has closed it; closes fd.
inline std::string read_to_end(int fd) {
  std::string text;
  char block[4096];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;) text.append(block, (size_t)n);
  close(fd);
  return text;
}
