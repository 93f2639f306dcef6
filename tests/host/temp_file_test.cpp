// The atomic writers' temporary files: whatever a stale run or someone else left at the
// temporary name (a file, a link to a file or a folder, a dangling link), the writer gets a
// new regular file there and the link's target is never written; a folder or a pipe at the
// name makes the creation fail and stays as it was.
#include "host/temp_file.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/cli.h"
#include "host/config_writer.h"
#include "host/config.h"
#include "host/crash.h"
#include "host/keymap.h"
#include "host/rom_identity.h"
#include "host/savebrowser.h"
#include "host/savebrowser_state.h"
#include "host/sram.h"
#include "host/sram_names.h"
#include "host/temp_tree.h"
#include "runtime/audio_trace.h"
#include "runtime/runtime.h"
#include "support/file_versions.h"
#include "support/other_process.h"

namespace fs = std::filesystem;

namespace {

enum Planted { NOTHING, STALE_FILE, LINK_TO_FILE, DANGLING_LINK, LINK_TO_FOLDER };

// Puts the planted thing at name in the tree; victim.txt ("precious") is what links point at.
void plant(const TempTree &tree, const std::string &name, Planted what) {
  tree.write("victim.txt", "precious");
  tree.mkdir("victim_folder");
  switch (what) {
  case NOTHING: break;
  case STALE_FILE: tree.write(name, "stale bytes of an earlier run"); break;
  case LINK_TO_FILE: fs::create_symlink(tree.path("victim.txt"), tree.path(name)); break;
  case DANGLING_LINK: fs::create_symlink(tree.path("no_such_file"), tree.path(name)); break;
  case LINK_TO_FOLDER: fs::create_symlink(tree.path("victim_folder"), tree.path(name)); break;
  }
}

const Planted kPlanted[] = {NOTHING, STALE_FILE, LINK_TO_FILE, DANGLING_LINK, LINK_TO_FOLDER};

// The link's targets are as planted, and nothing appeared beside or through them.
void expect_targets_untouched(const TempTree &tree, Planted what) {
  EXPECT_EQ(TempTree::read(tree.path("victim.txt")), "precious") << what;
  EXPECT_FALSE(fs::exists(tree.path("no_such_file"))) << what;
  EXPECT_TRUE(fs::is_empty(tree.path("victim_folder"))) << what;
}

TEST(TempFile, WhateverLinkOrFileIsPlantedTheWriterGetsANewFile) {
  for (Planted what : kPlanted) {
    TempTree tree;
    plant(tree, "out.tmp", what);
    FILE *f = temp_file_open(tree.path("out.tmp").c_str());
    ASSERT_NE(f, nullptr) << what;
    fputs("fresh", f);
    ASSERT_EQ(fclose(f), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tree.path("out.tmp")))) << what;
    EXPECT_EQ(TempTree::read(tree.path("out.tmp")), "fresh") << what;
    expect_targets_untouched(tree, what);
  }
}

TEST(TempFile, AFolderOrAPipeAtTheNameFailsAndStays) {
  TempTree tree;
  tree.mkdir("folder.tmp/inside");
  ASSERT_EQ(mkfifo(tree.path("pipe.tmp").c_str(), 0600), 0);
  for (const char *name : {"folder.tmp", "pipe.tmp"}) {
    errno = 0;
    EXPECT_EQ(temp_file_create(tree.path(name).c_str()), -1) << name;
    EXPECT_EQ(errno, EEXIST) << name;
  }
  EXPECT_TRUE(fs::is_directory(tree.path("folder.tmp/inside")));
  EXPECT_TRUE(fs::is_fifo(tree.path("pipe.tmp")));
}

// The engine's config.ini writer through its temporary file: the link planted there is not
// written through, and config.ini becomes a regular file of its own.
TEST(TempFile, ConfigWriterNeitherFollowsNorPublishesAPlantedLink) {
  for (Planted what : kPlanted) {
    TempTree tree;
    tree.enter();
    config_reset();
    plant(tree, TempTree::temp_of("config.ini"), what);
    testing::internal::CaptureStderr();
    WriteConfigFile(tree.path("config.ini").c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tree.path("config.ini")))) << what;
    EXPECT_NE(TempTree::read(tree.path("config.ini")).find("[Graphics]"), std::string::npos) << what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path(TempTree::temp_of("config.ini"))))) << what;
    expect_targets_untouched(tree, what);
    config_reset();
  }
}

