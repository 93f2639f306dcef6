// Run-ahead with the sound on keeps the game's speed: copies of the desktop program play at
// once, without run-ahead and 1, 2 and 4 frames ahead, each through SDL's disk audio driver,
// which takes the sound in real time as a device does and paces the game by it. A copy's
// speed is its frames per second of the time its game thread ran or slept (the time it was
// ready but waited for a processor, which a busy machine adds, is left out, as the kernel's
// schedstat counts it): a copy that the machine holds back keeps its speed this way, and one
// that waits on its sound does not. The copies ahead run at the game's rate as the copy
// without run-ahead does. No window is needed (SDL's dummy video).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_gl/desktop_run.h"

namespace {

const int kFrames = 300;
const int kDeviceRate = 32000;
const double kGameRate = 60.0;

using Clock = std::chrono::steady_clock;

// The seconds the program's main thread (its game thread) has waited for a processor, from
// /proc/<pid>/schedstat; negative when it cannot be read. pid is the test's unreaped child.
double waited_for_processor(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ran = 0, waited = 0;
  if (!(in >> ran >> waited)) return -1.0;
  return (double)waited / 1e9;
}

// One copy and what the test saw of it: the time and the processor wait when its main loop
// began, and at the last look while it was still the test's child.
struct AheadCopy {
  int ahead = 0;
  std::atomic<bool> looping{false};
  double start = -1, start_wait = 0, last = -1, last_wait = 0;
  std::unique_ptr<ProgramRun> run;
};

TEST_F(DesktopRun, RunAheadWithSoundKeepsTheGamesSpeed) {
  const int aheads[] = {0, 1, 2, 4};
  std::vector<std::unique_ptr<AheadCopy>> copies;
  for (int ahead : aheads) {
    std::string folder = "ahead" + std::to_string(ahead);
    write(folder + "/config.ini", "[Sound]\nEnableAudio = 1\nAudioFreq = " + std::to_string(kDeviceRate) +
                                      "\nAudioSamples = 512\n[General]\nRunAhead = " + std::to_string(ahead) + "\n");
    auto copy = std::make_unique<AheadCopy>();
    copy->ahead = ahead;
    AheadCopy *seen = copy.get();
    copy->run = std::make_unique<ProgramRun>(
        std::vector<std::string>{"env", "VANTORIX_NO_DIALOGS=1", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk",
                                 "SDL_DISKAUDIOFILE=sound.raw", "VANTORIX_RUN_FRAMES=" + std::to_string(kFrames),
                                 program(), "--config", "config.ini", rom()},
        path(folder), [seen](const std::string &line) {
          if (line.find("entering main loop") != std::string::npos) seen->looping = true;
        });
    copies.push_back(std::move(copy));
  }
  // Each copy is looked at until it ends (it is reaped only after the look), within the
  // runner's bound for a whole run.
  auto seconds_now = [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); };
  auto until = Clock::now() + std::chrono::seconds(ProgramRun::k_run_seconds);
  for (bool any = true; any && Clock::now() < until;) {
    any = false;
    for (auto &c : copies) {
      if (c->run->pid <= 0) continue;
      double now = seconds_now(), waited = waited_for_processor(c->run->pid);
      if (c->looping && c->start < 0 && waited >= 0) c->start = now, c->start_wait = waited;
      if (c->start >= 0 && waited >= 0) c->last = now, c->last_wait = waited;
      if (c->run->running()) any = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<double> speed; // frames per second of the time the game thread ran or slept
  for (auto &c : copies) {
    SCOPED_TRACE("run-ahead " + std::to_string(c->ahead));
    ProgramRun &run = *c->run;
    run.wait();
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    ASSERT_NE(run.output.find("audio=disk"), std::string::npos) << run.output;
    ASSERT_NE(run.output.find("exit: RUN_FRAMES reached after " + std::to_string(kFrames) + " frames"),
              std::string::npos)
        << run.output;
    if (c->ahead) {
      EXPECT_NE(run.output.find("[runahead] " + std::to_string(c->ahead) + " frame(s)"), std::string::npos);
    }
    // The device ran and took the sound.
    struct stat st;
    ASSERT_EQ(stat(path("ahead" + std::to_string(c->ahead) + "/sound.raw").c_str(), &st), 0) << run.output;
    ASSERT_GT((double)st.st_size / 4 / kDeviceRate, 1.0) << run.output;
    ASSERT_GE(c->start, 0) << "the copy was not seen in its main loop\n" << run.output;
    double own = (c->last - c->start) - (c->last_wait - c->start_wait);
    ASSERT_GT(own, 0.5) << run.output;
    speed.push_back(kFrames / own);
  }
  // Run-ahead whose sound held the game back would show about half the game's rate.
  for (size_t i = 1; i < speed.size(); i++)
    EXPECT_GT(speed[i], 0.8 * std::min(kGameRate, speed[0]))
        << aheads[i] << " frame(s) ahead: " << speed[i] << " frames a second, " << speed[0] << " without run-ahead";
}

} // namespace
