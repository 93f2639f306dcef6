/*
 * Checks the host's overlay code through shared global input words: a gesture detector, the rewind
 * strip's button repeat and drawing, and the save-state browser's drawing, event pump and modal
 * loop. Input reaches the code as bits written to the pad words and player slot 0, or as events
 * pushed on SDL's queue. Results are read back as return values, single pixels, files and captured
 * stderr text. Those globals outlive a test, so the fixture clears the input around each of its
 * tests, and browser tests first enter a temporary folder and reset the browser.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <vector>

#include "host/draw.h"
#include "host/host_state.h"
#include "host/output.h"
#include "host/input_devices.h"
#include "host/keymap.h"
#include "host/overlays.h"
#include "host/rewind_strip.h"
#include "host/savebrowser.h"
#include "temp_tree.h"

// Separate bits of one held word, so a step can combine them: RIGHT | LEFT is 0xC0.
enum { LEFT = 0x40, RIGHT = 0x80, A = 0x100, B = 0x1 };

class OverlayTest : public testing::Test {
protected:
  void SetUp() override { clear_input(); }
  // Some tests end with the browser still open, so it is reset here as well as the input.
  void TearDown() override {
    clear_input();
    savebrowser_reset();
  }
  // Clears the sources that the tests write: both pad words, and the stick and buttons of slot 0.
  // A bit left behind would count as held in the next test.
  static void clear_input() {
    g_pad_words.gamepad_pad = 0;
    g_host_commands.kbd_pad = 0;
    g_player_slots[0].direction = 0;
    g_player_slots[0].held = 0;
  }
};

TEST_F(OverlayTest, GestureOpensOnceUntilReleased) {
  // Firing needs both pad bits of 0x804 and button bit 9 of the slot's held word. With nothing
  // held, the first call returns false.
  PadGesture g = {0x804, 1u << 9, 1, 0};
  EXPECT_FALSE(gesture_edge(&g));
  g_pad_words.gamepad_pad = 0x004;
  g_host_commands.kbd_pad = 0x800; // the held input combines both pad words
  EXPECT_FALSE(gesture_edge(&g));  // the button is not held yet
  g_player_slots[0].held = 1u << 9;
  EXPECT_TRUE(gesture_edge(&g));
  EXPECT_FALSE(gesture_edge(&g));
  // Dropping 0x800 leaves only 0x004 of the pair, which re-arms the gesture although the button
  // stays down.
  g_host_commands.kbd_pad = 0;
  EXPECT_FALSE(gesture_edge(&g));
  g_host_commands.kbd_pad = 0x800;
  EXPECT_TRUE(gesture_edge(&g));
  g.enabled = 0;
  // The latch is cleared too, so the false result below can come only from the gesture being
  // disabled.
  g.latched = 0;
  EXPECT_FALSE(gesture_edge(&g));
}

TEST_F(OverlayTest, HeldInputIncludesTheStick) {
  g_player_slots[0].direction = 0x20;
  g_pad_words.gamepad_pad = 0x1;
  EXPECT_EQ(overlay_held_input(), 0x21u);
}

TEST_F(OverlayTest, FilmstripPadRepeatsAfter350ThenEvery90Ms) {
  // Starting with nothing held makes the first RIGHT a new press.
  overlay_rewind_pad_reset(0);
  const struct {
    // The steps depend on their order, as each call compares the held bits with the previous
    // call's. A press at 1000 repeats at 1000 + 350 = 1350, then at 1440 and 1530.
    uint32_t held, now, actions;
  } steps[] = {
      {RIGHT, 1000, REWIND_PAD_NEWER}, // at once
      {RIGHT, 1200, 0},
      {RIGHT, 1349, 0},
      {RIGHT, 1350, REWIND_PAD_NEWER},
      {RIGHT, 1439, 0},
      {RIGHT, 1440, REWIND_PAD_NEWER},
      {RIGHT, 1530, REWIND_PAD_NEWER},
      {RIGHT | LEFT, 1540, REWIND_PAD_OLDER}, // Left newly pressed; both held: no repeat
      {RIGHT | LEFT, 2500, 0},
      {LEFT, 2600, 0}, // a lone Left again: a new repeat starts, no step
      {LEFT, 2950, REWIND_PAD_OLDER},
      {A, 3000, REWIND_PAD_COMMIT},
      {A | B, 3001, REWIND_PAD_CANCEL},
  };
  for (const auto &s : steps) EXPECT_EQ(overlay_rewind_pad(s.held, s.now), s.actions) << s.now;
}

TEST_F(OverlayTest, HeldButtonsAtOpeningDoNotAct) {
  // A button given to the reset counts as already down, so holding it gives no new press.
  overlay_rewind_pad_reset(A);
  EXPECT_EQ(overlay_rewind_pad(A, 0), 0u);
}

TEST(RewindStrip, TimeLabel) {
  // The label is interval * cursor / 60 seconds with one decimal: 6 * 59 = 354, and 354 / 60 gives
  // 5.9.
  const struct {
    int interval, cursor;
    const char *text;
  } cases[] = {{6, 0, "-0.0S"}, {6, 3, "-0.3S"}, {15, 4, "-1.0S"}, {6, 59, "-5.9S"}, {60, 2, "-2.0S"}};
  for (const auto &c : cases) {
    char text[32];
    rewind_strip_label(c.interval, c.cursor, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.interval << " " << c.cursor;
  }
}

// Lends a pointer into the caller's vectors, so they must stay alive and unresized while the strip
// is drawn.
static const uint32_t *thumb_of(int u, void *context) {
  auto *thumbs = (std::vector<std::vector<uint32_t>> *)context;
  return u == 1 ? nullptr : (*thumbs)[u].data(); // snapshot 1 has no picture
}

TEST(RewindStrip, CellsTrackAndCursorFrame) {
  std::vector<std::vector<uint32_t>> thumbs;
  // Each snapshot gets its own blue level, so a pixel tells which one a cell shows: snapshot 5 is
  // 0x60. The alpha here is 0, yet the drawn pixel is opaque.
  for (int u = 0; u < 10; u++) thumbs.emplace_back(128 * 112, 0x00000010u * (uint32_t)(u + 1));
  std::vector<uint32_t> px(REWIND_STRIP_WIDTH * REWIND_STRIP_HEIGHT);
  RewindStripView view = {6, 1, 10, thumb_of, &thumbs};
  rewind_strip_draw(px.data(), &view);
  auto at = [&](int x, int y) { return px[y * REWIND_STRIP_WIDTH + x]; };
  EXPECT_EQ(at(3, 3), 0xE0101014u);
  EXPECT_EQ(at(200, 131), 0xE0101014u);
  EXPECT_EQ(at(200, 140), 0xFF171B25u);
  // cursor 1 of 10: the first shown is max(0, min(-2, 4)) = 0, so cells show 5..0, oldest left.
  EXPECT_EQ(at(12 + 10, 60), 0xFF000060u);             // cell 0: snapshot 5
  // Cells start at x = 12 and lie 78 pixels apart; the extra 10 moves the probe inside the
  // picture.
  EXPECT_EQ(at(12 + 78 * 5 + 10, 60), 0xFF000010u);    // cell 5: snapshot 0
  EXPECT_EQ(at(12 + 78 * 4 + 10, 60), 0xFF202028u);    // cell 4: snapshot 1, no picture
  EXPECT_EQ(at(11 + 78 * 4, 70), 0xFFFFFFFFu);          // the cursor's white frame, two wide
  EXPECT_EQ(at(12 + 78 * 4, 70), 0xFFFFFFFFu);
  EXPECT_EQ(at(11 + 78 * 3, 70), 0xFF404048u);
  // Track: 488 - 1 * 488 / 9 = 434 light pixels from x = 12.
  EXPECT_EQ(at(12 + 433, 31), 0xFFE0E0E0u);
  // The division is on integers: 488 / 9 = 54, leaving 434. Light pixels run from x = 12 to 445,
  // and 446 is the first dark one.
  EXPECT_EQ(at(12 + 434, 31), 0xFF303030u);
}

TEST(RewindStrip, FewSnapshotsLeaveCellsEmpty) {
  std::vector<uint32_t> px(REWIND_STRIP_WIDTH * REWIND_STRIP_HEIGHT);
  // Two snapshots fill only the rightmost cells: cell 5 shows snapshot 0, while cell 0 would need
  // snapshot 5. Without a picture callback, a filled cell gets the same grey as a missing picture.
  RewindStripView view = {6, 0, 2, nullptr, nullptr};
  rewind_strip_draw(px.data(), &view);
  EXPECT_EQ(px[60 * REWIND_STRIP_WIDTH + 22], 0xE0101014u);      // cell 0 shows nothing
  EXPECT_EQ(px[60 * REWIND_STRIP_WIDTH + 12 + 78 * 5 + 10], 0xFF202028u);
}

TEST_F(OverlayTest, ComposeFitsTheBrowserOverBlack) {
  TempTree tree;
  std::filesystem::current_path(tree.root);
  savebrowser_reset();
  // With no overlay open there is nothing to compose, and the result is -1. The pitch is in bytes,
  // four for each pixel.
  EXPECT_EQ(overlay_compose(std::vector<uint32_t>(512 * 448).data(), 512 * 4, 256, 224), -1);
  savebrowser_open_on_combo(0x804);
  std::vector<uint32_t> px(512 * 448, 0x12345678);
  EXPECT_EQ(overlay_compose(px.data(), 512 * 4, 256, 224), 0);
  EXPECT_EQ(px[2 * 512 + 2] & 0x00FFFFFF, 0x171B25u); // the panel's header fills the whole 512 x 448
  EXPECT_EQ(px[45 * 512 + 400] & 0x00FFFFFF, 0x0F1118u);
  EXPECT_EQ(px[300 * 512 + 256] & 0x00FFFFFF, 0x191D27u); // third card
}

TEST_F(OverlayTest, ModalFlagIsClearOutsideTheLoops) { EXPECT_EQ(host_modal_active(), 0); }

TEST_F(OverlayTest, BrowserSelfTestSavesAndCloses) {
  TempTree tree;
  std::filesystem::current_path(tree.root);
  savebrowser_reset();
  // The frame number is read as hexadecimal: 0x10 is 16, so the call for frame 15 must do nothing.
  setenv("VANTORIX_OVERLAY_SELFTEST", "0x10", 1);
  setenv("VANTORIX_OVERLAY_SELFTEST_SAVEONLY", "1", 1);
  testing::internal::CaptureStderr();
  overlay_selftest_browser(15);
  overlay_selftest_browser(16);
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VANTORIX_OVERLAY_SELFTEST");
  unsetenv("VANTORIX_OVERLAY_SELFTEST_SAVEONLY");
  EXPECT_EQ(err.find("frame 15"), std::string::npos) << err;
  EXPECT_NE(err.find("[overlay_selftest] opening save-state browser at frame 16\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[overlay_selftest] pad X (save) only\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[overlay_selftest] pumped 30 present passes, closed: ok\n"), std::string::npos) << err;
  EXPECT_FALSE(savebrowser_is_open());
  EXPECT_TRUE(std::filesystem::is_directory("saves")); // the save went through the slot path
}

static std::vector<uint32_t> g_surface;
static int g_begun_w, g_begun_h, g_ended;
static void fake_begin(int w, int h, uint32_t **pixels, int *pitch) {
  g_begun_w = w;
  g_begun_h = h;
  g_surface.assign((size_t)w * h, 0);
  *pixels = g_surface.data();
  *pitch = w * 4;
}
static void fake_end(void) { g_ended++; }

TEST_F(OverlayTest, PresentPassDoublesTheBaseAndDumpsTheBrowserOnce) {
  TempTree tree;
  std::filesystem::current_path(tree.root);
  savebrowser_reset();
  OutputBackend saved = g_active_backend;
  g_active_backend = {};
  g_active_backend.begin_frame = fake_begin;
  g_active_backend.end_frame = fake_end;
  g_guest_width = 256;
  g_guest_height = 224;
  std::string dump = tree.path("browser.ppm");
  setenv("VANTORIX_OVERLAY_DUMP", dump.c_str(), 1);
  savebrowser_open_on_combo(0x804);
  g_ended = 0;
  testing::internal::CaptureStderr();
  overlay_present_pass();
  std::string ppm = TempTree::read(dump);
  // Removing the file between the passes makes a second dump visible, as it would create the file
  // again.
  std::filesystem::remove(dump);
  overlay_present_pass(); // once per run: no second file
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VANTORIX_OVERLAY_DUMP");
  // Restored before the checks, because a failing ASSERT_EQ leaves the test at once.
  g_active_backend = saved;
  EXPECT_EQ(g_begun_w, 512);
  EXPECT_EQ(g_begun_h, 448);
  EXPECT_EQ(g_ended, 2);
  EXPECT_FALSE(std::filesystem::exists(dump));
  EXPECT_NE(err.find("[overlay_dump] wrote " + dump + " (512x448, save-state browser)\n"), std::string::npos) << err;
  EXPECT_EQ(g_surface[45 * 512 + 400] & 0xFFFFFF, 0x0F1118u); // the panel, fitted over the whole surface
  // The header is 15 bytes and the pixels 512 * 448 * 3 = 688128. A shorter file must stop the
  // test here, before the indexing below.
  ASSERT_EQ(ppm.size(), strlen("P6\n512 448\n255\n") + 512u * 448 * 3);
  EXPECT_EQ(ppm.rfind("P6\n512 448\n255\n", 0), 0u);
  size_t at = strlen("P6\n512 448\n255\n") + (45 * 512 + 400) * 3;
  EXPECT_EQ((uint8_t)ppm[at], 0x0F); // red first
  EXPECT_EQ((uint8_t)ppm[at + 2], 0x18);
}

// SDL copies the event into its queue, so a local one is enough.
static void push_key(uint32_t type, SDL_Keycode key) {
  SDL_Event e = {};
  e.type = type;
  e.key.keysym.sym = key;
  SDL_PushEvent(&e);
}

TEST_F(OverlayTest, PumpFeedsKeysToTheBrowserAndQuitClosesItsLoop) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  // Events queued earlier would otherwise reach the browser first.
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  TempTree tree;
  std::filesystem::current_path(tree.root);
  savebrowser_reset();
  savebrowser_open_on_combo(0x804);
  bool running = true;
  push_key(SDL_KEYDOWN, '4');
  push_key(SDL_KEYUP, '4');
  overlay_pump_events(&running, savebrowser_key_input);
  // The cursor counts from 0, so key 4 selects entry 3.
  EXPECT_EQ(savebrowser_cursor(), 3);
  EXPECT_TRUE(running);

  SDL_Event quit = {};
  quit.type = SDL_QUIT;
  // Queued before the modal call, which runs until the browser closes; the first pump then finds
  // the quit.
  SDL_PushEvent(&quit);
  testing::internal::CaptureStderr();
  overlay_state_browser_modal(&running);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(running);
  EXPECT_FALSE(savebrowser_is_open());
  EXPECT_EQ(host_modal_active(), 0);
  EXPECT_NE(err.find("save-state browser CLOSED after 1 pumps - guest resuming"), std::string::npos) << err;
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

TEST_F(OverlayTest, ButtonsHeldAtTheCloseJoinTheComboMask) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0) << SDL_GetError();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  TempTree tree;
  std::filesystem::current_path(tree.root);
  // The mask is global, so it starts from 0 here and is cleared again at the end; the fixture does
  // not do it.
  overlay_set_combo_mask(0);
  savebrowser_reset();
  savebrowser_open_on_combo(0x804);
  g_pad_words.gamepad_pad = 0x0001 | 0x0100; // B closes at the first pump, A still held
  bool running = true;
  testing::internal::CaptureStderr();
  overlay_state_browser_modal(&running);
  testing::internal::GetCapturedStderr();
  // Closing by button ends only the browser's loop; the host keeps running.
  EXPECT_TRUE(running);
  EXPECT_FALSE(savebrowser_is_open());
  EXPECT_EQ(overlay_combo_mask(), 0x0101u);
  overlay_set_combo_mask(0);
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}
