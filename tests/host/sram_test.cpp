#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/rom_identity.h"
#include "host/saves_lock.h"
#include "host/sram.h"
#include "host/sram_names.h"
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
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(std::string("Unable to write saves/save.srm: ") + strerror(EACCES)), std::string::npos) << said;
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

// The battery RAM of the ROM with this digest, as a file of it holds it: the bytes and the
// identity trailer.
std::string srm_of(const std::string &bytes, const uint8_t digest[32]) {
  return bytes + std::string((const char *)digest, 32) + std::string("VXROMID\x01", 8);
}

// Every file in "saves" (name -> bytes), folders left out.
std::map<std::string, std::string> saves_now() {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  for (auto &e : std::filesystem::recursive_directory_iterator("saves", ignored))
    if (e.is_regular_file()) files[e.path().string()] = TempTree::read(e.path().string());
  return files;
}

const uint8_t kRomX[32] = {0xAA, 0x01}, kRomY[32] = {0xBB, 0x02};

// Another copy of the program playing the same ROM holds its saves: this copy, whatever it
// finds, changes no battery RAM file while it loads, plays and writes; only a new file of its
// own takes what its run changed.
TEST_F(SramFiles, ACopyWithoutTheLockChangesNoBatteryRamFile) {
  struct Layout {
    const char *what;
    std::map<std::string, std::string> files;
    std::string loads; // what this copy finds as its battery RAM
    std::string own;   // its file, beside which it keeps what it could not write
  } layouts[] = {
      {"another ROM's save.srm, this ROM's set aside",
       {{"saves/save.srm", srm_of("XXXXXXXX", kRomX)}, {"saves/save.srm.bak", srm_of("xxxxxxxx", kRomX)},
        {"saves/save-bb020000.srm", srm_of("YYYYYYYY", kRomY)}},
       "YYYYYYYY", "saves/save-bb020000.srm"},
      {"a legacy file and no save.srm", {{"saves/karv.srm", "LLLLLLLL"}}, std::string(8, '\0'), "saves/save.srm"},
      {"this ROM's save.srm and another ROM's backup",
       {{"saves/save.srm", srm_of("YYYYYYYY", kRomY)}, {"saves/save.srm.bak", srm_of("xxxxxxxx", kRomX)}},
       "YYYYYYYY", "saves/save.srm"},
  };
  rom_identity_set(kRomY);
  for (const Layout &l : layouts) {
    SCOPED_TRACE(l.what);
    std::filesystem::remove_all("saves");
    for (const auto &f : l.files) tree.write(f.first, f.second);
    OtherProcess first([] { return saves_lock_take(); });
    ASSERT_TRUE(first.started);
    ASSERT_EQ(first.answer, 1) << "the other copy holds the game's saves";
    std::map<std::string, std::string> before = saves_now();
    fill(0);
    testing::internal::CaptureStderr();
    sram_load();
    EXPECT_EQ(bytes(), l.loads);
    fill('C');
    for (uint32_t now = 0; now < 5000; now += 100) sram_autosave_tick(now);
    sram_autosave_finish();
    EXPECT_FALSE(sram_save());
    std::string said = testing::internal::GetCapturedStderr();
    std::map<std::string, std::string> after = saves_now();
    std::string kept = l.own + "." + std::to_string(getpid()) + ".kept";
    ASSERT_EQ(after.count(kept), 1u) << said;
    EXPECT_EQ(after[kept], srm_of("CCCCCCCC", kRomY));
    after.erase(kept);
    EXPECT_EQ(after, before) << said;
    EXPECT_NE(said.find("this copy's battery RAM is kept in " + kept), std::string::npos) << said;
    EXPECT_NE(std::string(sram_problem()).find(kept), std::string::npos) << sram_problem();
  }
  rom_identity_set(nullptr);
}

