#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/rom_identity.h"
#include "host/saves_lock.h"
#include "host/sram.h"
#include "runtime/runtime.h"
#include "support/other_process.h"
#include "support/special_files.h"
#include "temp_tree.h"

// Battery RAM of a given size in a scratch working directory, under a title named "karv".
struct SramFiles : ::testing::Test {
  TempTree tree;
  std::vector<uint8_t> sram;
  TitleRuntimeHooks hooks{};
  const TitleRuntimeHooks *saved_hooks = nullptr;
  uint8_t *saved_sram = nullptr;
  uint32_t saved_size = 0;

  void SetUp() override {
    saved_hooks = g_title_hooks;
    saved_sram = g_sram;
    saved_size = g_sram_size;
    hooks.name = "karv";
    snes_set_title_hooks(&hooks);
    use(8);
    tree.enter();
  }
  void TearDown() override {
    snes_set_title_hooks(saved_hooks);
    g_sram = saved_sram;
    g_sram_size = saved_size;
  }
  void use(size_t n) {
    sram.assign(n, 0);
    g_sram = n ? sram.data() : nullptr;
    g_sram_size = (uint32_t)n;
  }
  std::string bytes() const { return std::string(sram.begin(), sram.end()); }
  void fill(char c) { std::fill(sram.begin(), sram.end(), (uint8_t)c); }
};

TEST_F(SramFiles, WritesRotateTheBackup) {
  fill('A');
  ASSERT_TRUE(sram_write());
  fill('B');
  ASSERT_TRUE(sram_save());
  EXPECT_EQ(TempTree::read("saves/save.srm"), std::string(8, 'B'));
  EXPECT_EQ(TempTree::read("saves/save.srm.bak"), std::string(8, 'A'));
  EXPECT_FALSE(std::filesystem::exists(TempTree::temp_of("saves/save.srm")));
  fill(0);
  sram_load();
  EXPECT_EQ(bytes(), std::string(8, 'B'));
}

TEST_F(SramFiles, LoadFallsBackToTheBackup) {
  struct Case {
    const char *what;
    bool main_present;
    std::string main, bak, want;
    bool error;
  } cases[] = {
      {"missing file", false, "", "BBBBBBBB", "BBBBBBBB", false},
      {"short file, good backup", true, "AAA", "BBBBBBBB", "BBBBBBBB", true},
      {"short file, no backup", true, "AAA", "", std::string("AAA") + std::string(5, '\0'), true},
      {"longer file", true, "CCCCCCCCCC", "", "CCCCCCCC", false},
      {"nothing at all", false, "", "", std::string(8, '\0'), false},
  };
  for (const Case &c : cases) {
    std::filesystem::remove_all("saves");
    std::filesystem::create_directories("saves");
    if (c.main_present) tree.write("saves/save.srm", c.main);
    if (!c.bak.empty()) tree.write("saves/save.srm.bak", c.bak);
    fill(0);
    testing::internal::CaptureStderr();
    sram_load();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bytes(), c.want) << c.what;
    EXPECT_EQ(err.find("Error reading saves/save.srm") != std::string::npos, c.error) << c.what << ": " << err;
  }
}

TEST_F(SramFiles, MigratesTheLegacyFileOnce) {
  tree.write("saves/karv.srm", "LLLLLLLL");
  testing::internal::CaptureStderr();
  sram_load();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[saves] migrated legacy saves/karv.srm -> saves/save.srm"),
            std::string::npos);
  EXPECT_EQ(bytes(), "LLLLLLLL");
  EXPECT_TRUE(std::filesystem::exists("saves/karv.srm"));
  tree.write("saves/karv.srm", "MMMMMMMM");
  testing::internal::CaptureStderr();
  sram_load();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(bytes(), "LLLLLLLL");
}

