#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/cpu65816.h"
#include "console/dma.h"
#include "host/hash.h"
#include "host/rom_identity.h"
#include "host/state_file.h"
#include "state_fixture.h"
#include "support/mem_serializer.h"
#include "support/other_process.h"
#include "temp_tree.h"

static void set_version(std::vector<uint8_t> &plain, uint32_t version) {
  for (int i = 0; i < 4; i++) plain[4 + i] = (uint8_t)(version >> (8 * i));
}

// A plain state in the guarded form.
static std::vector<uint8_t> guard(const std::vector<uint8_t> &payload, const char *identity) {
  std::vector<uint8_t> out(payload.size() + STATE_GUARD_EXTRA);
  memcpy(out.data() + STATE_GUARD_HEADER, payload.data(), payload.size());
  state_guard_wrap(out.data(), out.size(), payload.size(), identity);
  return out;
}

static bool guarded(const std::vector<uint8_t> &image) {
  return image.size() >= STATE_GUARD_EXTRA && memcmp(image.data(), "VXGUARD\x01", 8) == 0;
}

// The plain state inside a state image.
static std::vector<uint8_t> plain_of(const std::vector<uint8_t> &image) {
  if (!guarded(image)) return image;
  return std::vector<uint8_t>(image.begin() + STATE_GUARD_HEADER, image.end() - 4);
}

// A state image as a writer of another version left it: the plain state's version changed,
// the guard made again around it.
static std::vector<uint8_t> as_version(const std::vector<uint8_t> &image, uint32_t version) {
  std::vector<uint8_t> plain = plain_of(image);
  set_version(plain, version);
  if (!guarded(image)) return plain;
  char identity[33] = {0};
  memcpy(identity, image.data() + 16, 32);
  return guard(plain, identity);
}

// The checksum trailer of a state file behind bytes.
static std::string with_checksum(const std::string &bytes) {
  uint8_t sum[4];
  le_put32(sum, crc32(bytes.data(), bytes.size()));
  return bytes + std::string((const char *)sum, 4) + std::string("VXSTSUM\x01", 8);
}
static std::string text(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

const StateTitle kEveryTitle[] = {STATE_TITLE_NO_EXTRA, STATE_TITLE_PLAIN, STATE_TITLE_GUARDED};
static const char *title_name(StateTitle kind) {
  return kind == STATE_TITLE_GUARDED ? "guarded" : kind == STATE_TITLE_PLAIN ? "plain" : "without extra data";
}

struct StateFile : StateFixture {
  // Loads the file at path, which must load or be refused as said; a refused load leaves the
  // machine and the generation as they were. What the load said on stdout.
  std::string load_file(const std::string &path, bool loads) {
    std::vector<uint8_t> before = save();
    uint64_t generation = g_state_generation;
    testing::internal::CaptureStdout();
    bool loaded = state_load_file(path.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(loaded, loads);
    if (!loads) {
      EXPECT_EQ(g_state_generation, generation);
      EXPECT_TRUE(save() == before) << "the machine changed";
    }
    return out;
  }
};

TEST_F(StateFile, MemoryRoundTripIsByteIdentical) {
  ASSERT_TRUE(boot("frames.sfc"));
  run_frames(30);
  std::vector<uint8_t> image = save();
  ASSERT_GT(image.size(), (size_t)SNES_WRAM_SIZE);
  EXPECT_EQ(0, memcmp(image.data(), "SLTR\x0b\0\0\0", 8));
  uint64_t generation = g_state_generation;
  run_frames(5);
  ASSERT_TRUE(state_load_memory(image.data(), image.size()));
  EXPECT_EQ(g_state_generation, generation + 1);
  EXPECT_EQ(save(), image);
}

TEST_F(StateFile, CountOnlyPassMatchesAndSmallBuffersFail) {
  ASSERT_TRUE(boot("hello.sfc", STATE_TITLE_GUARDED));
  size_t n = state_save_memory(nullptr, 0);
  std::vector<uint8_t> buf(n);
  EXPECT_EQ(state_save_memory(buf.data(), n - 1), 0u);
  EXPECT_EQ(state_save_memory(buf.data(), 40), 0u);
  EXPECT_EQ(state_save_memory(buf.data(), n), n);
  EXPECT_EQ(0, memcmp(buf.data(), "VXGUARD\x01", 8));
  EXPECT_EQ(0, memcmp(buf.data() + 48, "SLTR", 4));
}

// The main program's registers and resume point travel in the machine's register file, so
// a title without extra data resumes exactly too.
TEST_F(StateFile, LoadedMachineRunsLikeTheSavedOne) {
  struct Case {
    const char *rom;
    StateTitle title;
  } cases[] = {{"frames.sfc", STATE_TITLE_PLAIN}, {"busy.sfc", STATE_TITLE_PLAIN},
               {"busy.sfc", STATE_TITLE_NO_EXTRA}, {"idle.sfc", STATE_TITLE_NO_EXTRA}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.rom) + (c.title == STATE_TITLE_NO_EXTRA ? " without extra data" : ""));
    ASSERT_TRUE(boot(c.rom, c.title));
    run_frames(60);
    std::vector<uint8_t> image = save();
    uint64_t first = run_hashed(40);
    ASSERT_TRUE(state_load_memory(image.data(), image.size()));
    EXPECT_EQ(run_hashed(40), first);
  }
}