// Copies in two process namespaces can both be process 1: a copy that keeps its battery RAM
// apart finds the names other copies kept theirs under taken (as many as a player who often
// ran such copies gathers), and keeps its own under the next free name, leaving the others'
// as they were.
TEST_F(SramFiles, ABatteryRamKeptApartTakesTheNextFreeName) {
  rom_identity_set(kRomY);
  temp_file_set_owner_number(1);
  tree.write("saves/save.srm", srm_of("YYYYYYYY", kRomY));
  tree.write("saves/save.srm.1.kept", srm_of("11111111", kRomY));
  tree.write("saves/save.srm.1-2.kept", srm_of("22222222", kRomY));
  for (int n = 3; n <= 200; n++) tree.write("saves/save.srm.1-" + std::to_string(n) + ".kept", "earlier copy");
  OtherProcess first([] { return saves_lock_take(); });
  ASSERT_TRUE(first.started && first.answer == 1);
  testing::internal::CaptureStderr();
  sram_load();
  fill('C');
  EXPECT_FALSE(sram_save());
  std::string said = testing::internal::GetCapturedStderr();
  std::map<std::string, std::string> now = saves_now();
  EXPECT_EQ(now["saves/save.srm.1.kept"], srm_of("11111111", kRomY));
  EXPECT_EQ(now["saves/save.srm.1-2.kept"], srm_of("22222222", kRomY));
  EXPECT_EQ(now["saves/save.srm.1-200.kept"], "earlier copy");
  EXPECT_EQ(now["saves/save.srm.1-201.kept"], srm_of("CCCCCCCC", kRomY)) << said;
  EXPECT_NE(said.find("this copy's battery RAM is kept in saves/save.srm.1-201.kept"), std::string::npos) << said;
  temp_file_set_owner_number(0);
  rom_identity_set(nullptr);
}

// The copy that holds the game's saves writes where its own battery RAM is at that moment:
// another ROM's file that took save.srm meanwhile, or another ROM's backup left beside it,
// is neither rotated away nor replaced.
TEST_F(SramFiles, TheHolderLooksAtAFilesOwnerBeforeItRotatesOrReplacesIt) {
  struct Case {
    const char *what;
    std::map<std::string, std::string> meanwhile; // the files another game's start left
    std::map<std::string, std::string> want;      // the files after this copy's write
  } cases[] = {
      {"another game took save.srm",
       {{"saves/save-aa010000.srm", srm_of("OOOOOOOO", kRomX)},
        {"saves/save.srm", srm_of("YYYYYYYY", kRomY)},
        {"saves/save.srm.bak", srm_of("yyyyyyyy", kRomY)}},
       {{"saves/save-aa010000.srm", srm_of("NNNNNNNN", kRomX)},
        {"saves/save-aa010000.srm.bak", srm_of("OOOOOOOO", kRomX)},
        {"saves/save.srm", srm_of("YYYYYYYY", kRomY)},
        {"saves/save.srm.bak", srm_of("yyyyyyyy", kRomY)}}},
      {"another game's backup beside save.srm",
       {{"saves/save.srm", srm_of("OOOOOOOO", kRomX)}, {"saves/save.srm.bak", srm_of("yyyyyyyy", kRomY)}},
       {{"saves/save.srm", srm_of("NNNNNNNN", kRomX)},
        {"saves/save.srm.bak", srm_of("OOOOOOOO", kRomX)},
        {"saves/save-bb020000.srm.bak", srm_of("yyyyyyyy", kRomY)}}},
  };
  rom_identity_set(kRomX);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("saves");
    tree.write("saves/save.srm", srm_of("OOOOOOOO", kRomX));
    testing::internal::CaptureStderr();
    sram_load();
    EXPECT_EQ(bytes(), "OOOOOOOO");
    std::filesystem::remove_all("saves/save.srm");
    for (const auto &f : c.meanwhile) tree.write(f.first, f.second);
    fill('N');
    EXPECT_TRUE(sram_save());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(saves_now(), c.want) << said;
  }
  rom_identity_set(nullptr);
}

// Another ROM's save.srm that cannot be set aside (its set-aside name is taken) stays, and
// this ROM's battery RAM is written to, and read again from, its own set-aside file.
TEST_F(SramFiles, ARomWhoseSaveCannotMakeRoomStillSaves) {
  rom_identity_set(kRomY);
  tree.write("saves/save.srm", srm_of("XXXXXXXX", kRomX));
  tree.write("saves/save-aa010000.srm", srm_of("xxxxxxxx", kRomX));
  testing::internal::CaptureStderr();
  sram_load();
  fill('Y');
  EXPECT_TRUE(sram_save());
  fill(0);
  sram_load();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(bytes(), "YYYYYYYY") << said;
  EXPECT_EQ(TempTree::read("saves/save-bb020000.srm"), srm_of("YYYYYYYY", kRomY));
  EXPECT_EQ(TempTree::read("saves/save.srm"), srm_of("XXXXXXXX", kRomX));
  EXPECT_EQ(TempTree::read("saves/save-aa010000.srm"), srm_of("xxxxxxxx", kRomX));
  rom_identity_set(nullptr);
}

