// The updater drill: runs the release check, the download and the install through the
// updater's own calls for the program file it was copied to, prints each outcome and the
// progress on stdout, and quits the way the launcher does, waiting for the updater's workers.
// Arguments: the certificate authority to trust, the request deadline in seconds (0 for
// none), and optionally "quit" (quit while the install runs: the install is held at its
// first change until the quit has begun) or "quit-downloading" (quit once the package's
// first bytes have come). A quitting drill holds back the end of every updater worker
// thread a little and tells how many were still running after the quit.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "launcher/update_http.h"
#include "launcher/update_place.h"
#include "launcher/update_state.h"
#include "launcher/update_workers.h"

static std::atomic<int> g_workers_running{0};
static std::atomic<bool> g_install_held{false};

// Lives until its thread's exit, where it is destroyed among the thread's other clean-up.
struct SlowExit {
  SlowExit() { g_workers_running++; }
  ~SlowExit() {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    g_workers_running--;
  }
};

static void watch_worker() { static thread_local SlowExit slow_exit; }

// The install's first change waits here until quitting has begun (from then on no install
// may begin, which is what update_worker_install_begin tells).
static void hold_install(int step) {
  if (step != 0) return;
  g_install_held = true;
  while (update_worker_install_begin()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

static int quit(int code) {
  update_quit_wait();
  return code;
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  UpdateHttpConfig config;
  config.ca_file = argv[1];
  config.deadline_seconds = std::atol(argv[2]);
  config.low_speed_seconds = config.deadline_seconds ? config.deadline_seconds : config.low_speed_seconds;
  update_http_configure(config);
  const char *mode = argc > 3 ? argv[3] : "";
  bool quit_installing = std::strcmp(mode, "quit") == 0;
  bool quit_downloading = std::strcmp(mode, "quit-downloading") == 0;
  if (quit_installing || quit_downloading) update_workers_set_start_hook(watch_worker);
  if (quit_installing) update_install_set_step_hook(hold_install);

  update_recover_install();
  update_delete_old_exe();
  UpdateShared shared = update_shared_create();
  update_check_start(shared);
  int32_t last_progress = -1;
  for (;;) {
    int32_t state = update_state(shared);
    int32_t progress = shared->progress.load();
    if (state >= int32_t(UpdateState::downloading) && progress != last_progress) {
      std::printf("progress %d\n", progress);
      last_progress = progress;
    }
    if (state == int32_t(UpdateState::no_update)) {
      std::printf("[update] up to date %s\n", update_latest_version(shared).c_str());
      return quit(0);
    }
    if (state == int32_t(UpdateState::available)) {
      std::printf("[update] %s available, installing\n", update_latest_version(shared).c_str());
      update_download_start(shared);
    }
    if ((quit_installing && g_install_held) ||
        (state == int32_t(UpdateState::downloading) && progress > 0 && quit_downloading)) {
      update_quit_wait();
      std::printf("quit waited until state %d\n", update_state(shared));
      std::printf("workers running %d\n", g_workers_running.load());
      return 0;
    }
    if (state == int32_t(UpdateState::installed)) {
      std::printf("[update] installed %s\n", update_latest_version(shared).c_str());
      int code = quit(0);
      if (std::getenv("KVLO_UPDATE_TEST_RELAUNCH")) std::printf("relaunch %d\n", update_relaunch() ? 1 : 0);
      return code;
    }
    if (state == int32_t(UpdateState::failed)) {
      std::printf("[update] failed: %s\n", update_error_text(shared).c_str());
      return quit(0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