bool any_name(const char *, const void *) { return true; }

// A temporary is its writer's for as long as the writer holds it, whatever its process number
// means to the copy that sweeps (a copy in another process namespace sees other numbers): the
// sweep leaves a held temporary, even one whose number names no running process here, and
// takes it once its writer has let go.
TEST(TempFile, TheSweepLeavesWhatAWriterHoldsWhateverItsNumber) {
  TempTree tree;
  static std::string s_name;
  s_name = tree.path("config.ini." + std::to_string(ended_process_id()) + ".tmp");
  OtherProcess writer([] { return temp_file_create(s_name.c_str()) >= 0; }); // held open until released
  ASSERT_TRUE(writer.started && writer.answer);
  EXPECT_EQ(temp_file_sweep(tree.root.c_str(), any_name, nullptr), 0);
  EXPECT_TRUE(fs::exists(s_name));
  writer.release();
  EXPECT_EQ(temp_file_sweep(tree.root.c_str(), any_name, nullptr), 1);
  EXPECT_FALSE(fs::exists(s_name));
}

// A writer holds its temporary until the rename: a sweep made just before the rename leaves
// it, and the file is published.
TEST(TempFile, AWriterHoldsItsTemporaryUntilTheRename) {
  TempTree tree;
  tree.write("config.ini", "old");
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  static int s_ready, s_go;
  s_ready = ready[1];
  s_go = go[0];
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    temp_file_set_step_hook([](int step) { // creation, write, sync, then the rename
      char c = 1;
      if (step == 3 && (write(s_ready, &c, 1) != 1 || read(s_go, &c, 1) != 1)) _exit(3);
    });
    _exit(temp_file_replace(tree.path("config.ini").c_str(), "new", 3) ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(temp_file_sweep(tree.root.c_str(), any_name, nullptr), 0);
  ASSERT_EQ(write(go[1], &c, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(TempTree::read(tree.path("config.ini")), "new");
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// Two copies whose process numbers are one (both 1, in two process namespaces) write one file
// at once: the second copy passes over the temporary the first holds for a name of its own,
// and each publishes its own bytes whole, the first copy's last; a later writer with that
// number, once both have ended, takes the first name again.
TEST(TempFile, CopiesWithOneProcessNumberNeverTakeEachOthersTemporary) {
  TempTree tree;
  static std::string s_final;
  s_final = tree.path("save0.sav");
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    temp_file_set_owner_number(1);
    TempFile t;
    char c = 1;
    bool ok = temp_file_begin(&t, s_final.c_str()) && temp_file_write(&t, "the first copy's ", 17);
    if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
    ok = ok && temp_file_write(&t, "state", 5) && temp_file_commit(&t);
    _exit(ok ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  temp_file_set_owner_number(1);
  EXPECT_TRUE(temp_file_replace(s_final.c_str(), "the second copy's state", 23));
  EXPECT_EQ(TempTree::read(s_final), "the second copy's state");
  EXPECT_EQ(TempTree::read(s_final + ".1.tmp"), "the first copy's ") << "the held temporary was taken";
  ASSERT_EQ(write(go[1], &c, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(TempTree::read(s_final), "the first copy's state");
  TempFile again;
  ASSERT_TRUE(temp_file_begin(&again, s_final.c_str()));
  EXPECT_EQ(std::string(again.path), s_final + ".1.tmp");
  temp_file_abandon(&again);
  temp_file_set_owner_number(0);
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.root), fs::directory_iterator()), 1) << "a temporary is left";
  for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

}  // namespace

// The host's writers, each killed at every step of its write (before each creation, write,
// sync and rename it makes through the temporary files) and after every few bytes it has
// written (a file size limit), in a child process over a folder holding the files as they
// were: whatever a kill leaves, every file is whole in its old version or its new one, and
// the next start's sweep removes the temporaries the killed writer left.
namespace writers {

using Snapshot = FileVersions;

// The folder's regular files by name, without the temporaries; the time in a crash copy's
// name is left out, so copies made at different moments compare.
Snapshot snapshot(const fs::path &root) {
  Snapshot files;
  for (auto &e : fs::recursive_directory_iterator(root)) {
    if (!fs::is_regular_file(e.symlink_status())) continue;
    std::string name = fs::relative(e.path(), root).string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) continue;
    if (name.rfind("crash_report_", 0) == 0) name = "crash_report_<time>.json";
    files[name] = TempTree::read(e.path().string());
  }
  return files;
}

// Each file whole in one version or the other, and no file that is in neither.
void expect_old_or_new(const Snapshot &now, const Snapshot &old_files, const Snapshot &new_files) {
  expect_each_file_old_or_new(now, old_files, new_files);
  for (const auto &entry : now)
    EXPECT_TRUE(old_files.count(entry.first) || new_files.count(entry.first)) << entry.first << " is in neither version";
}

bool every_name(const char *, const void *) { return true; }

// The temporaries left anywhere in the folder once the sweep of each folder has run.
int temporaries_after_sweep(const fs::path &root) {
  std::vector<fs::path> folders = {root};
  for (auto &e : fs::recursive_directory_iterator(root))
    if (fs::is_directory(e.symlink_status())) folders.push_back(e.path());
  for (const fs::path &f : folders) temp_file_sweep(f.c_str(), every_name, nullptr);
  int left = 0;
  for (auto &e : fs::recursive_directory_iterator(root)) {
    std::string name = e.path().filename().string();
    left += name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
  }
  return left;
}

int g_kill_step = -1;
void kill_at_step(int step) {
  if (step == g_kill_step) raise(SIGKILL);
}

enum Kill { AT_STEP, AFTER_BYTES };

// Runs the writer in a child over the folder (its working directory), killed at the step or
// once it has written the bytes; true when the kill came, false when the writer ended first.
bool killed(const std::function<void()> &write, Kill how, int at) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (how == AT_STEP) {
      g_kill_step = at;
      temp_file_set_step_hook(kill_at_step);
    } else {
      signal(SIGXFSZ, SIG_DFL);
      struct rlimit limit = {(rlim_t)at, (rlim_t)at};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    write();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  return WIFSIGNALED(status);
}

struct Writer {
  const char *what;
  std::function<void(const TempTree &)> before; // the files as they are before the write
  std::function<void()> write;                  // the write, run in the folder
  const char *final;                            // the file it writes (null: a name of the moment)
  bool replaces;                                // whatever is there, else only a free name
};

uint8_t g_sram_bytes[8];

const Writer kWriters[] = {
    {"slot thumbnail", [](const TempTree &t) { t.write("saves/save2.sav.thumb", "an older picture"); },
     [] {
       for (int i = 0; i < 128 * 112; i++) g_browser.pending[i] = 0xFF000000u | (uint32_t)i * 2654435761u;
       g_browser.pending_valid = 1;
       savebrowser_write_thumbnail(2);
     },
     "saves/save2.sav.thumb", true},
    {"rom.cfg", [](const TempTree &t) { t.write("rom.cfg", "/games/old.sfc\n"); },
     [] {
       exe_dir_override((fs::current_path().string() + "/").c_str());
       romcfg_write("/games/new.sfc");
     },
     "rom.cfg", true},
    {"key layout of a first run", [](const TempTree &) {}, [] { keybinds_write_defaults("keybinds.ini"); }, "keybinds.ini",
     false},
    {"settings of a first run", [](const TempTree &) {}, [] { config_write_default(nullptr); }, "config.ini", false},
    {"settings rewrite", [](const TempTree &t) { t.write("config.ini", "# mine\n[Sound]\nVolume = 50\n"); },
     [] { WriteConfigFile("config.ini"); }, "config.ini", true},
    {"legacy battery RAM", [](const TempTree &t) { t.write("saves/karv.srm", std::string(6000, 'L')); },
     [] { sram_names_migrate_legacy("karv"); }, "saves/save.srm", false},
    {"battery RAM", [](const TempTree &t) { t.write("saves/save.srm", "OOOOOOOO"); },
     [] {
       memset(g_sram_bytes, 'N', sizeof g_sram_bytes);
       g_sram = g_sram_bytes;
       g_sram_size = sizeof g_sram_bytes;
       sram_write();
     },
     "saves/save.srm", true},
    {"run report copy", [](const TempTree &t) { t.write("report.json", std::string(9000, 'r')); },
     [] { crash_report_copy("report.json"); }, nullptr, true},
    {"sound dump", [](const TempTree &t) { t.write("sound.wav", "an older dump"); },
     [] {
       uint64_t first, count;
       audio_trace_dump_wav("sound.wav", -1, 0, &first, &count);
     },
     "sound.wav", true},
};

// The writers' names as a fresh run has them (a generic title, no ROM identity), whatever a
// test before these left in the process.
void forget_the_title() {
  g_title_hooks = nullptr;
  rom_identity_set(nullptr);
}

TEST(HostWriters, AKillAtAnyMomentLeavesEveryFileOldOrNewWhole) {
  forget_the_title();
  for (const Writer &w : kWriters) {
    SCOPED_TRACE(w.what);
    TempTree reference;
    w.before(reference);
    reference.enter();
    Snapshot old_files = snapshot(reference.root);
    ASSERT_FALSE(killed(w.write, AT_STEP, -1));
    Snapshot new_files = snapshot(reference.root);
    ASSERT_NE(old_files, new_files) << "the writer wrote nothing";
    size_t largest = 0;
    for (const auto &entry : new_files)
      if (!old_files.count(entry.first) || old_files.at(entry.first) != entry.second)
        largest = std::max(largest, entry.second.size());
    int kills = 0;
    auto after_kill = [&](const TempTree &tree) {
      kills++;
      expect_old_or_new(snapshot(tree.root), old_files, new_files);
      EXPECT_EQ(temporaries_after_sweep(tree.root), 0);
    };
    for (int step = 0;; step++) {
      TempTree tree;
      w.before(tree);
      tree.enter();
      if (!killed(w.write, AT_STEP, step)) {
        EXPECT_EQ(snapshot(tree.root), new_files) << "unkilled after " << step << " steps";
        break;
      }
      SCOPED_TRACE("killed before step " + std::to_string(step));
      after_kill(tree);
    }
    for (size_t bytes : {(size_t)0, (size_t)1, largest / 2, largest - 1}) {
      SCOPED_TRACE("killed after " + std::to_string(bytes) + " bytes");
      TempTree tree;
      w.before(tree);
      tree.enter();
      if (killed(w.write, AFTER_BYTES, (int)bytes)) after_kill(tree);
      else ADD_FAILURE() << "the writer was not stopped by the size limit";
    }
    EXPECT_GE(kills, 7) << "the writer's steps were not seen: it does not write through a temporary file";
  }
}

// A link at the file's name, to a file or to nothing, is never written through and never
// makes its target: a writer of the whole file puts a file of its own in the link's place,
// a first run's writer leaves the name alone.
TEST(HostWriters, ALinkAtTheNameIsReplacedOrLeftNeverWrittenThrough) {
  forget_the_title();
  for (const Writer &w : kWriters) {
    if (!w.final) continue;
    for (const char *target : {"victim.txt", "nowhere"}) {
      SCOPED_TRACE(std::string(w.what) + ", a link to " + target);
      TempTree tree;
      w.before(tree);
      tree.enter();
      std::string victim = tree.write("victim.txt", "precious");
      fs::remove(w.final);
      fs::create_directories(fs::path(tree.path(w.final)).parent_path());
      fs::create_symlink(tree.path(target), w.final);
      ASSERT_FALSE(killed(w.write, AT_STEP, -1));
      EXPECT_EQ(TempTree::read(victim), "precious");
      EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path("nowhere"))));
      EXPECT_EQ(fs::is_symlink(w.final), !w.replaces);
      if (w.replaces) EXPECT_GT(fs::file_size(w.final), 0u);
    }
  }
}

} // namespace writers