// A folder, a pipe or a device under the file's name, or the legacy file's, is not read
// (nor waited on): the load goes on as without that file.
TEST_F(SramFiles, SavesThatAreNoRegularFilesAreNotRead) {
  for (const SpecialCase &c : kSpecialCases) {
    for (const char *name : {"saves/save.srm", "saves/karv.srm"}) {
      std::filesystem::remove_all("saves");
      std::filesystem::create_directories("saves");
      ASSERT_TRUE(make_special(name, c.kind));
      bool legacy = strcmp(name, "saves/karv.srm") == 0;
      if (!legacy) tree.write("saves/save.srm.bak", "BBBBBBBB");
      fill(0);
      std::string err;
      EXPECT_TRUE(returns_without_waiting(
          [&] {
            testing::internal::CaptureStderr();
            sram_load();
            err = testing::internal::GetCapturedStderr();
          },
          {name}))
          << name << " " << c.reason;
      EXPECT_EQ(bytes(), legacy ? std::string(8, '\0') : "BBBBBBBB") << name << " " << c.reason;
      EXPECT_NE(err.find(std::string("[saves] ") + name + " " + c.reason + ": not read"), std::string::npos) << err;
      EXPECT_EQ(err.find("migrated"), std::string::npos) << err;
    }
  }
}

TEST_F(SramFiles, NoBatteryRamTouchesNoFile) {
  use(0);
  EXPECT_TRUE(sram_write());
  sram_load();
  EXPECT_FALSE(std::filesystem::exists("saves"));
}

TEST_F(SramFiles, ReadOnlyFolderFailsAndKeepsTheFile) {
  fill('A');
  ASSERT_TRUE(sram_write());
  std::filesystem::permissions("saves", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (FILE *probe = fopen("saves/probe", "w")) { // running as root: permissions do not hold
    fclose(probe);
    remove("saves/probe");
    std::filesystem::permissions("saves", std::filesystem::perms::owner_all);
    GTEST_SKIP();
  }
  fill('B');
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sram_write());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to write " + TempTree::temp_of("saves/save.srm")),
            std::string::npos);
  std::filesystem::permissions("saves", std::filesystem::perms::owner_all);
  EXPECT_EQ(TempTree::read("saves/save.srm"), std::string(8, 'A'));
}

// The temporary cannot be made: the previous file is still in place.
TEST_F(SramFiles, FailedPublishKeepsThePreviousFile) {
  fill('A');
  ASSERT_TRUE(sram_write());
  std::filesystem::create_directories(TempTree::temp_of("saves/save.srm") + "/blocker");
  fill('B');
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sram_write());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(TempTree::read("saves/save.srm"), std::string(8, 'A'));
}

// A program that ends through exit() (the fatal path) still writes its battery RAM, but
// only after it was loaded, and not again after the shutdown write.
TEST_F(SramFiles, ExitHookWritesOnlyAfterALoad) {
  struct Case {
    bool load, save_first;
    std::string want;
  } cases[] = {{true, false, "EEEEEEEE"}, {false, false, "OOOOOOOO"}, {true, true, "SSSSSSSS"}};
  for (const Case &c : cases) {
    tree.write("saves/save.srm", "OOOOOOOO");
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sram_install_exit_hook();
      static uint8_t never_loaded[8];
      if (c.load) sram_load();
      else g_sram = never_loaded;
      memset(g_sram, 'S', 8);
      if (c.save_first) sram_save();
      memset(g_sram, 'E', 8);
      exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(TempTree::read("saves/save.srm"), c.want);
  }
}

