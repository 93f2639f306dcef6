// The title's records and ROM hook: the descriptor's values, the default config.ini text as
// the host reads it, the refusal of a foreign image, the log of a supported one, and the
// save-state identity that keeps the two editions' states apart.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/config.h"
#include "host/state_file.h"
#include "host/temp_tree.h"
#include "runtime/runtime.h"
#include "standin/standin.h"
#include "standin/standin_fixture.h"
#include "title/descriptor.h"
#include "title/display.h"
#include "title/identity.h"

namespace {

class RomHook : public StandinEditions {};

// The string checks compare text, but the checks on game_info and on the hook functions compare
// addresses, so an equal copy of the game info or a wrapper around a hook would fail.
TEST(Descriptor, HoldsTheTitlesValues) {
  const TitleDescriptor &d = g_kvlo_descriptor;
  EXPECT_STREQ(d.display_name, "Karvelo");
  EXPECT_STREQ(d.window_title, "Karvelo");
  EXPECT_STREQ(d.launcher_title, "Karvelo - Launcher");
  EXPECT_STREQ(d.region_name, "Europe");
  EXPECT_STREQ(d.rom_file_name, "Karvelo.smc");
  EXPECT_STREQ(d.title_id, "karvelo");
  EXPECT_STREQ(d.title_version, "1.0.4");
  EXPECT_EQ(d.env_prefix, nullptr);
  EXPECT_EQ(d.game_info, &g_kvlo_game_info);
  EXPECT_EQ(d.player_count, 2);
  EXPECT_EQ(d.title_fps, 0);
  EXPECT_EQ(d.guest_width, 0);
  EXPECT_TRUE(d.widescreen_capable && d.state_keys_f7_f8 && d.supports_rewind && d.keep_rom_header);
  EXPECT_FALSE(d.hide_pad_hint || d.has_ingame_launcher);
  EXPECT_EQ(d.on_rom_loaded, kvlo_on_rom_loaded);
  EXPECT_EQ(d.query_output_size, kvlo_internal_size);
  EXPECT_EQ(d.window_width_for, kvlo_window_width);
  EXPECT_EQ(d.presentation_fps, kvlo_presentation_rate);
  EXPECT_STREQ(g_kvlo_game_info.name, "karvelo");
  EXPECT_STREQ(g_kvlo_game_info.save_prefix, "save");
  EXPECT_EQ(g_kvlo_game_info.coverage_default, 0);
  EXPECT_EQ(g_kvlo_game_info.min_state_version, 0u);
}

TEST(Descriptor, DefaultConfigIsReadByTheHostWithoutComplaint) {
  std::string text = g_kvlo_default_config;
  // Pins the exact length, so an edit to the default text that changes its size has to change this
  // number too.
  EXPECT_EQ(text.size(), 2274u);
  for (unsigned char c : text) ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  size_t at = 0;
  for (const char *section : {"[General]", "[Graphics]", "[Sound]", "[KeyMap]", "[GamepadMap]", "[Controller]",
                              "[Rewind]"}) {
    // The search starts at the previous section's position, so a section found out of order fails
    // just like an absent one.
    size_t next = text.find(std::string("\n") + section + "\n", at);
    ASSERT_NE(next, std::string::npos) << section;
    // next is the newline that ends the line before the section; another newline just ahead of it
    // means that line was blank.
    EXPECT_EQ(text.substr(next - 1, 2), "\n\n") << section << " follows a blank line";
    at = next + 1;
  }
  TempTree tree;
  std::string path = tree.write("config.ini", text);
  // Reset before reading, so that a setting left by an earlier test can't pass for one read from
  // the file, and again at the end for the tests that follow.
  config_reset();
  testing::internal::CaptureStderr();
  config_read(path.c_str());
  std::string complaints = testing::internal::GetCapturedStderr();
  EXPECT_EQ(complaints, "");
  EXPECT_EQ(g_config.Fullscreen, 1);
  EXPECT_EQ(g_config.DisplayAspect, 0);
  EXPECT_EQ(g_config.AudioFreq, 32000);
  EXPECT_EQ(g_config.RewindDepth, 50);
  EXPECT_EQ(g_config.RewindInterval, 15);
  EXPECT_STREQ(g_config.Shader, "assets/shaders/kvlo-suavizada.glslp");
  config_reset();
}

TEST_F(RomHook, ForeignImagesEndTheRunWithTheirDigest) {
  std::vector<uint8_t> foreign = standin_rom();
  foreign[0x200] ^= 0xFF;
  char sha[65];
  rom_identify(foreign.data(), 32768, sha);
  // The parentheses are escaped because EXPECT_EXIT matches standard error against a regular
  // expression. It also runs the call in a child process, so the exit doesn't end the test
  // program.
  std::string tail = "\\): this port accepts Karvelo \\(Europe\\) and Karvelo \\(USA\\)";
  EXPECT_EXIT(kvlo_on_rom_loaded(foreign.data(), 32768), testing::ExitedWithCode(1),
              std::string("^\\[kvlo\\] unsupported ROM \\(SHA-256 ") + sha + tail + "\n$");
  // With 512 bytes in front the image is 33280 bytes long, yet the message must carry the digest
  // of the bare 32768, so the header has to be skipped before hashing.
  std::vector<uint8_t> headered(512, 0);
  headered.insert(headered.end(), foreign.begin(), foreign.end());
  EXPECT_EXIT(kvlo_on_rom_loaded(headered.data(), (uint32_t)headered.size()), testing::ExitedWithCode(1),
              std::string("SHA-256 ") + sha + tail);
  // One byte short of 32 KB: the pattern goes straight from "SHA-256 " to the closing parenthesis,
  // so the digest in the message is expected to be empty.
  EXPECT_EXIT(kvlo_on_rom_loaded(foreign.data(), 32767), testing::ExitedWithCode(1),
              std::string("^\\[kvlo\\] unsupported ROM \\(SHA-256 ") + tail + "\n$");
}

// The 32 KB stand-ins are too short for the OPTIONS screen's sites, which the patch reports.
#define OPTIONS_REFUSED "[kvlo] OPTIONS screen differs at $01BC1F; PC settings not added to it\n"

TEST_F(RomHook, SupportedEditionsAreLoggedAndRunThroughTheInterpreter) {
  struct Case {
    std::vector<uint8_t> rom;
    int edition;
    const char *log;
  } cases[] = {
      {standin_rom(), 1, "[kvlo] ROM: Europa\n[kvlo] running through the interpreter\n" OPTIONS_REFUSED},
      {standin_usa_rom(), 2, "[kvlo] ROM: USA (unverified revision)\n[kvlo] running through the interpreter\n" OPTIONS_REFUSED},
  };
  for (Case &c : cases) {
    // The filler is 0x11 rather than zero, so header bytes that slipped into the digest or the
    // edition check would change the result.
    std::vector<uint8_t> headered(512, 0x11);
    headered.insert(headered.end(), c.rom.begin(), c.rom.end());
    for (std::vector<uint8_t> *image : {&c.rom, &headered}) {
      testing::internal::CaptureStderr();
      kvlo_on_rom_loaded(image->data(), (uint32_t)image->size());
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
      EXPECT_EQ(kvlo_rom_edition(), c.edition);
      // The loaded edition is the expected ROM from now on, whatever the file was called.
      char sha[65], crc[9];
      // Taken from the bare image on both passes, so the headered copy must leave the same digest
      // and CRC in the descriptor.
      rom_identify(c.rom.data(), (uint32_t)c.rom.size(), sha);
      rom_crc32_hex(c.rom.data(), (uint32_t)c.rom.size(), crc);
      EXPECT_STREQ(g_kvlo_descriptor.expected_rom_sha256, sha);
      EXPECT_STREQ(g_kvlo_descriptor.expected_rom_crc32, crc);
    }
  }
  // KVLO_NO_ROMPATCH, even empty, leaves the image unpatched; identity and set-up still run.
  setenv("KVLO_NO_ROMPATCH", "", 1);
  testing::internal::CaptureStderr();
  kvlo_on_rom_loaded(cases[0].rom.data(), 32768);
  unsetenv("KVLO_NO_ROMPATCH");
  // The OPTIONS line is absent here although the same image produced it above, which shows that
  // the patch step was not entered.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[kvlo] ROM: Europa\n[kvlo] running through the interpreter\n");
}

// A run's title state does not outlive it: a second run in the process, or a console reset,
// reads the switches again and starts with the tile cache on.
TEST(TitleState, ASecondRunAndAConsoleResetStartAfresh) {
  std::vector<uint8_t> rom = standin_rom();
  snes_set_title_hooks(&g_kvlo_game_info);
  for (bool second_run : {true, false}) {
    SCOPED_TRACE(second_run ? "a second run" : "a console reset");
    setenv("KVLO_WS_TILECACHE", "0", 1);
    ASSERT_NE(SnesInit(rom.data(), (uint32_t)rom.size()), nullptr);
    // The size itself is not wanted, hence the null outputs; the call lets the title run once with
    // the switch set before the flag is checked.
    kvlo_internal_size(0, 0, nullptr, nullptr);
    EXPECT_EQ(kvlo_tile_cache_enabled(), 0);
    // The switch goes away before the second start, so a 0 read at the end could only be left over
    // from the first run.
    unsetenv("KVLO_WS_TILECACHE");
    if (second_run) ASSERT_NE(SnesInit(rom.data(), (uint32_t)rom.size()), nullptr);
    else snes_reset(1);
    kvlo_internal_size(0, 0, nullptr, nullptr);
    EXPECT_EQ(kvlo_tile_cache_enabled(), 1);
  }
}

TEST_F(RomHook, SaveStatesOfOneEditionAreRefusedOnTheOther) {
  std::vector<uint8_t> europe = standin_rom(), usa = standin_usa_rom();
  testing::internal::CaptureStderr();
  kvlo_on_rom_loaded(europe.data(), 32768);
  snes_set_title_hooks(&g_kvlo_game_info);
  ASSERT_NE(SnesInit(europe.data(), 32768), nullptr);
  // A null buffer of size 0 asks for the number of bytes needed; the second call must then fill
  // exactly that many.
  size_t size = state_save_memory(nullptr, 0);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> state(size);
  ASSERT_EQ(state_save_memory(state.data(), size), size);
  EXPECT_TRUE(state_load_memory(state.data(), size));
  // The console isn't started again, so its contents still fit the state, and the refusal below
  // comes from the changed identity alone.
  kvlo_on_rom_loaded(usa.data(), 32768);
  testing::internal::GetCapturedStderr();
  EXPECT_STRNE(kvlo_rt_state_identity(), "kvlo-stock");
  EXPECT_FALSE(state_load_memory(state.data(), size));
  testing::internal::CaptureStderr();
  // Back on the first edition the same bytes load again, so the refusal neither damaged the state
  // nor stuck.
  kvlo_on_rom_loaded(europe.data(), 32768);
  testing::internal::GetCapturedStderr();
  EXPECT_STREQ(kvlo_rt_state_identity(), "kvlo-stock");
  EXPECT_TRUE(state_load_memory(state.data(), size));
  // A slot file says why it is refused.
  TempTree tree;
  std::string path = tree.path("save1.sav");
  // Saved while the European identity is in force; that name goes into the file and is quoted when
  // the other edition refuses it.
  ASSERT_TRUE(state_save_file(path.c_str()));
  testing::internal::CaptureStderr();
  kvlo_on_rom_loaded(usa.data(), 32768);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(state_load_file(path.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Save file " + path + ": saved by 'kvlo-stock', not by '" + kvlo_rt_state_identity() + "'; not loaded\n");
}

} // namespace