// A second copy of the game asks for the saves again before each write: while the first copy
// runs, a change waits (and the window says so, once); once the first copy has ended, the
// change is written.
TEST_F(SramFiles, ASecondCopyWritesOnceTheFirstHasEnded) {
  tree.write("saves/save.srm", "OOOOOOOO");
  auto first = std::make_unique<OtherProcess>([] { return saves_lock_take(); });
  ASSERT_TRUE(first->started);
  ASSERT_EQ(first->answer, 1) << "the first copy holds the saves";
  testing::internal::CaptureStderr();
  sram_load();
  EXPECT_EQ(bytes(), "OOOOOOOO");
  fill('B');
  uint32_t now = 0;
  for (; now < 5000; now += 100) sram_autosave_tick(now);
  sram_autosave_finish();
  EXPECT_EQ(TempTree::read("saves/save.srm"), "OOOOOOOO");
  first.reset();
  for (; now < 5500; now += 100) sram_autosave_tick(now);
  sram_autosave_finish();
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(TempTree::read("saves/save.srm"), "BBBBBBBB") << said;
  EXPECT_EQ(TempTree::read("saves/save.srm.bak"), "OOOOOOOO");
  const std::string waiting = "osd: Another copy holds this game's saves: not saved yet";
  ASSERT_NE(said.find(waiting), std::string::npos) << said;
  EXPECT_EQ(said.find(waiting, said.find(waiting) + 1), std::string::npos) << "said more than once\n" << said;
  EXPECT_NE(said.find("[saves] the other copy of this game has ended: this copy now writes its battery RAM"),
            std::string::npos)
      << said;
  EXPECT_FALSE(saves_lock_held_elsewhere());
}

// A copy that took the saves over at its end: a battery RAM it never changed leaves the newer
// one the first copy wrote; one it changed replaces it, which stays as the backup.
TEST_F(SramFiles, ACopyThatTakesOverKeepsTheFirstCopysNewerSave) {
  struct Case {
    char fill; // 0: this copy's battery RAM stays as loaded
    std::string want, want_bak;
  } cases[] = {{0, "FFFFFFFF", "OOOOOOOO"}, {'S', "SSSSSSSS", "FFFFFFFF"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.want);
    std::filesystem::remove_all("saves");
    tree.write("saves/save.srm", "OOOOOOOO");
    auto first = std::make_unique<OtherProcess>([] { return saves_lock_take(); });
    ASSERT_EQ(first->answer, 1);
    testing::internal::CaptureStderr();
    sram_load();
    // What the first copy wrote before it ended.
    tree.write("saves/save.srm.bak", "OOOOOOOO");
    tree.write("saves/save.srm", "FFFFFFFF");
    first.reset();
    if (c.fill) fill(c.fill);
    EXPECT_TRUE(sram_save());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(TempTree::read("saves/save.srm"), c.want) << said;
    EXPECT_EQ(TempTree::read("saves/save.srm.bak"), c.want_bak) << said;
  }
}

// Copies of two different games never contend: each holds its own game's saves, and only a
// second copy of the same game finds them held.
TEST_F(SramFiles, TwoGamesEachHoldTheirOwnSaves) {
  rom_identity_set(kRomX);
  OtherProcess x([] { return saves_lock_take(); });
  rom_identity_set(kRomY);
  testing::internal::CaptureStderr();
  OtherProcess y([] { return saves_lock_take(); });
  EXPECT_EQ(x.answer, 1);
  EXPECT_EQ(y.answer, 1) << "the copy of the other game holds its own saves";
  EXPECT_FALSE(saves_lock_take()) << "a second copy of the same game contends";
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("is in use by another running copy of this game"), std::string::npos) << said;
  rom_identity_set(nullptr);
}

