// The quit request and its watchdog: the signal handlers only store the signal (and count
// it); the watchdog thread polls ten times a second, and once the request has waited the
// grace time without the loop ending, it writes the battery RAM and ends the process. SIGPIPE
// gets a handler that does nothing rather than SIG_IGN, so the write sees EPIPE while the
// programs this one starts get the default action back with their exec.
#include "host/quit_watch.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/log.h"
#include "host/platform.h"
#include "host/sram.h"

static std::atomic<int> s_request{-1};
static std::atomic<bool> s_loop_ended{false};
static std::atomic<unsigned> s_signals{0};      // quit signals received
static std::atomic<unsigned> s_signals_in_loop{0}; // of them, before the loop returned
static uint32_t s_grace_ms = QUIT_WATCH_GRACE_MS;

static void on_quit_signal(int sig, void *, void *) {
  int none = -1;
  s_request.compare_exchange_strong(none, sig);
  s_signals.fetch_add(1);
}

static void on_broken_pipe(int, void *, void *) {}

static void watch(void) {
  using namespace std::chrono;
  steady_clock::time_point asked{};
  bool seen = false;
  for (;;) {
    std::this_thread::sleep_for(milliseconds(100));
    if (s_loop_ended) return;
    int sig = s_request;
    if (sig < 0) continue;
    if (!seen) {
      seen = true;
      asked = steady_clock::now();
      continue;
    }
    if (steady_clock::now() - asked < milliseconds(s_grace_ms)) continue;
    host_log("quit asked %u ms ago and the frame has not returned: writing battery RAM and ending", s_grace_ms);
    sram_write();
    _exit(sig > 0 ? 128 + sig : 0);
  }
}

void quit_watch_start(uint32_t grace_ms) {
  static bool started;
  s_grace_ms = grace_ms;
  if (started) return;
  started = true;
  platform_on_signal(SIGTERM, on_quit_signal, false);
  platform_on_signal(SIGINT, on_quit_signal, false);
  platform_on_signal(SIGHUP, on_quit_signal, false);
  platform_on_signal(SIGPIPE, on_broken_pipe, false);
  std::thread(watch).detach();
}

void quit_watch_request(int sig) {
  int none = -1;
  s_request.compare_exchange_strong(none, sig);
}

int quit_watch_requested(void) { return s_request; }

void quit_watch_loop_ended(void) {
  unsigned so_far = s_signals;
  if (!s_loop_ended.exchange(true)) s_signals_in_loop = so_far;
}

bool quit_watch_signalled_after_loop(void) { return s_loop_ended && s_signals != s_signals_in_loop; }
