// The updater drill: runs the release check, the download and the install the way the
// launcher's update test mode does, for the program file it was copied to, and prints each
// outcome on stdout. Arguments: the certificate authority to trust, the request deadline in
// seconds, and optionally "quit" (wait for the install as a quitting program would).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "launcher/update_http.h"
#include "launcher/update_state.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  UpdateHttpConfig config;
  config.ca_file = argv[1];
  config.deadline_seconds = std::atol(argv[2]);
  config.low_speed_seconds = config.deadline_seconds;
  update_http_configure(config);
  bool quit = argc > 3 && std::strcmp(argv[3], "quit") == 0;

  update_delete_old_exe();
  UpdateShared shared = update_shared_create();
  update_check_start(shared);
  int32_t last_progress = -1;
  for (int i = 0; i < 60000; i++) {
    int32_t state = update_state(shared);
    int32_t progress = shared->progress.load();
    if (state >= int32_t(UpdateState::downloading) && progress != last_progress) {
      std::printf("progress %d\n", progress);
      last_progress = progress;
    }
    if (state == int32_t(UpdateState::no_update)) {
      std::printf("[update] up to date %s\n", update_latest_version(shared).c_str());
      return 0;
    }
    if (state == int32_t(UpdateState::available)) {
      std::printf("[update] %s available, installing\n", update_latest_version(shared).c_str());
      update_download_start(shared);
    }
    if (state == int32_t(UpdateState::installing) && quit) {
      update_quit_wait();
      std::printf("quit waited until state %d\n", update_state(shared));
      return 0;
    }
    if (state == int32_t(UpdateState::installed)) {
      std::printf("[update] installed %s\n", update_latest_version(shared).c_str());
      if (std::getenv("KVLO_UPDATE_TEST_RELAUNCH")) std::printf("relaunch %d\n", update_relaunch() ? 1 : 0);
      return 0;
    }
    if (state == int32_t(UpdateState::failed)) {
      std::printf("[update] failed: %s\n", update_error_text(shared).c_str());
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::printf("timed out in state %d\n", update_state(shared));
  return 1;
}
