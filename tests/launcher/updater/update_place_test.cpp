// The install killed before each of its steps, in a child process, and the next start's
// recovery, itself killed before each of its own steps: whatever a kill leaves holds a
// program that starts and every file in one version or the other, and the recovery ends
// with the whole old or the whole new version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "launcher/update_config.h"
#include "launcher/update_install.h"
#include "launcher/update_place.h"
#include "launcher/updater/update_fixture.h"

namespace {

using update_test::digest_of;
using update_test::read_bytes;
using update_test::snapshot;
using Snapshot = std::map<std::string, std::string>;

const char kOldExe[] = "#!/bin/sh\necho old program\n";
const char kNewExe[] = "#!/bin/sh\necho new program\n";

int g_kill_step = -1;
void kill_at_step(int step) {
  if (step == g_kill_step) raise(SIGKILL);
}

// Runs body in a child process killed before the step-th change to the folder; true when
// the kill came, false when body ended first.
template <typename Body>
bool killed_at(int step, Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    g_kill_step = step;
    update_install_set_step_hook(kill_at_step);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

struct Package {
  const char *why;
  std::map<std::string, std::string> files;  // relative name in the package folder -> contents
  const char *blocked;                       // a file that can never be placed, or none
};

struct UpdatePlace : ::testing::Test {
  TempTree tree;
  int folders = 0;

  // A program folder with the old program, an old font, the player's settings and a folder
  // where a package may try to put a file.
  UpdatePaths program() {
    std::string name = "program" + std::to_string(folders++);
    tree.write(name + "/Karvelo", kOldExe);
    chmod(tree.path(name + "/Karvelo").c_str(), 0755);
    tree.write(name + "/assets/fonts/a.ttf", "old font");
    tree.write(name + "/config.ini", "[Video]\nScale=3\n");
    tree.write(name + "/docs/manual.txt", "manual");
    return update_paths_for(tree.path(name + "/Karvelo"));
  }
  std::vector<uint8_t> zip(const Package &package, bool with_blocked = true) {
    std::string src = "src" + std::to_string(folders++);
    for (const auto &[name, text] : package.files)
      if (with_blocked || !package.blocked || name != package.blocked) tree.write(src + "/pkg/" + name, text);
    std::string out = tree.path(src + ".zip");
    EXPECT_TRUE(update_test::zip_folder(tree.path(src), out));
    return read_bytes(out);
  }
};

// The folder without the moved-aside executable, which the next start deletes anyway.
Snapshot without_old_exe(const UpdatePaths &p) {
  Snapshot s = snapshot(p.folder.string());
  s.erase(p.old_exe.filename().string());
  return s;
}

// What a kill may leave: the executable in place with its run bit, in either version, and
// every other file of both versions there in either version.
void expect_startable(const UpdatePaths &p, const Snapshot &old_files, const Snapshot &new_files) {
  struct stat st;
  ASSERT_EQ(stat(p.exe.c_str(), &st), 0) << "no program";
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::string exe = TempTree::read(p.exe.string());
  EXPECT_TRUE(exe == kOldExe || exe == kNewExe) << exe;
  const Snapshot now = snapshot(p.folder.string());
  std::set<std::string> names;
  for (const Snapshot *version : {&old_files, &new_files})
    for (const auto &entry : *version) names.insert(entry.first);
  for (const std::string &name : names) {
    auto at = now.find(name), o = old_files.find(name), n = new_files.find(name);
    if (at == now.end()) {
      EXPECT_TRUE(o == old_files.end() || n == new_files.end()) << name << " is missing";
      continue;
    }
    EXPECT_TRUE((o != old_files.end() && at->second == o->second) || (n != new_files.end() && at->second == n->second))
        << name << " is in neither version";
  }
}

// After the recovery: the whole old version, or the whole new one with the old program
// beside it; nothing of the install left.
void expect_whole(const UpdatePaths &p, const Snapshot &old_files, const Snapshot &new_files, bool *was_new) {
  EXPECT_FALSE(std::filesystem::exists(p.staging));
  EXPECT_FALSE(std::filesystem::exists(p.backup));
  Snapshot now = without_old_exe(p);
  *was_new = TempTree::read(p.exe.string()) == kNewExe;
  EXPECT_EQ(now, *was_new ? new_files : old_files);
  if (*was_new) {
    EXPECT_EQ(TempTree::read(p.old_exe.string()), kOldExe);
  }
}

TEST_F(UpdatePlace, AKillAtAnyStepLeavesAProgramAndTheNextStartMakesOneVersionWhole) {
  const Package packages[] = {
      {"replaces, adds in new and old folders",
       {{update_exe_name, kNewExe}, {"assets/fonts/a.ttf", "new font"}, {"assets/fonts/b.ttf", "new bold"},
        {"newdir/deeper/x.txt", "x"}, {"docs/notes.txt", "notes"}},
       nullptr},
      // A file where the folder has a folder: the install can never finish and is undone.
      {"cannot finish",
       {{update_exe_name, kNewExe}, {"assets/fonts/a.ttf", "new font"}, {"newdir/y.txt", "y"}, {"docs", "a file"}},
       "docs"},
  };
  for (const Package &package : packages) {
    SCOPED_TRACE(package.why);
    bool installs = !package.blocked;
    std::vector<uint8_t> bytes = zip(package);
    // The two versions a kill may mix: the old folder, and the folder with every file of the
    // package that can be placed.
    UpdatePaths reference = program();
    Snapshot old_files = without_old_exe(reference);
    std::vector<uint8_t> placeable = zip(package, false);
    std::string error;
    ASSERT_TRUE(update_install_package(placeable, digest_of(placeable), reference, &error)) << error;
    Snapshot new_files = without_old_exe(reference);

    int install_kills = 0, recovery_kills = 0;
    bool saw_old = false, saw_new = false;
    for (int k = 0;; k++) {
      UpdatePaths p = program();
      if (!killed_at(k, [&] {
            std::string e;
            update_install_package(bytes, digest_of(bytes), p, &e);
          })) {
        bool was_new = false;
        expect_whole(p, old_files, new_files, &was_new);
        EXPECT_EQ(was_new, installs);
        break;
      }
      SCOPED_TRACE("killed before install step " + std::to_string(k));
      install_kills++;
      expect_startable(p, old_files, new_files);
      // The next start's recovery, killed in its turn, then run whole.
      for (int j = 0; killed_at(j, [&] { update_recover_folder(p); }); j++) {
        recovery_kills++;
        expect_startable(p, old_files, new_files);
      }
      update_recover_folder(p);
      bool was_new = false;
      expect_whole(p, old_files, new_files, &was_new);
      (was_new ? saw_new : saw_old) = true;
    }
    EXPECT_GT(install_kills, 8);
    EXPECT_GT(recovery_kills, 8);
    EXPECT_TRUE(saw_old);
    EXPECT_EQ(saw_new, installs);
  }
}

// Another process's install holds its staging folder: a start meanwhile leaves it alone.
TEST_F(UpdatePlace, RecoveryLeavesAnInstallThatStillRuns) {
  UpdatePaths p = program();
  tree.write("program0/update-tmp/" + std::string(update_exe_name), kNewExe);
  tree.write("program0/update-backup/install.list", std::string("nassets/x.txt") + '\0');
  Snapshot before = snapshot(p.folder.string());
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t pid = fork();
  if (pid == 0) {
    UpdateStagingLock lock(p);
    char c = lock.taken() ? 1 : 0;
    if (write(ready[1], &c, 1) != 1 || read(release[0], &c, 1) != 1) _exit(1);
    _exit(0);
  }
  char taken = 0;
  ASSERT_EQ(read(ready[0], &taken, 1), 1);
  EXPECT_EQ(taken, 1);
  update_recover_folder(p);
  EXPECT_EQ(snapshot(p.folder.string()), before);
  EXPECT_EQ(write(release[1], "x", 1), 1);
  waitpid(pid, nullptr, 0);
  update_recover_folder(p);
  EXPECT_FALSE(std::filesystem::exists(p.staging));
  EXPECT_FALSE(std::filesystem::exists(p.backup));
  EXPECT_EQ(TempTree::read(p.exe.string()), kOldExe);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

}  // namespace
