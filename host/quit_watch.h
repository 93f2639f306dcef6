// Ending a desktop whose frame does not return: SIGTERM, SIGINT and SIGHUP (the terminal the
// program was started from closed) and the window's close, through quit_watch_request, set
// the quit request that the main loop polls, as does the file chooser of the ROM choice
// before it; a watchdog thread that sees the request still unanswered after the grace time
// writes the battery RAM and ends the process (128 + the signal, or 0 for a close). A write
// to a stream whose reader went away (SIGPIPE) fails as a write, never ends the program.
#pragma once
#include <stdint.h>

enum { QUIT_WATCH_GRACE_MS = 3000 };

// Installs the signal handlers and starts the watchdog.
void quit_watch_start(uint32_t grace_ms);
// A quit asked for by the host itself (sig 0: the window's close).
void quit_watch_request(int sig);
// The signal that asked to quit (0 for none or a close); -1 while nothing asked.
int quit_watch_requested(void);
// The main loop has returned: the shutdown that follows is no longer watched.
void quit_watch_loop_ended(void);
// Whether a quit signal came once the main loop had returned (what ends a box the shutdown
// keeps open).
bool quit_watch_signalled_after_loop(void);
