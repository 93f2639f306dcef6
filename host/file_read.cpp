// Opening and whole-file reads of the files the host reads (settings, key files, rom.cfg,
// save states, thumbnails, scripts, shader presets, ROMs). Only regular files are opened,
// never in a way that waits, and only up to the caller's cap, so a directory, a pipe or a
// huge file is refused before anything is allocated; a refusal is said with the file's name,
// and every failure comes back to the caller as a reason.
#include <stdio.h>
#include <stdlib.h>

#include "host/text.h"

FILE *host_file_open(const char *path, GuestFileStatus *status) {
  GuestFileStatus ignored;
  if (!status) status = &ignored;
  FILE *f = guest_file_open(path, status);
  if (!f && status->result == GUEST_FILE_REFUSED) fprintf(stderr, "[files] %s %s: not read\n", path, status->reason);
  return f;
}

char *file_read_all_max(const char *path, size_t max_bytes, size_t *out_length, FileReadError *error) {
  FileReadError status = FILE_READ_OK;
  char *data = nullptr;
  GuestFileStatus opened;
  FILE *f = host_file_open(path, &opened);
  size_t size = 0;
  if (!f) {
    status = opened.result == GUEST_FILE_REFUSED && !opened.error ? FILE_READ_NOT_REGULAR : FILE_READ_OPEN;
  } else {
    if (opened.size > max_bytes) {
      status = FILE_READ_TOO_LARGE;
    } else {
      size = (size_t)opened.size;
      data = static_cast<char *>(malloc(size + 1));
      if (!data) {
        status = FILE_READ_NO_MEMORY;
      } else if (fread(data, 1, size, f) != size || fgetc(f) != EOF) {
        status = FILE_READ_SHORT;
      } else {
        data[size] = '\0';
      }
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
