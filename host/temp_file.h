// The temporary file of an atomic writer: the bytes go into "<name>.tmp", which is then
// renamed over the name. The temporary file is always made afresh: a stale file or link of
// that name is removed first, and the open neither follows a link nor takes a file that
// appeared in between, so nothing planted at the temporary name receives the bytes or ends
// up in the file's place. The calls are async-signal-safe apart from the stream's.
#pragma once
#include <stdio.h>

// Creates path as a new file for writing (mode 0644 before the umask, close-on-exec): the
// descriptor, or -1 with errno set (EEXIST when a folder or a special file holds the name).
int temp_file_create(const char *path);
// The same as a stream for writing bytes, or null with errno set.
FILE *temp_file_open(const char *path);
