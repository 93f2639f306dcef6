#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/desktop.h"
#include "host/draw.h"
#include "host/host_state.h"
#include "host/loop.h"
#include "host/osd.h"
#include "host/rom_identity.h"
#include "host/savebrowser.h"
#include "host/state_file.h"
#include "state_fixture.h"
#include "temp_tree.h"

enum { B = 0x1, SELECT = 0x4, UP = 0x10, DOWN = 0x20, A = 0x100, X = 0x200, R = 0x800, COMBO = SELECT | R };

// The browser on a running machine (a test ROM under the state tests' title), in a scratch
// working directory, so that its slot files are real save states.
class SaveBrowserTest : public StateFixture {
protected:
  TempTree tree;
  void SetUp() override {
    StateFixture::SetUp();
    std::filesystem::current_path(tree.root);
    ASSERT_TRUE(boot("frames.sfc"));
    savebrowser_reset();
  }
  static std::string slot_file(int slot) {
    char path[256];
    state_slot_path(slot, path, sizeof path);
    return path;
  }
  void TearDown() override { savebrowser_reset(); }
  static void open_browser() {
    savebrowser_open_on_combo(0);
    ASSERT_TRUE(savebrowser_open_on_combo(COMBO));
    savebrowser_pad_input(0, 0);
  }
  // A thumbnail file written byte by byte, apart from the browser's writer.
  static void write_thumb(const std::string &path, uint32_t width, uint32_t height, size_t pixels) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) {
      for (int i = 0; i < 4; i++) f.put((char)(v >> (8 * i)));
    };
    f.write("STHB", 4);
    u32(width);
    u32(height);
    for (size_t i = 0; i < pixels; i++) u32(0xFF112233);
  }
};

TEST_F(SaveBrowserTest, OpensOnANewComboAndHeldComboDoesNotCloseIt) {
  EXPECT_FALSE(savebrowser_open_on_combo(SELECT));
  EXPECT_TRUE(savebrowser_open_on_combo(COMBO));
  EXPECT_TRUE(savebrowser_is_open());
  EXPECT_FALSE(savebrowser_open_on_combo(COMBO)); // already open
  savebrowser_pad_input(COMBO, 10);                // still held from the opening
  EXPECT_TRUE(savebrowser_is_open());
  savebrowser_pad_input(SELECT, 20);
  savebrowser_pad_input(COMBO, 30); // R pressed again
  EXPECT_FALSE(savebrowser_is_open());
  // Still held after the close: no reopening until the combo is released.
  EXPECT_FALSE(savebrowser_open_on_combo(COMBO));
  EXPECT_FALSE(savebrowser_open_on_combo(0));
  EXPECT_TRUE(savebrowser_open_on_combo(COMBO));
}

TEST_F(SaveBrowserTest, ClosesOnBAndKeysAndMasksHeldButtons) {
  open_browser();
  savebrowser_pad_input(B | A, 0);
  EXPECT_FALSE(savebrowser_is_open());
  EXPECT_EQ(input_mask_held_after_overlay(B | A | X), (uint32_t)X);
  EXPECT_EQ(input_mask_held_after_overlay(A), 0u);      // A still held
  EXPECT_EQ(input_mask_held_after_overlay(0), 0u);      // released
  EXPECT_EQ(input_mask_held_after_overlay(A), (uint32_t)A); // acts again
  for (int key : {8, 27}) {
    open_browser();
    savebrowser_key_input(key, 1); // repeats are ignored
    EXPECT_TRUE(savebrowser_is_open());
    savebrowser_key_input(key, 0);
    EXPECT_FALSE(savebrowser_is_open());
  }
}

