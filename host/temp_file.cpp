// Fresh temporary files for the atomic writers (see temp_file.h): only a regular file or a
// link is removed from the name; anything else there makes the creation fail.
#include "host/temp_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