// A battery RAM write that fails is said once for its cause, on stderr with the file and the
// system's reason and in the window as state saves are ("<file>: save failed (<reason>)"),
// however often it is tried again before the end; what save.srm held stays whole. Each case
// runs in a child of its own ("%t" stands for the child's temporary).
TEST_F(SramFiles, AFailedWriteIsSaidOnceWithTheFileAndTheReason) {
  struct Case {
    const char *what;
    void (*block)(void);
    std::string file, reason, line; // the file named, the reason, and the stderr line
    bool old_stays;                 // save.srm still holds the previous write
    rlim_t limit;                   // a file size limit, which fails a write as a full disk does
  } cases[] = {
      {"a folder at save.srm",
       [] { std::filesystem::remove("saves/save.srm"), std::filesystem::create_directories("saves/save.srm/in"); },
       "saves/save.srm", "it is a folder", "Unable to write saves/save.srm: it is a folder", false, RLIM_INFINITY},
      {"a pipe at save.srm", [] { std::filesystem::remove("saves/save.srm"), mkfifo("saves/save.srm", 0600); },
       "saves/save.srm", "it is a pipe", "Unable to write saves/save.srm: it is a pipe", false, RLIM_INFINITY},
      {"a folder at the temporary's name",
       [] { std::filesystem::create_directories(TempTree::temp_of("saves/save.srm") + "/in"); }, "%t",
       "it is a folder", "Unable to write %t: it is a folder", true, RLIM_INFINITY},
      {"a folder at the backup's name", [] { std::filesystem::create_directories("saves/save.srm.bak/in"); },
       "saves/save.srm.bak", "it is a folder",
       "Unable to rotate saves/save.srm to saves/save.srm.bak: it is a folder", true, RLIM_INFINITY},
      {"no room for the file", [] {}, "saves/save.srm", strerror(EFBIG),
       std::string("Unable to write saves/save.srm: ") + strerror(EFBIG), true, 4},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("saves");
    fill('A');
    ASSERT_TRUE(sram_write());
    fill('B');
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) { // the writes, with stderr into the pipe and the size limit set
      c.block();
      dup2(out[1], 2);
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      bool wrote = sram_write() || sram_write() || sram_save();
      for (uint32_t now = 0; now < 1000; now += 100) sram_autosave_tick(now);
      fprintf(stderr, "problem: %s\n", sram_problem());
      fflush(stderr);
      _exit(wrote ? 1 : 0);
    }
    close(out[1]);
    std::string said = read_to_end(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::string tmp = "saves/save.srm." + std::to_string(child) + ".tmp";
    for (std::string *text : {&c.file, &c.line})
      if (size_t at = text->find("%t"); at != std::string::npos) text->replace(at, 2, tmp);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write said it succeeded\n" << said;
    auto count = [&](const std::string &text) {
      int n = 0;
      for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) n++;
      return n;
    };
    EXPECT_EQ(count(c.line + "\n"), 1) << said;
    EXPECT_EQ(count("osd: " + c.file + ": save failed (" + c.reason + ")\n"), 1) << said;
    EXPECT_EQ(count("problem: " + c.file + ": save failed (" + c.reason + ")\n"), 1) << said;
    if (c.old_stays) {
      EXPECT_EQ(TempTree::read("saves/save.srm"), "AAAAAAAA");
    }
    EXPECT_FALSE(std::filesystem::is_regular_file(tmp)) << "the temporary was left";
  }
}

// Copies of two different games share the names in "saves": while a copy of the other game
// holds the names lock, this copy's write changes no name (it gives up after its wait, says
// why, and save.srm stays as it was); once that copy lets go, the write goes through.
TEST_F(SramFiles, AWriteWaitsForTheNamesLockOfAnotherGamesCopy) {
  rom_identity_set(kRomX);
  fill('A');
  ASSERT_TRUE(sram_write());
  auto other = std::make_unique<OtherProcess>([] {
    rom_identity_set(kRomY);
    int names = -1;
    return saves_lock_take() && saves_names_lock(&names) && names >= 0;
  });
  ASSERT_TRUE(other->started);
  ASSERT_EQ(other->answer, 1) << "the other game's copy holds its saves and the names lock";
  fill('B');
  testing::internal::CaptureStderr();
  EXPECT_FALSE(sram_write());
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("Unable to write saves: other copies kept it locked"), std::string::npos) << said;
  EXPECT_STREQ(sram_problem(), "saves: save failed (other copies kept it locked)");
  EXPECT_EQ(TempTree::read("saves/save.srm"), srm_of("AAAAAAAA", kRomX));
  EXPECT_FALSE(std::filesystem::exists("saves/save.srm.bak"));
  other.reset();
  EXPECT_TRUE(sram_write());
  EXPECT_EQ(TempTree::read("saves/save.srm"), srm_of("BBBBBBBB", kRomX));
  EXPECT_EQ(TempTree::read("saves/save.srm.bak"), srm_of("AAAAAAAA", kRomX));
  EXPECT_STREQ(sram_problem(), "");
  rom_identity_set(nullptr);
}

