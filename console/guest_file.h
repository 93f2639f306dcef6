// Opening the files the engine reads on a guest's behalf (MSU-1 packs, coprocessor firmware,
// battery RAM), which the host's own reads share: only a regular file is opened, and never
// in a way that waits: a pipe, a device, a socket or a folder under the name is refused
// before anything could block, and the caller goes on as without the file. The status names
// what was wrong in words that follow the file's name in a message ("is a folder").
#pragma once
#include <stdint.h>
#include <stdio.h>

enum GuestFileResult { GUEST_FILE_OPENED, GUEST_FILE_MISSING, GUEST_FILE_REFUSED };

struct GuestFileStatus {
  GuestFileResult result;
  const char *reason; // "is missing", "is a folder", "is a pipe, not a regular file", ...
  uint64_t size;      // bytes, when opened
  int error;          // the system's error number when the name could not be looked at or opened, else 0
};

// The file opened for binary reading, or null with the status saying why.
FILE *guest_file_open(const char *path, GuestFileStatus *status);
// The same as a descriptor for reading (it keeps O_NONBLOCK), or -1. Without a status it
// makes no call a signal handler may not make.
int guest_file_open_fd(const char *path, GuestFileStatus *status);
