// Fresh temporary files for the atomic writers (see temp_file.h): only a regular file or a
// link is removed from a temporary's name; anything else there makes the creation fail. The
// owner of a temporary is the number in its name; a process of that number that still runs
// may be writing it, so the sweep leaves it alone.
#include "host/temp_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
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

bool temp_file_name(const char *final, char *out, size_t size) {
  char digits[24];
  int n = 0;
  for (unsigned long pid = (unsigned long)getpid(); n == 0 || pid; pid /= 10) digits[n++] = (char)('0' + pid % 10);
  size_t length = strlen(final);
  if (length + 1 + (size_t)n + 4 >= size) return false;
  memcpy(out, final, length);
  out[length++] = '.';
  while (n) out[length++] = digits[--n];
  memcpy(out + length, ".tmp", 5);
  return true;
}

int temp_file_create(const char *path) {
  struct stat st;
  if (lstat(path, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) unlink(path);
  int fd;
  do fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  while (fd < 0 && errno == EINTR);
  return fd;
}

FILE *temp_file_open(const char *path) {
  int fd = temp_file_create(path);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    int why = errno;
    close(fd);
    unlink(path);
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
  if (!temp_file_name(final, t->path, sizeof t->path)) {
    t->path[0] = '\0';
    errno = ENAMETOOLONG;
    return false;
  }
  step();
  t->fd = temp_file_create(t->path);
  if (t->fd < 0) t->path[0] = '\0'; // whatever holds the name is not ours to remove
  return t->fd >= 0;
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

bool temp_file_close(TempFile *t) {
  step();
  bool ok = fsync(t->fd) == 0;
  int why = errno;
  if (close(t->fd) != 0) ok = false;
  else if (!ok) errno = why;
  t->fd = -1;
  return ok;
}

void temp_file_abandon(TempFile *t) {
  int why = errno;
  if (t->fd >= 0) close(t->fd);
  t->fd = -1;
  if (t->path[0]) unlink(t->path);
  errno = why;
}

// The closed temporary takes the final name.
static bool publish(TempFile *t) {
  step();
  return !special_at(t->final) && rename(t->path, t->final) == 0;
}

bool temp_file_commit(TempFile *t) {
  bool ok = temp_file_close(t) && publish(t);
  if (!ok) temp_file_abandon(t);
  return ok;
}

int temp_file_commit_new(TempFile *t) {
  if (!temp_file_close(t)) {
    temp_file_abandon(t);
    return -1;
  }
  step();
  int done = renameat2(AT_FDCWD, t->path, AT_FDCWD, t->final, RENAME_NOREPLACE);
  if (done != 0 && (errno == EINVAL || errno == ENOSYS)) { // a file system without the flag
    done = link(t->path, t->final);
    if (done == 0) unlink(t->path);
  }
  if (done == 0) return 1;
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

// The stream owns the descriptor: closing it closes the temporary.
static bool close_stream(TempFile *t, FILE *f) {
  bool ok = fflush(f) == 0 && !ferror(f);
  step();
  ok = fsync(t->fd) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  t->fd = -1;
  return ok;
}

bool temp_file_commit_stream(TempFile *t, FILE *f) {
  bool ok = close_stream(t, f) && publish(t);
  if (!ok) temp_file_abandon(t);
  return ok;
}

void temp_file_abandon_stream(TempFile *t, FILE *f) {
  int why = errno;
  fclose(f);
  t->fd = -1;
  temp_file_abandon(t);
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

// Whether the process that owns a temporary of this name may still be writing it; the final
// name, without the owner's number and ".tmp", goes to final. False also for other names.
static bool owner_runs(const char *name, char *final, size_t size, bool *temporary) {
  size_t n = strlen(name);
  *temporary = n > 4 && strcmp(name + n - 4, ".tmp") == 0;
  if (!*temporary) return false;
  n -= 4;
  size_t digits = 0;
  while (digits < n && digits < 10 && name[n - 1 - digits] >= '0' && name[n - 1 - digits] <= '9') digits++;
  long pid = 0;
  if (digits && digits < 10 && digits < n && name[n - 1 - digits] == '.') {
    for (size_t i = n - digits; i < n; i++) pid = pid * 10 + (name[i] - '0');
    n -= digits + 1;
  }
  snprintf(final, size, "%.*s", (int)n, name);
  if (pid <= 0) return false;
  return pid == (long)getpid() || kill((pid_t)pid, 0) == 0 || errno == EPERM;
}

int temp_file_sweep(const char *dir, bool (*ours)(const char *name, const void *context), const void *context) {
  DIR *d = opendir(dir);
  if (!d) return 0;
  int removed = 0;
  while (struct dirent *e = readdir(d)) {
    char final[256], path[TEMP_FILE_PATH_MAX];
    bool temporary;
    if (owner_runs(e->d_name, final, sizeof final, &temporary) || !temporary) continue;
    if (!ours(final, context)) continue;
    if (snprintf(path, sizeof path, "%s/%s", dir, e->d_name) >= (int)sizeof path) continue;
    struct stat st;
    if (lstat(path, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
    if (unlink(path) == 0) removed++;
  }
  closedir(d);
  return removed;
}