// The same with a real copy of the other game starting while this one runs: that copy sets
// this game's save.srm aside as save-<digest>.srm and brings its own set-aside file back, and
// this copy's next write goes to its file where it is now, leaving the other game's alone.
TEST_F(SramFiles, AWriteAfterAnotherGamesCopyStartedGoesWhereItsFileIsNow) {
  rom_identity_set(kRomX);
  tree.write("saves/save.srm", srm_of("OOOOOOOO", kRomX));
  tree.write("saves/save-bb020000.srm", srm_of("YYYYYYYY", kRomY));
  testing::internal::CaptureStderr();
  sram_load();
  EXPECT_EQ(bytes(), "OOOOOOOO");
  OtherProcess other([] {
    rom_identity_set(kRomY);
    sram_load();
    return g_sram_size == 8 && memcmp(g_sram, "YYYYYYYY", 8) == 0;
  });
  ASSERT_TRUE(other.started);
  EXPECT_EQ(other.answer, 1) << "the other game's copy loads its own battery RAM";
  other.release();
  fill('N');
  EXPECT_TRUE(sram_save());
  std::string said = testing::internal::GetCapturedStderr();
  std::map<std::string, std::string> want = {{"saves/save.srm", srm_of("YYYYYYYY", kRomY)},
                                             {"saves/save-aa010000.srm", srm_of("NNNNNNNN", kRomX)},
                                             {"saves/save-aa010000.srm.bak", srm_of("OOOOOOOO", kRomX)}};
  EXPECT_EQ(saves_now(), want) << said;
  rom_identity_set(nullptr);
}