// The frame driver's block comes last; a title with data of its own does not take the block
// for its data, and a state without the block (as older writers left it) still loads.
TEST_F(StateFile, FrameDriverBlockEndsTheState) {
  ASSERT_TRUE(boot("frames.sfc", STATE_TITLE_NO_EXTRA));
  run_frames(5);
  uint32_t pc = g_frame_resume_pc;
  g_frame_wai = 1;
  g_frame_stopped = 1;
  g_ibr_late_interrupt = 1;
  g_ibr_dma_window = 1;
  std::vector<uint8_t> image = save();
  ASSERT_GT(image.size(), (size_t)FRAME_DRIVER_BLOCK_SIZE);
  EXPECT_EQ(0, memcmp(image.data() + image.size() - FRAME_DRIVER_BLOCK_SIZE, "VXFD", 4));
  g_frame_wai = 0;
  g_frame_stopped = 0;
  g_ibr_late_interrupt = 0;
  g_ibr_dma_window = 0;
  g_frame_resume_pc = 0x123456;
  snes_set_title_hooks(state_test_hooks(STATE_TITLE_PLAIN));
  ASSERT_TRUE(state_load_memory(image.data(), image.size()));
  EXPECT_EQ(g_frame_wai, 1);
  EXPECT_EQ(g_frame_stopped, 1) << "a stopped CPU stays stopped";
  EXPECT_EQ(g_ibr_late_interrupt, 1) << "an interrupt that rose in the last cycle still waits";
  EXPECT_EQ(g_ibr_dma_window, 1) << "the next sample still falls in the cycle after a DMA";
  EXPECT_EQ(g_frame_resume_pc, pc);
  image.resize(image.size() - FRAME_DRIVER_BLOCK_SIZE);
  g_frame_resume_pc = 0x123456;
  g_ibr_late_interrupt = 1;
  g_ibr_dma_window = 1;
  ASSERT_TRUE(state_load_memory(image.data(), image.size()));
  EXPECT_EQ(g_frame_wai, 0);
  EXPECT_EQ(g_frame_stopped, 0);
  EXPECT_EQ(g_ibr_late_interrupt, 0);
  EXPECT_EQ(g_ibr_dma_window, 0);
  EXPECT_EQ(g_frame_resume_pc, pc);
}

TEST_F(StateFile, FileRoundTripAndTheFileStream) {
  ASSERT_TRUE(boot("busy.sfc"));
  TempTree tree;
  run_frames(10);
  std::string path = tree.path("a.sav");
  ASSERT_TRUE(state_save_file(path.c_str()));
  std::vector<uint8_t> image = save();
  EXPECT_FALSE(std::filesystem::exists(TempTree::temp_of(path)));
  run_frames(10);
  ASSERT_TRUE(state_load_file(path.c_str()));
  EXPECT_EQ(save(), image);

  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  StateFileStream s;
  state_file_stream_init(&s, f, false);
  uint8_t magic[4], version[4];
  ASSERT_TRUE(state_peek_file(&s.ops, 4, version, 4));
  state_transfer_file(&s.ops, magic, 4);
  EXPECT_EQ(0, memcmp(magic, "SLTR", 4));
  EXPECT_EQ(version[0], STATE_VERSION);
  fseek(f, 0, SEEK_END);
  state_transfer_file(&s.ops, magic, 4);
  EXPECT_TRUE(s.error);
  EXPECT_FALSE(state_peek_file(&s.ops, 0, magic, 4));
  fclose(f);
}

TEST_F(StateFile, FailedSaveKeepsThePreviousFile) {
  ASSERT_TRUE(boot("hello.sfc"));
  TempTree tree;
  std::string path = tree.path("slot.sav");
  ASSERT_TRUE(state_save_file(path.c_str()));
  std::string before = TempTree::read(path);
  tree.mkdir(TempTree::temp_of("slot.sav")); // the temporary cannot be created
  testing::internal::CaptureStdout();
  EXPECT_FALSE(state_save_file(path.c_str()));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(TempTree::read(path), before);
}

// A scratch run (VANTORIX_NO_SAVES) writes no state file and no autosave, and loads none.
TEST_F(StateFile, ScratchRunsWriteNoStates) {
  ASSERT_TRUE(boot("hello.sfc"));
  TempTree tree;
  tree.enter();
  std::string path = tree.path("slot.sav");
  ASSERT_TRUE(state_save_file(path.c_str()));
  ASSERT_TRUE(state_autosave_op(0));
  std::string slot = TempTree::read(path);
  setenv("VANTORIX_NO_SAVES", "1", 1);
  run_frames(5);
  bool saved = state_save_file(path.c_str()), autosaved = state_autosave_op(0), autoloaded = state_autosave_op(1);
  unsetenv("VANTORIX_NO_SAVES");
  EXPECT_FALSE(saved);
  EXPECT_FALSE(autosaved);
  EXPECT_FALSE(autoloaded);
  EXPECT_EQ(TempTree::read(path), slot);
  EXPECT_TRUE(state_autosave_op(1)); // the autosave written before is still there
}

