// Fresh temporary files for the atomic writers (see temp_file.h): only a link, or a regular
// file no writer holds, is removed from a temporary's name; a file another writer holds sends
// the writer to its next name, and anything else there makes the creation fail. A temporary is
// being written while its writer holds the flock taken at its creation, which the descriptor
// keeps until after the rename; a sweep or a writer removes a temporary only while holding that
// lock itself, and a writer checks that the name still leads to the file it locked, so no copy,
// in whatever process namespace, takes or publishes a temporary that another copy writes.
#include "host/temp_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

static std::atomic<void (*)(int)> s_step_hook{nullptr};
static std::atomic<int> s_steps{0};

void temp_file_set_step_hook(void (*hook)(int step)) {
  s_steps.store(0);
  s_step_hook.store(hook);
}

static void step(void) {
  if (void (*hook)(int) = s_step_hook.load()) hook(s_steps.fetch_add(1));
}

static std::atomic<long> s_owner_number{0};

void temp_file_set_owner_number(long number) { s_owner_number.store(number); }

long temp_file_owner_number(void) {
  long number = s_owner_number.load();
  return number > 0 ? number : (long)getpid();
}

// "<final>.<owner>.tmp" for the first choice, "<final>.<owner>-<choice + 1>.tmp" after it.
static bool choice_name(const char *final, int choice, char *out, size_t size) {
  char digits[48];
  int n = 0;
  for (unsigned long number = (unsigned long)temp_file_owner_number(); n == 0 || number; number /= 10)
    digits[n++] = (char)('0' + number % 10);
  if (choice > 0) {
    digits[n++] = '-';
    for (unsigned long number = (unsigned long)choice + 1; number; number /= 10) digits[n++] = (char)('0' + number % 10);
  }
  size_t length = strlen(final);
  if (length + 1 + (size_t)n + 4 >= size) return false;
  memcpy(out, final, length);
  out[length++] = '.';
  while (n) out[length++] = digits[--n];
  memcpy(out + length, ".tmp", 5);
  return true;
}

bool temp_file_name(const char *final, char *out, size_t size) { return choice_name(final, 0, out, size); }

static bool remove_unheld(const char *path, long pid);

// Takes the lock on a file this process has just created at path: false when another process
// got to it first (a sweep that took it for a stale one), or the name no longer leads to it.
static bool hold_created(int fd, const char *path) {
  int locked;
  do locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked != 0 && errno == EWOULDBLOCK) return false; // a file system without locks goes on unmarked
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(path, &named) == 0 && held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

static bool regular_at(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int temp_file_create(const char *path) {
  struct stat st;
  if (lstat(path, &st) == 0) {
    if (S_ISLNK(st.st_mode)) unlink(path); // nothing is ever written through a link
    // A file at the name is a temporary of its own writer while that writer holds it.
    else if (S_ISREG(st.st_mode) && !remove_unheld(path, temp_file_owner_number())) {
      errno = EBUSY;
      return -1;
    }
  }
  int fd;
  do fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == EEXIST && regular_at(path)) errno = EBUSY; // another writer made it just now
  if (fd >= 0 && !hold_created(fd, path)) {
    close(fd); // the name is no longer this writer's to remove
    errno = EBUSY;
    return -1;
  }
  return fd;
}

FILE *temp_file_open(const char *path) {
  int fd = temp_file_create(path);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    int why = errno;
    unlink(path);
    close(fd);
    errno = why;
  }
  return f;
}

