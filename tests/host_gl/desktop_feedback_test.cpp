// What the desktop program says on the screen when a player does something whose effect is
// not in the picture, seen in the real window: the volume keys, the widescreen key of a
// program without a widescreen picture, the console reset, a key map that binds one key
// twice, a resumed autosave and a ROM dropped on the running window each bring a toast (and
// its "osd:" line). A state loaded while paused is in the picture at once, still paused.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host_gl/live_desktop.h"

namespace {

const char k_quiet[] = "[Sound]\nEnableAudio = 0\nVolume = 50\n";

struct SayCase {
  const char *name;
  const char *settings;                 // more lines after k_quiet
  unsigned long keysym;                 // 0: nothing typed, the toast comes at start
  std::vector<unsigned long> modifiers; // held around the key
  const char *toast;                    // the toast's text
  const char *line;                     // another line the run prints, or nullptr
};
void PrintTo(const SayCase &c, std::ostream *os) { *os << c.name; }

class SaysWhatHappened : public LiveDesktop, public testing::WithParamInterface<SayCase> {};
class Feedback : public LiveDesktop {};

TEST_P(SaysWhatHappened, AToastSaysIt) {
  const SayCase &c = GetParam();
  ASSERT_TRUE(start(std::string(k_quiet) + c.settings));
  if (c.keysym) {
    ASSERT_TRUE(wait_for_picture("no toast before the key", [](const XPicture &p) { return !osd_shown(p); }));
    ASSERT_TRUE(x.type(window_, c.keysym, c.modifiers));
  }
  ASSERT_TRUE(wait_for_picture("the toast", osd_shown));
  ASSERT_TRUE(run_->signal(SIGTERM));
  EXPECT_EQ(end_status(), 0) << output();
  EXPECT_TRUE(said(std::string("osd: ") + c.toast)) << output();
  if (c.line) {
    EXPECT_TRUE(said(c.line)) << output();
  }
}

const SayCase kSayCases[] = {
    {"VolumeUp", "", XK_KP_Add, {}, "Volume: 55% (no sound in this run)", nullptr},
    {"VolumeDown", "", XK_KP_Subtract, {}, "Volume: 45% (no sound in this run)", nullptr},
    {"Widescreen", "", XK_w, {XK_Alt_L}, "Widescreen: this program has no widescreen picture.", nullptr},
    {"Reset", "", XK_r, {XK_Control_L}, "Console reset", nullptr},
    {"KeyBoundTwice", "[KeyMap]\nPause = F1\n", 0, {}, "F1 is bound twice: Pause keeps it, not Load slot 1",
     "[KeyMap] F1 is bound twice: Pause keeps it, not Load slot 1"},
};
INSTANTIATE_TEST_SUITE_P(Table, SaysWhatHappened, testing::ValuesIn(kSayCases),
                         [](const testing::TestParamInfo<SayCase> &info) { return std::string(info.param.name); });

// The autosave an orderly end wrote is resumed by the next run, which says so.
TEST_F(Feedback, AResumedAutosaveIsSaid) {
  const std::string settings = std::string(k_quiet) + "[General]\nAutosave = 1\n";
  ASSERT_TRUE(start(settings));
  ASSERT_TRUE(run_->signal(SIGTERM));
  ASSERT_EQ(end_status(), 0) << output();
  ASSERT_TRUE(autosave_written()) << output();
  EXPECT_FALSE(said("osd: Resumed from the autosave")) << "nothing to resume in the first run\n" << output();
  ASSERT_TRUE(start(settings));
  ASSERT_TRUE(run_->signal(SIGTERM));
  EXPECT_EQ(end_status(), 0) << output();
  EXPECT_TRUE(said("osd: Resumed from the autosave")) << output();
}

// A ROM dropped on the running window is not loaded, and the toast says why; the game goes on.
TEST_F(Feedback, ADroppedRomIsRefusedOnTheScreen) {
  ASSERT_TRUE(start(k_quiet));
  ASSERT_TRUE(wait_for_picture("no toast before the drop", [](const XPicture &p) { return !osd_shown(p); }));
  std::string dropped = rom("hello.sfc");
  ASSERT_TRUE(x.drop_file(window_, dropped));
  ASSERT_TRUE(wait_for_picture("the toast", osd_shown));
  EXPECT_TRUE(near_rgb(centre_of(picture()), 255, 0, 0)) << "the game's picture went away";
  ASSERT_TRUE(run_->signal(SIGTERM));
  EXPECT_EQ(end_status(), 0) << output();
  EXPECT_TRUE(said("[drop] '" + dropped + "' not loaded: a running game cannot be changed")) << output();
  EXPECT_TRUE(said("osd: A running game cannot be changed: start the program again with the new ROM")) << output();
}

bool green_shown(const XPicture &p) { return near_rgb(centre_of(p), 0, 255, 0, 8); }
bool red_shown(const XPicture &p) { return near_rgb(centre_of(p), 255, 0, 0, 8); }

// The toggle ROM: the pad's A (x on the keyboard) swaps the backdrop between red and green.
// Saved green, turned red and paused, slot 1's state shows green at once, with no unpause.
TEST_F(Feedback, AStateLoadedWhilePausedIsShown) {
  ASSERT_TRUE(start(k_quiet, rom("desktop_toggle.sfc")));
  // The pad's button is held a while (a tap shorter than a frame reaches no frame), and typed
  // again when the picture has not turned.
  ASSERT_TRUE(press_until({XK_x}, "green after A", green_shown));
  auto slot_saved = [&] {
    std::error_code ignored;
    for (auto &e : std::filesystem::recursive_directory_iterator(path("saves"), ignored))
      if (e.path().extension() == ".sav" && e.path().filename() != "saveautosave.sav") return true;
    return false;
  };
  ASSERT_FALSE(slot_saved());
  ASSERT_TRUE(x.type(window_, XK_F1, {XK_Shift_L}));
  ASSERT_TRUE(wait_until("slot 1 saved", slot_saved));
  ASSERT_TRUE(press_until({XK_x}, "red after A again", red_shown));
  ASSERT_TRUE(x.type(window_, XK_p, {XK_Shift_L}));
  ASSERT_TRUE(x.type(window_, XK_F1));
  ASSERT_TRUE(wait_for_picture("the loaded state's green while paused", green_shown));
  ASSERT_TRUE(run_->signal(SIGTERM));
  EXPECT_EQ(end_status(), 0) << output();
  EXPECT_TRUE(said("] paused")) << output();
  EXPECT_FALSE(said("] resumed")) << "the game was unpaused\n" << output();
}

} // namespace