// A write of the bytes the file already holds changes nothing: the backup keeps the generation
// before, at the end of a run that never changed its battery RAM and after a write of the same
// bytes again.
TEST_F(SramFiles, UnchangedBatteryRamLeavesTheBackupAsItWas) {
  struct Case {
    const char *what;
    std::vector<char> writes; // the battery RAM of each write in turn, after the load
    std::string want, want_bak;
  } cases[] = {
      {"a run that changed nothing", {'O'}, "OOOOOOOO", "PPPPPPPP"},
      {"the same bytes written twice", {'A', 'A'}, "AAAAAAAA", "OOOOOOOO"},
      {"a change, then none", {'A', 'B', 'B', 'B'}, "BBBBBBBB", "AAAAAAAA"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("saves");
    tree.write("saves/save.srm", "OOOOOOOO");
    tree.write("saves/save.srm.bak", "PPPPPPPP");
    sram_load();
    for (char w : c.writes) {
      fill(w);
      EXPECT_TRUE(sram_save());
    }
    EXPECT_EQ(TempTree::read("saves/save.srm"), c.want);
    EXPECT_EQ(TempTree::read("saves/save.srm.bak"), c.want_bak);
  }
}

// A copy of another game stalled in its battery write (it holds the names lock): this copy's
// frames go on. Its autosave started one write, which waits for the lock; the looks that
// follow, with the battery RAM still changing, return at once (the wait has not run out when
// they are done) and keep the change due, and once the other copy lets go every change is on
// disk.
TEST_F(SramFiles, TheAutosaveNeverWaitsForAWriteInProgress) {
  rom_identity_set(kRomX);
  tree.write("saves/save.srm", srm_of("OOOOOOOO", kRomX));
  sram_load();
  auto other = std::make_unique<OtherProcess>([] {
    rom_identity_set(kRomY);
    int names = -1;
    return saves_lock_take() && saves_names_lock(&names) && names >= 0;
  });
  ASSERT_EQ(other->answer, 1) << "the other game's copy holds the names lock";
  testing::internal::CaptureStderr();
  uint32_t now = 0;
  for (char c = 'a'; c <= 'p'; c++, now += 500) { // 8 s of looks: writes fall due at 3 s and 6.5 s
    fill(c);
    sram_autosave_tick(now);
  }
  EXPECT_STREQ(sram_problem(), "") << "a look waited for the write until it gave up";
  EXPECT_EQ(TempTree::read("saves/save.srm"), srm_of("OOOOOOOO", kRomX));
  other.reset();
  for (uint32_t end = now + 2000; now < end; now += 100) {
    sram_autosave_tick(now);
    sram_autosave_finish();
  }
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(TempTree::read("saves/save.srm"), srm_of("pppppppp", kRomX)) << said;
  rom_identity_set(nullptr);
}

// The first copy of the game wrote its newest battery RAM and ended; this copy, which waited,
// takes the saves over with its own changed battery RAM. Before its first write rotates the
// first copy's file into the backup (and the second rotates it out), that file is kept under
// a name of its own, said on stderr and in the window, once. The same for a copy whose load
// found no file at all; a first copy that wrote nothing new leaves nothing to keep.
TEST_F(SramFiles, ACopyThatTakesOverKeepsTheFileItNeverRead) {
  struct Case {
    const char *what;
    const char *at_load; // save.srm when this copy loads (null: none)
    const char *written; // what the first copy left before it ended (null: nothing new)
  } cases[] = {
      {"the first copy wrote after this one read", "OOOOOOOO", "FFFFFFFF"},
      {"this copy's load found no file", nullptr, "FFFFFFFF"},
      {"the first copy wrote nothing new", "OOOOOOOO", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("saves");
    if (c.at_load) tree.write("saves/save.srm", c.at_load);
    auto first = std::make_unique<OtherProcess>([] { return saves_lock_take(); });
    ASSERT_EQ(first->answer, 1);
    testing::internal::CaptureStderr();
    sram_load();
    if (c.written) {
      if (c.at_load) tree.write("saves/save.srm.bak", c.at_load);
      tree.write("saves/save.srm", c.written);
    }
    first.reset();
    fill('S');
    uint32_t now = 0;
    for (; now < 3000; now += 100) sram_autosave_tick(now); // the take-over and its first write
    sram_autosave_finish();
    sram_autosave_tick(now); // the window's toast
    fill('T');
    EXPECT_TRUE(sram_save());
    std::string said = testing::internal::GetCapturedStderr();
    std::map<std::string, std::string> kept;
    for (const auto &f : saves_now())
      if (f.first.size() > 11 && f.first.compare(f.first.size() - 11, 11, ".other-copy") == 0) kept.insert(f);
    EXPECT_EQ(TempTree::read("saves/save.srm"), "TTTTTTTT") << said;
    EXPECT_EQ(TempTree::read("saves/save.srm.bak"), "SSSSSSSS") << said;
    if (!c.written) {
      EXPECT_TRUE(kept.empty()) << said;
      continue;
    }
    EXPECT_EQ(kept.size(), 1u) << said;
    if (kept.size() != 1) continue;
    const std::string name = kept.begin()->first;
    EXPECT_EQ(kept.begin()->second, c.written);
    EXPECT_EQ(name.rfind("saves/save.srm.", 0), 0u) << name;
    EXPECT_NE(said.find("that battery RAM is kept as " + name), std::string::npos) << said;
    EXPECT_NE(said.find("osd: The other copy's save is kept as " + name.substr(6)), std::string::npos) << said;
  }
}

// A copy that waits for the saves reads its battery RAM under the names lock: a copy of
// another game that sets this game's save.srm aside at that moment (its start) waits until the
// read is done, and the read finds the game's bytes rather than nothing.
TEST_F(SramFiles, ALoadReadsUnderTheNamesLock) {
  rom_identity_set(kRomX);
  tree.write("saves/save.srm", srm_of("XXXXXXXX", kRomX));
  tree.write("saves/save-bb020000.srm", srm_of("YYYYYYYY", kRomY));
  OtherProcess holder([] { return saves_lock_take(); });
  ASSERT_EQ(holder.answer, 1) << "another copy of this game holds its saves";
  static pid_t s_other;
  static int s_said;
  // Once this copy has chosen its file: the other game's copy starts. It says 'b' when it
  // finds the names lock held (then waits for it), 's' once it has sorted the names.
  sram_set_read_hook([](const char *) {
    int said[2];
    if (pipe(said) != 0) return;
    fflush(nullptr);
    s_other = fork();
    if (s_other == 0) {
      close(said[0]);
      rom_identity_set(kRomY);
      int fd = open("saves", O_RDONLY | O_DIRECTORY);
      bool busy = flock(fd, LOCK_EX | LOCK_NB) != 0;
      close(fd);
      if (busy && write(said[1], "b", 1) != 1) _exit(1);
      // The other game's start, as its load sorts the names (this fork holds none of the
      // load's own locks).
      int names = -1;
      if (!saves_lock_take() || !saves_names_lock(&names)) _exit(2);
      sram_names_sort();
      saves_names_unlock(names);
      if (!busy && write(said[1], "s", 1) != 1) _exit(1);
      _exit(0);
    }
    close(said[1]);
    s_said = said[0];
    char c;
    if (read(s_said, &c, 1) != 1) c = 0;
  });
  testing::internal::CaptureStderr();
  sram_load();
  sram_set_read_hook(nullptr);
  std::string said = testing::internal::GetCapturedStderr();
  int status = 0;
  waitpid(s_other, &status, 0);
  close(s_said);
  EXPECT_EQ(bytes(), "XXXXXXXX") << said;
  EXPECT_EQ(TempTree::read("saves/save-aa010000.srm"), srm_of("XXXXXXXX", kRomX)) << "the other copy sorted after";
  rom_identity_set(nullptr);
}

// A backup that was set aside is read by its own game when nothing else of that game is left,
// whether or not the copy holds its saves; and a backup of one game never moves with another
// game's file, but to its own name while that is free, else stays.
TEST_F(SramFiles, ASetAsideBackupIsReadByItsGameAndMovesOnlyWithItsOwnFile) {
  const uint8_t kRomZ[32] = {0xCC, 0x03};
  struct Case {
    const char *what;
    const uint8_t *running;
    bool holder;
    std::map<std::string, std::string> before, after;
    std::string loads;
  } cases[] = {
      {"only the set-aside backup is left, the copy holds the saves", kRomY, true,
       {{"saves/save.srm", srm_of("XXXXXXXX", kRomX)}, {"saves/save-bb020000.srm.bak", srm_of("YYYYYYYY", kRomY)}},
       {{"saves/save-aa010000.srm", srm_of("XXXXXXXX", kRomX)}, {"saves/save.srm.bak", srm_of("YYYYYYYY", kRomY)}},
       "YYYYYYYY"},
      {"only the set-aside backup is left, another copy holds the saves", kRomY, false,
       {{"saves/save-aa010000.srm", srm_of("XXXXXXXX", kRomX)},
        {"saves/save-bb020000.srm.bak", srm_of("YYYYYYYY", kRomY)}},
       {{"saves/save-aa010000.srm", srm_of("XXXXXXXX", kRomX)},
        {"saves/save-bb020000.srm.bak", srm_of("YYYYYYYY", kRomY)}},
       "YYYYYYYY"},
      {"another game's backup beside a file that is set aside", kRomZ, true,
       {{"saves/save.srm", srm_of("XXXXXXXX", kRomX)}, {"saves/save.srm.bak", srm_of("YYYYYYYY", kRomY)}},
       {{"saves/save-aa010000.srm", srm_of("XXXXXXXX", kRomX)},
        {"saves/save-bb020000.srm.bak", srm_of("YYYYYYYY", kRomY)}},
       std::string(8, '\0')},
      {"the same, with that game's own backup name taken", kRomZ, true,
       {{"saves/save.srm", srm_of("XXXXXXXX", kRomX)}, {"saves/save.srm.bak", srm_of("YYYYYYYY", kRomY)},
        {"saves/save-bb020000.srm.bak", srm_of("yyyyyyyy", kRomY)}},
       {{"saves/save-aa010000.srm", srm_of("XXXXXXXX", kRomX)}, {"saves/save.srm.bak", srm_of("YYYYYYYY", kRomY)},
        {"saves/save-bb020000.srm.bak", srm_of("yyyyyyyy", kRomY)}},
       std::string(8, '\0')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("saves");
    for (const auto &f : c.before) tree.write(f.first, f.second);
    rom_identity_set(c.running);
    std::unique_ptr<OtherProcess> holder;
    if (!c.holder) holder = std::make_unique<OtherProcess>([] { return saves_lock_take(); });
    fill(0);
    testing::internal::CaptureStderr();
    sram_load();
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bytes(), c.loads) << said;
    std::map<std::string, std::string> after = saves_now();
    EXPECT_EQ(after, c.after) << said;
  }
  rom_identity_set(nullptr);
}

// Which copy of the battery RAM is the newer, the file's or the autosave state's, is told by
// the file's write counter, whatever the clock says: after the clock was set back, a file the
// game wrote after the state stays; a state saved after the file's last write (whose end was
// cut short) wins over a file the clock calls newer. The file's first bytes stay the battery
// RAM, as older builds read them.
TEST_F(SramFiles, TheWriteCounterTellsTheNewerCopyWhateverTheClock) {
  struct Case {
    const char *what;
    char state_fill;   // the battery RAM the autosave state was saved with at the first run's end
    char played;       // what the second run's game wrote (0: nothing), the state not saved again
    bool state_saved;  // the second run ended with its state saved and no battery write
    int state_age_s;   // the state file's age relative to the battery file (+: older)
    std::string want;
  } cases[] = {
      {"the clock was set back after the state", 'A', 'B', false, -3600, "BBBBBBBB"},
      {"the state was saved last, the clock calls the file newer", 'A', 'C', true, 3600, "CCCCCCCC"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all("saves");
    sram_load();
    fill(c.state_fill);
    sram_note_autosave_saved();
    ASSERT_TRUE(sram_save());
    EXPECT_EQ(std::filesystem::file_size("saves/save.srm"), 8u + 28u);
    EXPECT_EQ(TempTree::read("saves/save.srm").substr(0, 8), std::string(8, c.state_fill));
    // The second run: the state's copy is the file's; the game plays.
    sram_load();
    fill(c.state_fill);
    EXPECT_FALSE(sram_keep_newer_copy("auto.sav"));
    fill(c.played);
    if (c.state_saved) sram_note_autosave_saved(); // and the end's battery write never came
    else ASSERT_TRUE(sram_write());                // the autosave's write, then a kill
    // The third run, with the times the clock gave the two files.
    struct timespec base[2] = {{1700000000, 0}, {1700000000, 0}};
    struct timespec state[2] = {{1700000000 - c.state_age_s, 0}, {1700000000 - c.state_age_s, 0}};
    utimensat(AT_FDCWD, "saves/save.srm", base, 0);
    utimensat(AT_FDCWD, tree.write("auto.sav", "state").c_str(), state, 0);
    testing::internal::CaptureStderr();
    sram_load();
    fill(c.state_saved ? c.played : c.state_fill); // the state's copy, as its load left it
    sram_keep_newer_copy("auto.sav");
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(bytes(), c.want) << said;
  }
}

// Where the system cannot lock at all (ENOLCK: a file system without locks), the copy says so
// once, that copies are not kept apart, and its battery RAM is read and written as the only
// copy's. In a child, with the lock call failing as such a system's does.
TEST_F(SramFiles, WithoutLocksTheCopySaysOnceThatCopiesAreNotKeptApart) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    dup2(out[1], 2);
    saves_lock_set_flock([](int, int) {
      errno = ENOLCK;
      return -1;
    });
    tree.write("saves/save.srm", "OOOOOOOO");
    bool took = saves_lock_take() && saves_lock_take();
    sram_load();
    bool loaded = memcmp(g_sram, "OOOOOOOO", 8) == 0;
    memset(g_sram, 'N', 8);
    bool wrote = sram_write() && sram_save();
    fprintf(stderr, "took=%d loaded=%d wrote=%d unavailable=%d\n", took, loaded, wrote, saves_lock_unavailable());
    fflush(stderr);
    _exit(0);
  }
  close(out[1]);
  std::string said = read_to_end(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const std::string line = std::string("cannot be locked (") + strerror(ENOLCK) +
                           "): copies of this game running at once are not kept apart";
  size_t at = said.find(line);
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "said more than once\n" << said;
  EXPECT_NE(said.find("took=1 loaded=1 wrote=1 unavailable=1"), std::string::npos) << said;
  EXPECT_EQ(TempTree::read("saves/save.srm"), "NNNNNNNN");
}
