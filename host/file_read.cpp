// Whole-file reads for the host's text formats and the ROM loader. Only regular files are
// read, and only up to the caller's cap, so a directory, a pipe or a huge file is refused
// before anything is allocated; every failure comes back to the caller as a reason.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "host/text.h"

char *file_read_all_max(const char *path, size_t max_bytes, size_t *out_length, FileReadError *error) {
  FileReadError status = FILE_READ_OK;
  char *data = nullptr;
  struct stat st;
  FILE *f = nullptr;
  size_t size = 0;
  if (stat(path, &st) != 0) {
    status = FILE_READ_OPEN;
  } else if (!S_ISREG(st.st_mode)) {
    status = FILE_READ_NOT_REGULAR;
  } else if ((unsigned long long)st.st_size > max_bytes) {
    status = FILE_READ_TOO_LARGE;
  } else if (!(f = fopen(path, "rb"))) {
    status = FILE_READ_OPEN;
  } else {
    size = (size_t)st.st_size;
    data = static_cast<char *>(malloc(size + 1));
    if (!data) {
      status = FILE_READ_NO_MEMORY;
    } else if (fread(data, 1, size, f) != size || fgetc(f) != EOF) {
      status = FILE_READ_SHORT;
    } else {
      data[size] = '\0';
    }
    fclose(f);
  }
  if (status != FILE_READ_OK) {
    free(data);
    data = nullptr;
    size = 0;
  }
  if (out_length) *out_length = size;
  if (error) *error = status;
  return data;
}

char *file_read_all(const char *path, size_t *out_length) {
  return file_read_all_max(path, FILE_READ_DEFAULT_CAP, out_length, nullptr);
}

const char *file_read_error_text(FileReadError error) {
  switch (error) {
  case FILE_READ_OK: return "ok";
  case FILE_READ_OPEN: return "cannot open file";
  case FILE_READ_NOT_REGULAR: return "not a regular file";
  case FILE_READ_TOO_LARGE: return "file too large";
  case FILE_READ_NO_MEMORY: return "out of memory";
  case FILE_READ_SHORT: return "read failed";
  }
  return "unknown error";
}
