// Host log, breadcrumb ring, report identity, fatal errors and the player's stdout lines
// (each flushed as it is written). One lock guards the ring, the line count, the identity
// and the fatal record; printing happens after it is released, so two threads' lines never
// mix inside the ring.
#include "host/log.h"

#include <SDL.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "host/platform.h"
#include "host/text.h"

// Text handed to host_log is formatted into a local buffer, then log_text stamps it, stores it in
// the ring and prints it to stderr. Readers get copies made under the lock, never pointers into
// the shared buffers. The mutex is not recursive, so code holding it must release it before
// logging, as host_report and host_log_fatal do.
static std::mutex s_lock;
static HostLogEntry s_ring[HOST_LOG_RING];
// Runs on past the ring size; the remainder picks the slot, so with 160 slots the line at count
// 165 overwrites slot 5.
static uint32_t s_count;
static uint64_t s_first_ms;
static bool s_started;
static char s_game[64] = "unknown";
static char s_version[64] = "dev";
static char s_fatal[HOST_FATAL_TEXT];
static bool s_fatal_flag;
static char s_title[256] = "Vantorix";

// Cuts a source that is too long and still terminates it; src must not be null.
static void copy_text(char *dst, size_t size, const char *src) {
  snprintf(dst, size, "%s", src);
}

static void log_text(const char *text) {
  uint32_t stamp;
  {
    std::lock_guard<std::mutex> guard(s_lock);
    // The clock is read under the lock so that stamps follow the order of the entries.
    uint64_t now = platform_monotonic_ms();
    if (!s_started) {
      s_started = true;
      s_first_ms = now;
    }
    stamp = (uint32_t)(now - s_first_ms);
    HostLogEntry *entry = &s_ring[s_count % HOST_LOG_RING];
    entry->ms = stamp;
    copy_text(entry->text, sizeof entry->text, text);
    s_count++;
  }
  // The padding keeps milliseconds three digits wide: a stamp of 12045 prints as +12.045.
  fprintf(stderr, "[host +%u.%03us] %s\n", stamp / 1000, stamp % 1000, text);
  fflush(stdout);
  fflush(stderr);
}

void host_log(const char *format, ...) {
  char text[HOST_LOG_TEXT];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log_text(text);
}

void host_say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
  fflush(stdout);
}

// The record is set before the line is logged, and a later fatal message replaces it. It can hold
// more of a long message than the breadcrumb, which is cut at HOST_LOG_TEXT.
void host_log_fatal(const char *message) {
  if (!message) message = "(null)";
  {
    std::lock_guard<std::mutex> guard(s_lock);
    copy_text(s_fatal, sizeof s_fatal, message);
    s_fatal_flag = true;
  }
  host_log("FATAL: %s", message);
}

bool host_fatal_flag(void) {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_fatal_flag;
}

// A null argument keeps the value already stored.
void host_report(const char *game, const char *version) {
  char line[HOST_LOG_TEXT];
  {
    std::lock_guard<std::mutex> guard(s_lock);
    if (game) copy_text(s_game, sizeof s_game, game);
    if (version) copy_text(s_version, sizeof s_version, version);
    snprintf(line, sizeof line, "host_report: %s %s", s_game, s_version);
  }
  log_text(line);
}

void host_fatal_set_title(const char *title) {
  std::lock_guard<std::mutex> guard(s_lock);
  copy_text(s_title, sizeof s_title, title ? title : "Vantorix");
}

void host_error_box(const char *message) {
  if (!platform_dialog_can_be_answered()) return;
  char title[sizeof s_title];
  {
    // The title is copied so that the lock is free while the box waits for an answer and other
    // threads can go on logging.
    std::lock_guard<std::mutex> guard(s_lock);
    copy_text(title, sizeof title, s_title);
  }
  // The boxes SDL opens do not wrap: lines are broken here, so the box fits the screen.
  char wrapped[HOST_FATAL_TEXT + 4096];
  str_wrap_lines(message, HOST_BOX_COLUMNS, wrapped, sizeof wrapped);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, wrapped, nullptr);
}

void host_fatal(const char *message) {
  if (!message) message = "(null)";
  // Recorded first, because the box may hold this thread until someone closes it.
  host_log_fatal(message);
  host_error_box(message);
  fprintf(stderr, "Error: %s\n", message);
  fflush(stderr);
  exit(1);
}

uint32_t host_log_count(void) {
  std::lock_guard<std::mutex> guard(s_lock);
  return s_count;
}

size_t host_log_breadcrumbs(HostLogEntry *out, size_t max) {
  std::lock_guard<std::mutex> guard(s_lock);
  // After 200 lines, kept is 160 and first is 40, so the copy reads slots 40 to 159, then 0 to 39.
  // A smaller max drops the newest lines, not the oldest.
  size_t kept = s_count < (uint32_t)HOST_LOG_RING ? s_count : (size_t)HOST_LOG_RING;
  size_t n = kept < max ? kept : max;
  uint32_t first = s_count - (uint32_t)kept;
  for (size_t i = 0; i < n; i++) out[i] = s_ring[(first + i) % HOST_LOG_RING];
  return n;
}

void host_log_fatal_message(char *out, size_t size) {
  std::lock_guard<std::mutex> guard(s_lock);
  copy_text(out, size, s_fatal);
}

void host_report_identity(char *game, char *version, size_t size) {
  std::lock_guard<std::mutex> guard(s_lock);
  copy_text(game, size, s_game);
  copy_text(version, size, s_version);
}

bool host_log_try_snapshot(HostLogSnapshot *out, uint32_t wait_ms) {
  uint32_t waited = 0;
  while (!s_lock.try_lock()) {
    // Checked after a failed attempt, so a wait_ms of 0 still tries the lock once.
    if (waited >= wait_ms) return false;
    struct timespec ms = {0, 1000000};
    nanosleep(&ms, nullptr);
    waited++;
  }
  out->count = s_count;
  out->kept = s_count < (uint32_t)HOST_LOG_RING ? s_count : (size_t)HOST_LOG_RING;
  uint32_t first = s_count - (uint32_t)out->kept;
  for (size_t i = 0; i < out->kept; i++) out->entries[i] = s_ring[(first + i) % HOST_LOG_RING];
  // Whole arrays are copied, so their sizes here and in HostLogSnapshot must stay equal.
  memcpy(out->game, s_game, sizeof out->game);
  memcpy(out->version, s_version, sizeof out->version);
  memcpy(out->fatal, s_fatal, sizeof out->fatal);
  out->fatal_flag = s_fatal_flag;
  // Unlocked by hand: a return added above this line would have to unlock too.
  s_lock.unlock();
  return true;
}
