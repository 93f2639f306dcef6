// The locks of the saves (see saves_lock.h): exclusive flocks on folders. The game's lock is
// held through a descriptor of the game's folder kept open for the run and closed on exec, so
// a program the run starts does not inherit it; the names lock is a flock on "saves" itself,
// taken for one change at a time. Only a lock that another process holds counts as taken; a
// file system that cannot lock leaves every copy free to write, said once.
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

#include <atomic>
#include <mutex>

#include "host/log.h"
#include "host/state_file.h"

enum { NAMES_WAIT_MS = 5000, NAMES_LOOK_MS = 10 };

static const char kSaves[] = "saves";
static std::mutex s_lock;
static int s_fd = -1;                // the game's folder this copy holds locked
static char s_held[STATE_PATH_MAX]; // and its name
static bool s_elsewhere;
static std::atomic<bool> s_unavailable{false};
static int (*s_take)(int, int) = flock;

// Whether the held descriptor is still the folder now under the name.
static bool holding(const struct stat *now) {
  struct stat held;
  return s_fd >= 0 && fstat(s_fd, &held) == 0 && held.st_nlink > 0 && held.st_dev == now->st_dev &&
         held.st_ino == now->st_ino;
}

// A lock the system cannot take at all (ENOLCK, a file system without locks): said once, and
// the copy goes on as the only one.
static void say_unavailable(const char *dir, int error) {
  if (s_unavailable.exchange(true)) return;
  fprintf(stderr, "[saves] %s cannot be locked (%s): copies of this game running at once are not kept apart, "
                  "and each writes its battery RAM and autosave state\n", dir, strerror(error));
  host_log("saves: %s cannot be locked (%s); copies are not kept apart", dir, strerror(error));
  errno = error;
}

static int try_flock(int fd, const char *dir) {
  int locked;
  do locked = s_take(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno != EWOULDBLOCK) say_unavailable(dir, errno);
  return locked;
}

// Said once for a folder, however often the copy asks again.
static void say_held(const char *dir) {
  static char s_said[PATH_MAX];
  char here[PATH_MAX];
  if (!realpath(dir, here) || strcmp(here, s_said) == 0) return;
  snprintf(s_said, sizeof s_said, "%s", here);
  fprintf(stderr, "[saves] %s is in use by another running copy of this game: this copy writes its battery RAM and "
                  "autosave state there only once that copy has ended (states saved to a slot are still written)\n",
          dir);
  host_log("saves: %s is held by another running copy; battery RAM and autosave wait for it to end", dir);
}

bool saves_lock_take(void) {
  std::lock_guard<std::mutex> guard(s_lock);
  saves_make_dirs();
  char dir[STATE_PATH_MAX];
  state_saves_dir(dir, sizeof dir);
  struct stat now;
  s_elsewhere = false;
  if (stat(dir, &now) != 0 || (holding(&now) && strcmp(dir, s_held) == 0)) return true;
  if (s_fd >= 0) close(s_fd);
  s_fd = -1;
  s_held[0] = '\0';
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  if (try_flock(fd, dir) == 0) {
    s_fd = fd;
    snprintf(s_held, sizeof s_held, "%s", dir);
    return true;
  }
  s_elsewhere = errno == EWOULDBLOCK;
  close(fd);
  if (s_elsewhere) say_held(dir);
  return !s_elsewhere;
}

bool saves_lock_held_elsewhere(void) {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_elsewhere;
}

bool saves_names_lock(int *handle) {
  *handle = -1;
  {
    // A game whose folder is "saves" itself has the names lock in its game's lock: the copy
    // that holds that is the only one changing names there, so another reads without it.
    std::lock_guard<std::mutex> guard(s_lock);
    char dir[STATE_PATH_MAX];
    state_saves_dir(dir, sizeof dir);
    if (strcmp(dir, kSaves) == 0 || (s_fd >= 0 && strcmp(s_held, kSaves) == 0)) return true;
  }
  int fd = open(kSaves, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true; // no folder: no name in it to change
  for (int waited = 0;; waited += NAMES_LOOK_MS) {
    if (try_flock(fd, kSaves) == 0) {
      *handle = fd;
      return true;
    }
    if (errno != EWOULDBLOCK || waited >= NAMES_WAIT_MS) break;
    usleep(NAMES_LOOK_MS * 1000);
  }
  int why = errno;
  close(fd);
  errno = why;
  return why != EWOULDBLOCK;
}

// Let go of explicitly: a process forked meanwhile shares the descriptor, and its copy must
// not keep the lock.
void saves_names_unlock(int handle) {
  if (handle < 0) return;
  flock(handle, LOCK_UN);
  close(handle);
}

bool saves_lock_unavailable(void) { return s_unavailable; }

void saves_lock_set_flock(int (*take)(int fd, int operation)) { s_take = take ? take : flock; }
