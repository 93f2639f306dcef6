// Text helpers: in-place line, field and token readers over NUL-terminated UTF-8, ASCII-only
// case folding, booleans, sibling paths, growable buffers and the host's switch lookup.
#include "host/text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/log.h"

// Reads and reshapes host text, mostly by cutting the caller's own buffer with NULs and handing
// back pointers into it. The str_next readers share one protocol: the cursor moves past what was
// cut and turns null at the end, so a loop runs until the reader returns null. Their results live
// only as long as that buffer, whereas path_sibling and str_replace_dup allocate. The environment
// lookup keeps the only shared state, a second prefix that must be set before host_env can try it.
static inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
static inline char fold(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }

static char *skip_blanks(char *p) {
  while (is_blank(*p)) p++;
  return p;
}

char *str_next_line(char **cursor) {
  char *line = *cursor;
  if (!line) return nullptr;
  char *nl = strchr(line, '\n');
  if (nl) {
    *nl = '\0';
    *cursor = nl + 1;
  } else {
    *cursor = nullptr;
  }
  // The newline is already a NUL here, so this search stays inside the line. The cut falls at the
  // first "#" wherever it stands, even within a value.
  char *hash = strchr(line, '#');
  if (hash) *hash = '\0';
  size_t n = strlen(line);
  while (n && (is_blank(line[n - 1]) || line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = '\0';
  return skip_blanks(line);
}

char *str_next_field(char **cursor, char separator) {
  if (!*cursor) return nullptr;
  char *field = skip_blanks(*cursor);
  char *sep = strchr(field, separator);
  // strchr finds the terminator when separator is NUL, so the second test keeps the cursor from
  // moving past the end. A trailing separator yields one last empty field: "a,b," gives "a", "b",
  // "" and then null.
  if (sep && separator) {
    *sep = '\0';
    *cursor = sep + 1;
  } else {
    *cursor = nullptr;
  }
  return field;
}

char *str_next_token(char **cursor) {
  if (!*cursor) return nullptr;
  char *p = skip_blanks(*cursor);
  char *token;
  if (*p == '"') {
    token = ++p;
    while (*p && *p != '"') p++;
  } else {
    token = p;
    while (*p && !is_blank(*p)) p++;
  }
  // Steps over the closing quote or blank only if there is one; an unclosed quote has stopped at
  // the terminator.
  if (*p) *p++ = '\0';
  p = skip_blanks(p);
  *cursor = *p ? p : nullptr;
  return token;
}

char *str_split_kv(char *line) {
  char *eq = strchr(line, '=');
  if (!eq) return nullptr;
  char *key_end = eq;
  while (key_end > line && is_blank(key_end[-1])) key_end--;
  *key_end = '\0';
  return skip_blanks(eq + 1);
}

int str_ieq(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (fold(*a) != fold(*b)) return 0;
  return *a == *b;
}

const char *str_iprefix(const char *text, const char *prefix) {
  for (; *prefix; text++, prefix++)
    if (fold(*text) != fold(*prefix)) return nullptr;
  return text;
}

const char *str_prefix(const char *text, const char *prefix) {
  size_t n = strlen(prefix);
  return strncmp(text, prefix, n) == 0 ? text + n : nullptr;
}

int parse_bool(const char *text, uint8_t *out) {
  static const char *const truths[] = {"1", "true", "yes", "on"};
  static const char *const falsehoods[] = {"0", "false", "no", "off"};
  for (int i = 0; i < 4; i++) {
    int value = -1;
    if (str_ieq(text, truths[i])) value = 1;
    if (str_ieq(text, falsehoods[i])) value = 0;
    if (value < 0) continue;
    // Without out, a false word and an unknown word both return 0.
    if (!out) return value;
    *out = (uint8_t)value;
    return 1;
  }
  return 0;
}

// The length of the first piece of a line longer than columns and the separator bytes
// dropped after it.
static size_t wrap_point(const char *line, size_t columns, size_t *dropped) {
  *dropped = 0;
  // Starts at line[columns], one past the limit, because a space there lets the piece fill the
  // limit exactly: with 5 columns "hello world" gives start 5 and end 6, so "hello" is kept and
  // one space dropped.
  for (size_t i = columns; i > 0; i--) {
    if (line[i] != ' ') continue;
    size_t start = i, end = i;
    while (start > 0 && line[start - 1] == ' ') start--;
    while (line[end] == ' ') end++;
    if (start == 0) break; // nothing but spaces before it
    *dropped = end - start;
    return start;
  }
  for (size_t i = columns; i > 1; i--)
    if (line[i - 1] == '/') return i;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) but never below 1, so the caller's loop
  // always moves on.
  size_t cut = columns;
  while (cut > 1 && ((unsigned char)line[cut] & 0xC0) == 0x80) cut--;
  return cut;
}

void str_wrap_lines(const char *text, int columns, char *out, size_t size) {
  if (!size) return;
  size_t used = 0, limit = columns > 0 ? (size_t)columns : 1;
  auto put = [&](const char *bytes, size_t n) {
    // One byte stays reserved for the terminator, and longer text is cut; the size check above
    // keeps size - 1 from wrapping.
    if (n > size - 1 - used) n = size - 1 - used;
    memcpy(out + used, bytes, n);
    used += n;
  };
  while (*text) {
    size_t line = strcspn(text, "\n");
    while (line > limit) {
      size_t dropped, take = wrap_point(text, limit, &dropped);
      put(text, take);
      put("\n", 1);
      text += take + dropped;
      line -= take + dropped;
    }
    put(text, line);
    text += line;
    if (*text == '\n') put(text++, 1);
  }
  out[used] = '\0';
}

char *path_sibling(const char *file_path, const char *name) {
  const char *slash = strrchr(file_path, '/');
  const char *back = strrchr(file_path, '\\');
  // With both kinds of slash present the later one ends the directory part.
  if (back && (!slash || back > slash)) slash = back;
  size_t dir_len = slash ? (size_t)(slash - file_path) + 1 : 0;
  size_t name_len = strlen(name);
  char *out = static_cast<char *>(malloc(dir_len + name_len + 1));
  if (!out) return nullptr;
  memcpy(out, file_path, dir_len);
  memcpy(out + dir_len, name, name_len + 1);
  return out;
}

void str_replace_dup(char **owned, const char *text) {
  // Copying before the free lets text point into the old string.
  char *copy = text ? strdup(text) : nullptr;
  free(*owned);
  *owned = copy;
}

void free_and_null(void **owned) {
  free(*owned);
  *owned = nullptr;
}

void buf_append(TextBuffer *buf, const void *bytes, size_t count) {
  if (count == 0) return;
  size_t needed = buf->length + count;
  // A sum below the old length means size_t wrapped around.
  if (needed < buf->length) host_fatal("memory allocation failed");
  if (buf->capacity < needed) {
    // From empty, appending 3 bytes allocates 8; a later need of 9 allocates 8 + 4 + 8 = 20.
    size_t grown = buf->capacity + buf->capacity / 2 + 8;
    size_t capacity = grown > needed ? grown : needed;
    char *data = static_cast<char *>(realloc(buf->data, capacity));
    if (!data) host_fatal("memory allocation failed");
    buf->data = data;
    buf->capacity = capacity;
  }
  memcpy(buf->data + buf->length, bytes, count);
  buf->length = needed;
}

static char s_env_prefix[48];

void host_env_set_prefix(const char *prefix) {
  s_env_prefix[0] = '\0';
  if (prefix) {
    strncpy(s_env_prefix, prefix, sizeof s_env_prefix - 1);
    s_env_prefix[sizeof s_env_prefix - 1] = '\0';
  }
}

static const char *env_nonempty(const char *prefix, const char *name) {
  char full[96];
  snprintf(full, sizeof full, "%s_%s", prefix, name);
  const char *value = getenv(full);
  return value && *value ? value : nullptr;
}

const char *host_env(const char *name) {
  const char *value = env_nonempty("VANTORIX", name);
  if (!value && s_env_prefix[0]) value = env_nonempty(s_env_prefix, name);
  return value;
}
