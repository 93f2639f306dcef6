// The crash path's text writer: plain bytes, decimal and hexadecimal numbers and escaped JSON
// strings appended to a caller's buffer, drained with write(2) to a descriptor when full (or
// cut when there is none). It calls no stdio, no heap and no locale, so a signal handler
// can use it.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "host/crash.h"

void crash_text_init(CrashText *t, char *buffer, size_t capacity, int fd) {
  t->buffer = buffer;
  t->capacity = capacity;
  t->length = 0;
  t->fd = fd;
  t->failed = false;
}

bool crash_text_flush(CrashText *t) {
  size_t done = 0;
  while (done < t->length && t->fd >= 0) {
    ssize_t w = write(t->fd, t->buffer + done, t->length - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      t->failed = true;
      break;
    }
    done += (size_t)w;
  }
  if (t->fd >= 0) t->length = 0;
  return !t->failed;
}

void crash_put_n(CrashText *t, const char *data, size_t size) {
  while (size) {
    if (t->length == t->capacity) {
      if (t->fd < 0) return; // a fixed buffer keeps what fits
      crash_text_flush(t);
      if (t->failed) return;
    }
    size_t room = t->capacity - t->length, n = size < room ? size : room;
    memcpy(t->buffer + t->length, data, n);
    t->length += n;
    data += n;
    size -= n;
  }
}

void crash_put(CrashText *t, const char *text) { crash_put_n(t, text, strlen(text)); }

void crash_put_u64(CrashText *t, uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[sizeof digits - 1 - n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  crash_put_n(t, digits + sizeof digits - n, (size_t)n);
}

void crash_put_i64(CrashText *t, int64_t value) {
  if (value < 0) {
    crash_put_n(t, "-", 1);
    crash_put_u64(t, 0 - (uint64_t)value);
  } else {
    crash_put_u64(t, (uint64_t)value);
  }
}

void crash_put_hex(CrashText *t, uint64_t value, int digits, bool upper) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char out[16];
  int n = 0;
  do {
    out[sizeof out - 1 - n++] = set[value & 15];
    value >>= 4;
  } while (value && n < 16);
  while (n < digits && n < 16) out[sizeof out - 1 - n++] = '0';
  crash_put_n(t, out + sizeof out - n, (size_t)n);
}

// Length of the valid UTF-8 sequence at p, or 0 when it is not one.
static int utf8_length(const unsigned char *p) {
  int n = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : (p[0] & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 2 && p[0] < 0xC2) return 0;
  for (int i = 1; i < n; i++)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

static void put_escape(CrashText *t, unsigned char c) {
  switch (c) {
  case '\t': crash_put(t, "\\t"); break;
  case '\n': crash_put(t, "\\n"); break;
  case '\r': crash_put(t, "\\r"); break;
  case '"': crash_put(t, "\\\""); break;
  case '\\': crash_put(t, "\\\\"); break;
  default:
    crash_put(t, "\\u");
    crash_put_hex(t, c, 4, false);
    break;
  }
}

void crash_json_text(CrashText *t, const char *text, size_t limit) {
  const unsigned char *p = (const unsigned char *)text;
  size_t used = 0;
  while (*p && used + 6 < limit) {
    int n = utf8_length(p);
    if (n == 1 && (*p < 32 || *p == '"' || *p == '\\')) {
      put_escape(t, *p);
      used += *p < 32 && *p != '\t' && *p != '\n' && *p != '\r' ? 6 : 2;
    } else if (n == 0) {
      crash_put_n(t, "?", 1);
      used++;
      n = 1;
    } else {
      if (used + (size_t)n + 6 > limit) break; // never split a character
      crash_put_n(t, (const char *)p, (size_t)n);
      used += (size_t)n;
    }
    p += n;
  }
}

const char *crash_text_cstr(CrashText *t) {
  if (t->capacity == 0) return "";
  if (t->length == t->capacity) t->length--;
  t->buffer[t->length] = '\0';
  return t->buffer;
}
