// The files the host reads meet whatever is under their names: a folder, a pipe nobody
// writes or a device, at the name of every file a run reads (settings, keys, rom.cfg, save
// states, thumbnails, scripts, shader presets and pictures, the report a crash copies). Each
// reader comes back without waiting, says which file it passed over and what that is, goes
// on as without the file, and leaves what it found as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "host/cli.h"
#include "host/config.h"
#include "host/crash.h"
#include "host/image_file.h"
#include "host/keymap.h"
#include "host/savebrowser.h"
#include "host/script.h"
#include "host/shader_preset.h"
#include "host/state_file.h"
#include "host/text.h"
#include "state_fixture.h"
#include "support/special_files.h"
#include "temp_tree.h"

namespace fs = std::filesystem;

namespace {

TEST(HostFileOpen, OpensRegularFilesAndRefusesTheRestWithoutWaiting) {
  TempTree tree;
  std::string file = tree.write("a.txt", "text");
  GuestFileStatus status;
  FILE *f = host_file_open(file.c_str(), &status);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(status.size, 4u);
  fclose(f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_file_open(tree.path("missing").c_str(), &status), nullptr);
  EXPECT_EQ(status.result, GUEST_FILE_MISSING);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a missing file is the caller's to mention";
  std::vector<SpecialRun> runs = run_on_specials(tree.path("special"), [](const char *path) {
    FILE *f = host_file_open(path, nullptr);
    if (f) fclose(f);
    return f != nullptr;
  });
  for (const SpecialRun &r : runs) {
    EXPECT_FALSE(r.waited) << r.path;
    EXPECT_EQ(r.result, 0) << r.path;
    EXPECT_EQ(r.said, "[files] " + r.path + " " + r.reason + ": not read\n");
  }
}

// One reader of the host: the file it reads (as the reader names it, from the run's folder)
// and the call, whose result must be the one it gives without the file.
struct Reader {
  const char *what;
  std::function<std::string()> name;
  std::function<int(const std::string &path)> read;
  int without_file;
  bool says = true; // names the file it passed over (the crash path writes no such line)
};

std::function<std::string()> named(const char *name) {
  return [name] { return std::string(name); };
}

std::string slot_read_path(int slot) {
  char path[STATE_PATH_MAX];
  state_slot_read_path(slot, path, sizeof path);
  return path;
}

const Reader kReaders[] = {
    {"settings", named("config.ini"),
     [](const std::string &path) {
       config_reset();
       config_read(path.c_str());
       return (int)g_config.Volume;
     },
     100},
    {"key layout", named("keybinds.ini"),
     [](const std::string &) {
       keybinds_load("program", "keybinds.ini");
       return (int)(g_keybinds.scancode[0][0] != 0); // the built-in keys are in force
     },
     1},
    {"remembered ROM", [] { return (fs::current_path() / "rom.cfg").string(); },
     [](const std::string &) {
       char out[CLI_PATH_MAX];
       return romcfg_read(out, sizeof out);
     },
     0},
    {"save state", named("state.sav"),
     [](const std::string &path) { return (int)state_load_file(path.c_str()); }, 0},
    {"slot file of a load key", [] { return slot_read_path(3); },
     [](const std::string &) {
       savebrowser_hotkey(0, 3);
       return 0;
     },
     0},
    {"slot thumbnail", [] { return slot_read_path(4) + ".thumb"; },
     [](const std::string &) {
       savebrowser_load_thumbnails();
       return (int)savebrowser_thumbnail_valid(4);
     },
     0},
    {"input script", named("run.script"), [](const std::string &path) { return (int)script_load(path.c_str()); }, 0},
    {"shader preset", named("look.glslp"),
     [](const std::string &path) { return glsl_preset_load(path.c_str()) != nullptr; }, 0},
    {"lookup texture", named("lut.png"),
     [](const std::string &path) {
       int w = 0, h = 0;
       return image_file_load_rgba(path.c_str(), &w, &h) != nullptr;
     },
     0},
    {"picture", named("in.bmp"), [](const std::string &path) { return image_file_load_bmp(path.c_str()) != nullptr; },
     0},
    {"ROM", named("game.sfc"),
     [](const std::string &path) {
       RomImage image;
       return rom_file_read(path.c_str(), &image);
     },
     0},
    {"run report a crash copies", named("last_run_report.json"),
     [](const std::string &path) { return crash_report_copy(path.c_str()) != nullptr; }, 0, false},
};

struct HostReaders : StateFixture {};

TEST_F(HostReaders, PassOverWhatIsNoRegularFileWithoutWaiting) {
  ASSERT_TRUE(boot("hello.sfc"));
  for (const Reader &reader : kReaders) {
    for (const SpecialCase &kind : kSpecialCases) {
      SCOPED_TRACE(std::string(reader.what) + ": " + kind.reason);
      TempTree tree;
      tree.enter();
      exe_dir_override((tree.root.string() + "/").c_str());
      savebrowser_reset();
      std::string path = reader.name();
      fs::create_directories(fs::path(path).parent_path().empty() ? "." : fs::path(path).parent_path());
      ASSERT_TRUE(make_special(path, kind.kind));
      fs::file_status before = fs::symlink_status(path);
      int result = -1;
      std::string said;
      EXPECT_TRUE(returns_without_waiting(
          [&] {
            testing::internal::CaptureStderr();
            testing::internal::CaptureStdout();
            result = reader.read(path);
            testing::internal::GetCapturedStdout();
            said = testing::internal::GetCapturedStderr();
          },
          {path}));
      EXPECT_EQ(result, reader.without_file);
      if (reader.says)
        EXPECT_NE(said.find("[files] " + path + " " + kind.reason + ": not read"), std::string::npos) << said;
      EXPECT_EQ(fs::symlink_status(path).type(), before.type()) << "what was found stays";
      exe_dir_override(nullptr);
    }
  }
  config_reset();
  script_unload();
}

// The upward search for config.ini passes over a config.ini that is no regular file and
// settles where the next one up is.
TEST(ConfigSearch, PassesOverAConfigThatIsNoRegularFile) {
  for (const SpecialCase &kind : kSpecialCases) {
    TempTree tree;
    tree.write("top/config.ini", "[Sound]\nVolume = 7\n");
    tree.mkdir("top/below");
    ASSERT_TRUE(make_special(tree.path("top/below/config.ini"), kind.kind));
    tree.enter("top/below");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(returns_without_waiting([] { config_search_up(); }, {tree.path("top/below/config.ini")}));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::current_path(), fs::path(tree.path("top"))) << kind.reason;
  }
}

}  // namespace