TEST_F(SaveBrowserTest, KeyRepeatAt350ThenEvery90Ms) {
  open_browser();
  savebrowser_pad_input(DOWN, 1000);
  EXPECT_EQ(savebrowser_cursor(), 1);
  savebrowser_pad_input(DOWN, 1349);
  EXPECT_EQ(savebrowser_cursor(), 1);
  savebrowser_pad_input(DOWN, 1350);
  EXPECT_EQ(savebrowser_cursor(), 2);
  savebrowser_pad_input(DOWN, 1439);
  EXPECT_EQ(savebrowser_cursor(), 2);
  savebrowser_pad_input(DOWN, 1440);
  EXPECT_EQ(savebrowser_cursor(), 3);
  savebrowser_pad_input(DOWN | UP, 1530); // Down wins
  EXPECT_EQ(savebrowser_cursor(), 4);
  savebrowser_pad_input(0, 1600);
  savebrowser_pad_input(UP, 1601);
  EXPECT_EQ(savebrowser_cursor(), 3);
}

TEST_F(SaveBrowserTest, CursorWrapsAndKeysPickSlots) {
  open_browser();
  savebrowser_pad_input(UP, 0);
  EXPECT_EQ(savebrowser_cursor(), 12);
  savebrowser_move_cursor(1);
  EXPECT_EQ(savebrowser_cursor(), 0);
  savebrowser_move_cursor(-27);
  EXPECT_EQ(savebrowser_cursor(), 12);
  const struct {
    int key, slot;
  } keys[] = {{'1', 0}, {'9', 8}, {'0', 9}, {'-', 10}, {'=', 11}, {'q', 12}, {'z', 12}};
  for (const auto &k : keys) {
    savebrowser_key_input(k.key, 0);
    EXPECT_EQ(savebrowser_cursor(), k.slot) << (char)k.key;
  }
}

TEST_F(SaveBrowserTest, ThumbnailsShortOrOfTheWrongSizeAreRefused) {
  std::vector<uint32_t> px(THUMB_WIDTH * THUMB_HEIGHT);
  const struct {
    uint32_t width, height;
    size_t pixels;
    bool ok;
  } cases[] = {{128, 112, 14336, true}, {128, 111, 14336, false}, {128, 112, 14335, false}, {127, 112, 14336, false}};
  for (const auto &c : cases) {
    write_thumb(tree.path("t.thumb"), c.width, c.height, c.pixels);
    EXPECT_EQ(savebrowser_read_thumbnail(tree.path("t.thumb").c_str(), px.data()), c.ok) << c.height << " " << c.pixels;
  }
  EXPECT_EQ(px[0], 0xFF112233u);
  write_thumb(slot_file(3) + ".thumb", 128, 111, 14336);
  write_thumb(slot_file(4) + ".thumb", 128, 112, 14336);
  savebrowser_load_thumbnails();
  EXPECT_FALSE(savebrowser_thumbnail_valid(3));
  EXPECT_TRUE(savebrowser_thumbnail_valid(4));
}

static bool grab_frame(uint32_t *buffer, int capacity, int *width, int *height) {
  if (capacity < 256 * 224) return false;
  for (int i = 0; i < 256 * 224; i++) buffer[i] = (uint32_t)(i % 256) << 16 | (uint32_t)(i / 256); // red = x, blue = y
  *width = 256;
  *height = 224;
  return true;
}

TEST_F(SaveBrowserTest, SavingWritesTheSlotAndItsThumbnail) {
  savebrowser_set_frame_grabber(grab_frame);
  open_browser();
  savebrowser_activate(1);
  EXPECT_STREQ(savebrowser_status(), "GUARDADO EN RANURA 01");
  std::string thumb = TempTree::read(slot_file(0) + ".thumb");
  ASSERT_EQ(thumb.size(), 12u + 57344u);
  EXPECT_EQ(thumb.substr(0, 4), "STHB");
  const uint8_t *b = (const uint8_t *)thumb.data();
  auto u32 = [&](size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24; };
  EXPECT_EQ(u32(4), 128u);
  EXPECT_EQ(u32(8), 112u);
  // Pixel (x, y) samples source column x * 256 / 128 and row 224 * y / 112, alpha forced on.
  EXPECT_EQ(u32(12 + 4 * (5 * 128 + 7)), 0xFF000000u | 14u << 16 | 10u);
  EXPECT_TRUE(savebrowser_thumbnail_valid(0));
  EXPECT_GT(std::filesystem::file_size(slot_file(0)), 0u) << "the slot file holds the whole machine";
}

