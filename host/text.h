// Text and file helpers shared by the host's text formats (config.ini, keybinds.ini, shader
// presets) and the desktop entry, and the opening of every file the host reads. The text
// helpers work in place on NUL-terminated UTF-8 text and treat only A-Z as having case. A
// cursor is a pointer to a text pointer that the readers advance; it becomes null when the
// text is used up. host_env is the host's switch lookup.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "console/guest_file.h"

struct TextBuffer {
  char *data;      // owned, not NUL-terminated by buf_append
  size_t length;   // bytes in use
  size_t capacity; // bytes allocated
};

// Next line with a "#" comment and surrounding blanks cut; null when the cursor was null.
char *str_next_line(char **cursor);
// Next field up to the separator (replaced by NUL), leading blanks skipped.
char *str_next_field(char **cursor, char separator);
// Next blank-separated token; a token opened by a double quote runs to the next quote.
char *str_next_token(char **cursor);
// Splits "key = value" in place at the first "="; the value, or null without "=".
char *str_split_kv(char *line);

int str_ieq(const char *a, const char *b);
const char *str_iprefix(const char *text, const char *prefix); // rest after prefix, A-Z folded
const char *str_prefix(const char *text, const char *prefix);  // rest after prefix, exact

// "1/true/yes/on" and "0/false/no/off", whole text, any case. With out: stores and returns 1
// on success. Without: returns the value. Anything else returns 0 and stores nothing.
int parse_bool(const char *text, uint8_t *out);

// text into out (always terminated) with each line longer than columns bytes broken before
// the limit: at its last space (dropped), else after its last '/', else inside the word but
// never inside a UTF-8 character. For message boxes, which do not wrap by themselves.
void str_wrap_lines(const char *text, int columns, char *out, size_t size);

// The directory part of file_path (through its last '/' or '\') followed by name; the caller
// frees it; null when memory runs out.
char *path_sibling(const char *file_path, const char *name);

enum FileReadError {
  FILE_READ_OK = 0,
  FILE_READ_OPEN,        // missing or unreadable
  FILE_READ_NOT_REGULAR, // a directory, device or pipe
  FILE_READ_TOO_LARGE,   // larger than the cap
  FILE_READ_NO_MEMORY,
  FILE_READ_SHORT,       // the file changed or failed while being read
};

// Default cap of file_read_all: larger files are refused.
enum : size_t { FILE_READ_DEFAULT_CAP = (size_t)256 << 20 };

// Opens a file the host reads, for binary reading, through the one opener (guest_file.h):
// only a regular file, never waiting. Anything else under the name is said on stderr
// ("[files] <path> is a pipe, not a regular file: not read") and gives null, as a missing
// file does, so the caller goes on as without it; the status says why when asked.
FILE *host_file_open(const char *path, GuestFileStatus *status);

// Reads a whole regular file (opened as host_file_open does) into a NUL-terminated buffer
// the caller frees; null on any failure. The length (without the NUL) goes to out_length
// when asked.
char *file_read_all(const char *path, size_t *out_length);
// The same with an explicit size cap and the reason of a failure.
char *file_read_all_max(const char *path, size_t max_bytes, size_t *out_length, FileReadError *error);
const char *file_read_error_text(FileReadError error);

// Stores a new copy of text in *owned, then frees the previous one.
void str_replace_dup(char **owned, const char *text);
void free_and_null(void **owned);
// Appends count bytes, growing by half plus 8; running out of memory is fatal.
void buf_append(TextBuffer *buf, const void *bytes, size_t count);

// VANTORIX_<name> when set and non-empty, else <prefix>_<name> for the title's environment
// prefix, else null.
const char *host_env(const char *name);
// The title's environment prefix (null or empty: VANTORIX_ names only).
void host_env_set_prefix(const char *prefix);