// Versions 7 to 9 are the version-10 image without its newest trailing fields.
TEST_F(StateFile, ReadsVersionsSevenToNine) {
  ASSERT_TRUE(boot("frames.sfc", STATE_TITLE_NO_EXTRA));
  run_frames(20);
  std::vector<uint8_t> v10 = save();
  uint8_t want = g_snes->serial_count1;
  struct Case {
    uint32_t version;
    size_t missing;
  } cases[] = {{9, 1}, {8, 1}, {7, 59}};
  TempTree tree;
  for (const Case &c : cases) {
    std::vector<uint8_t> image(v10.begin(), v10.end() - (long)c.missing);
    set_version(image, c.version);
    g_snes->serial_count1 = want ^ 1;
    uint64_t generation = g_state_generation;
    EXPECT_TRUE(state_load_memory(image.data(), image.size())) << c.version;
    EXPECT_EQ(g_state_generation, generation + 1);
    std::string path = tree.write("v" + std::to_string(c.version) + ".sav",
                                  std::string(image.begin(), image.end()));
    EXPECT_TRUE(state_load_file(path.c_str())) << c.version;
    EXPECT_EQ(g_snes->serial_count1, want) << c.version;
  }
}

// Version 6: the legacy DMA and timing blocks, with the picture block found by peeking.
TEST_F(StateFile, ReadsVersionSix) {
  ASSERT_TRUE(boot("frames.sfc", STATE_TITLE_NO_EXTRA));
  run_frames(20);
  auto part = [](auto fn) {
    TestMemSerializer m;
    fn(m.ser());
    return m.bytes;
  };
  std::vector<uint8_t> image = {'S', 'L', 'T', 'R', 6, 0, 0, 0};
  auto add = [&](const std::vector<unsigned char> &b) { image.insert(image.end(), b.begin(), b.end()); };
  add(part([&](StateSerializer *s) { cpu_regs_serialize(g_snes->cpu_regs, s); }));
  add(part([&](StateSerializer *s) { apu_serialize(g_snes->apu, s); }));
  add(std::vector<unsigned char>(216, 0));
  add(part([&](StateSerializer *s) { ppu_serialize(g_snes->ppu, s); }));
  add(part([&](StateSerializer *s) { cart_serialize(g_snes->cart, s); }));
  std::vector<unsigned char> timing(40, 0);
  timing[2] = 100;
  add(timing);
  std::vector<unsigned char> ram(SNES_WRAM_SIZE, 0x5A);
  add(ram);
  add({0x56, 0x34, 0x01, 0x00});
  ASSERT_TRUE(state_load_memory(image.data(), image.size()));
  EXPECT_EQ(g_snes->v, 100);
  EXPECT_EQ(g_ram[1234], 0x5A);
  EXPECT_EQ(g_snes->wram_port_addr, 0x13456u);
  run_frames(3); // the machine runs on
}

// Every refused load leaves the machine exactly as it was and the generation unmoved.
TEST_F(StateFile, TamperedGuardedStatesAreRefused) {
  ASSERT_TRUE(boot("frames.sfc", STATE_TITLE_GUARDED));
  run_frames(15);
  std::vector<uint8_t> good = save();
  ASSERT_GT(good.size(), 200u);
  std::vector<uint8_t> plain = plain_of(good);
  auto flip = [&](size_t at) {
    std::vector<uint8_t> b = good;
    b[at] ^= 0x40;
    return b;
  };
  std::vector<uint8_t> bad_ppu = plain;
  size_t ppu_tag = 0;
  for (size_t i = 8; i + 4 <= bad_ppu.size(); i++)
    if (memcmp(&bad_ppu[i], "PPU0", 4) == 0) {
      ppu_tag = i;
      break;
    }
  ASSERT_NE(ppu_tag, 0u);
  bad_ppu[ppu_tag] = 'X';
  std::vector<uint8_t> short_one(good.begin(), good.end() - 1);
  std::vector<uint8_t> truncated_payload(plain.begin(), plain.begin() + (long)plain.size() / 2);
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"magic byte", flip(3)},
      {"length", flip(9)},
      {"identity", flip(20)},
      {"payload header", flip(49)},
      {"payload body", flip(good.size() / 2)},
      {"crc", flip(good.size() - 2)},
      {"one byte short", short_one},
      {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 52)},
      {"empty", {}},
      {"wrong identity", guard(plain, "other-title")},
      {"plain form", plain},
      {"version 5", as_version(good, 5)},
      {"version 12", as_version(good, 12)},
      {"broken picture block", guard(bad_ppu, "kvlo-stock")},
      {"truncated payload", guard(truncated_payload, "kvlo-stock")},
  };
  TempTree tree;
  run_frames(7);
  std::vector<uint8_t> before = save();
  uint64_t generation = g_state_generation;
  for (const Case &c : cases) {
    EXPECT_FALSE(state_load_memory(c.bytes.data(), c.bytes.size())) << c.what;
    std::string path = tree.write("t.sav", with_checksum(text(c.bytes)));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(state_load_file(path.c_str())) << c.what;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_state_generation, generation) << c.what;
    EXPECT_TRUE(save() == before) << c.what << ": the machine changed";
  }
  EXPECT_TRUE(state_load_memory(good.data(), good.size()));
}

