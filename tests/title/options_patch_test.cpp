// The OPTIONS screen patch on a synthetic bank $01 that carries the game's menu code at
// its sites: every written byte, the refusals, the added block's layout and its routines
// on the 65816 core, and the mailbox protocol with a ca65 stand-in of the menu.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cpu_runner.h"
#include "host/config.h"
#include "host/temp_tree.h"
#include "ppu/ppu.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"
#include "title/descriptor.h"
#include "title/display.h"
#include "title/options_patch.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One place in bank $01 that the patch checks or rewrites. menu_image() plants the checked bytes,
// and the first test lays the written bytes over a copy to get the expected image, so both vectors
// of an entry need the same length. Two equal vectors mark a site that is checked but not changed.
struct Site {
  uint16_t address;
  Bytes checked, written; // written: the site's bytes after the patch
};

// The bytes are 65816 code and tables. At $01BC77 the patch puts BRA +$2E, and $01BC79 + $2E =
// $01BCA7, so the unchanged SEP #$30 there is checked because the branch lands on it. At $01BD7F
// the new BRA +$30 ends at $01BDB5, the address that the replaced BEQ and BRA also reach. The text
// calls move from $E0FA to the block's entries $FA10 and $FA1C, with pointers into the block such
// as $FB46.
const std::vector<Site> &sites() {
  static const std::vector<Site> k = {
      {0xBC1F, {0xA9, 0x03}, {0xA9, 0x07}},
      {0xBC4A, {0xA9, 0x72, 0x00, 0xA2, 0x0B, 0x00, 0xA0, 0x03, 0x00, 0x20, 0xFA, 0xE0},
       {0xA9, 0x46, 0xFB, 0xA2, 0x06, 0x00, 0xA0, 0x03, 0x00, 0x20, 0x10, 0xFA}},
      {0xBC77, {0xA9, 0x20, 0x00, 0xA2, 0x03, 0x00, 0xA0, 0x00, 0x00, 0x20, 0x7C, 0x90},
       {0x80, 0x2E, 0x00, 0xA2, 0x03, 0x00, 0xA0, 0x00, 0x00, 0x20, 0x7C, 0x90}},
      {0xBCA7, {0xE2, 0x30}, {0xE2, 0x30}},
      {0xA98F, {0x05, 0x48, 0x70, 0x00, 0x38, 0x04, 0x09, 0x20, 0x70, 0x05, 0x4A, 0x28,
                0x72, 0xBE, 0x0A, 0x80, 0x35, 0xBD, 0x46, 0x88, 0x37, 0x02, 0xA8, 0x02},
       {0x05, 0x48, 0x70, 0x00, 0x38, 0x80, 0x09, 0x20, 0x70, 0x80, 0x4A, 0x28,
        0x72, 0x80, 0x0A, 0x80, 0x35, 0x80, 0x46, 0x88, 0x37, 0x02, 0xFC, 0x03}},
      {0xBD7F, {0xAD, 0xE8, 0x02, 0x49, 0x01, 0x8D, 0xE8, 0x02, 0xF0, 0x2C,
                0x22, 0xAD, 0xF9, 0x80, 0x22, 0x5B, 0xF9, 0x80, 0x80, 0x22},
       {0x22, 0x69, 0xFA, 0x01, 0x80, 0x30, 0xE8, 0x02, 0xF0, 0x2C,
        0x22, 0xAD, 0xF9, 0x80, 0x22, 0x5B, 0xF9, 0x80, 0x80, 0x22}},
      {0xBD6E, {0x22, 0x6E, 0xFB, 0x80, 0xAD, 0x94, 0x13}, {0x22, 0x22, 0xFA, 0x01, 0x4C, 0x29, 0xFA}},
      {0xBDBF, {0x22, 0xAD, 0xF9, 0x80}, {0x22, 0x83, 0xFA, 0x01}},
      {0xBDCD, {0xAD, 0xE8, 0x02}, {0x4C, 0xA8, 0xFA}},
      {0xBE18, {0xA9, 0x78, 0x00, 0xA2, 0x0C, 0x00, 0xA0, 0x13, 0x00, 0x20, 0xFA, 0xE0, 0xA9, 0x00, 0x00,
                0xA2, 0x04, 0x00, 0xA0, 0x15, 0x00, 0x20, 0xFA, 0xE0, 0xA9, 0x31, 0x00, 0xA2, 0x0B, 0x00},
       {0xA9, 0x95, 0xFB, 0xA2, 0x0D, 0x00, 0xA0, 0x13, 0x00, 0x20, 0x1C, 0xFA, 0xA9, 0x9B, 0xFB,
        0xA2, 0x04, 0x00, 0xA0, 0x15, 0x00, 0x20, 0x1C, 0xFA, 0xA9, 0x31, 0x00, 0xA2, 0x0C, 0x00}},
      {0xBE65, {0xA9, 0x00, 0x00, 0xA2, 0x04, 0x00, 0xA0, 0x17, 0x00, 0x20, 0xFA, 0xE0, 0xA9, 0x32, 0x00, 0xA2, 0x0B, 0x00},
       {0xA9, 0x9B, 0xFB, 0xA2, 0x04, 0x00, 0xA0, 0x17, 0x00, 0x20, 0x1C, 0xFA, 0xA9, 0x32, 0x00, 0xA2, 0x0C, 0x00}},
      {0xBE9C, {13, 0, 14, 0, 15, 0, 16, 0, 18, 0, 19, 0, 20, 0, 21, 0, 23, 0, 24, 0, 25, 0, 26, 0, 27, 0},
       {14, 0, 15, 0, 16, 0, 17, 0, 19, 0, 20, 0, 21, 0, 22, 0, 24, 0, 25, 0, 26, 0, 27, 0, 28, 0}},
      {0xBEB6, {0xA2, 0x04, 0x20, 0xC4, 0xA5, 0xA2, 0x03}, {0xA2, 0x08, 0x20, 0xC4, 0xA5, 0xA2, 0x07}},
      {0xBECB, {0xAE, 0x94, 0x13, 0xBD, 0xF0, 0xBE, 0x8D, 0xD5, 0x13, 0x60},
       {0x4C, 0x91, 0xFA, 0xBD, 0xF0, 0xBE, 0x8D, 0xD5, 0x13, 0x60}},
  };
  return k;
}

