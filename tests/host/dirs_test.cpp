// The names of a program's own files: a title keeps config.ini, config.local.ini, rom.cfg and
// keybinds.ini under its title id; a program with a settings file of its own names all of them
// after it, so two programs in one folder never share one; and the start's sweep of the
// temporaries a kill left beside those files.
#include "host/dirs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "host/cli.h"
#include "host/desktop.h"
#include "host/temp_file.h"
#include "support/other_process.h"
#include "temp_tree.h"

namespace {

TEST(DirsNames, FollowTheDescriptor) {
  const struct {
    const char *title_id, *settings_file;
    const char *settings, *local, *rom_cfg, *app, *keybinds;
  } cases[] = {
      {"karvelo", nullptr, "config.ini", "config.local.ini", "rom.cfg", "karvelo", "keybinds.ini"},
      {nullptr, "vantorix-desktop.ini", "vantorix-desktop.ini", "vantorix-desktop.local.ini",
       "vantorix-desktop.rom.cfg", "vantorix-desktop", "vantorix-desktop.keybinds.ini"},
      {"game", "game-tool.ini", "game-tool.ini", "game-tool.local.ini", "game-tool.rom.cfg", "game",
       "game-tool.keybinds.ini"},
      {nullptr, nullptr, "config.ini", "config.local.ini", "rom.cfg", "vantorix", "keybinds.ini"},
      {"", "", "config.ini", "config.local.ini", "rom.cfg", "vantorix", "keybinds.ini"},
  };
  for (const auto &c : cases) {
    TitleDescriptor d{};
    d.title_id = c.title_id;
    d.settings_file = c.settings_file;
    char local[64], rom_cfg[64], app[64], keybinds[64];
    dirs_settings_local(&d, local, sizeof local);
    dirs_keybinds_name(&d, keybinds, sizeof keybinds);
    dirs_rom_cfg_name(&d, rom_cfg, sizeof rom_cfg);
    dirs_app_name(&d, app, sizeof app);
    std::string at = c.settings_file ? c.settings_file : "(none)";
    EXPECT_STREQ(host_settings_file(&d), c.settings) << at;
    EXPECT_STREQ(local, c.local) << at;
    EXPECT_STREQ(rom_cfg, c.rom_cfg) << at;
    EXPECT_STREQ(app, c.app) << at;
    EXPECT_STREQ(keybinds, c.keybinds) << at;
  }
}

} // namespace

namespace {

// The temporaries that a kill left beside the program's own files go at the next start;
// another running copy's, which it holds while it writes them, and the player's own files of
// the same shape, stay. A temporary nobody holds goes whatever process number it carries.
TEST(DirsSweep, TakesOnlyTheProgramsOwnTemporariesThatNoWriterHolds) {
  TempTree tree;
  TitleDescriptor d{};
  d.settings_file = "vantorix-desktop.ini";
  static std::string s_root;
  s_root = tree.root.string();
  OtherProcess running([] {
    std::string held = s_root + "/vantorix-desktop.ini." + std::to_string(getpid()) + ".tmp";
    return temp_file_create(held.c_str()) >= 0; // and holds it open, as a writer does
  });
  ASSERT_TRUE(running.started && running.answer);
  const std::string ended = "." + std::to_string(ended_process_id()) + ".tmp";
  const std::string alive = "." + std::to_string(running.pid) + ".tmp";
  const std::string gone[] = {"vantorix-desktop.ini" + ended, "vantorix-desktop.local.ini" + ended,
                              "vantorix-desktop.keybinds.ini" + ended, "vantorix-desktop.rom.cfg" + ended,
                              "last_run_report.json" + ended, "crash_report_20250101_101010.json" + ended,
                              "crash_minidump_20250101_101010.dmp" + ended, "vantorix-desktop.rom.cfg.tmp",
                              "vantorix-desktop.keybinds.ini" + alive,
                              "vantorix-desktop.ini." + std::to_string(ended_process_id()) + "-2.tmp"};
  const std::string kept[] = {"vantorix-desktop.ini" + alive, "vantorix-desktop.ini", "notes.txt" + ended,
                              "config.ini" + ended};
  for (const std::string &name : gone) tree.write(name, "partial");
  for (const std::string &name : kept)
    if (!std::filesystem::exists(tree.path(name))) tree.write(name, "whole");
  EXPECT_EQ(dirs_sweep_own_temporaries(&d, tree.root.c_str()), (int)(sizeof gone / sizeof gone[0]));
  for (const std::string &name : gone) EXPECT_FALSE(std::filesystem::exists(tree.path(name))) << name;
  for (const std::string &name : kept) EXPECT_TRUE(std::filesystem::exists(tree.path(name))) << name;
}

} // namespace

