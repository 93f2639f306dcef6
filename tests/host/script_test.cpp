/*
 * Checks the input script from text to effect: how lines become entries, and what those entries do
 * as frames are stepped. A test writes a script into a scratch tree, loads it, then calls the step
 * function once per frame, which returns the pad word and acts on work RAM and the host commands.
 * Script, RAM and turbo flag are global, so the fixture resets them before each test. Delays,
 * limits and failures are all counted in steps, which is why many tests check the frame before and
 * the frame after a change.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/keymap.h"
#include "host/script.h"
#include "runtime/runtime.h"
#include "temp_tree.h"

class ScriptTest : public testing::Test {
protected:
  TempTree tree;
  void SetUp() override {
    script_unload();
    memset(g_ram, 0, sizeof g_ram);
    g_host_commands.turbo = 0;
  }
  void TearDown() override { script_unload(); }
  // The result tells whether the file could be read, not whether its lines made sense: a script of
  // one unknown command still loads, with no entries.
  bool load(const std::string &text) { return script_load(tree.write("s.txt", text).c_str()); }
  // The pad words of n frames.
  static std::vector<uint32_t> run(int n) {
    std::vector<uint32_t> out;
    for (int i = 0; i < n; i++) out.push_back(script_step());
    return out;
  }
};

// For a press the kind is the pad mask itself; for other commands it is a command code, with a
// small argument in the low bits where there is one. A press with an unknown button still gives an
// entry that takes its frames with nothing held, while a malformed poke, until or dump gives none.
// A wait gives none either, since it only delays the entry after it.
TEST_F(ScriptTest, ParserTable) {
  const struct {
    const char *line;
    int entries;      // entries the line gives
    uint32_t kind;    // of the first entry
    int frames;
  } cases[] = {
      {"press a 3", 1, 0x100, 3},
      {"press p2:a+start", 1, 0x100000 | 0x008, 1},
      {"press a++b 2", 1, 0, 2},                // an empty part gives no buttons
      {"press bogus", 1, 0, 1},
      {"press", 0, 0, 0},
      {"turbo on", 1, SCRIPT_TURBO | 1, 1},
      {"turbo off", 1, SCRIPT_TURBO, 1},
      {"loadstate 17", 1, SCRIPT_LOADSTATE | 1, 1}, // only bits 0 to 3 count
      {"loadstate", 1, SCRIPT_LOADSTATE, 1},
      {"reset", 1, SCRIPT_RESET, 1},
      {"poke 10 abCD", 1, SCRIPT_POKE, 1},
      {"poke 10 abc", 0, 0, 0},               // odd digit count
      {"poke 10 zz", 0, 0, 0},
      {"poke 1FFFF 0102", 0, 0, 0},           // second byte beyond work RAM
      {"poke 1FFFF 01", 1, SCRIPT_POKE, 1},
      {"poke FFFFFFFF 0102", 0, 0, 0},        // would wrap in 32 bits
      {"poke 10", 0, 0, 0},
      {"pokefor 10 01 5", 1, SCRIPT_POKE, 5},
      {"pokefor 10 01 0", 1, SCRIPT_POKE, 1},
      {"forcepoke 20 ff", 1, SCRIPT_FORCEPOKE, 1},
      {"until 10 == 5", 1, SCRIPT_UNTIL, 1},
      {"until 7E0010 == 5", 0, 0, 0},
      {"until 10 >= 5", 0, 0, 0},
      {"until 10 ==", 0, 0, 0},
      {"until16 1FFFF == 5", 0, 0, 0},
      {"until 1FFFF == 5", 1, SCRIPT_UNTIL, 1},
      {"until16 1FFFE != 5 9", 1, SCRIPT_UNTIL, 1},
      {"dump shot", 1, SCRIPT_DUMP, 1},
      {"dump", 0, 0, 0},
      {"dump ../escape", 0, 0, 0},
      {"dump a/b", 0, 0, 0},
      {"dump a\\b", 0, 0, 0},
      {"quit", 1, SCRIPT_QUIT, 1},
      {"frobnicate 1", 0, 0, 0},
      {"Quit", 0, 0, 0},
      {"# only a comment", 0, 0, 0},
      {"wait 10", 0, 0, 0},
  };
  for (const auto &c : cases) {
    // Entries from the previous line must go first, or the count and entry 0 would not belong to
    // this one.
    script_unload();
    ASSERT_TRUE(load(std::string(c.line) + "\n"));
    ASSERT_EQ(script_entry_count(), c.entries) << c.line;
    if (c.entries == 0) continue;
    EXPECT_EQ(script_entry(0)->kind, c.kind) << c.line;
    EXPECT_EQ(script_entry(0)->frames, c.frames) << c.line;
    EXPECT_FALSE(script_failed()) << c.line;
  }
}

TEST_F(ScriptTest, ParsedFieldsAndDelays) {
  // Successive waits add up, 4 + 6 = 10, and go to the next entry alone, so the poke after the
  // until has delay 0. Addresses and poke bytes are hexadecimal in either case.
  ASSERT_TRUE(load("wait 4\nwait 6 # ten frames\nuntil16 1fffe != 5 9\npoke 10 abCD\n"));
  ASSERT_EQ(script_entry_count(), 2);
  const ScriptEntry *u = script_entry(0);
  EXPECT_EQ(u->delay, 10);
  EXPECT_EQ(u->address, 0x1FFFEu);
  EXPECT_EQ(u->width, 2);
  EXPECT_EQ(u->negate, 1);
  EXPECT_EQ(u->value, 5);
  EXPECT_EQ(u->limit, 9);
  const ScriptEntry *p = script_entry(1);
  EXPECT_EQ(p->delay, 0);
  ASSERT_EQ(p->length, 2);
  EXPECT_EQ(p->data[0], 0xAB);
  EXPECT_EQ(p->data[1], 0xCD);
  script_unload();
  ASSERT_TRUE(load("until 10 == 5\n"));
  // With no limit written, the entry gets 36000 frames.
  EXPECT_EQ(script_entry(0)->limit, 36000);
}

TEST_F(ScriptTest, MalformedTurboFailsAtOnce) {
  // The failure is set while loading, before any step has run.
  ASSERT_TRUE(load("turbo maybe\npress a\n"));
  EXPECT_TRUE(script_ended());
  EXPECT_TRUE(script_failed());
  EXPECT_EQ(script_entry_count(), 1); // the rest of the file is still read
}

TEST_F(ScriptTest, MissingFileGivesNoScript) {
  EXPECT_FALSE(script_load(tree.path("absent.txt").c_str()));
  EXPECT_EQ(script_entry_count(), 0);
}

TEST_F(ScriptTest, PressAndWaitTiming) {
  ASSERT_TRUE(load("wait 10\npress a 3\npress p2:b 1\n"));
  // Ten idle frames, three with A, one empty frame between the two presses, one with player 2's B,
  // then idle. Player 2's buttons sit 12 bits above player 1's, so B, 0x001, becomes 0x1000.
  std::vector<uint32_t> expect(10, 0);
  expect.insert(expect.end(), {0x100, 0x100, 0x100, 0, 0x1000, 0});
  EXPECT_EQ(run(16), expect);
  EXPECT_EQ(script_player_flags(), 3u);
  EXPECT_EQ(script_drives_player(2), 1);
  // Running out of entries does not end a script; a quit or a failure does.
  EXPECT_FALSE(script_ended());
}

TEST_F(ScriptTest, UntilWaitsThenPassesInTheSameFrame) {
  ASSERT_TRUE(load("until 10 == 5\npress a\n"));
  EXPECT_EQ(run(3), std::vector<uint32_t>({0, 0, 0}));
  g_ram[0x10] = 5;
  EXPECT_EQ(script_step(), 0x100u); // the condition holds and the press starts at once
  EXPECT_FALSE(script_failed());
}

TEST_F(ScriptTest, UntilSixteenBitNotEqual) {
  ASSERT_TRUE(load("until16 20 != 1234\nquit\n"));
  // The value is hexadecimal and the low byte comes first, so 0x34 then 0x12 equals 1234 and the
  // until keeps waiting. Changing the high byte to 0x13 lets it pass, and the quit runs in that
  // same step.
  g_ram[0x20] = 0x34;
  g_ram[0x21] = 0x12;
  EXPECT_EQ(script_step(), 0u);
  EXPECT_FALSE(script_ended());
  g_ram[0x21] = 0x13;
  script_step();
  EXPECT_TRUE(script_ended());
  EXPECT_FALSE(script_failed());
}

TEST_F(ScriptTest, UntilLimitTimesOutOnTheStepAfterIt) {
  ASSERT_TRUE(load("until 10 == 5 3\n"));
  run(3);
  EXPECT_FALSE(script_ended());
  script_step();
  EXPECT_TRUE(script_ended());
  EXPECT_TRUE(script_failed()); // the run ends with status 3
}

TEST_F(ScriptTest, PokesAndPokefor) {
  ASSERT_TRUE(load("poke 10 aabb\npokefor 20 07 2\n"));
  script_step();
  EXPECT_EQ(g_ram[0x10], 0xAA);
  EXPECT_EQ(g_ram[0x11], 0xBB);
  g_ram[0x10] = 0;
  script_step(); // the poke's count is spent: the index moves on
  EXPECT_EQ(g_ram[0x10], 0);
  for (int frame = 0; frame < 2; frame++) {
    // Cleared before each step, so finding 7 again proves a new write in that frame.
    g_ram[0x20] = 0;
    script_step();
    EXPECT_EQ(g_ram[0x20], 7) << frame;
  }
  g_ram[0x20] = 0;
  run(3);
  EXPECT_EQ(g_ram[0x20], 0);
}

TEST_F(ScriptTest, ForcepokeHoldsForTheRestOfTheRun) {
  ASSERT_TRUE(load("forcepoke 1FFFF 42\n"));
  script_step();
  g_ram[0x1FFFF] = 0;
  // Applying the pokes restores the byte without a step, and the run below shows that it is still
  // held after the script's only entry is spent.
  script_apply_pokes();
  EXPECT_EQ(g_ram[0x1FFFF], 0x42);
  g_ram[0x1FFFF] = 0;
  run(5);
  EXPECT_EQ(g_ram[0x1FFFF], 0x42);
}

TEST_F(ScriptTest, QuitAndTurboAreInstant) {
  ASSERT_TRUE(load("turbo on\nquit\npress a\n"));
  EXPECT_EQ(script_step(), 0u);
  EXPECT_EQ(g_host_commands.turbo, 1);
  EXPECT_TRUE(script_ended());
  EXPECT_FALSE(script_failed());
  EXPECT_EQ(script_step(), 0u); // nothing runs after quit
}

TEST_F(ScriptTest, FailedLoadstateFailsTheScript) {
  // The slot path is relative, so the working directory decides which saves folder is searched.
  std::filesystem::current_path(tree.root); // no saves directory: the slot file is missing
  ASSERT_TRUE(load("loadstate 3\npress a\n"));
  script_step();
  EXPECT_TRUE(script_failed());
  EXPECT_TRUE(script_ended());
}

// Each way a script fails gives its own reason, which the loop logs as its exit reason.
TEST_F(ScriptTest, FailureNamesWhatFailed) {
  struct Case {
    const char *script;
    // The until needs its three frames plus the step that notices the timeout; the turbo line
    // fails during the load, so it needs no step.
    int steps;
    const char *reason;
  } cases[] = {
      {"until 10 == 5 3\n", 4, "script until 00010 timed out (limit 3 frames)"},
      {"loadstate 3\n", 1, "script loadstate 3 failed (saves/save3.sav)"},
      {"turbo maybe\n", 0, "script line not understood: turbo maybe"},
  };
  std::filesystem::current_path(tree.root);
  for (const Case &c : cases) {
    script_unload();
    // Unloading also clears the previous case's reason.
    EXPECT_STREQ(script_failure(), "");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(load(c.script));
    run(c.steps);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(script_failed());
    EXPECT_STREQ(script_failure(), c.reason);
  }
}

TEST_F(ScriptTest, HexDecodeBounds) {
  int n = 0;
  // The address serves as a bounds check: two bytes from 0x1FFFE end exactly at the end of work
  // RAM, while two from 0x1FFFF are refused. The caller frees the returned buffer.
  uint8_t *p = hex_decode(0x1FFFE, "0aF0", &n);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(p[0], 0x0A);
  EXPECT_EQ(p[1], 0xF0);
  free(p);
  EXPECT_EQ(hex_decode(0x1FFFF, "0102", &n), nullptr);
  EXPECT_EQ(hex_decode(0x20000, "01", &n), nullptr);
  EXPECT_EQ(hex_decode(0, "", &n), nullptr);
  EXPECT_EQ(hex_decode(0, "0g", &n), nullptr);
}

TEST_F(ScriptTest, ButtonsTable) {
  const struct {
    const char *text;
    uint32_t mask;
  } cases[] = {{"a", 0x100},           {"p1:start", 0x008},      {"p2:r", 0x800000}, {"p2:a+b", 0x100001},
               {"up,down|left", 0x070}, {"a+", 0},                {"+a", 0},          {"nope", 0},
               {"select+x+l", 0x604},   {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa+b", 0}};
  // A player prefix covers only its own part: in p2:a+b, A is player 2's, 0x100000, and B is
  // player 1's, 0x001. Plus, comma and bar all separate parts, and one bad part makes the whole
  // mask 0.
  for (const auto &c : cases) EXPECT_EQ(script_buttons(c.text), c.mask) << c.text;
}

TEST_F(ScriptTest, DumpWritesIntoTheDumpDirectoryByName) {
  std::string dir = tree.mkdir("dumps");
  setenv("VANTORIX_DUMP_DIR", dir.c_str(), 1);
  ASSERT_TRUE(load("dump shot\ndump ../shot\nquit\n"));
  EXPECT_EQ(script_entry_count(), 2); // the name that leaves the directory is refused
  g_ram[5] = 0x5A;
  testing::internal::CaptureStderr();
  // One step runs both the dump and the quit.
  script_step();
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VANTORIX_DUMP_DIR");
  EXPECT_TRUE(script_ended());
  EXPECT_NE(err.find(" dump shot ok\n"), std::string::npos) << err;
  std::string wram = TempTree::read(dir + "/shot.wram.bin");
  // The file holds all 0x20000 bytes of work RAM.
  ASSERT_EQ(wram.size(), 131072u);
  EXPECT_EQ((uint8_t)wram[5], 0x5A);
  // The refused name would have landed here, one level above the dump directory.
  EXPECT_FALSE(std::filesystem::exists(tree.path("shot.wram.bin")));
}