// Bank $01 of a 64 KB image (bytes 0x8000-0xFFFF) with the game's menu code at the sites.
Bytes menu_image(Bytes image = Bytes(0x8000, 0xFF)) {
  // The lower half is bank $00, so an offset in the upper half equals the address in bank $01 and
  // s.address can index the image directly.
  image.resize(0x10000, 0x00);
  for (const Site &s : sites()) memcpy(&image[s.address], s.checked.data(), s.checked.size());
  return image;
}

int patch(Bytes &image, std::string *log) {
  testing::internal::CaptureStderr();
  int installed = kvlo_patch_options_screen(image.data(), (uint32_t)image.size());
  *log = testing::internal::GetCapturedStderr();
  return installed;
}

std::string text_at(const Bytes &image, uint16_t address) { return std::string((const char *)&image[address]); }

TEST(OptionsPatch, SitesAndTheBlockAreWrittenAndEveryOtherByteStays) {
  Bytes image = menu_image(), expected = image;
  for (const Site &s : sites()) memcpy(&expected[s.address], s.written.data(), s.written.size());
  std::string log;
  ASSERT_EQ(patch(image, &log), 1);
  EXPECT_EQ(log, "[kvlo] OPTIONS screen: PC settings added (549 bytes at $01FA10)\n");
  for (size_t i = 0; i < image.size(); i++) {
    // The block is $225 = 549 bytes, $FA10 to $FC34 inclusive. Its tables and texts are compared
    // below and its routines are run by the Menu tests, so it is left out here.
    if (i >= 0xFA10 && i <= 0xFC34) continue;
    ASSERT_EQ(image[i], expected[i]) << "offset " << std::hex << i;
  }
  // The block's tables and texts at their addresses.
  EXPECT_EQ(Bytes(&image[0xFA65], &image[0xFA69]), (Bytes{4, 2, 4, 2}));
  // Cursor rows of the eight items, 8 per text line. The steps of $10 from $38 to $48 and from $60
  // to $70 match the empty lines before FORMATO and SALIR in the menu text.
  EXPECT_EQ(Bytes(&image[0xFAA0], &image[0xFAA8]), (Bytes{0x28, 0x30, 0x38, 0x48, 0x50, 0x58, 0x60, 0x70}));
  // The patched operand at $01BC4A points here, so moving this text means changing that site too.
  // Its 78 characters and the zero take $4F bytes, which puts the next text at $FB95.
  EXPECT_EQ(text_at(image, 0xFB46), "      OPCIONES\r\rMUSICA\rSONIDO\rVOCES\r\rFORMATO\rPANTALLA\rFILTRO\rMOVIMIENTO\r\rSALIR");
  EXPECT_EQ(text_at(image, 0xFB95), "CLAVE");
  EXPECT_EQ(text_at(image, 0xFB9B), "JUGADOR");
  // The values of a table are padded to one width, so a new value drawn in the same place covers
  // the old one. The sizes 4, 2, 4, 2 of the last four tables are the counts stored at $FA65.
  const std::vector<std::vector<std::string>> tables = {
      {"SI", "NO"},
      {"4:3    ", "16:9   ", "21:9   ", "AJUSTAR"},
      {"COMPLETA", "VENTANA "},
      {"SUAVIZADA ", "NITIDA    ", "CRT       ", "TV CLASICA"},
      {"SUAVE   ", "ORIGINAL"}};
  // Fourteen two-byte pointers fill $FBA3 to $FBBE. The texts follow in the same order without
  // gaps, each taking its length plus a zero byte, 118 bytes in all, which leads to $FC35.
  uint16_t pointer = 0xFBA3, text = 0xFBBF;
  for (const auto &table : tables) {
    for (const std::string &value : table) {
      uint16_t at = (uint16_t)(image[pointer] | image[pointer + 1] << 8);
      EXPECT_EQ(at, text) << value;
      EXPECT_EQ(text_at(image, at), value);
      pointer += 2;
      text += (uint16_t)(value.size() + 1);
    }
  }
  EXPECT_EQ(pointer, 0xFBBF);
  EXPECT_EQ(text, 0xFC35) << "the texts end the block";
}

