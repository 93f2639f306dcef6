// A desktop whose frame never returns, asked to quit by SIGTERM or SIGINT: the watchdog
// writes the battery RAM and ends the process within its grace time.
#include "host/quit_watch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/sram.h"
#include "runtime/runtime.h"
#include "temp_tree.h"

TEST(QuitWatch, SignalEndsAStuckFrameAfterWritingBatteryRam) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    TempTree tree;
    tree.enter();
    tree.write("saves/save.srm", "OOOOOOOO");
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      static uint8_t sram[8];
      g_sram = sram;
      g_sram_size = sizeof sram;
      sram_load();
      memset(sram, 'Q', sizeof sram); // the guest's write, never autosaved
      quit_watch_start(300);
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the stuck frame
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(child, sig), 0);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 100 && done == 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done = waitpid(child, &status, WNOHANG);
    }
    if (done == 0) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      FAIL() << "the process did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
    EXPECT_EQ(TempTree::read("saves/save.srm"), "QQQQQQQQ");
  }
}