// The host hands the browser no picture per frame: a save grabs the frame then, also for a
// title that composes no picture of its own (the guest's frame is what the player sees).
// Two saves of one slot with different frames shown: each thumbnail is its own frame's.
TEST_F(SaveBrowserTest, ASaveGrabsTheFrameShownAtThatMoment) {
  static TitleDescriptor plain{};
  struct Restore { // the host's picture as it was, however the test ends
    const TitleDescriptor *descriptor = g_title_descriptor;
    uint32_t *framebuffer = g_guest_framebuffer;
    int width = g_guest_width, height = g_guest_height;
    ~Restore() {
      g_title_descriptor = descriptor;
      g_guest_framebuffer = framebuffer;
      g_guest_width = width;
      g_guest_height = height;
      savebrowser_set_frame_grabber(nullptr);
    }
  } restore;
  std::vector<uint32_t> picture(256 * 224);
  g_title_descriptor = &plain;
  g_guest_framebuffer = picture.data();
  g_guest_width = 256;
  g_guest_height = 224;
  savebrowser_set_frame_grabber(host_capture_frame);
  for (uint32_t frame : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "frame " << frame);
    for (uint32_t y = 0; y < 224; y++) // every pixel tells its frame, row and column
      for (uint32_t x = 0; x < 256; x++) picture[y * 256 + x] = frame << 20 | y << 8 | x;
    testing::internal::CaptureStdout();
    savebrowser_hotkey(1, 2);
    testing::internal::GetCapturedStdout();
    std::string thumb = TempTree::read(slot_file(2) + ".thumb");
    ASSERT_EQ(thumb.size(), 12u + 57344u);
    // Thumbnail pixel (x, y) is source column 2x, row 2y, alpha forced on.
    for (uint32_t y : {0u, 60u, 111u})
      for (uint32_t x : {0u, 70u, 127u}) {
        const uint8_t *b = (const uint8_t *)thumb.data() + 12 + 4 * (y * 128 + x);
        EXPECT_EQ(b[0] | b[1] << 8 | b[2] << 16 | (uint32_t)b[3] << 24,
                  0xFF000000u | frame << 20 | (2 * y) << 8 | 2 * x)
            << "thumbnail pixel " << x << "," << y;
      }
  }
}

// A state saved before the games had folders lies in "saves" itself: the browser of the ROM
// that wrote it shows its picture and loads it; another ROM's browser shows the slot empty.
TEST_F(SaveBrowserTest, AStateFromBeforeTheGameFoldersIsShownOnlyToItsRom) {
  const uint8_t a[32] = {0xA1}, b[32] = {0xB2};
  rom_identity_set(a);
  std::filesystem::create_directory("saves");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(state_save_file("saves/save4.sav"));
  write_thumb(tree.path("saves/save4.sav.thumb"), 128, 112, 14336);
  std::vector<uint8_t> image = save();
  run_frames(3);
  struct Case {
    const uint8_t *rom;
    bool shown;
    const char *status;
  } cases[] = {{b, false, "RANURA 05 VACIA"}, {a, true, ""}};
  for (const Case &c : cases) {
    rom_identity_set(c.rom);
    open_browser();
    savebrowser_key_input('5', 0);
    savebrowser_load_thumbnails();
    EXPECT_EQ(savebrowser_thumbnail_valid(4), c.shown);
    savebrowser_activate(0);
    EXPECT_STREQ(savebrowser_status(), c.status);
    EXPECT_EQ(savebrowser_is_open(), !c.shown) << "a load closes the browser";
    if (c.shown) {
      EXPECT_EQ(save(), image);
    }
    savebrowser_close();
  }
  testing::internal::GetCapturedStdout();
  rom_identity_set(nullptr);
}

