// The lock of the "saves" folder (see saves_lock.h): an exclusive flock on the folder itself,
// held through a descriptor kept open for the run and closed on exec, so a program the run
// starts does not inherit it. Only a lock that another process holds counts as taken; a
// file system that cannot lock leaves every copy free to write.
#include "host/saves_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/log.h"

static const char kSaves[] = "saves";
static int s_fd = -1; // the folder this copy holds locked
static bool s_elsewhere;

// Whether the held descriptor is still the folder now under the name.
static bool holding(const struct stat *now) {
  struct stat held;
  return s_fd >= 0 && fstat(s_fd, &held) == 0 && held.st_nlink > 0 && held.st_dev == now->st_dev &&
         held.st_ino == now->st_ino;
}

bool saves_lock_take(void) {
  mkdir(kSaves, 0777);
  struct stat now;
  s_elsewhere = false;
  if (stat(kSaves, &now) != 0 || holding(&now)) return true;
  if (s_fd >= 0) close(s_fd);
  s_fd = open(kSaves, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (s_fd < 0) return true;
  int locked;
  do locked = flock(s_fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked == 0) return true;
  s_elsewhere = errno == EWOULDBLOCK;
  close(s_fd);
  s_fd = -1;
  // Said once for a folder, however often the start looks at it.
  static char s_said[PATH_MAX];
  char here[PATH_MAX];
  if (s_elsewhere && realpath(kSaves, here) && strcmp(here, s_said) != 0) {
    snprintf(s_said, sizeof s_said, "%s", here);
    fprintf(stderr, "[saves] %s is in use by another running copy of the program: this copy writes no battery "
                    "RAM and no autosave state there (states saved to a slot are still written)\n", kSaves);
    host_log("saves: %s is held by another running copy; battery RAM and autosave are not written", kSaves);
  }
  return !s_elsewhere;
}

bool saves_lock_held_elsewhere(void) { return s_elsewhere; }
