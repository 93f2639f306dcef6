// The host log: one line per event on stderr as "[host +S.mmms] text", time zero being the
// first line, and the last 160 lines kept as breadcrumbs for the crash and run reports.
// Beside it the report identity (game name and version), the fatal record, and host_fatal,
// the engine's one way to stop on an unrecoverable error, and host_say, the lines for the
// player on stdout. Safe to call from any thread.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  HOST_LOG_RING = 160,
  HOST_LOG_TEXT = 192,  // bytes per breadcrumb, terminator included
  HOST_FATAL_TEXT = 512, // bytes of the fatal record, terminator included
  HOST_BOX_COLUMNS = 72, // the longest line of an error box, in bytes
};

struct HostLogEntry {
  uint32_t ms; // milliseconds since the first line
  char text[HOST_LOG_TEXT];
};

void host_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A line for the player on stdout (the newline added), flushed at once: both streams are
// fully buffered, and a line the player's own action caused must not wait for the next one.
void host_say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void host_log_fatal(const char *message);
bool host_fatal_flag(void);
void host_report(const char *game, const char *version);
// Logs, shows a message box when someone can answer it, prints "Error: %s", exits with 1.
[[noreturn]] void host_fatal(const char *message);
// The title of host_fatal's message box (the window title).
void host_fatal_set_title(const char *title);
// Shows message in an error box under that title when someone can answer it
// (platform_dialog_can_be_answered) and returns once it is closed; otherwise does nothing.
// Lines longer than HOST_BOX_COLUMNS are broken at words, so the box fits the screen.
void host_error_box(const char *message);

// Count of lines ever logged.
uint32_t host_log_count(void);
// Copies the kept breadcrumbs, oldest first; returns how many were copied.
size_t host_log_breadcrumbs(HostLogEntry *out, size_t max);
// Everything the run report needs of the log, taken with a bounded wait for the lock so a
// crash report never hangs on it: false (and nothing copied) when the lock stayed busy.
struct HostLogSnapshot {
  uint32_t count;                   // lines ever logged
  size_t kept;                      // entries filled, oldest first
  HostLogEntry entries[HOST_LOG_RING];
  char game[64];
  char version[64];
  char fatal[HOST_FATAL_TEXT];
  bool fatal_flag;
};
bool host_log_try_snapshot(HostLogSnapshot *out, uint32_t wait_ms);
// Copies the fatal record ("" when none), the report's game name and version.
void host_log_fatal_message(char *out, size_t size);
void host_report_identity(char *game, char *version, size_t size);