// A slot whose file a load would refuse (a changed byte, cut short, saved from another ROM
// and copied in) is marked not valid in the list, in place of its picture; a good slot shows
// its picture.
TEST_F(SaveBrowserTest, SlotsALoadWouldRefuseAreMarkedNotValid) {
  const uint8_t a[32] = {0xA1}, b[32] = {0xB2};
  testing::internal::CaptureStdout();
  rom_identity_set(b);
  ASSERT_TRUE(state_slot_op(1, 3));
  std::string theirs = slot_file(3); // in the other ROM's folder; copied into this one's below
  rom_identity_set(a);
  for (int slot : {0, 1, 2}) ASSERT_TRUE(state_slot_op(1, slot));
  testing::internal::GetCapturedStdout();
  std::filesystem::copy_file(theirs, slot_file(3));
  std::string changed = TempTree::read(slot_file(1));
  changed[changed.size() / 2] ^= 0x08;
  std::ofstream(slot_file(1), std::ios::binary | std::ios::trunc) << changed;
  std::filesystem::resize_file(slot_file(2), std::filesystem::file_size(slot_file(2)) / 2);
  for (int slot : {0, 1, 2, 3}) write_thumb(slot_file(slot) + ".thumb", 128, 112, 14336);
  const struct {
    int slot;
    bool valid;
  } cases[] = {{0, true}, {1, false}, {2, false}, {3, false}};
  open_browser();
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "slot " << c.slot + 1);
    savebrowser_key_input('1' + c.slot, 0);
    uint32_t *px;
    int w, h;
    ASSERT_TRUE(savebrowser_render(&px, &w, &h));
    int first = c.slot > 10 ? 10 : (c.slot - 1 > 0 ? c.slot - 1 : 0), top = 52 + 112 * (c.slot - first);
    int picture = 0, marked = 0; // the picture box: thumbnail pixels and the red mark
    for (int y = top + 3; y < top + 103; y++)
      for (int x = 108; x < 224; x++) {
        picture += px[y * w + x] == 0xFF112233u;
        marked += px[y * w + x] == 0xFFFF6B6Bu;
      }
    EXPECT_EQ(picture > 0, c.valid);
    EXPECT_EQ(marked > 0, !c.valid);
  }
  rom_identity_set(nullptr);
}

TEST_F(SaveBrowserTest, LoadingAnEmptySlotSaysSoAndKeepsTheBrowserOpen) {
  open_browser();
  savebrowser_key_input('q', 0);
  savebrowser_activate(0);
  EXPECT_STREQ(savebrowser_status(), "RANURA RAPIDA VACIA");
  savebrowser_key_input('3', 0);
  EXPECT_STREQ(savebrowser_status(), "");
  savebrowser_pad_input(A, 0);
  EXPECT_STREQ(savebrowser_status(), "RANURA 03 VACIA");
  EXPECT_TRUE(savebrowser_is_open());
}

// A folder or a pipe at a slot's name is no empty slot: the load is tried and its toast
// names what is there, from the hotkey and from the browser alike.
TEST_F(SaveBrowserTest, AFolderOrAPipeAtASlotIsNamedNotEmpty) {
  for (const char *kind : {"a folder", "a pipe"}) {
    SCOPED_TRACE(kind);
    saves_make_dirs();
    std::string slot = slot_file(0);
    std::filesystem::remove_all(slot);
    if (std::string(kind) == "a folder") std::filesystem::create_directory(slot);
    else ASSERT_EQ(mkfifo(slot.c_str(), 0600), 0);
    std::string said = "Slot 1: load failed (" + std::string(kind) + ", not a save file)";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    savebrowser_hotkey(0, 0);
    EXPECT_EQ(osd_toast_text(), said);
    open_browser();
    savebrowser_key_input('1', 0);
    savebrowser_activate(0);
    EXPECT_STREQ(savebrowser_status(), "ERROR AL CARGAR: RANURA 01");
    EXPECT_EQ(osd_toast_text(), said);
    savebrowser_close();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
  }
}