// Battery RAM carries the digest of its ROM: another ROM's save.srm is set aside, neither
// loaded nor replaced, and takes its place again when its own ROM runs.
TEST_F(SramFiles, AnotherRomsBatteryRamIsSetAsideAndComesBack) {
  const uint8_t a[32] = {0xAA, 0x01}, b[32] = {0xBB, 0x02};
  rom_identity_set(a);
  fill('A');
  ASSERT_TRUE(sram_write());
  EXPECT_EQ(std::filesystem::file_size("saves/save.srm"), 8u + 40u);

  rom_identity_set(b);
  fill(0);
  testing::internal::CaptureStderr();
  sram_load();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bytes(), std::string(8, '\0'));
  EXPECT_NE(err.find("saves/save.srm belongs to another ROM (sha256 aa010000...); kept as saves/save-aa010000.srm"),
            std::string::npos)
      << err;
  EXPECT_EQ(TempTree::read("saves/save-aa010000.srm").substr(0, 8), std::string(8, 'A'));
  fill('B');
  ASSERT_TRUE(sram_save());

  rom_identity_set(a);
  fill(0);
  testing::internal::CaptureStderr();
  sram_load();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(bytes(), std::string(8, 'A'));
  EXPECT_EQ(TempTree::read("saves/save-bb020000.srm").substr(0, 8), std::string(8, 'B'));
  rom_identity_set(nullptr);
}

// A scratch run (VANTORIX_NO_SAVES) reads and writes no battery RAM file.
TEST_F(SramFiles, ScratchRunsKeepOffTheFiles) {
  fill('A');
  ASSERT_TRUE(sram_write());
  setenv("VANTORIX_NO_SAVES", "1", 1);
  fill('B');
  EXPECT_TRUE(sram_save());
  fill(0);
  sram_load();
  unsetenv("VANTORIX_NO_SAVES");
  EXPECT_EQ(bytes(), std::string(8, 0));
  EXPECT_EQ(TempTree::read("saves/save.srm"), std::string(8, 'A'));
  EXPECT_FALSE(std::filesystem::exists("saves/save.srm.bak"));
}

