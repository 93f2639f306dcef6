// The install killed before each of its steps, in a child process, and the next start's
// recovery, itself killed before each of its own steps: whatever a kill leaves holds a
// program that starts and every file in one version or the other, and the recovery ends
// with the whole old or the whole new version.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include "host/temp_file.h"

#include "launcher/update_config.h"
#include "launcher/update_install.h"
#include "launcher/update_place.h"
#include "launcher/updater/update_fixture.h"
#include "support/file_versions.h"
#include "support/special_files.h"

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
  expect_each_file_old_or_new(snapshot(p.folder.string()), old_files, new_files);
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

// A journal that is no regular file (a pipe nobody writes, a folder) is passed over at
// once: the start goes on and leaves the folder as it was.
TEST_F(UpdatePlace, AJournalThatIsNoRegularFileIsPassedOver) {
  for (const SpecialCase &kind : kSpecialCases) {
    UpdatePaths p = program();
    std::filesystem::create_directories(p.backup);
    Snapshot before = snapshot(p.folder.string());
    std::string journal = (p.backup / "install.list").string();
    ASSERT_TRUE(make_special(journal, kind.kind));
    std::filesystem::file_type planted = std::filesystem::symlink_status(journal).type();
    EXPECT_TRUE(returns_without_waiting([&] { update_recover_folder(p); }, {journal})) << kind.reason;
    EXPECT_EQ(std::filesystem::symlink_status(journal).type(), planted) << kind.reason;
    std::filesystem::remove_all(journal); // the snapshot reads every file, and would wait on a pipe
    EXPECT_EQ(snapshot(p.folder.string()), before) << kind.reason;
  }
}

// A program folder whose assets lie on another file system (a link to a folder there): the
// files placed there, and the ones kept to undo the install, are copied, each into a
// temporary beside its place and renamed over it. A kill at any step of those copies leaves
// every file of the folder and of the assets whole, in one version or the other; the next
// start makes one version whole and leaves no temporary behind.
int g_copy_kill_step = -1;
void kill_at_copy_step(int step) {
  if (step == g_copy_kill_step) raise(SIGKILL);
}
void arm_copy_kill(int step) {
  if (step == 0) temp_file_set_step_hook(kill_at_copy_step); // the placing starts: count its copies
}
// From the placing on, no file grows past half the new font: its copy is cut there.
void arm_size_limit(int step) {
  if (step != 0) return;
  signal(SIGXFSZ, SIG_DFL);
  struct rlimit limit = {4500, 4500};
  setrlimit(RLIMIT_FSIZE, &limit);
}

struct OtherFileSystem {
  std::string dir;
  OtherFileSystem() {
    char pattern[] = "/dev/shm/vx_update_XXXXXX";
    if (mkdtemp(pattern)) dir = pattern;
  }
  ~OtherFileSystem() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
};

TEST_F(UpdatePlace, CopiesAcrossFileSystemsKilledAtAnyStepLeaveEveryFileWhole) {
  OtherFileSystem other;
  struct stat here, there;
  if (other.dir.empty() || stat(tree.root.c_str(), &here) != 0 || stat(other.dir.c_str(), &there) != 0 ||
      here.st_dev == there.st_dev)
    GTEST_SKIP() << "no second file system under /dev/shm";
  const Package package = {
      "replaces a font and adds one on the other file system",
      {{update_exe_name, kNewExe}, {"assets/fonts/a.ttf", std::string(9000, 'n')}, {"assets/fonts/b.ttf", "new bold"}},
      nullptr};
  std::vector<uint8_t> bytes = zip(package);
  int made = 0;
  // A program folder whose assets/ is a link to a folder of its own on the other file system.
  auto split_program = [&] {
    UpdatePaths p = program();
    std::string assets = other.dir + "/assets" + std::to_string(made++);
    std::filesystem::copy(p.folder / "assets", assets, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(p.folder / "assets");
    std::filesystem::create_directory_symlink(assets, p.folder / "assets");
    return std::make_pair(p, assets);
  };
  // The fonts in one version each, or b.ttf not yet there; with whole set, the version of
  // the executable for both.
  auto expect_fonts = [&](const UpdatePaths &p, const std::string &assets, bool whole) {
    std::string a = TempTree::read(assets + "/fonts/a.ttf");
    bool a_new = a == std::string(9000, 'n');
    EXPECT_TRUE(a_new || a == "old font") << a.size() << " bytes";
    bool b = std::filesystem::exists(assets + "/fonts/b.ttf");
    if (b) EXPECT_EQ(TempTree::read(assets + "/fonts/b.ttf"), "new bold");
    if (!whole) return;
    bool exe_new = TempTree::read(p.exe.string()) == kNewExe;
    EXPECT_EQ(a_new, exe_new);
    EXPECT_EQ(b, exe_new);
    for (const auto &e : std::filesystem::directory_iterator(assets + "/fonts"))
      EXPECT_EQ(e.path().extension(), ".ttf") << e.path() << " left behind";
  };
  int kills = 0;
  bool saw_new = false;
  for (int k = 0;; k++) {
    auto [p, assets] = split_program();
    g_copy_kill_step = k;
    if (!killed_at(-1, [&] {
          update_install_set_step_hook(arm_copy_kill);
          std::string e;
          update_install_package(bytes, digest_of(bytes), p, &e);
        })) {
      expect_fonts(p, assets, true);
      EXPECT_EQ(TempTree::read(p.exe.string()), kNewExe);
      break;
    }
    SCOPED_TRACE("killed before copy step " + std::to_string(k));
    kills++;
    expect_fonts(p, assets, false);
    update_recover_folder(p);
    expect_fonts(p, assets, true);
    saw_new = saw_new || TempTree::read(p.exe.string()) == kNewExe;
    EXPECT_FALSE(std::filesystem::exists(p.backup));
  }
  EXPECT_GT(kills, 6) << "the copies made no steps of their own: they write in place";
  EXPECT_TRUE(saw_new);
  SCOPED_TRACE("killed half-way through the copy of the new font");
  auto [p, assets] = split_program();
  pid_t pid = fork();
  if (pid == 0) {
    update_install_set_step_hook(arm_size_limit);
    std::string e;
    update_install_package(bytes, digest_of(bytes), p, &e);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  expect_fonts(p, assets, false);
  update_recover_folder(p);
  expect_fonts(p, assets, true);
}

}  // namespace
