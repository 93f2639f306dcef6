// The two pauses as the window shows them, read back from the real window: paused with P
// ("pause dimmed") the picture is darker than paused with Shift+P, and stays so while the
// paused loop runs, with the SDL renderer and with OpenGL at window scales 1 to 3.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "host_gl/live_desktop.h"

namespace {

struct PauseCase {
  const char *name;
  const char *output; // [Graphics] OutputMethod
  int scale;
};
void PrintTo(const PauseCase &c, std::ostream *os) { *os << c.name; }

class PausedPicture : public LiveDesktop, public testing::WithParamInterface<PauseCase> {};

TEST_P(PausedPicture, DimmedPauseIsDarkerThanThePlainOne) {
  const PauseCase &c = GetParam();
  ASSERT_TRUE(start(std::string("[Sound]\nEnableAudio = 0\n[Graphics]\nOutputMethod = ") + c.output +
                    "\nWindowScale = " + std::to_string(c.scale) + "\n"));
  ASSERT_TRUE(keys({{'p', true}}));
  ASSERT_TRUE(wait_for_picture("paused with Shift+P", osd_shown));
  Rgb plain = centre_of(picture());
  ASSERT_TRUE(keys({{'p', true}}));
  ASSERT_TRUE(wait_for_picture("running again", [](const XPicture &p) { return !osd_shown(p); }));
  ASSERT_TRUE(x.count_drawing(window_)) << "no damage extension on this display";
  ASSERT_TRUE(keys({{'p'}}));
  ASSERT_TRUE(wait_for_picture("paused with P", osd_shown));
  // Whatever the paused loop does afterwards is on the screen once it has stopped drawing.
  EXPECT_TRUE(draws_nothing_for_a_while()) << "the paused loop keeps drawing";
  XPicture shown = picture();
  Rgb dimmed = centre_of(shown);
  run_->signal(SIGTERM);
  EXPECT_EQ(end_status(), 0) << output();
  EXPECT_EQ(shown.width, 320 * c.scale);
  EXPECT_TRUE(near_rgb(plain, 255, 0, 0)) << plain;
  EXPECT_LT(dimmed.r, plain.r) << dimmed;
  EXPECT_TRUE(near_rgb(dimmed, 96, 0, 0)) << dimmed << ": black at alpha 159 over the red";
  EXPECT_TRUE(osd_shown(shown)) << "the PAUSED panel stays legible over the dimmed picture";
  EXPECT_TRUE(said("renderer initialized: " + std::string(c.output[0] == 'O' ? "opengl" : "sdl"))) << output();
}

const PauseCase kPauseCases[] = {
    {"SdlScale1", "SDL", 1},    {"SdlScale2", "SDL", 2},    {"SdlScale3", "SDL", 3},
    {"OpenGlScale1", "OpenGL", 1}, {"OpenGlScale2", "OpenGL", 2}, {"OpenGlScale3", "OpenGL", 3},
};
INSTANTIATE_TEST_SUITE_P(Table, PausedPicture, testing::ValuesIn(kPauseCases),
                         [](const testing::TestParamInfo<PauseCase> &info) { return std::string(info.param.name); });

} // namespace
