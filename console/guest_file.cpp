// The one opener of the files the engine reads for a guest and of those the host reads.
// The name is looked at first, so nothing but a regular file is ever opened (opening a pipe
// waits for a writer, opening a device may act on it); the open itself does not wait either,
// and its descriptor is looked at again, since the name may have changed in between.
// Reading a regular file never waits, so the descriptor keeps O_NONBLOCK.
#include "console/guest_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISFIFO(mode)) return "is a pipe, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a regular file";
  if (S_ISSOCK(mode)) return "is a socket, not a regular file";
  return "is not a regular file";
}

static int refuse(GuestFileStatus *status, const char *reason) {
  if (status) {
    status->result = GUEST_FILE_REFUSED;
    status->reason = reason;
  }
  return -1;
}

// A failed look or open: nothing by the name is a missing file, anything else is refused
// with the system's reason.
static int failed(GuestFileStatus *status, int error) {
  if (!status) return -1;
  status->error = error;
  if (error == ENOENT || error == ENOTDIR) return -1;
  static thread_local char text[96];
  snprintf(text, sizeof text, "cannot be opened (%s)", strerror(error));
  refuse(status, text);
  return -1;
}

int guest_file_open_fd(const char *path, GuestFileStatus *status) {
  if (status) *status = GuestFileStatus{GUEST_FILE_MISSING, "is missing", 0, 0};
  if (!path || !*path) return -1;
  struct stat st;
  if (stat(path, &st) != 0) return failed(status, errno);
  if (!S_ISREG(st.st_mode)) return refuse(status, kind_of(st.st_mode));
  int fd;
  do fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed(status, errno);
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    return failed(status, error);
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return refuse(status, kind_of(st.st_mode));
  }
  if (status) {
    status->result = GUEST_FILE_OPENED;
    status->reason = "is open";
    status->size = (uint64_t)st.st_size;
  }
  return fd;
}

FILE *guest_file_open(const char *path, GuestFileStatus *status) {
  GuestFileStatus ignored;
  if (!status) status = &ignored;
  int fd = guest_file_open_fd(path, status);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    int error = errno;
    close(fd);
    *status = GuestFileStatus{GUEST_FILE_MISSING, "is missing", 0, 0};
    failed(status, error);
  }
  return f;
}
