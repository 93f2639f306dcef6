// Run-ahead with the sound on keeps the game's speed: copies of the desktop program play at
// once, without run-ahead and 1, 2 and 4 frames ahead, each through SDL's disk audio driver,
// which takes the sound in real time as a device does. Each copy's speed is its frames per
// second of the sound the device took (its file's length), so that the copies are measured
// alike by the same clock on however busy a machine; the copies ahead run as many frames per
// second of sound as the copy without run-ahead. No window is needed (SDL's dummy video).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "host_gl/desktop_run.h"

namespace {

const int kFrames = 300;
const int kDeviceRate = 32000;

TEST_F(DesktopRun, RunAheadWithSoundKeepsTheGamesSpeed) {
  const int aheads[] = {0, 1, 2, 4};
  std::vector<std::unique_ptr<ProgramRun>> runs;
  for (int ahead : aheads) {
    std::string folder = "ahead" + std::to_string(ahead);
    write(folder + "/config.ini", "[Sound]\nEnableAudio = 1\nAudioFreq = " + std::to_string(kDeviceRate) +
                                      "\nAudioSamples = 512\n[General]\nRunAhead = " + std::to_string(ahead) + "\n");
    runs.push_back(std::make_unique<ProgramRun>(
        std::vector<std::string>{"env", "VANTORIX_NO_DIALOGS=1", "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk",
                                 "SDL_DISKAUDIOFILE=sound.raw", "VANTORIX_RUN_FRAMES=" + std::to_string(kFrames),
                                 program(), "--config", "config.ini", rom()},
        path(folder)));
  }
  std::vector<double> speed; // frames per second of the sound the device took
  for (size_t i = 0; i < runs.size(); i++) {
    SCOPED_TRACE("run-ahead " + std::to_string(aheads[i]));
    ProgramRun &run = *runs[i];
    run.wait();
    ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    ASSERT_NE(run.output.find("audio=disk"), std::string::npos) << run.output;
    ASSERT_NE(run.output.find("exit: RUN_FRAMES reached after " + std::to_string(kFrames) + " frames"),
              std::string::npos)
        << run.output;
    if (aheads[i]) {
      EXPECT_NE(run.output.find("[runahead] " + std::to_string(aheads[i]) + " frame(s)"), std::string::npos);
    }
    struct stat st;
    ASSERT_EQ(stat(path("ahead" + std::to_string(aheads[i]) + "/sound.raw").c_str(), &st), 0) << run.output;
    double seconds = (double)st.st_size / 4 / kDeviceRate;
    ASSERT_GT(seconds, 1.0) << run.output;
    speed.push_back(kFrames / seconds);
  }
  // The game's rate is 60 frames a second; the copy without run-ahead shows what this
  // machine gives now. Run-ahead that dragged the sound would show about half of it.
  for (size_t i = 1; i < speed.size(); i++)
    EXPECT_GT(speed[i], 0.8 * speed[0]) << aheads[i] << " frame(s) ahead: " << speed[i] << " frames a second of sound, "
                                        << speed[0] << " without run-ahead";
}

} // namespace