// A folder, a pipe, a device or a socket at the final name is never replaced by a file.
static bool special_at(const char *final) {
  struct stat st;
  if (lstat(final, &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return false;
  errno = EEXIST;
  return true;
}

bool temp_file_begin(TempFile *t, const char *final) {
  t->fd = -1;
  t->final = final;
  t->path[0] = '\0';
  if (special_at(final)) return false;
  step();
  // A name another writer holds (a copy whose process number is this one's, in another
  // process namespace) is passed over for the next.
  for (int choice = 0; choice < TEMP_FILE_CHOICES; choice++) {
    if (!choice_name(final, choice, t->path, sizeof t->path)) {
      t->path[0] = '\0';
      errno = ENAMETOOLONG;
      return false;
    }
    t->fd = temp_file_create(t->path);
    if (t->fd >= 0) return true;
    if (errno != EBUSY) break;
  }
  t->path[0] = '\0'; // whatever holds the name is not ours to remove
  return false;
}

bool temp_file_write(TempFile *t, const void *data, size_t size) {
  const char *bytes = static_cast<const char *>(data);
  while (size) {
    step();
    ssize_t n = write(t->fd, bytes, size < TEMP_FILE_CHUNK ? size : TEMP_FILE_CHUNK);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= (size_t)n;
  }
  return true;
}

bool temp_file_sync(TempFile *t) {
  step();
  return fsync(t->fd) == 0;
}

// The bytes were synced before the rename, so what closing says no longer matters.
void temp_file_end(TempFile *t) {
  int why = errno;
  if (t->fd >= 0) close(t->fd);
  t->fd = -1;
  errno = why;
}

// The name goes while the lock is still held, so it can only be this writer's file.
void temp_file_abandon(TempFile *t) {
  int why = errno;
  if (t->path[0]) unlink(t->path);
  if (t->fd >= 0) close(t->fd);
  t->fd = -1;
  errno = why;
}

// The closed temporary takes the final name.
static bool publish(TempFile *t) {
  step();
  return !special_at(t->final) && rename(t->path, t->final) == 0;
}

bool temp_file_commit(TempFile *t) {
  bool ok = temp_file_sync(t) && publish(t);
  if (ok) temp_file_end(t);
  else temp_file_abandon(t);
  return ok;
}

bool temp_file_rename_new(const char *from, const char *to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false; // else a file system without the flag
  if (link(from, to) != 0) return false;
  unlink(from);
  return true;
}

int temp_file_commit_new(TempFile *t) {
  if (!temp_file_sync(t)) {
    temp_file_abandon(t);
    return -1;
  }
  step();
  if (temp_file_rename_new(t->path, t->final)) {
    temp_file_end(t);
    return 1;
  }
  int taken = errno == EEXIST;
  temp_file_abandon(t);
  return taken ? 0 : -1;
}

FILE *temp_file_begin_stream(TempFile *t, const char *final) {
  if (!temp_file_begin(t, final)) return nullptr;
  FILE *f = fdopen(t->fd, "wb");
  if (!f) temp_file_abandon(t);
  return f;
}

// The stream owns the descriptor: it is closed after the rename, so the lock lasts until then.
bool temp_file_commit_stream(TempFile *t, FILE *f) {
  bool ok = fflush(f) == 0 && !ferror(f);
  step();
  ok = fsync(t->fd) == 0 && ok && publish(t);
  if (ok) {
    fclose(f);
    t->fd = -1;
  } else {
    temp_file_abandon_stream(t, f);
  }
  return ok;
}

void temp_file_abandon_stream(TempFile *t, FILE *f) {
  int why = errno;
  if (t->path[0]) unlink(t->path);
  fclose(f);
  t->fd = -1;
  errno = why;
}

// A temporary for final holding the bytes, ready to commit; false, nothing left, on failure.
static bool begin_whole(TempFile *t, const char *final, const void *data, size_t size) {
  if (!temp_file_begin(t, final)) return false;
  if (temp_file_write(t, data, size)) return true;
  temp_file_abandon(t);
  return false;
}

bool temp_file_replace(const char *final, const void *data, size_t size) {
  TempFile t;
  return begin_whole(&t, final, data, size) && temp_file_commit(&t);
}

int temp_file_create_new(const char *final, const void *data, size_t size) {
  TempFile t;
  return begin_whole(&t, final, data, size) ? temp_file_commit_new(&t) : -1;
}

// How many decimal digits name[0, n) ends with, when they are 1 to 9 behind the character
// sep; else 0.
static size_t number_at_end(const char *name, size_t n, char sep) {
  size_t digits = 0;
  while (digits < n && digits < 10 && name[n - 1 - digits] >= '0' && name[n - 1 - digits] <= '9') digits++;
  return digits && digits < 10 && digits < n && name[n - 1 - digits] == sep ? digits : 0;
}

// A temporary's name ("<final>.<owner>.tmp", "<final>.<owner>-<choice>.tmp", or "<final>.tmp"
// of a build that named them without their owner): the final name to final and the owner's
// number (0 without one); false for other names.
static bool temporary_of(const char *name, char *final, size_t size, long *pid) {
  size_t n = strlen(name);
  if (n <= 4 || strcmp(name + n - 4, ".tmp") != 0) return false;
  n -= 4;
  size_t choice = number_at_end(name, n, '-');
  if (choice && number_at_end(name, n - choice - 1, '.')) n -= choice + 1;
  size_t digits = number_at_end(name, n, '.');
  *pid = 0;
  for (size_t i = n - digits; i < n; i++) *pid = *pid * 10 + (name[i] - '0');
  if (digits) n -= digits + 1;
  snprintf(final, size, "%.*s", (int)n, name);
  return true;
}

// Without locks, the number in the name is all there is: its process may still be writing.
static bool owner_may_run(long pid) {
  return pid > 0 && (pid == (long)getpid() || kill((pid_t)pid, 0) == 0 || errno == EPERM);
}

// Removes the temporary at path unless a writer holds it. The sweep's own lock is held over
// the removal, and the name must still lead to the file it locked.
static bool remove_unheld(const char *path, long pid) {
  struct stat st;
  if (lstat(path, &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return unlink(path) == 0; // nothing is ever written through a link
  if (!S_ISREG(st.st_mode)) return false;
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat held;
  int locked;
  do locked = flock(fd, LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  bool free_to_go = locked == 0 || (errno != EWOULDBLOCK && !owner_may_run(pid));
  if (free_to_go && fstat(fd, &held) == 0 && lstat(path, &st) == 0 && st.st_dev == held.st_dev &&
      st.st_ino == held.st_ino)
    removed = unlink(path) == 0;
  close(fd);
  return removed;
}

int temp_file_sweep(const char *dir, bool (*ours)(const char *name, const void *context), const void *context) {
  DIR *d = opendir(dir);
  if (!d) return 0;
  int removed = 0;
  while (struct dirent *e = readdir(d)) {
    char final[256], path[TEMP_FILE_PATH_MAX];
    long pid;
    if (!temporary_of(e->d_name, final, sizeof final, &pid) || !ours(final, context)) continue;
    if (snprintf(path, sizeof path, "%s/%s", dir, e->d_name) >= (int)sizeof path) continue;
    if (remove_unheld(path, pid)) removed++;
  }
  closedir(d);
  return removed;
}
