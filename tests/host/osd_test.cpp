#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "coprocessors/notice.h"
#include "host/log.h"
#include "host/osd.h"
#include "host/output.h"

#include <vector>

static uint32_t g_now = 1000;
static uint64_t g_counter = 0;
static uint32_t fake_ticks(void) { return g_now; }
static uint64_t fake_counter(void) { return g_counter; }
static uint64_t fake_frequency(void) { return 1000000; }

class OsdTest : public testing::Test {
protected:
  void SetUp() override {
    static const OsdClock clock = {fake_ticks, fake_counter, fake_frequency};
    osd_set_clock(&clock);
    osd_set_fps_visible(0);
    osd_set_turbo(0);
    g_now += 100000; // let any earlier toast or volume panel expire
    osd_render_status(nullptr, nullptr, nullptr);
    osd_render_volume(nullptr, nullptr, nullptr);
  }
  // Nothing shown is left for the next tests, whatever clock they bring.
  void TearDown() override {
    osd_set_fps_visible(0);
    osd_set_turbo(0);
    g_now += 100000;
    osd_render_status(nullptr, nullptr, nullptr);
    osd_render_volume(nullptr, nullptr, nullptr);
    osd_set_clock(nullptr);
  }
  static void size_of_status(int *w, int *h) {
    const uint32_t *px;
    ASSERT_EQ(osd_render_status(&px, w, h), 1);
    ASSERT_NE(px, nullptr);
  }
};

