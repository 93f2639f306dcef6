// End-to-end runs of vantorix-desktop on a ca65 test program that shows a red backdrop and
// copies joypad 1 to work RAM: start-up and the exit line, the exit statuses, the OpenGL
// renderer report, a screenshot of the presented picture, a key pressed in the window
// reaching the guest, and the sound captured by SDL's disk audio driver. Every run is bounded
// by timeout(1) in a scratch folder with its own copy of the program; without a display the
// tests skip.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "host_gl/desktop_run.h"

namespace {

class DesktopE2E : public DesktopRun {
protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    DesktopRun::SetUp();
  }
  void write_config(const std::string &text) { write("config.ini", text); }
};

const char *k_quiet = "[Sound]\nEnableAudio = 0\n";

TEST_F(DesktopE2E, RunFramesEndsWithTheExitLineAndStatusZero) {
  write_config(k_quiet);
  RunResult r = run("VANTORIX_RUN_FRAMES=7", "--config config.ini " + rom());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("entering main loop"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("exit: RUN_FRAMES reached after 7 frames"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("simulations=7 presentations=7"), std::string::npos) << r.output;
}

TEST_F(DesktopE2E, ExitStatuses) {
  write_config(k_quiet);
  RunResult nameless = run("VANTORIX_RUN_FRAMES=1", "--no-display-name --config config.ini " + rom());
  EXPECT_EQ(nameless.status, 2) << nameless.output;
  EXPECT_NE(nameless.output.find("descriptor needs display_name and game_info"), std::string::npos);
  RunResult bad_option = run("VANTORIX_RUN_FRAMES=1", "--config config.ini --no-such-option " + rom());
  EXPECT_EQ(bad_option.status, 2) << bad_option.output;
  RunResult help = run("", "--help");
  EXPECT_EQ(help.status, 0) << help.output;
  RunResult missing = run("VANTORIX_RUN_FRAMES=1", "--config config.ini " + dir_ + "/absent.sfc");
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_NE(missing.output.find("Cannot load ROM '" + dir_ + "/absent.sfc': no such file"), std::string::npos)
      << missing.output;
}

TEST_F(DesktopE2E, OpenGlOutputReportsItsRenderer) {
  write_config(std::string(k_quiet) + "[Graphics]\nOutputMethod = OpenGL\n");
  RunResult r = run("LIBGL_ALWAYS_SOFTWARE=1 VANTORIX_RUN_FRAMES=3", "--config config.ini " + rom());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("renderer initialized: opengl"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("opengl: renderer="), std::string::npos) << r.output;
}

TEST_F(DesktopE2E, ScreenshotMatchesTheGuestPicture) {
  write_config(k_quiet);
  RunResult r = run("VANTORIX_RUN_FRAMES=4 VANTORIX_SCREENSHOT=shot.ppm VANTORIX_SCREENSHOT_FRAME=3",
              "--config config.ini " + rom());
  ASSERT_EQ(r.status, 0) << r.output;
  FILE *f = fopen((dir_ + "/shot.ppm").c_str(), "rb");
  ASSERT_NE(f, nullptr) << r.output;
  int w = 0, h = 0, max = 0;
  ASSERT_EQ(fscanf(f, "P6 %d %d %d", &w, &h, &max), 3);
  fgetc(f);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  std::string px((size_t)w * h * 3, '\0');
  ASSERT_EQ(fread(&px[0], 1, px.size(), f), px.size());
  fclose(f);
  size_t off = 0;
  for (size_t i = 0; i < px.size(); i += 3) {
    // The backdrop is colour $001F: full red, no green, no blue, on every pixel.
    if ((uint8_t)px[i] < 0xF0 || px[i + 1] != 0 || px[i + 2] != 0) off++;
  }
  EXPECT_EQ(off, 0u);
}

// A key pressed in the window reaches the guest's joypad word: Return is player 1's Start by
// default, and beside a title whose keybinds.ini steers with WASD (as its launcher writes it)
// the arrow keys still steer vantorix-desktop, which reads a layout file of its own.
TEST_F(DesktopE2E, KeyPressReachesTheGuestPadWord) {
  if (!xtest::available()) GTEST_SKIP() << "no XTest library";
  write_config(k_quiet);
  const struct {
    const char *title_layout;
    unsigned long keysym;
    const char *seen; // bit 12 Start, bit 11 Up, and nothing else
  } cases[] = {
      {nullptr, 0xff0d /* Return */, "pad word seen: 0x1000"},
      {"[player1]\nup = W\ndown = S\nleft = A\nright = D\n", 0xff52 /* Up */, "pad word seen: 0x0800"},
  };
  for (const auto &c : cases) {
    if (c.title_layout) write("bin/keybinds.ini", c.title_layout);
    bool pressed = false;
    RunResult r = run("VANTORIX_RUN_FRAMES=150", "--config config.ini --report-pad 0x10 " + rom(),
                      [&](const std::string &line) {
                        if (line.find("entering main loop") != std::string::npos)
                          pressed = send_keys("vantorix-desktop", {{c.keysym}}, 500, 0);
                      });
    ASSERT_TRUE(pressed) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find(c.seen), std::string::npos) << r.output;
  }
}

// Alt+Return toggles fullscreen and presses no Start, twice over; the x pressed after them
// shows the keys did reach the window.
TEST_F(DesktopE2E, AltReturnNeverPressesStart) {
  if (!xtest::available()) GTEST_SKIP() << "no XTest library";
  write_config(k_quiet);
  bool pressed = false;
  RunResult r = run("VANTORIX_RUN_FRAMES=480", "--config config.ini --report-pad 0x10 " + rom(),
                    [&](const std::string &line) {
                      if (line.find("entering main loop") != std::string::npos)
                        pressed = send_keys("vantorix-desktop",
                                            {{0xff0d /* Return */, false, true}, {0xff0d, false, true}, {'x'}}, 300, 300);
                    });
  ASSERT_TRUE(pressed) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  // x is player 1's A (bit 7 of the joypad word); Start (bit 12) never shows.
  EXPECT_NE(r.output.find("pad word seen: 0x0080"), std::string::npos) << r.output;
}

TEST_F(DesktopE2E, DiskAudioDriverCapturesTheSound) {
  write_config("[Sound]\nEnableAudio = 1\nAudioFreq = 32000\nAudioSamples = 512\n");
  RunResult r = run("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=sound.raw VANTORIX_RUN_FRAMES=60",
              "--config config.ini " + rom());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("audio=disk"), std::string::npos) << r.output;
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/sound.raw").c_str(), &st), 0) << r.output;
  // Signed 16-bit stereo in whole device buffers of 512 frames.
  long frames = (long)st.st_size / 4;
  EXPECT_GT(frames, 0);
  EXPECT_EQ(st.st_size % (512 * 4), 0);
  double seconds = 0;
  size_t at = r.output.find("frame service: implementation=LLE seconds=");
  ASSERT_NE(at, std::string::npos);
  seconds = strtod(r.output.c_str() + at + strlen("frame service: implementation=LLE seconds="), nullptr);
  // The disk driver consumes in real time: about the run's length at 32000 Hz, give or take
  // the start-up and the last buffers.
  EXPECT_LE(frames, (long)(seconds * 32000 * 1.5) + 8 * 512);
  EXPECT_GE(frames, (long)(seconds * 32000 * 0.5) - 8 * 512);
}

} // namespace