// The running game's autosave: a change is written once it has held still for a second,
// and at least every 3 s while it keeps changing; nothing is written without a change.
TEST_F(SramFiles, AutosaveWritesAChangeOnceItHoldsStillOrKeepsChanging) {
  struct Step {
    uint32_t at_ms;
    char fill; // 0: leave the bytes as they are
    std::string want; // save.srm after the tick
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
  } cases[] = {
      {"unchanged", {{0, 0, "OOOOOOOO"}, {5000, 0, "OOOOOOOO"}, {40000, 0, "OOOOOOOO"}}},
      {"settles", {{0, 0, "OOOOOOOO"}, {300, 'A', "OOOOOOOO"}, {900, 0, "OOOOOOOO"}, {1400, 0, "AAAAAAAA"}}},
      {"keeps changing",
       [] {
         std::vector<Step> steps{{0, 0, "OOOOOOOO"}};
         for (uint32_t t = 500, k = 0; t < 3500; t += 500, k++) steps.push_back({t, (char)('a' + k % 26), "OOOOOOOO"});
         steps.push_back({3500, 'Z', "ZZZZZZZZ"}); // 3 s after the first change
         return steps;
       }()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tree.write("saves/save.srm", "OOOOOOOO");
    sram_load();
    for (const Step &step : c.steps) {
      if (step.fill) fill(step.fill);
      sram_autosave_tick(step.at_ms);
      sram_autosave_finish();
      EXPECT_EQ(TempTree::read("saves/save.srm"), step.want) << "at " << step.at_ms;
    }
  }
}

// A game that crashes a while after it wrote its battery RAM: save.srm holds the write.
TEST_F(SramFiles, CrashAfterTheGameWroteKeepsTheWrite) {
  tree.write("saves/save.srm", "OOOOOOOO");
  fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    sram_load();
    uint32_t now = 0;
    sram_autosave_tick(now);
    memset(g_sram, 'G', 8); // the guest's write
    for (int frame = 0; frame < 100; frame++, now += 17) {
      sram_autosave_tick(now);
      usleep(17000);
    }
    signal(SIGSEGV, SIG_DFL); // the system's own end, whatever handler a sanitizer put there
    raise(SIGSEGV);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(TempTree::read("saves/save.srm"), "GGGGGGGG");
  EXPECT_EQ(TempTree::read("saves/save.srm.bak"), "OOOOOOOO");
}

// A game that writes its battery RAM in its first frame and then idles: the loop runs the
// frame before the first tick, and the write still reaches the disk.
TEST_F(SramFiles, AWriteInTheFirstFrameIsSaved) {
  tree.write("saves/save.srm", "OOOOOOOO");
  sram_load();
  fill('F'); // the first frame
  for (uint32_t now = 5000; now < 5000 + 1500; now += 17) sram_autosave_tick(now);
  sram_autosave_finish();
  EXPECT_EQ(TempTree::read("saves/save.srm"), "FFFFFFFF");
}

// A game that changes its battery RAM every frame: the disk copy is never more than a few
// seconds old (4 s: the promise, whatever the constants say), and the writes stay rare
// (at most one every 2 s), not one per look.
TEST_F(SramFiles, AGameThatNeverStopsWritingHasARecentCopyOnDisk) {
  tree.write("saves/save.srm", std::string(8, '\0'));
  sram_load();
  const uint32_t frame_ms = 17, run_ms = 20000, oldest_ms = 4000, fewest_ms_between_writes = 2000;
  int writes = 0;
  uint32_t worst_age = 0, worst_at = 0; // the oldest the disk copy got, from oldest_ms on
  std::string last = TempTree::read("saves/save.srm");
  for (uint32_t frame = 1; frame * frame_ms < run_ms; frame++) {
    uint32_t now = frame * frame_ms;
    memcpy(g_sram, &frame, sizeof frame); // the frame number as the game's data
    sram_autosave_tick(now);
    sram_autosave_finish();
    std::string disk = TempTree::read("saves/save.srm");
    if (disk != last) writes++;
    last = disk;
    uint32_t written_frame;
    memcpy(&written_frame, disk.data(), sizeof written_frame);
    uint32_t age = now - written_frame * frame_ms;
    if (now >= oldest_ms && age > worst_age) {
      worst_age = age;
      worst_at = now;
    }
  }
  EXPECT_LE(worst_age, oldest_ms) << "at " << worst_at << " ms";
  EXPECT_GE(writes, (int)(run_ms / oldest_ms) - 1);
  EXPECT_LE(writes, (int)(run_ms / fewest_ms_between_writes));
}

// The autosave state loaded after save.srm: when the two copies of the battery RAM differ,
// the newer file's copy stays (the disk's on a tie), and the line says which was kept.
TEST_F(SramFiles, TheNewerBatteryRamWinsOverTheOther) {
  struct Case {
    const char *srm, *bak; // null: no such file
    char state_fill;       // the state's copy of the battery RAM
    int state_age_s;       // the state file's age relative to the battery file (+: older)
    std::string want, kept_line;
  } cases[] = {
      {"NNNNNNNN", nullptr, 'o', 3600, "NNNNNNNN", "kept the battery RAM of saves/save.srm: auto.sav held"},
      {"NNNNNNNN", nullptr, 'o', 0, "NNNNNNNN", "kept the battery RAM of saves/save.srm: auto.sav held"},
      {"NNNNNNNN", nullptr, 'o', -3600, "oooooooo", "kept the battery RAM of auto.sav: saves/save.srm held"},
      {"NNNNNNNN", nullptr, 'N', 3600, "NNNNNNNN", ""},
      {nullptr, "BBBBBBBB", 'o', 60, "BBBBBBBB", "kept the battery RAM of saves/save.srm.bak: auto.sav held"},
      {nullptr, "BBBBBBBB", 'o', -60, "oooooooo", "kept the battery RAM of auto.sav: saves/save.srm.bak held"},
      {nullptr, nullptr, 'o', 0, "oooooooo", ""},
      {"NNN", nullptr, 'o', 0, "oooooooo", ""}, // a short file with no backup was not read whole
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want + " " + std::to_string(c.state_age_s));
    std::filesystem::remove_all("saves");
    struct timespec base[2] = {{1700000000, 0}, {1700000000, 0}};
    struct timespec state[2] = {{1700000000 - c.state_age_s, 0}, {1700000000 - c.state_age_s, 0}};
    if (c.srm) utimensat(AT_FDCWD, tree.write("saves/save.srm", c.srm).c_str(), base, 0);
    if (c.bak) utimensat(AT_FDCWD, tree.write("saves/save.srm.bak", c.bak).c_str(), base, 0);
    utimensat(AT_FDCWD, tree.write("auto.sav", "state").c_str(), state, 0);
    fill(0);
    testing::internal::CaptureStderr();
    sram_load();
    fill(c.state_fill);
    bool put_back = sram_keep_newer_copy("auto.sav");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bytes(), c.want);
    EXPECT_EQ(put_back, c.want != std::string(8, c.state_fill));
    if (c.kept_line.empty()) EXPECT_EQ(err.find("kept the battery RAM"), std::string::npos) << err;
    else EXPECT_NE(err.find(c.kept_line + " an older copy"), std::string::npos) << err;
  }
}