TEST_F(OsdTest, NothingShownByDefault) {
  const uint32_t *px = reinterpret_cast<const uint32_t *>(1);
  int w = 5, h = 5;
  EXPECT_EQ(osd_render_status(&px, &w, &h), 0);
  EXPECT_EQ(px, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(osd_render_volume(&px, &w, &h), 0);
}

TEST_F(OsdTest, PanelSizes) {
  int w, h;
  osd_set_turbo(1);
  size_of_status(&w, &h);
  EXPECT_EQ(w, 88); // "TURBO"
  EXPECT_EQ(h, 24);
  osd_toast("twelve chars", 0);
  osd_set_turbo(0);
  osd_set_fps_visible(1); // "0 FPS"
  size_of_status(&w, &h);
  EXPECT_EQ(w, 12 * 16 + 8);
  EXPECT_EQ(h, 42);
}

// While a panel that fills the picture is open, the status line stays out of the way and
// comes back after; toasts still show.
TEST_F(OsdTest, HeldBackStatusLineLeavesOnlyToasts) {
  int w, h;
  osd_set_fps_visible(1);
  osd_hold_back_status(1);
  EXPECT_EQ(osd_render_status(nullptr, nullptr, nullptr), 0);
  osd_toast("saved", 500);
  size_of_status(&w, &h);
  EXPECT_EQ(w, 5 * 16 + 8);
  EXPECT_EQ(h, 24);
  g_now += 500;
  EXPECT_EQ(osd_render_status(nullptr, nullptr, nullptr), 0);
  osd_hold_back_status(0);
  size_of_status(&w, &h);
  EXPECT_EQ(w, 5 * 16 + 8); // "0 FPS"
}

TEST_F(OsdTest, ToastLifetimeAndLength) {
  osd_toast(std::string(70, 'x').c_str(), 0); // all of it, the widest panel's 64 a line
  int w, h;
  size_of_status(&w, &h);
  EXPECT_EQ(w, 64 * 16 + 8);
  EXPECT_EQ(h, 2 * 18 + 6);
  EXPECT_EQ(osd_toast_text(), std::string(70, 'x'));
  g_now += 1999;
  size_of_status(&w, &h);
  osd_toast("second", 500); // replaces the first and restarts the time
  size_of_status(&w, &h);
  EXPECT_EQ(w, 6 * 16 + 8);
  g_now += 499;
  size_of_status(&w, &h);
  g_now += 1;
  EXPECT_EQ(osd_render_status(nullptr, nullptr, nullptr), 0);
  osd_toast("", 100);
  EXPECT_EQ(osd_render_status(nullptr, nullptr, nullptr), 0);
}

// A text longer than a toast holds ends at the last whole word that fits, then "...".
TEST_F(OsdTest, AToastTooLongIsShortenedAtAWord) {
  std::string words;
  while (words.size() < 300) words += "word" + std::to_string(words.size()) + " ";
  osd_toast(words.c_str(), 0);
  std::string kept = osd_toast_text();
  ASSERT_LE(kept.size(), (size_t)OSD_TOAST_TEXT - 1);
  EXPECT_GE(kept.size(), (size_t)OSD_TOAST_TEXT - 12) << kept;
  ASSERT_EQ(kept.substr(kept.size() - 3), "...");
  std::string body = kept.substr(0, kept.size() - 3);
  EXPECT_EQ(words.compare(0, body.size(), body), 0) << kept;
  EXPECT_EQ(words[body.size()], ' ') << "cut inside a word: " << kept;
  std::string one_word(200, 'w');
  osd_toast(one_word.c_str(), 0);
  EXPECT_EQ(osd_toast_text(), std::string(OSD_TOAST_TEXT - 4, 'w') + "...") << "a word longer than a toast";
}

// Turbo's frames do not linger in the rate: once it is released the box shows the rate of
// the frames since, from the first of them on.
TEST_F(OsdTest, TheRateAfterTurboIsThatOfTheFramesSince) {
  osd_set_fps_visible(1);
  g_counter = 9000000;
  osd_fps_tick();
  osd_set_turbo(1);
  for (int i = 0; i < 200; i++) {
    g_counter += 800; // 1250 frames a second
    osd_fps_tick();
  }
  int w, h;
  size_of_status(&w, &h);
  EXPECT_EQ(w, (int)strlen("1250 FPS  TURBO") * 16 + 8);
  osd_set_turbo(0);
  size_of_status(&w, &h);
  EXPECT_EQ(w, (int)strlen("1250 FPS") * 16 + 8) << "no rate of zero before the first frame since";
  g_counter += 16667; // 60 frames a second from here on
  osd_fps_tick();
  size_of_status(&w, &h);
  EXPECT_EQ(w, (int)strlen("60 FPS") * 16 + 8) << "the first frame after the release";
  for (int i = 0; i < 10; i++) {
    g_counter += 16667;
    osd_fps_tick();
  }
  size_of_status(&w, &h);
  EXPECT_EQ(w, (int)strlen("60 FPS") * 16 + 8);
  osd_set_turbo(1);
  g_counter += 800;
  osd_fps_tick();
  size_of_status(&w, &h);
  EXPECT_EQ(w, (int)strlen("1250 FPS  TURBO") * 16 + 8) << "and the same the other way";
}

TEST_F(OsdTest, SlotToastKeepsTheNumber) {
  osd_toast_slot_saved(0);
  int w, h;
  size_of_status(&w, &h);
  EXPECT_EQ(w, (int)std::string("Slot 0 saved").size() * 16 + 8);
}

TEST_F(OsdTest, FpsSamplingAveragesWhatIsThere) {
  osd_set_fps_visible(1);
  g_counter = 5000000;
  osd_fps_tick(); // only records the counter
  int w, h;
  size_of_status(&w, &h);
  EXPECT_EQ(w, 5 * 16 + 8); // "0 FPS"
  g_counter += 20000;       // 50 fps
  osd_fps_tick();
  g_counter += 10000; // 100 fps
  osd_fps_tick();
  size_of_status(&w, &h);
  EXPECT_EQ(w, 6 * 16 + 8); // "75 FPS"
  for (int i = 0; i < 64; i++) {
    g_counter += 16667;
    osd_fps_tick();
  }
  size_of_status(&w, &h);
  EXPECT_EQ(w, 6 * 16 + 8); // "60 FPS" once the ring is full
}

TEST_F(OsdTest, VolumePanelFillAndTimeout) {
  struct Case {
    int volume, first_white_row;
  } cases[] = {{100, 4}, {1, 130}, {0, 132}, {150, 4}, {-3, 132}};
  for (const Case &c : cases) {
    osd_set_volume(c.volume);
    const uint32_t *px;
    int w, h;
    ASSERT_EQ(osd_render_volume(&px, &w, &h), 1);
    ASSERT_EQ(w, 60);
    ASSERT_EQ(h, 160);
    int first = 132;
    for (int row = 4; row < 132; row++)
      if (px[row * 60 + 30] == 0xFFFFFFFFu) {
        first = row;
        break;
      }
    EXPECT_EQ(first, c.first_white_row) << c.volume;
    EXPECT_EQ(px[131 * 60 + 30], c.first_white_row < 132 ? 0xFFFFFFFFu : 0xFF505050u);
  }
  g_now += 1499;
  EXPECT_EQ(osd_render_volume(nullptr, nullptr, nullptr), 1);
  g_now += 1;
  EXPECT_EQ(osd_render_volume(nullptr, nullptr, nullptr), 0);
}

// A coprocessor's notice reaches the player as a toast and a host log line.
TEST_F(OsdTest, ChipNoticeIsAToastAndALogLine) {
  const char *text = "DSP-1 stopped on command 1F: DSP-1 firmware needed";
  uint32_t lines = host_log_count();
  testing::internal::CaptureStderr();
  coproc_notice(text);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(host_log_count(), lines + 1);
  EXPECT_NE(err.find(text), std::string::npos);
  int w, h;
  size_of_status(&w, &h);
  EXPECT_EQ(w, (int)strlen(text) * 16 + 8) << "the whole text fits the toast";
  g_now += 5999;
  size_of_status(&w, &h);
  g_now += 2;
  EXPECT_EQ(osd_render_status(nullptr, &w, &h), 0) << "gone after six seconds";
}

// A toast longer than the picture is wide wraps at spaces into more lines: the panel, with
// its border, stays inside the picture of any width, and no letter is lost in the wrapping.
TEST_F(OsdTest, LongToastsWrapToFitThePicture) {
  const char *toasts[] = {"Slot 1: load failed (saved from another ROM)", "No sound device - running silently",
                          "averyveryverylongwordwithoutanyspacesinitatall ok"};
  auto white = [](const uint32_t *px, int w, int h) {
    int n = 0;
    for (int i = 0; i < w * h; i++) n += px[i] == 0xFFFFFFFFu;
    return n;
  };
  for (const char *toast : toasts) {
    osd_fit_width(0);
    osd_toast(toast, 0);
    const uint32_t *px;
    int w, h;
    ASSERT_EQ(osd_render_status(&px, &w, &h), 1);
    int letters = white(px, w, h);
    for (int width : {128, 200, 256, 320, 512}) {
      std::vector<uint32_t> frame((size_t)width * 224, 0xFF000000u);
      osd_blit(frame.data(), width * 4, width, 224, 2);
      int right = -1; // the panel's rightmost column in the picture
      for (int y = 0; y < 224; y++)
        for (int x = 0; x < width; x++)
          if (frame[(size_t)y * width + x] != 0xFF000000u && x > right) right = x;
      EXPECT_GE(right, 0) << toast << " at " << width;
      EXPECT_LT(right, width - 1) << toast << " at " << width;
      ASSERT_EQ(osd_render_status(&px, &w, &h), 1);
      EXPECT_EQ(white(px, w, h), letters) << toast << " at " << width;
      if ((int)strlen(toast) * 8 + 8 > width) {
        EXPECT_GT(h, 24) << toast << " at " << width;
      }
    }
  }
  osd_fit_width(0);
}

static bool after_a_space(const char *text, int start) { return start > 0 && text[start - 1] == ' '; }

// Every toast the program shows, laid out for the pictures of every window the program
// allows (256 columns whatever the window, up to the 800 of a widescreen title in a wide
// one; the overlays draw at twice the size): each line fits the panel the picture leaves,
// the lines hold the whole text, word for word, and a line ends inside a word only where
// that word alone is longer than a line.
TEST_F(OsdTest, EveryToastFitsEveryPictureBrokenAtWords) {
  const char *toasts[] = {
      "Another copy of this game runs: saves wait for it to end",
      "Another copy holds this game's saves: not saved yet",
      "Saves now go to ~/.local/share/karvelo/saves",
      "Slot 20: save failed (cannot make saves/rom-0123456789abcdef (Permission denied))",
      "Slot 1: load failed (saved in a guarded form, which this program does not read)",
      "Quick slot: load failed (too large (17 MB; a save state holds at most 16 MB))",
      "Screenshot not saved: screenshots cannot be written",
      "DSP-1 stopped on command 1F: DSP-1 firmware needed",
      "a/path/without/any/spaces/that/is/longer/than/any/line/of/the/panel/can/hold.sav",
  };
  struct Picture {
    int width, divisor;
  } pictures[] = {{256, 2}, {292, 2}, {342, 2}, {428, 2}, {560, 2}, {800, 2}, {512, 1}, {1024, 1}};
  for (const char *toast : toasts) {
    for (const Picture &pic : pictures) {
      SCOPED_TRACE(std::string(toast) + " at " + std::to_string(pic.width));
      osd_toast(toast, 0);
      std::vector<uint32_t> frame((size_t)pic.width * 224, 0xFF000000u);
      osd_blit(frame.data(), pic.width * 4, pic.width, 224, pic.divisor);
      // The panel pixels the picture leaves, the widest panel (64 characters) at the most.
      int room = std::min((pic.width - 2 * (4 / pic.divisor)) * pic.divisor, 64 * 16 + 8);
      const uint32_t *px;
      int w, h;
      ASSERT_EQ(osd_render_status(&px, &w, &h), 1);
      EXPECT_LE(w, room);
      EXPECT_EQ(std::string(osd_toast_text()), toast) << "the whole text is kept";
      OsdLine lines[40];
      int n = osd_layout(toast, room, lines, 40);
      std::string joined;
      for (int i = 0; i < n; i++) {
        std::string line(toast + lines[i].start, (size_t)lines[i].length);
        EXPECT_LE(lines[i].length * 16 + 8, room) << line;
        const char *after = toast + lines[i].start + lines[i].length;
        bool at_word_end = *after == ' ' || *after == '\0';
        bool word_too_long = line.find(' ') == std::string::npos && lines[i].length == (room - 8) / 16;
        EXPECT_TRUE(at_word_end || word_too_long) << "a line ends inside a word: " << line;
        joined += (i && after_a_space(toast, lines[i].start) ? " " : "") + line;
      }
      EXPECT_EQ(joined, toast);
      EXPECT_EQ(h, n * 18 + 6) << "one line of the panel per line of the layout";
    }
  }
  osd_fit_width(0);
}