TEST(OptionsPatch, RefusalsNameTheFirstDifferingSiteAndLeaveTheImage) {
  // With two sites damaged, the message names $01BD6E, the one that comes earlier in sites().
  // Cutting the image to $FC34 bytes leaves the sites whole but the block one byte short, and that
  // refusal prints nothing.
  struct Case {
    const char *name;
    void (*change)(Bytes &);
    const char *log;
  } cases[] = {
      {"first site", [](Bytes &i) { i[0xBC20] = 0x04; }, "[kvlo] OPTIONS screen differs at $01BC1F; PC settings not added to it\n"},
      {"check-only site", [](Bytes &i) { i[0xBCA8] = 0x10; }, "[kvlo] OPTIONS screen differs at $01BCA7; PC settings not added to it\n"},
      {"two sites differ", [](Bytes &i) { i[0xBECB] = 0; i[0xBD6E] = 0; },
       "[kvlo] OPTIONS screen differs at $01BD6E; PC settings not added to it\n"},
      {"image ends inside the last site", [](Bytes &i) { i.resize(0xBED0); },
       "[kvlo] OPTIONS screen differs at $01BECB; PC settings not added to it\n"},
      {"image ends inside the block", [](Bytes &i) { i.resize(0xFC34); }, ""},
      {"used byte at the block's end", [](Bytes &i) { i[0xFC34] = 0x42; },
       "[kvlo] no free ROM at $01FA10; PC settings not added to OPTIONS\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image = menu_image();
    c.change(image);
    Bytes before = image;
    std::string log;
    EXPECT_EQ(patch(image, &log), 0);
    EXPECT_EQ(log, c.log);
    EXPECT_TRUE(image == before);
    EXPECT_EQ(kvlo_options_installed(), 0);
  }
}

// The patched bank on the 65816 core, the game's routines that the block calls replaced
// by stops.
struct Menu : testing::Test {
  CpuRunner cpu;
  void SetUp() override {
    Bytes image = menu_image();
    std::string log;
    ASSERT_EQ(patch(image, &log), 1);
    cpu.load_bank1(image.data());
    // $01BD75 and $01BDC3 directly follow two patched sites, $01BDB5 is where the value handling
    // goes on, and $01E102 lies 8 bytes into the game's text routine at $01E0FA. The stop that is
    // reached tells a test which way the block was left.
    for (uint32_t stop : {0x01BD75u, 0x01BDC3u, 0x01BDB5u, 0x01E102u, 0x80F9ADu, 0x80F95Bu, 0x80F942u, 0x80FB6Eu})
      cpu.stop_at(stop);
    cpu.mem[0x01BDC3] = 0xDB; // after the exit path's call
    cpu.mem[0x80F9AD] = 0x6B; // the game's music stop returns (RTL)
  }
  // Six bytes at $7F:FFF0: bytes 0 to 3 hold the values of items 3 to 6, byte 4 becomes $A5 when
  // the menu commits a change, and byte 5 is 1 while the menu is shown.
  uint8_t *mailbox() { return &cpu.mem[0x7FFFF0]; }
};

TEST_F(Menu, ItemsChangeTheirValueWithWrapAroundAndCommit) {
  // Items 3 to 6 have 4, 2, 4 and 2 values, so item 3 goes down from 0 to 3 and up from 3 to 0. A
  // value out of range, such as 9 for item 5, returns to 0 when stepped up instead of growing to
  // 10.
  struct Case {
    uint8_t item, before;
    int8_t direction;
    uint8_t after;
  } cases[] = {
      {3, 0, -1, 3}, {3, 3, +1, 0}, {3, 1, +1, 2}, {4, 1, +1, 0}, {4, 0, -1, 1},
      {5, 2, +1, 3}, {5, 9, +1, 0}, {6, 0, +1, 1}, {6, 1, +1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "item " << (int)c.item << " from " << (int)c.before);
    memset(mailbox(), 0, 6);
    mailbox()[c.item - 3] = c.before;
    cpu.mem[0x1394] = c.item;
    // Enters where the jump at $01BD6E leads, with the direction in the 8-bit Y register, so -1 is
    // passed as $FF.
    EXPECT_EQ(cpu.call(0x01FA29, false, false, false, 0, 0, (uint8_t)c.direction), 0x01BDB5u);
    EXPECT_EQ(mailbox()[c.item - 3], c.after);
    EXPECT_EQ(mailbox()[4], 0xA5);
  }
  // The sound items go to the game's own handling with their index loaded, exit to its exit path.
  cpu.mem[0x1394] = 2;
  mailbox()[4] = 0;
  // The patch replaced LDA $1394 along with the JSL at $01BD6E, so the block must load the index
  // again before it goes on at $01BD75, the first byte after the site.
  EXPECT_EQ(cpu.call(0x01FA29, false, false, false, 0, 0, 1), 0x01BD75u);
  EXPECT_EQ(cpu.cpu->a & 0xFF, 2);
  EXPECT_EQ(mailbox()[4], 0);
  cpu.mem[0x1394] = 7;
  mailbox()[5] = 1;
  EXPECT_EQ(cpu.call(0x01FA29, false, false, false, 0, 0, 1), 0x01BDC3u) << "through the game's exit call";
  EXPECT_EQ(mailbox()[5], 0) << "the menu is no longer shown";
  EXPECT_EQ(mailbox()[4], 0);
}

TEST_F(Menu, ShownFlagCursorAndTextEntries) {
  // The menu text entry marks the menu as shown and hands the pointer on, Y kept.
  mailbox()[5] = 0;
  EXPECT_EQ(cpu.call(0x01FA10, false, true, true, 0xFB46, 6, 3), 0x01E102u);
  EXPECT_EQ(mailbox()[5], 1);
  EXPECT_EQ(cpu.word(0x0004), 0xFB46);
  EXPECT_EQ(cpu.cpu->x, 6);
  EXPECT_EQ(cpu.word(cpu.cpu->s + 1), 3) << "Y pushed for the game's routine";
  // The exit path clears it and continues at the game's routine, A and P kept.
  cpu.mem[0x01F100] = 0x22; // JSL $01:FA83, then stop
  cpu.mem[0x01F101] = 0x83;
  cpu.mem[0x01F102] = 0xFA;
  cpu.mem[0x01F103] = 0x01;
  cpu.mem[0x01F104] = 0xDB;
  cpu.call(0x01F100, false, false, false, 0x42, 0, 0);
  EXPECT_EQ(mailbox()[5], 0);
  EXPECT_EQ(cpu.cpu->a & 0xFF, 0x42);
  // The cursor of each item.
  const uint8_t rows[] = {0x28, 0x30, 0x38, 0x48, 0x50, 0x58, 0x60, 0x70};
  // The code replaced at $01BECB ended in RTS, so its replacement is called with JSR here and must
  // return to the stop at $F203.
  for (int item = 0; item < 8; item++) {
    cpu.mem[0x1394] = (uint8_t)item;
    cpu.mem[0x01F200] = 0x20; // JSR $FA91, then stop
    cpu.mem[0x01F201] = 0x91;
    cpu.mem[0x01F202] = 0xFA;
    cpu.mem[0x01F203] = 0xDB;
    EXPECT_EQ(cpu.call(0x01F200, false, false, false, 0, 0, 0), 0x01F203u);
    EXPECT_EQ(cpu.mem[0x13D5], rows[item]);
    EXPECT_EQ(cpu.mem[0x13D4], 0x20);
  }
}

// The stand-in menu ROM (bank $00) with the game's menu code in bank $01, patched and run.
struct MailboxRun : testing::Test {
  TempTree tree;
  std::string state_path;
  std::string log;
  // The order matters: the image is patched before SnesInit gets it, and the settings are copied
  // to the mailbox last because it lies in the machine's WRAM.
  void SetUp() override {
    FILE *f = fopen(VX_TEST_ROM_DIR "/kvlo_options_menu.sfc", "rb");
    ASSERT_NE(f, nullptr);
    Bytes rom(0x8000);
    ASSERT_EQ(fread(rom.data(), 1, rom.size(), f), rom.size());
    fclose(f);
    Bytes image = menu_image(rom);
    ASSERT_EQ(patch(image, &log), 1);
    std::filesystem::current_path(tree.root);
    state_path = tree.path("mods/preloaded/state.toml");
    kvlo_options_set_state_path(state_path.c_str());
    // Each setting takes the first entry of its menu table, so the mailbox starts as four zeros.
    // Full screen and smooth motion are switched on yet have index 0, because COMPLETA and SUAVE
    // come first.
    g_config.Fullscreen = 1;
    g_config.Shader = kvlo_filter_preset(0);
    kvlo_set_widescreen_mode(KVLO_WS_4_3);
    kvlo_set_presentation_fps(1, 0);
    snes_set_title_hooks(&g_kvlo_game_info);
    ASSERT_NE(SnesInit(image.data(), (uint32_t)image.size()), nullptr);
    kvlo_options_sync();
  }
  void TearDown() override { kvlo_options_set_state_path(nullptr); }
  // Runs frames up to the stand-in's frame count n, the watch after each.
  void run_to(int frame) {
    // Each call replaces log, so it holds only the messages since the previous run_to(). If the
    // counter has already reached the wanted frame, nothing runs and log is empty. The counter is
    // one byte, so a frame above 255 would never be reached.
    testing::internal::CaptureStderr();
    while (g_ram[0x0102] < frame) {
      snes_run_frame(0);
      kvlo_options_watch();
    }
    log = testing::internal::GetCapturedStderr();
  }
  const uint8_t *mailbox() { return g_ram + KVLO_OPTIONS_MAILBOX; }
};

TEST_F(MailboxRun, CommittedChoicesAreAppliedSavedAndMirroredBack) {
  EXPECT_EQ(Bytes(mailbox(), mailbox() + 4), (Bytes{0, 0, 0, 0})) << "4:3, full screen, smooth filter, smooth motion";
  run_to(9);
  EXPECT_EQ(mailbox()[5], 1);
  run_to(12);
  EXPECT_EQ(log, "[kvlo] opciones: formato 16:9\n");
  EXPECT_EQ(kvlo_widescreen_mode(), (unsigned)KVLO_WS_16_9);
  EXPECT_EQ(mailbox()[4], 0) << "the commit is taken";
  std::string state = TempTree::read(state_path);
  EXPECT_NE(state.find("\"16:9\""), std::string::npos) << state;
  run_to(22);
  EXPECT_EQ(log, "[kvlo] opciones: movimiento original\n");
  EXPECT_EQ(kvlo_presentation_fps_enabled(), 0);
  EXPECT_EQ(mailbox()[3], 1);
  state = TempTree::read(state_path);
  EXPECT_NE(state.find("\"16:9\""), std::string::npos) << "the format is kept: " << state;
  // The host keeps the mailbox in step with the settings, also across a state jump.
  memset(g_ram + KVLO_OPTIONS_MAILBOX, 0, 4);
  kvlo_options_sync();
  EXPECT_EQ(Bytes(mailbox(), mailbox() + 4), (Bytes{1, 0, 0, 1}));
}

TEST_F(MailboxRun, AForeignWriteIsReportedOnceAndOverwrittenWithTheSettings) {
  run_to(25);
  ASSERT_EQ(mailbox()[0], 1);
  run_to(45);
  EXPECT_EQ(log, "[kvlo] opciones: WRAM $7F:FFF0 changed outside the menu (01 -> 02)\n");
  EXPECT_EQ(mailbox()[0], 1) << "the settings' value is written back";
  EXPECT_EQ(kvlo_widescreen_mode(), (unsigned)KVLO_WS_16_9) << "and the foreign one is not applied";
  g_ram[KVLO_OPTIONS_MAILBOX] = 2;
  kvlo_options_sync();
  EXPECT_EQ(mailbox()[0], 1);
  // The mailbox keeps following the settings: a format set elsewhere is what a later
  // commit of another item finds, so only that item changes.
  kvlo_set_widescreen_mode(KVLO_WS_4_3);
  run_to(46);
  EXPECT_EQ(mailbox()[0], 0);
  // The value and the commit byte are both set between two frames, so the watch after the next
  // frame finds them together. The format byte already reads 0 for 4:3, which leaves motion as the
  // one setting that differs.
  g_ram[KVLO_OPTIONS_MAILBOX + 3] = 0;
  g_ram[KVLO_OPTIONS_MAILBOX + 4] = KVLO_OPTIONS_COMMIT;
  run_to(47);
  EXPECT_EQ(log, "[kvlo] opciones: movimiento suave\n");
  EXPECT_EQ(kvlo_widescreen_mode(), (unsigned)KVLO_WS_4_3);
  g_ram[KVLO_OPTIONS_MAILBOX] = 3;
  run_to(48);
  EXPECT_EQ(log, "") << "a second foreign write is not reported again";
  EXPECT_EQ(mailbox()[0], 0);
}

TEST_F(MailboxRun, AStateJumpRestoringAnOlderMailboxIsNoForeignWrite) {
  run_to(12);
  g_ram[KVLO_OPTIONS_MAILBOX] = 0; // as a state saved at 4:3 brings back
  g_ram[KVLO_OPTIONS_MAILBOX + 2] = 3;
  // This has to come between the jump and the next watch. It writes the settings over the restored
  // bytes, which would otherwise look like a change made outside the menu.
  kvlo_options_sync();
  run_to(14);
  EXPECT_EQ(log, "");
  EXPECT_EQ(mailbox()[0], 1);
  EXPECT_EQ(mailbox()[2], 0);
}

TEST_F(MailboxRun, TheMenusBoxIsStretchedOnlyBehindTheOptionsScreen) {
  PpuState *ppu = g_ppu;
  ppu->regs.bgsc[2] = 0x3D; // BG3 map at word $3C00
  ppu->regs.bgsc[0] = 0x04; // BG1 map at word $0400
  // Tile numbers of OPCIONES, each the letter's ASCII code less 32: O is 79 - 32 = 47. The word
  // sits at row 3, column 12, because the menu text starts at column 6 and opens with six spaces.
  const uint16_t word[8] = {47, 48, 35, 41, 47, 46, 37, 51};
  for (int i = 0; i < 8; i++) ppu->vram[0x3C00 + 3 * 32 + 12 + i] = (uint16_t)(0x2000 | word[i]);
  for (int row = 0; row < 32; row++)
    for (int c = 0; c < 32; c++) ppu->vram[0x0400 + row * 32 + c] = (uint16_t)(row << 8 | c);
  std::vector<uint16_t> before(ppu->vram, ppu->vram + 32768);
  g_ram[KVLO_OPTIONS_MAILBOX + 5] = 0;
  kvlo_options_watch();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), ppu->vram)) << "the menu is not shown";
  ppu->vram[0x3C00 + 3 * 32 + 19] = 50; // another screen's word
  before.assign(ppu->vram, ppu->vram + 32768);
  g_ram[KVLO_OPTIONS_MAILBOX + 5] = 1;
  kvlo_options_watch();
  EXPECT_TRUE(std::equal(before.begin(), before.end(), ppu->vram)) << "another screen";
  ppu->vram[0x3C00 + 3 * 32 + 19] = 51;
  kvlo_options_watch();
  // Source row for each of rows 1 to 17: 18 on top, then 19 to 24 repeated over 14 rows (6 + 6 +
  // 2), then 25 and 26. The sources begin below the last target row, so no source is overwritten
  // during the copy.
  const int sources[17] = {18, 19, 20, 21, 22, 23, 24, 19, 20, 21, 22, 23, 24, 19, 20, 25, 26};
  for (int row = 1; row <= 17; row++)
    for (int c = 0; c < 32; c++) ASSERT_EQ(ppu->vram[0x0400 + row * 32 + c], (uint16_t)(sources[row - 1] << 8 | c)) << row;
  EXPECT_EQ(ppu->vram[0x0400], 0u) << "row 0 stays";
  EXPECT_EQ(ppu->vram[0x0400 + 18 * 32 + 5], (uint16_t)(18 << 8 | 5)) << "the source rows stay";
}

} // namespace