TEST_F(StateFile, RefusedPlainFilesSayWhy) {
  ASSERT_TRUE(boot("hello.sfc"));
  std::vector<uint8_t> image = save();
  TempTree tree;
  struct Case {
    uint32_t version; // 0: random bytes in place of the state
    std::string line;
  } cases[] = {
      {5, "state version 5 is older than this title accepts (6 or later)"},
      {12, "state version 12 is newer than this build reads (up to 11)"},
      {0, "not a save state of this program"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> bytes = image;
    if (c.version) set_version(bytes, c.version);
    else for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (uint8_t)(i * 131 + 7);
    std::string path = tree.write("p.sav", std::string(bytes.begin(), bytes.end()));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(state_load_file(path.c_str()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Save file " + path + ": " + c.line + "\n");
  }
  // A guarded file needs an identity to be checked against.
  std::vector<uint8_t> wrapped = guard(image, "kvlo-stock");
  EXPECT_FALSE(state_load_memory(wrapped.data(), wrapped.size()));
}

TEST(StateIdentity, Validity) {
  EXPECT_FALSE(state_identity_valid(nullptr));
  EXPECT_FALSE(state_identity_valid(""));
  EXPECT_TRUE(state_identity_valid("k"));
  EXPECT_TRUE(state_identity_valid(std::string(31, 'a').c_str()));
  EXPECT_FALSE(state_identity_valid(std::string(32, 'a').c_str()));
  EXPECT_EQ(state_guard_wrap(nullptr, 0, 100, "kvlo-stock"), 152u);
}

TEST(StateMemoryStream, BoundsAndCountOnly) {
  uint8_t block[8] = {1, 2, 3, 4, 5, 6, 7, 8}, out[8];
  StateMemoryStream s;
  state_memory_stream_init(&s, block, sizeof block, false);
  EXPECT_TRUE(state_peek_memory(&s.ops, 4, out, 4));
  EXPECT_FALSE(state_peek_memory(&s.ops, 5, out, 4));
  EXPECT_FALSE(state_peek_memory(&s.ops, SIZE_MAX, out, 2));
  state_transfer_memory(&s.ops, out, 6);
  EXPECT_FALSE(s.error);
  state_transfer_memory(&s.ops, out, 3);
  EXPECT_TRUE(s.error);
  StateMemoryStream count;
  state_memory_stream_init(&count, nullptr, 0, true);
  state_transfer_memory(&count.ops, out, 5);
  state_transfer_memory(&count.ops, out, 7);
  EXPECT_EQ(count.position, 12u);
  EXPECT_FALSE(count.error);
  StateMemoryStream no_base_load;
  state_memory_stream_init(&no_base_load, nullptr, 0, false);
  state_transfer_memory(&no_base_load.ops, out, 1);
  EXPECT_TRUE(no_base_load.error);
}

TEST(StateSlots, FileNames) {
  TitleRuntimeHooks prefixed{}, named{}, bare{};
  prefixed.save_prefix = "save";
  prefixed.name = "ignored";
  named.name = "karv";
  struct Case {
    const TitleRuntimeHooks *hooks;
    int slot;
    const char *want;
  } cases[] = {
      {&prefixed, 3, "saves/save3.sav"}, {&prefixed, 12, "saves/savequick.sav"}, {&prefixed, 19, "saves/save19.sav"},
      {&named, 0, "saves/karv_save0.sav"}, {&named, 12, "saves/karv_quick.sav"},
      {&bare, 7, "saves/save7.sav"},      {&bare, 12, "saves/quick.sav"},
  };
  const TitleRuntimeHooks *saved = g_title_hooks;
  for (const Case &c : cases) {
    snes_set_title_hooks(c.hooks);
    char path[STATE_PATH_MAX];
    state_slot_path(c.slot, path, sizeof path);
    EXPECT_STREQ(path, c.want);
  }
  snes_set_title_hooks(saved);
}

TEST_F(StateFile, SlotOpSavesAndLoads) {
  ASSERT_TRUE(boot("hello.sfc", STATE_TITLE_GUARDED));
  TempTree tree;
  tree.enter();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(state_slot_op(1, 12));
  std::vector<uint8_t> image = save();
  run_frames(3);
  EXPECT_TRUE(state_slot_op(0, 12));
  EXPECT_FALSE(state_slot_op(0, 4)); // never saved
  EXPECT_FALSE(state_slot_op(1, 20));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** Saving quick slot: saves/kvlo-stock/savequick.sav"), std::string::npos);
  EXPECT_NE(out.find("*** Loading quick slot: saves/kvlo-stock/savequick.sav"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists("saves/kvlo-stock/savequick.sav"));
  EXPECT_EQ(save(), image);
}

// A state file carries the digest of the ROM that made it: another ROM refuses it and keeps
// its machine as it was; an older file without the digest still loads.
TEST_F(StateFile, AStateOfAnotherRomIsRefused) {
  const StateTitle kinds[] = {STATE_TITLE_PLAIN, STATE_TITLE_GUARDED};
  for (StateTitle kind : kinds) {
    ASSERT_TRUE(boot("hello.sfc", kind));
    TempTree tree;
    tree.enter();
    const uint8_t a[32] = {0xA1}, b[32] = {0xB2};
    rom_identity_set(a);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(state_save_file("s.sav"));
    std::vector<uint8_t> image = save();
    tree.write("old.sav", text(as_version(image, 10)));
    run_frames(3);
    std::vector<uint8_t> later = save();
    rom_identity_set(b);
    EXPECT_FALSE(state_load_file("s.sav"));
    EXPECT_STREQ(state_last_error(), "saved from another ROM");
    EXPECT_EQ(save(), later);
    rom_identity_set(a);
    EXPECT_TRUE(state_load_file("s.sav"));
    EXPECT_EQ(save(), image);
    run_frames(3);
    rom_identity_set(b);
    EXPECT_TRUE(state_load_file("old.sav")) << "a file without the digest belongs to no ROM in particular";
    EXPECT_EQ(save(), image);
    testing::internal::GetCapturedStdout();
    rom_identity_set(nullptr);
  }
}

static const char *other_edition(void) { return "kvlo-stock-usa"; }

// Each game saves into a folder of its own: the title's edition names it, else the ROM's
// digest, so a save of one game never replaces another's slot, autosave or thumbnail.
TEST_F(StateFile, EachGameKeepsItsOwnSlots) {
  static TitleRuntimeHooks usa = *state_test_hooks(STATE_TITLE_GUARDED);
  usa.state_identity = other_edition;
  const uint8_t a[32] = {0xA1, 0x02}, b[32] = {0xB2};
  struct Game {
    const TitleRuntimeHooks *hooks;
    const uint8_t *digest;
    const char *dir;
  };
  struct Case {
    const char *what;
    Game first, second;
  } cases[] = {
      {"two ROMs under a title without editions", {state_test_hooks(STATE_TITLE_PLAIN), a, "saves/rom-a102000000000000"},
       {state_test_hooks(STATE_TITLE_PLAIN), b, "saves/rom-b200000000000000"}},
      {"two editions of the title", {state_test_hooks(STATE_TITLE_GUARDED), a, "saves/kvlo-stock"},
       {&usa, b, "saves/kvlo-stock-usa"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.enter();
    testing::internal::CaptureStdout();
    std::vector<uint8_t> image[2];
    const Game *games[2] = {&c.first, &c.second};
    for (int g = 0; g < 2; g++) {
      ASSERT_TRUE(start(g ? "frames.sfc" : "hello.sfc", games[g]->hooks));
      rom_identity_set(games[g]->digest);
      run_frames(4 + g);
      ASSERT_TRUE(state_slot_op(1, 1));
      ASSERT_TRUE(state_autosave_op(0));
      image[g] = save();
      char path[STATE_PATH_MAX];
      state_slot_path(1, path, sizeof path);
      EXPECT_EQ(std::string(path), std::string(games[g]->dir) + "/save1.sav");
      state_autosave_path(path, sizeof path);
      EXPECT_EQ(std::string(path), std::string(games[g]->dir) + "/saveautosave.sav");
    }
    for (int g = 0; g < 2; g++) {
      ASSERT_TRUE(start(g ? "frames.sfc" : "hello.sfc", games[g]->hooks));
      rom_identity_set(games[g]->digest);
      EXPECT_TRUE(state_slot_op(0, 1)) << "game " << g;
      EXPECT_EQ(save(), image[g]) << "game " << g;
      run_frames(2);
      EXPECT_TRUE(state_autosave_op(1)) << "game " << g;
      EXPECT_EQ(save(), image[g]) << "game " << g;
    }
    testing::internal::GetCapturedStdout();
    rom_identity_set(nullptr);
  }
}

// States saved before the games had folders lie in "saves" itself: the game that wrote one
// still loads it (slot and autosave), another game does not see it, and a new save goes
// to the game's folder and leaves the old file alone.
TEST_F(StateFile, AStateFromBeforeTheGameFoldersStaysLoadable) {
  const uint8_t a[32] = {0xA1}, b[32] = {0xB2};
  const StateTitle kinds[] = {STATE_TITLE_PLAIN, STATE_TITLE_GUARDED};
  for (StateTitle kind : kinds) {
    SCOPED_TRACE(kind == STATE_TITLE_GUARDED ? "guarded" : "plain");
    TempTree tree;
    tree.enter();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(boot("hello.sfc", kind));
    rom_identity_set(a);
    run_frames(3);
    std::filesystem::create_directory("saves");
    ASSERT_TRUE(state_save_file("saves/save2.sav"));
    ASSERT_TRUE(state_save_file("saves/saveautosave.sav"));
    std::string old_file = TempTree::read("saves/save2.sav");
    std::vector<uint8_t> image = save();
    run_frames(3);
    char path[STATE_PATH_MAX];
    state_slot_read_path(2, path, sizeof path);
    EXPECT_STREQ(path, "saves/save2.sav");
    EXPECT_TRUE(state_slot_op(0, 2));
    EXPECT_EQ(save(), image);
    run_frames(3);
    EXPECT_TRUE(state_autosave_op(1));
    EXPECT_EQ(save(), image);

    rom_identity_set(b);
    std::vector<uint8_t> other = save();
    state_slot_read_path(2, path, sizeof path);
    EXPECT_STRNE(path, "saves/save2.sav") << "another ROM's old state is not this game's slot";
    EXPECT_FALSE(state_slot_op(0, 2));
    EXPECT_FALSE(state_autosave_op(1));
    EXPECT_EQ(save(), other);

    rom_identity_set(a);
    run_frames(2);
    std::vector<uint8_t> newer = save();
    ASSERT_TRUE(state_slot_op(1, 2));
    state_slot_path(2, path, sizeof path);
    EXPECT_STRNE(path, "saves/save2.sav");
    EXPECT_EQ(TempTree::read("saves/save2.sav"), old_file);
    run_frames(2);
    EXPECT_TRUE(state_slot_op(0, 2));
    EXPECT_EQ(save(), newer) << "the game's folder comes before the old file";
    testing::internal::GetCapturedStdout();
    rom_identity_set(nullptr);
  }
}

// A state file ends with a checksum of all its content: one changed byte anywhere is
// refused with the machine left as it was; a file from before the checksum still loads.
TEST_F(StateFile, AStateWithAChangedByteIsRefused) {
  const StateTitle kinds[] = {STATE_TITLE_PLAIN, STATE_TITLE_GUARDED};
  for (StateTitle kind : kinds) {
    SCOPED_TRACE(kind == STATE_TITLE_GUARDED ? "guarded" : "plain");
    ASSERT_TRUE(boot("busy.sfc", kind));
    TempTree tree;
    const uint8_t a[32] = {0xA1};
    rom_identity_set(a);
    run_frames(5);
    std::string path = tree.path("s.sav");
    ASSERT_TRUE(state_save_file(path.c_str()));
    std::vector<uint8_t> image = save();
    std::string good = TempTree::read(path);
    ASSERT_EQ(good.size(), image.size() + ROM_IDENTITY_TRAILER + STATE_SUM_TRAILER);
    run_frames(4);
    std::vector<uint8_t> later = save();
    uint64_t generation = g_state_generation;
    const size_t at[] = {0, 9, 60, good.size() / 3, good.size() / 2, good.size() - 60, good.size() - 20,
                         good.size() - 11};
    for (size_t i : at) {
      std::string bad = good;
      bad[i] ^= 0x01;
      tree.write("s.sav", bad);
      testing::internal::CaptureStdout();
      EXPECT_FALSE(state_load_file(path.c_str())) << "byte " << i;
      std::string out = testing::internal::GetCapturedStdout();
      EXPECT_STREQ(state_last_error(), "damaged (checksum mismatch)") << "byte " << i;
      EXPECT_NE(out.find(path), std::string::npos) << out;
      EXPECT_EQ(g_state_generation, generation);
      EXPECT_TRUE(save() == later) << "byte " << i << ": the machine changed";
    }
    tree.write("s.sav", text(as_version(image, 10)) + good.substr(image.size(), ROM_IDENTITY_TRAILER));
    EXPECT_TRUE(state_load_file(path.c_str())) << "a state from before the checksum";
    EXPECT_EQ(save(), image);
    rom_identity_set(nullptr);
  }
}

// Files of the version that brought the checksum must end with it: one cut short anywhere,
// one whose checksum was taken off and a byte changed, and one whose checksum mark was
// damaged are refused with a line, the machine left as it was. A file of an older version
// loads with its checksum or without.
TEST_F(StateFile, AStateFileWithoutItsChecksumIsRefused) {
  for (StateTitle kind : kEveryTitle) {
    SCOPED_TRACE(title_name(kind));
    ASSERT_TRUE(boot("busy.sfc", kind));
    TempTree tree;
    const uint8_t a[32] = {0xA1};
    rom_identity_set(a);
    run_frames(5);
    std::string path = tree.path("s.sav");
    ASSERT_TRUE(state_save_file(path.c_str()));
    std::vector<uint8_t> image = save();
    std::string good = TempTree::read(path), identity = good.substr(image.size(), ROM_IDENTITY_TRAILER);
    ASSERT_EQ(good.size(), image.size() + ROM_IDENTITY_TRAILER + STATE_SUM_TRAILER);
    std::string changed = good.substr(0, good.size() - STATE_SUM_TRAILER), damaged_mark = good;
    changed[image.size() / 2] ^= 0x10;
    damaged_mark[good.size() - 3] ^= 0x01;
    std::string older = text(as_version(image, 10)) + identity;
    struct Case {
      const char *what;
      std::string bytes;
      bool loads;
    } cases[] = {
        {"cut one byte into its body", good.substr(0, image.size() - 1), false},
        {"cut after its body", good.substr(0, image.size()), false},
        {"cut inside the ROM identity", good.substr(0, image.size() + 20), false},
        {"cut before the checksum", good.substr(0, good.size() - STATE_SUM_TRAILER), false},
        {"cut inside the checksum", good.substr(0, good.size() - 5), false},
        {"checksum taken off and a body byte changed", changed, false},
        {"checksum mark damaged", damaged_mark, false},
        {"an older file without the checksum", older, true},
        {"an older file with it", with_checksum(older), true},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      run_frames(3);
      tree.write("s.sav", c.bytes);
      std::string out = load_file(path, c.loads);
      if (c.loads) {
        EXPECT_EQ(save(), image);
        continue;
      }
      EXPECT_STREQ(state_last_error(), "damaged (no checksum)");
      EXPECT_EQ(out, "Save file " + path + ": cut short or damaged (its checksum is missing); not loaded\n");
    }
    rom_identity_set(nullptr);
  }
}

// The check of a slot file says what a load of it would do before touching the machine: a
// good file and an older one without the checksum pass; a changed byte, a cut, another ROM,
// another edition, the wrong form for the title, a version this build does not read, a file
// that is no state and an empty one do not. It prints nothing and keeps the last error.
TEST_F(StateFile, TheSlotFileCheckAgreesWithTheLoad) {
  for (StateTitle kind : {STATE_TITLE_PLAIN, STATE_TITLE_GUARDED}) {
    SCOPED_TRACE(title_name(kind));
    ASSERT_TRUE(boot("busy.sfc", kind));
    TempTree tree;
    const uint8_t a[32] = {0xA1}, b[32] = {0xB2};
    rom_identity_set(b);
    std::string path = tree.path("s.sav");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(state_save_file(path.c_str()));
    std::string theirs = TempTree::read(path);
    rom_identity_set(a);
    run_frames(5);
    ASSERT_TRUE(state_save_file(path.c_str()));
    testing::internal::GetCapturedStdout();
    std::vector<uint8_t> image = save();
    std::string good = TempTree::read(path), identity = good.substr(image.size(), ROM_IDENTITY_TRAILER);
    std::string changed = good;
    changed[good.size() / 2] ^= 0x04;
    std::vector<uint8_t> other_form = kind == STATE_TITLE_GUARDED ? plain_of(image) : guard(image, "kvlo-stock");
    struct Case {
      const char *what;
      std::string bytes;
      bool loads;
    } cases[] = {
        {"good", good, true},
        {"an older file without the checksum", text(as_version(image, 10)) + identity, true},
        {"a changed byte", changed, false},
        {"cut short", good.substr(0, good.size() / 2), false},
        {"saved from another ROM", theirs, false},
        {"saved by another edition", with_checksum(text(guard(plain_of(image), "kvlo-stock-usa"))), false},
        {"the other form", with_checksum(text(other_form)), false},
        {"a newer version", with_checksum(text(as_version(image, STATE_VERSION + 1))), false},
        {"no state", "hello, world\n", false},
        {"empty", "", false},
    };
    for (const Case &c : cases) {
      SCOPED_TRACE(c.what);
      tree.write("s.sav", c.bytes);
      testing::internal::CaptureStdout();
      bool loadable = state_file_loadable(path.c_str());
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
      EXPECT_EQ(loadable, c.loads);
      run_frames(2);
      load_file(path, c.loads);
      const std::string reason = state_last_error();
      EXPECT_EQ(state_file_loadable(path.c_str()), c.loads);
      EXPECT_EQ(state_last_error(), reason) << "the load's reason stays";
    }
    rom_identity_set(nullptr);
  }
}

// A state that ends inside the frame driver's block is cut short: refused from a file with a
// line and from memory, the machine left as it was. One that ends where the block would
// begin is as older writers left it and loads.
TEST_F(StateFile, AStateEndingInsideTheFrameDriverBlockIsRefused) {
  for (StateTitle kind : kEveryTitle) {
    SCOPED_TRACE(title_name(kind));
    ASSERT_TRUE(boot("frames.sfc", kind));
    TempTree tree;
    std::string path = tree.path("cut.sav");
    run_frames(5);
    std::vector<uint8_t> image = save(), plain = plain_of(as_version(image, 10));
    for (size_t cut : {1, 3, 4, 20, 23, 24}) {
      SCOPED_TRACE("cut by " + std::to_string(cut));
      std::vector<uint8_t> bytes(plain.begin(), plain.end() - (long)cut);
      if (guarded(image)) bytes = guard(bytes, "kvlo-stock");
      run_frames(2);
      bool whole_block_gone = cut == FRAME_DRIVER_BLOCK_SIZE;
      std::vector<uint8_t> before = save();
      EXPECT_EQ(state_load_memory(bytes.data(), bytes.size()), whole_block_gone);
      if (!whole_block_gone) {
        EXPECT_TRUE(save() == before) << "the machine changed";
      }
      tree.write("cut.sav", text(bytes));
      std::string out = load_file(path, whole_block_gone);
      if (whole_block_gone) continue;
      EXPECT_EQ(out, "Save file " + path + ": cut short (its frame driver block is incomplete); not loaded\n");
      EXPECT_STREQ(state_last_error(), "cut short (its frame driver block is incomplete)");
    }
  }
}

// A save killed before its rename leaves its temporary; the next start removes those of
// states, thumbnails and battery RAM in "saves" and in the game's folder, of writers that no
// longer run, and nothing else: another running copy's temporaries stay.
TEST_F(StateFile, TemporariesOfUnfinishedSavesAreRemovedAtStart) {
  ASSERT_TRUE(boot("hello.sfc", STATE_TITLE_GUARDED));
  TempTree tree;
  tree.enter();
  // Another running copy, and this one, in the middle of a save: each holds its temporary.
  OtherProcess running([] {
    std::filesystem::create_directories("saves/kvlo-stock");
    return temp_file_create(("saves/kvlo-stock/save1.sav." + std::to_string(getpid()) + ".tmp").c_str()) >= 0;
  });
  ASSERT_TRUE(running.started && running.answer);
  std::filesystem::create_directories("saves/kvlo-stock");
  int own = temp_file_create(TempTree::temp_of("saves/kvlo-stock/save2.sav").c_str());
  ASSERT_GE(own, 0);
  const std::string ended = "." + std::to_string(ended_process_id()) + ".tmp";
  const std::string alive = "." + std::to_string(running.pid) + ".tmp";
  const std::string gone[] = {"saves/save3.sav" + ended, "saves/kvlo-stock/savequick.sav" + ended,
                              "saves/kvlo-stock/saveautosave.sav.tmp", "saves/save.srm" + ended,
                              "saves/kvlo-stock/save1.sav.thumb" + ended};
  const std::string kept[] = {"saves/save3.sav", "saves/kvlo-stock/save1.sav" + alive,
                              TempTree::temp_of("saves/kvlo-stock/save2.sav"), "saves/kvlo-stock/save1.sav.thumb",
                              "saves/other/save1.sav" + ended, "saves/kvlo-stock/notes.txt" + ended,
                              "saves/kvlo-stock/save4.sav.x" + ended};
  for (const std::string &p : gone) tree.write(p, "partial");
  for (const std::string &p : kept)
    if (!std::filesystem::exists(p)) tree.write(p, "whole");
  tree.mkdir("saves/kvlo-stock/folder.sav" + ended);
  EXPECT_EQ(state_remove_stale_temps(), 5);
  close(own);
  for (const std::string &p : gone) EXPECT_FALSE(std::filesystem::exists(p)) << p;
  for (const std::string &p : kept) EXPECT_TRUE(std::filesystem::exists(p)) << p;
  EXPECT_TRUE(std::filesystem::is_directory("saves/kvlo-stock/folder.sav" + ended));
}

// Every refused load says why, on stdout after the file's name and in state_last_error: what
// is at the name, a file too large or empty, a state cut short whose checksum still holds (its
// machine ends early, or its length is not the one its guard names), a guarded state where the
// title has no edition to check it against.
TEST_F(StateFile, EachRefusedLoadSaysWhy) {
  struct Case {
    const char *what;
    StateTitle title;
    std::function<void(const std::string &path, const std::vector<uint8_t> &image)> make;
    const char *line;  // after "Save file <path>: "
    const char *error; // state_last_error
  } cases[] = {
      {"a folder", STATE_TITLE_PLAIN, [](const std::string &p, auto &) { std::filesystem::create_directory(p); },
       "a folder, not a save file; not loaded", "a folder, not a save file"},
      {"a pipe", STATE_TITLE_GUARDED, [](const std::string &p, auto &) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "a pipe, not a save file; not loaded", "a pipe, not a save file"},
      {"an empty file", STATE_TITLE_PLAIN, [](const std::string &p, auto &) { std::ofstream(p).flush(); },
       "empty; not loaded", "empty"},
      {"17 MB", STATE_TITLE_PLAIN,
       [](const std::string &p, auto &) {
         std::ofstream(p).flush();
         ASSERT_EQ(truncate(p.c_str(), 17 << 20), 0);
       },
       "too large (17 MB; a save state holds at most 16 MB); not loaded",
       "too large (17 MB; a save state holds at most 16 MB)"},
      {"plain, cut short, its checksum made again", STATE_TITLE_PLAIN,
       [](const std::string &p, auto &image) {
         std::ofstream(p, std::ios::binary) << with_checksum(text(image).substr(0, image.size() / 2));
       },
       "cut short (the machine's state ends early); not loaded", "cut short (the machine's state ends early)"},
      {"guarded, its payload cut short, guard and checksum made again", STATE_TITLE_GUARDED,
       [](const std::string &p, auto &image) {
         std::vector<uint8_t> plain = plain_of(image);
         plain.resize(plain.size() / 2);
         std::ofstream(p, std::ios::binary) << with_checksum(text(guard(plain, "kvlo-stock")));
       },
       "cut short (the machine's state ends early); not loaded", "cut short (the machine's state ends early)"},
      {"guarded, cut short, its checksum made again", STATE_TITLE_GUARDED,
       [](const std::string &p, auto &image) {
         std::ofstream(p, std::ios::binary) << with_checksum(text(image).substr(0, image.size() - 100));
       },
       "cut short or overlong (its length is not the one its guard names); not loaded",
       "cut short or overlong (its length is not the one its guard names)"},
      {"guarded, for a title without an edition", STATE_TITLE_PLAIN,
       [](const std::string &p, auto &image) {
         std::ofstream(p, std::ios::binary) << with_checksum(text(guard(image, "kvlo-stock")));
       },
       "saved by 'kvlo-stock' in its guarded form, which this program does not read; not loaded",
       "saved in a guarded form, which this program does not read"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(boot("frames.sfc", c.title));
    run_frames(4);
    TempTree tree;
    std::string path = tree.path("s.sav");
    c.make(path, save());
    run_frames(2);
    std::string out = load_file(path, false);
    EXPECT_EQ(out, "Save file " + path + ": " + c.line + "\n");
    EXPECT_STREQ(state_last_error(), c.error);
  }
}

// A save that cannot be written says why: what holds the slot's name, or the folder that
// could not be made for it (a "saves" the player cannot write to); the previous file stays.
TEST_F(StateFile, EachFailedSaveSaysWhy) {
  ASSERT_TRUE(boot("frames.sfc", STATE_TITLE_GUARDED));
  TempTree tree;
  tree.enter();
  std::string slot = "saves/kvlo-stock/save0.sav";
  struct Case {
    const char *what;
    std::function<void()> make;
    const char *error;
  } cases[] = {
      {"a folder", [] { std::filesystem::create_directories("saves/kvlo-stock/save0.sav"); }, "a folder is in the way"},
      {"a pipe",
       [] {
         std::filesystem::create_directories("saves/kvlo-stock");
         ASSERT_EQ(mkfifo("saves/kvlo-stock/save0.sav", 0600), 0);
       },
       "a pipe is in the way"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("saves");
    c.make();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(state_slot_op(1, 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(state_last_error(), c.error);
    EXPECT_NE(out.find("Save file " + slot + ": " + c.error + "; not saved\n"), std::string::npos) << out;
  }
  // A "saves" that refuses new folders, as a player (not root, who writes anywhere) meets it.
  std::filesystem::remove_all("saves");
  std::filesystem::create_directory("saves");
  ASSERT_EQ(chmod("saves", 0555), 0);
  ASSERT_EQ(chmod(tree.root.c_str(), 0777), 0);
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  pid_t child = fork();
  if (child == 0) {
    close(said[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    testing::internal::CaptureStdout();
    bool saved = state_slot_op(1, 0);
    std::string out = testing::internal::GetCapturedStdout();
    std::string report = std::string(saved ? "saved" : state_last_error()) + "\n" + out;
    _exit(write(said[1], report.data(), report.size()) == (ssize_t)report.size() ? 0 : 1);
  }
  close(said[1]);
  std::string report = read_to_end(said[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod("saves", 0755);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  std::string why = "cannot make saves/kvlo-stock (Permission denied)";
  EXPECT_EQ(report.substr(0, report.find('\n')), why) << report;
  EXPECT_NE(report.find("Save file " + slot + ": " + why + "; not saved\n"), std::string::npos) << report;
}