// Two copies of the program writing save.srm in one folder: each writes its own temporary,
// so the second's write neither removes nor publishes the first's half-written one, and
// both writes end whole (the later one on disk).
TEST_F(SramFiles, TwoCopiesWritingAtOnceNeverTakeEachOthersTemporary) {
  fill('A');
  ASSERT_TRUE(sram_write());
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  fflush(nullptr);
  pid_t first = fork();
  if (first == 0) {
    close(ready[0]);
    close(release[1]);
    static int s_ready, s_release;
    s_ready = ready[1];
    s_release = release[0];
    // Holds on once its temporary is made, until the other copy has written.
    temp_file_set_step_hook([](int step) {
      char c = 1;
      if (step == 1 && (write(s_ready, &c, 1) != 1 || read(s_release, &c, 1) != 1)) _exit(3);
    });
    fill('F');
    _exit(sram_write() ? 0 : 1);
  }
  close(ready[1]);
  close(release[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the first copy's write never paused with its temporary made";
  fill('S');
  testing::internal::CaptureStderr();
  EXPECT_TRUE(sram_write());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(TempTree::read("saves/save.srm"), "SSSSSSSS");
  ASSERT_EQ(write(release[1], &c, 1), 1);
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the first copy could not publish its write";
  EXPECT_EQ(TempTree::read("saves/save.srm"), "FFFFFFFF");
  EXPECT_EQ(TempTree::read("saves/save.srm.bak"), "SSSSSSSS");
  close(ready[0]);
  close(release[1]);
}

// A copy started while another running copy holds the saves folder reads the battery RAM but
// never writes it, neither at the end nor as an autosave; once the folder is free again, the
// next start writes.
TEST_F(SramFiles, ASecondCopyInTheFolderReadsButNeverWritesTheBatteryRam) {
  tree.write("saves/save.srm", "OOOOOOOO");
  OtherProcess first([] { return saves_lock_take(); });
  ASSERT_TRUE(first.started);
  EXPECT_EQ(first.answer, 1) << "the first copy owns the folder";
  testing::internal::CaptureStderr();
  sram_load();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bytes(), "OOOOOOOO");
  EXPECT_NE(said.find("[saves] saves is in use by another running copy of the program"), std::string::npos) << said;
  fill('B');
  for (uint32_t now = 0; now < 5000; now += 100) sram_autosave_tick(now);
  sram_autosave_finish();
  EXPECT_TRUE(sram_save());
  EXPECT_EQ(TempTree::read("saves/save.srm"), "OOOOOOOO");
  first.release();
  sram_load();
  EXPECT_FALSE(saves_lock_held_elsewhere());
  fill('N');
  EXPECT_TRUE(sram_save());
  EXPECT_EQ(TempTree::read("saves/save.srm"), "NNNNNNNN");
}