TEST_F(SaveBrowserTest, RenderShowsThePanelOnlyWhileOpen) {
  uint32_t *px;
  int w, h;
  EXPECT_FALSE(savebrowser_render(&px, &w, &h));
  EXPECT_EQ(px, nullptr);
  open_browser();
  savebrowser_key_input('q', 0);
  ASSERT_TRUE(savebrowser_render(&px, &w, &h));
  ASSERT_EQ(w, 512);
  ASSERT_EQ(h, 448);
  EXPECT_EQ(px[5 * 512 + 5], 0xFF171B25u);            // header bar
  EXPECT_EQ(px[300 * 512 + 21], 0xFF2B2830u);          // third card (slot 12) is the chosen one
  EXPECT_EQ(px[300 * 512 + 20], 0xFFFFD24Du);          // its outline
  EXPECT_EQ(px[60 * 512 + 21], 0xFF191D27u);           // first card (slot 10)
  EXPECT_EQ(px[(52 + 3 + 5) * 512 + 110], 0xFF242A35u); // empty picture box
}

// The footer's badges name the pad buttons that do what is written beside them, in the SNES
// buttons' letters that the game, the key layout and the log lines use ("pad B" closes): the
// letter read off each badge, pressed on the pad, loads, saves or goes back.
TEST_F(SaveBrowserTest, TheFooterBadgesNameTheButtonsThatDoWhatTheySay) {
  const struct {
    int x;
    const char *word;
  } badges[] = {{20, "CARGAR"}, {116, "GUARDAR"}, {212, "VOLVER"}};
  const struct {
    char letter;
    uint32_t bit;
  } buttons[] = {{'A', A}, {'B', B}, {'X', X}, {'Y', 0x2}};
  // The glyph of a badge: its pixels inside the ring that have the ring's colour.
  auto glyph = [](const uint32_t *px, int stride, int x, int y) {
    std::vector<bool> ink;
    uint32_t ring = px[(y + 9) * stride + x];
    for (int dy = -7; dy <= 7; dy++)
      for (int dx = -7; dx <= 7; dx++) ink.push_back(px[(y + 9 + dy) * stride + x + 9 + dx] == ring);
    return ink;
  };
  for (const auto &badge : badges) {
    SCOPED_TRACE(badge.word);
    open_browser();
    uint32_t *px;
    int w, h;
    ASSERT_TRUE(savebrowser_render(&px, &w, &h));
    std::vector<bool> shown = glyph(px, w, badge.x, 398);
    uint32_t bit = 0;
    for (const auto &b : buttons) {
      uint32_t scratch[19 * 19] = {};
      draw_button_badge(scratch, 19, 19, 0, 0, b.letter, 0xFFFFFFFFu);
      if (glyph(scratch, 19, 0, 0) == shown) bit = b.bit;
    }
    ASSERT_NE(bit, 0u) << "no button letter on the badge";
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    savebrowser_pad_input(bit, 100);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    const char *said = !strcmp(badge.word, "CARGAR")    ? "RANURA 01 VACIA"
                       : !strcmp(badge.word, "GUARDAR") ? "GUARDADO EN RANURA 01"
                                                        : nullptr;
    if (said) {
      EXPECT_STREQ(savebrowser_status(), said);
    }
    EXPECT_EQ(savebrowser_is_open(), strcmp(badge.word, "VOLVER") != 0);
    savebrowser_close();
    savebrowser_pad_input(0, 200);
    std::filesystem::remove(slot_file(0));
  }
}
