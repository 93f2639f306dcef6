// The save-state browser (F11) and the rewind filmstrip (F12) in the real window: whatever is
// open, a quit signal or the window's close ends the program through its orderly exit
// (status 0, the exit autosave written), and an open overlay that sits idle draws nothing
// until something it shows changes.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "host_gl/live_desktop.h"

namespace {

enum class Open { Nothing, Browser, Filmstrip };
enum class Quit { Signal, Close };

// The overlays' dark bar (0x171B25): the browser's header at the top, the filmstrip's
// footer along the bottom.
bool browser_shown(const XPicture &p) { return near_rgb(p.at(p.width / 2, p.height / 50), 0x17, 0x1B, 0x25); }
bool filmstrip_shown(const XPicture &p) {
  return near_rgb(p.at(p.width / 2, p.height - p.height / 50), 0x17, 0x1B, 0x25);
}
bool red_shown(const XPicture &p) { return near_rgb(centre_of(p), 255, 0, 0); }

const XKey kF11 = {0xffc8}, kF12 = {0xffc9}, kEscape = {0xff1b}, kLeft = {0xff51};

struct QuitCase {
  const char *name;
  Open open;
  Quit quit;
};
void PrintTo(const QuitCase &c, std::ostream *os) { *os << c.name; }

class QuitWhileOpen : public LiveDesktop, public testing::WithParamInterface<QuitCase> {};

TEST_P(QuitWhileOpen, EndsThroughTheOrderlyExit) {
  const QuitCase &c = GetParam();
  ASSERT_TRUE(start("[Sound]\nEnableAudio = 0\n[General]\nAutosave = 1\n"));
  if (c.open == Open::Browser) {
    ASSERT_TRUE(press_until(kF11, "the save-state browser", browser_shown));
  } else if (c.open == Open::Filmstrip) {
    ASSERT_TRUE(press_until(kF12, "the rewind filmstrip", filmstrip_shown));
  }
  if (c.quit == Quit::Signal) run_->signal(SIGTERM);
  else x.close(window_);
  EXPECT_EQ(end_status(), 0) << output();
  EXPECT_TRUE(said(c.quit == Quit::Signal ? "exit: quit signal after" : "exit: SDL_QUIT event after")) << output();
  EXPECT_FALSE(said("the frame has not returned")) << output();
  EXPECT_TRUE(autosave_written()) << output();
}

const QuitCase kQuitCases[] = {
    {"NothingSignal", Open::Nothing, Quit::Signal},   {"NothingClose", Open::Nothing, Quit::Close},
    {"BrowserSignal", Open::Browser, Quit::Signal},   {"BrowserClose", Open::Browser, Quit::Close},
    {"FilmstripSignal", Open::Filmstrip, Quit::Signal}, {"FilmstripClose", Open::Filmstrip, Quit::Close},
};
INSTANTIATE_TEST_SUITE_P(Table, QuitWhileOpen, testing::ValuesIn(kQuitCases),
                         [](const testing::TestParamInfo<QuitCase> &info) { return std::string(info.param.name); });

class IdleOverlay : public LiveDesktop {
protected:
  // Types the key and waits until the picture changed from what it was, then until the
  // window is quiet again.
  void changes_then_quiet(XKey key, const char *what) {
    XPicture before = picture();
    int drawn = x.drawings();
    ASSERT_TRUE(keys({key}));
    ASSERT_TRUE(wait_for_picture(what, [&](const XPicture &p) { return p.pixels != before.pixels; }));
    EXPECT_GT(x.drawings(), drawn);
    EXPECT_TRUE(draws_nothing_for_a_while()) << "idle again after: " << what;
  }
};

TEST_F(IdleOverlay, BrowserDrawsOnlyWhenItChanges) {
  ASSERT_TRUE(start("[Sound]\nEnableAudio = 0\n"));
  ASSERT_TRUE(x.count_drawing(window_)) << "no damage extension on this display";
  ASSERT_TRUE(press_until(kF11, "the save-state browser", browser_shown));
  EXPECT_TRUE(draws_nothing_for_a_while()) << "the idle browser keeps drawing";
  changes_then_quiet({'s'}, "the cursor on the next slot");
  // A save shows its toast, which goes once its time is up: a change nobody typed.
  ASSERT_TRUE(keys({{'i'}}));
  ASSERT_TRUE(wait_for_picture("the saved toast", osd_shown));
  ASSERT_TRUE(wait_for_picture("the toast gone again", [](const XPicture &p) { return !osd_shown(p); }));
  EXPECT_TRUE(draws_nothing_for_a_while()) << "idle again after the toast";
  ASSERT_TRUE(keys({kEscape}));
  ASSERT_TRUE(wait_for_picture("the game again", red_shown));
  run_->signal(SIGTERM);
  EXPECT_EQ(end_status(), 0) << output();
}

TEST_F(IdleOverlay, FilmstripDrawsOnlyWhenItChanges) {
  ASSERT_TRUE(start("[Sound]\nEnableAudio = 0\n"));
  ASSERT_TRUE(x.count_drawing(window_)) << "no damage extension on this display";
  ASSERT_TRUE(press_until(kF12, "the rewind filmstrip", filmstrip_shown));
  EXPECT_TRUE(draws_nothing_for_a_while()) << "the idle filmstrip keeps drawing";
  changes_then_quiet(kLeft, "the cursor one snapshot older");
  ASSERT_TRUE(keys({kEscape}));
  ASSERT_TRUE(wait_for_picture("the game again", red_shown));
  run_->signal(SIGTERM);
  EXPECT_EQ(end_status(), 0) << output();
}

// The browser's heading as shown: the rows at the top whose right edge is the header bar, and
// in them the heading's yellow, the pad hint's grey and the OSD panel's grey; then, in as many
// rows below the bar, the slot range's grey ("01-03 / 13") and the OSD panel's grey; and the
// OSD panel's grey in the bottom quarter.
struct HeaderLook {
  int rows = 0, heading = 0, hint = 0, panel = 0, range = 0, range_panel = 0, bottom_panel = 0;
};
HeaderLook header_of(const XPicture &p) {
  HeaderLook h;
  while (h.rows < p.height && near_rgb(p.at(p.width - 2, h.rows), 0x17, 0x1B, 0x25)) h.rows++;
  for (int y = 0; y < h.rows; y++)
    for (int x = 0; x < p.width; x++) {
      h.heading += near_rgb(p.at(x, y), 0xFF, 0xD2, 0x4D, 0);
      h.hint += near_rgb(p.at(x, y), 0xB8, 0xBD, 0xC8, 0);
      h.panel += near_rgb(p.at(x, y), 0x20, 0x20, 0x20, 0);
    }
  for (int y = h.rows; y < 2 * h.rows && y < p.height; y++)
    for (int x = 0; x < p.width; x++) {
      h.range += near_rgb(p.at(x, y), 0x7F, 0x87, 0x96, 0);
      h.range_panel += near_rgb(p.at(x, y), 0x20, 0x20, 0x20, 0);
    }
  for (int y = p.height * 3 / 4; y < p.height; y++)
    for (int x = 0; x < p.width; x++) h.bottom_panel += near_rgb(p.at(x, y), 0x20, 0x20, 0x20, 0);
  return h;
}

// A toast shown while the browser is open, the one of a save and the longer one of a failed
// load, sits at the bottom, over the footer: "PARTIDAS", the pad hint and the slot range
// stay whole.
TEST_F(IdleOverlay, ToastsLeaveTheBrowserHeadingClear) {
  ASSERT_TRUE(start("[Sound]\nEnableAudio = 0\n"));
  ASSERT_TRUE(press_until(kF11, "the save-state browser", browser_shown));
  HeaderLook clear = header_of(picture());
  ASSERT_GT(clear.rows, 20);
  ASSERT_GT(clear.heading, 0);
  ASSERT_GT(clear.hint, 0);
  ASSERT_EQ(clear.panel, 0);
  ASSERT_GT(clear.range, 0);
  ASSERT_EQ(clear.range_panel, 0);
  XPicture shown;
  auto toast_seen = [&](const XPicture &p) { return osd_shown(p) && (shown = p, true); };
  ASSERT_TRUE(press_until({'i'}, "the saved toast", toast_seen));
  // The header with the toast shown looks as it did without.
  auto expect_clear = [&](const char *toast) {
    HeaderLook seen = header_of(shown);
    EXPECT_EQ(seen.rows, clear.rows) << toast;
    EXPECT_EQ(seen.heading, clear.heading) << toast << ": the heading is covered";
    EXPECT_EQ(seen.hint, clear.hint) << toast << ": the pad hint is covered";
    EXPECT_EQ(seen.panel, 0) << toast;
    EXPECT_EQ(seen.range, clear.range) << toast << ": the slot range is covered";
    EXPECT_EQ(seen.range_panel, 0) << toast;
    EXPECT_GT(seen.bottom_panel, 20) << toast << ": the toast is not at the bottom";
  };
  expect_clear("saved");
  // The slot's file damaged: its load fails with a toast that says why.
  std::string slot;
  std::error_code ignored;
  for (auto &e : std::filesystem::recursive_directory_iterator(path("saves"), ignored))
    if (e.path().filename() == "save0.sav") slot = e.path().string();
  ASSERT_FALSE(slot.empty());
  std::string bytes = read(slot.substr(dir_.size() + 1));
  bytes[bytes.size() / 2] ^= 0x10;
  write(slot.substr(dir_.size() + 1), bytes);
  ASSERT_TRUE(wait_for_picture("the saved toast gone", [](const XPicture &p) { return !osd_shown(p); }));
  ASSERT_TRUE(press_until({'l'}, "the failed load's toast", toast_seen));
  expect_clear("failed load");
  run_->signal(SIGTERM);
  EXPECT_EQ(end_status(), 0) << output();
  EXPECT_TRUE(said("osd: Slot 1: load failed")) << output();
}

} // namespace