namespace {

// A program folder that became read-only: what it holds and the player's folders do not have
// yet is copied there, whole and with its times (the newer of save.srm and an autosave state
// must stay the newer one), without the temporaries a kill left and never over a file the
// player's folders have; a second start finds everything there and copies nothing.
TEST(DirsCarryOver, CopiesWhatThePlayersFoldersDoNotHaveYet) {
  TempTree tree;
  tree.write("prog/vantorix-desktop.ini", "[Graphics]\nWindowScale = 5\n");
  tree.write("prog/vantorix-desktop.keybinds.ini", "[player1]\nb = Z\n");
  tree.write("prog/mods/preloaded/state.toml", "# selection\n");
  tree.write("prog/saves/save.srm", "battery");
  tree.write("prog/saves/rom-0123/saveautosave.sav", "state");
  tree.write("prog/saves/save.srm.4242.tmp", "partial");
  tree.write("cfg/vantorix-desktop/vantorix-desktop.keybinds.ini", "[player1]\nb = X\n");
  struct timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
  utimensat(AT_FDCWD, tree.path("prog/saves/save.srm").c_str(), old_times, 0);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) { // the fallback changes the process's folder and remembers it for good
    TitleDescriptor d{};
    d.settings_file = "vantorix-desktop.ini";
    exe_dir_override((tree.path("prog") + "/").c_str());
    setenv("XDG_CONFIG_HOME", tree.path("cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", tree.path("data").c_str(), 1);
    if (!dirs_enter_fallback("vantorix-desktop")) _exit(10);
    int first = dirs_carry_over(&d);
    const char *notice = dirs_carry_notice();
    bool said = notice && std::string(notice) == "Saves now go to " + tree.path("data/vantorix-desktop/saves");
    int second = dirs_carry_over(&d);
    _exit(first == 4 && second == 0 && said ? 0 : 20 + first);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  EXPECT_EQ(TempTree::read(tree.path("cfg/vantorix-desktop/vantorix-desktop.ini")), "[Graphics]\nWindowScale = 5\n");
  EXPECT_EQ(TempTree::read(tree.path("cfg/vantorix-desktop/vantorix-desktop.keybinds.ini")), "[player1]\nb = X\n");
  EXPECT_EQ(TempTree::read(tree.path("cfg/vantorix-desktop/state.toml")), "# selection\n");
  EXPECT_EQ(TempTree::read(tree.path("data/vantorix-desktop/saves/save.srm")), "battery");
  EXPECT_EQ(TempTree::read(tree.path("data/vantorix-desktop/saves/rom-0123/saveautosave.sav")), "state");
  EXPECT_FALSE(std::filesystem::exists(tree.path("data/vantorix-desktop/saves/save.srm.4242.tmp")));
  struct stat st;
  ASSERT_EQ(stat(tree.path("data/vantorix-desktop/saves/save.srm").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
}

} // namespace

namespace {

// Runs body in a child process (the carry keeps what it found in the process), with the
// program's folder prog and the player's folders cfg and data of the tree; the child's exit
// status (128 + the signal when one ended it).
int in_child(const TempTree &tree, const std::function<int()> &body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    exe_dir_override((tree.path("prog") + "/").c_str());
    setenv("XDG_CONFIG_HOME", tree.path("cfg").c_str(), 1);
    setenv("XDG_DATA_HOME", tree.path("data").c_str(), 1);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TitleDescriptor desktop_tool(void) {
  TitleDescriptor d{};
  d.settings_file = "vantorix-desktop.ini";
  return d;
}

void program_folder_with_saves(const TempTree &tree) {
  tree.write("prog/vantorix-desktop.ini", "[Graphics]\nWindowScale = 5\n");
  tree.write("prog/saves/save.srm", "battery");
  tree.write("prog/saves/save.srm.bak", "older battery");
  tree.write("prog/saves/rom-0123/saveautosave.sav", "state");
  tree.write("prog/saves/rom-0123/save1.sav", "slot 1");
}

// Each carried file and the program's file it comes from.
const struct {
  const char *carried, *from;
} kCarried[] = {
    {"cfg/vantorix-desktop/vantorix-desktop.ini", "prog/vantorix-desktop.ini"},
    {"data/vantorix-desktop/saves/save.srm", "prog/saves/save.srm"},
    {"data/vantorix-desktop/saves/save.srm.bak", "prog/saves/save.srm.bak"},
    {"data/vantorix-desktop/saves/rom-0123/saveautosave.sav", "prog/saves/rom-0123/saveautosave.sav"},
    {"data/vantorix-desktop/saves/rom-0123/save1.sav", "prog/saves/rom-0123/save1.sav"},
};

// Each file is carried whole whatever cut the carry short, and each start carries what is
// still missing: a saves folder that is there already (even empty) or a start killed at any
// step of its copies leaves nothing behind; once a start has found every file there, later
// starts copy nothing, so a save the player removed stays removed.
TEST(DirsCarryOver, EachStartCarriesWhatIsStillMissingUntilAllIsThere) {
  for (int kill_at = 0;; kill_at++) {
    TempTree tree;
    program_folder_with_saves(tree);
    tree.mkdir("data/vantorix-desktop/saves");
    int killed = in_child(tree, [kill_at] {
      static int s_kill_at;
      s_kill_at = kill_at;
      temp_file_set_step_hook([](int step) {
        if (step == s_kill_at) raise(SIGKILL);
      });
      TitleDescriptor d = desktop_tool();
      return dirs_carry_over(&d) == 5 ? 0 : 1;
    });
    ASSERT_TRUE(killed == 0 || killed == 128 + SIGKILL) << kill_at;
    for (const auto &c : kCarried)
      if (std::filesystem::exists(tree.path(c.carried)))
        EXPECT_EQ(TempTree::read(tree.path(c.carried)), TempTree::read(tree.path(c.from))) << c.carried << " " << kill_at;
    int second = in_child(tree, [] {
      TitleDescriptor d = desktop_tool();
      return dirs_carry_over(&d) >= 0 ? 0 : 1;
    });
    EXPECT_EQ(second, 0) << kill_at;
    for (const auto &c : kCarried) {
      EXPECT_EQ(TempTree::read(tree.path(c.carried)), TempTree::read(tree.path(c.from))) << c.carried << " " << kill_at;
    }
    std::filesystem::remove(tree.path("data/vantorix-desktop/saves/rom-0123/save1.sav"));
    EXPECT_EQ(in_child(tree, [] {
                TitleDescriptor d = desktop_tool();
                return dirs_carry_over(&d);
              }),
              0);
    EXPECT_FALSE(std::filesystem::exists(tree.path("data/vantorix-desktop/saves/rom-0123/save1.sav"))) << kill_at;
    if (killed == 0) break; // the copies ran to their end before the step came
  }
}

// A file that cannot be carried (its folder in the player's data is a file) is said with the
// file and the reason, the carry reports the failure, and no mark is made: once the cause is
// gone the next start carries it.
TEST(DirsCarryOver, AFileThatCannotBeCarriedIsSaidAndCarriedAtTheNextStart) {
  TempTree tree;
  program_folder_with_saves(tree);
  tree.write("data/vantorix-desktop/saves/rom-0123", "in the way");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  static int s_out;
  s_out = out[1];
  int first = in_child(tree, [] {
    dup2(s_out, 2);
    TitleDescriptor d = desktop_tool();
    int carried = dirs_carry_over(&d);
    std::string failures = dirs_carry_failures();
    fflush(stderr);
    return carried == -1 && failures.find("/prog/saves/rom-0123/save1.sav: Not a directory\n") != std::string::npos ? 0
                                                                                                                   : 1;
  });
  close(out[1]);
  std::string err = read_to_end(out[0]);
  EXPECT_EQ(first, 0) << err;
  EXPECT_NE(err.find("[Launcher] Could not carry '" + tree.path("prog/saves/rom-0123/saveautosave.sav") + "' over to '" +
                     tree.path("data/vantorix-desktop/saves/rom-0123/saveautosave.sav") + "': Not a directory.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(TempTree::read(tree.path("data/vantorix-desktop/saves/save.srm")), "battery");
  std::filesystem::remove(tree.path("data/vantorix-desktop/saves/rom-0123"));
  EXPECT_EQ(in_child(tree, [] {
              TitleDescriptor d = desktop_tool();
              return dirs_carry_over(&d);
            }),
            2);
  EXPECT_EQ(TempTree::read(tree.path("data/vantorix-desktop/saves/rom-0123/save1.sav")), "slot 1");
}

// Where the player's files go depends on whether the program's folder takes a new file: a
// folder that takes one keeps them; a missing folder, a file in its place and a path too long
// for the program's files send them to the player's folders, each with its reason. (A full
// disk is shown by the runs of the program, which fail the probe's creation.)
TEST(DirsRefusal, TheProbeSaysWhetherTheProgramsFolderTakesFiles) {
  TempTree tree;
  std::string long_dir = tree.root.string();
  while (long_dir.size() < 1010) long_dir += "/" + std::string(std::min<size_t>(200, 1009 - long_dir.size()), 'd');
  std::filesystem::create_directories(long_dir);
  tree.write("blocker", "");
  tree.mkdir("read-only");
  std::filesystem::permissions(tree.path("read-only"), std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_exec);
  const struct {
    std::string dir;
    DirsRefusal kind;
    const char *why;
  } cases[] = {
      {tree.root.string() + "/", DIRS_TAKES_FILES, ""},
      {tree.path("gone") + "/", DIRS_CANNOT_WRITE, "cannot be written (No such file or directory)"},
      {tree.path("blocker") + "/", DIRS_CANNOT_WRITE, "cannot be written (Not a directory)"},
      {long_dir + "/", DIRS_PATH_TOO_LONG, "has a path too long for the program's files (over 1023 bytes)"},
      // Root writes into any folder, so there only a read-only file system refuses.
      {tree.path("read-only") + "/", geteuid() == 0 ? DIRS_TAKES_FILES : DIRS_READ_ONLY,
       geteuid() == 0 ? "" : "is read-only"},
  };
  for (const auto &c : cases) {
    exe_dir_override(c.dir.c_str());
    char why[160] = "";
    EXPECT_EQ(dirs_exe_dir_refusal(why, sizeof why), c.kind) << c.dir;
    EXPECT_STREQ(why, c.why) << c.dir;
    EXPECT_EQ(dirs_exe_dir_refuses_files(), c.kind != DIRS_TAKES_FILES) << c.dir;
  }
  exe_dir_override(nullptr);
  std::filesystem::permissions(tree.path("read-only"), std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::is_empty(tree.path("read-only"))) << "a probe was left";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.root), {}), 3) << "a probe was left";
}

} // namespace
