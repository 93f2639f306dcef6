// A desktop whose frame never returns, asked to quit by SIGTERM or SIGINT: the watchdog
// writes the battery RAM and ends the process within its grace time.
#include "host/quit_watch.h"

#include <errno.h>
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
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      static uint8_t sram[8];
      g_sram = sram;
      g_sram_size = sizeof sram;
      sram_load();
      memset(sram, 'Q', sizeof sram); // the guest's write, never autosaved
      quit_watch_start(300);
      if (write(ready[1], "r", 1) != 1) _exit(120); // the handlers are in place
      for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the stuck frame
    }
    close(ready[1]);
    // The signal goes only once the child says its handlers are in place; a child that
    // ends before it never says so, and the read sees the pipe's end.
    char said = 0;
    ssize_t got;
    do got = read(ready[0], &said, 1);
    while (got < 0 && errno == EINTR);
    close(ready[0]);
    ASSERT_EQ(got, 1) << "the child ended before its handlers were in place";
    ASSERT_EQ(kill(child, sig), 0);
    // The grace time is 300 ms; a loaded machine may take far longer to run the watchdog.
    int status = 0;
    pid_t done = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
