// The quit request and its watchdog: the signal handlers only store the signal; the
// watchdog thread polls ten times a second, and once the request has waited the grace
// time without the loop ending, it writes the battery RAM and ends the process.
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
static uint32_t s_grace_ms = QUIT_WATCH_GRACE_MS;

static void on_quit_signal(int sig, void *, void *) {
  int none = -1;
  s_request.compare_exchange_strong(none, sig);
}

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
  std::thread(watch).detach();
}

void quit_watch_request(int sig) {
  int none = -1;
  s_request.compare_exchange_strong(none, sig);
}

int quit_watch_requested(void) { return s_request; }

void quit_watch_loop_ended(void) { s_loop_ended = true; }
