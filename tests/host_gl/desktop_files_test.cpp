// The desktop program as it meets its own files' names taken by a pipe that nobody writes
// (the settings, their overrides, the key layout, rom.cfg, the autosave state, a slot and a
// slot's picture), and a second copy of itself started in the same folder: the run never
// stops on such a name, says which file it passed over, leaves what it found there, and the
// second copy leaves the first copy's saves alone.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/hash.h"
#include "host_gl/live_desktop.h"
#include "support/other_process.h"

namespace {

const char kQuiet[] = "[Sound]\nEnableAudio = 0\n";
const char kDummy[] = "SDL_VIDEODRIVER=dummy";

bool has(const RunResult &r, const std::string &text) { return r.output.find(text) != std::string::npos; }

// The folder of the ROM's save states: "saves/rom-" and the first 8 bytes of its SHA-256.
std::string game_folder(const std::string &rom) {
  std::ifstream in(rom, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint8_t digest[32];
  sha256(bytes.data(), bytes.size(), digest);
  char hex[17];
  for (int i = 0; i < 8; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string("saves/rom-") + hex;
}

bool is_pipe(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

struct PipeCase {
  const char *name;
  const char *file;     // in bin/, where the program keeps its files; %g is the game's folder
  const char *settings; // bin/vantorix-desktop.ini, unless that is the pipe
  bool with_rom;
  int status;
  const char *said; // the end of the line that names the file passed over (null: none)
};
void PrintTo(const PipeCase &c, std::ostream *os) { *os << c.name; }

class PipeAtAName : public DesktopRun, public testing::WithParamInterface<PipeCase> {};

TEST_P(PipeAtAName, NeitherStopsTheRunNorIsReplaced) {
  const PipeCase &c = GetParam();
  std::string file = c.file;
  size_t g = file.find("%g");
  if (g != std::string::npos) file.replace(g, 2, game_folder(rom()));
  if (c.settings) write("bin/vantorix-desktop.ini", c.settings);
  std::filesystem::create_directories(std::filesystem::path(path(file)).parent_path());
  ASSERT_EQ(mkfifo(path(file).c_str(), 0600), 0) << file;
  RunResult r = run_in("", std::string("env VANTORIX_NO_DIALOGS=1 ") + kDummy +
                               " VANTORIX_RUN_FRAMES=2 timeout -k 5 60 bin/vantorix-desktop " +
                               (c.with_rom ? rom() : ""));
  EXPECT_EQ(r.status, c.status) << r.output;
  if (c.said) {
    EXPECT_TRUE(has(r, c.said)) << r.output;
  }
  EXPECT_TRUE(is_pipe(path(file))) << file << " was replaced";
  EXPECT_EQ(crash_reports(), 0);
}

const std::string kSettings = std::string(kQuiet);
const std::string kAutosave = std::string(kQuiet) + "[General]\nAutosave = 1\n";
const PipeCase kPipes[] = {
    {"Settings", "bin/vantorix-desktop.ini", nullptr, true, 0,
     "[files] vantorix-desktop.ini is a pipe, not a regular file: not read"},
    {"LocalSettings", "bin/vantorix-desktop.local.ini", kSettings.c_str(), true, 0,
     "[files] vantorix-desktop.local.ini is a pipe, not a regular file: not read"},
    {"KeyLayout", "bin/vantorix-desktop.keybinds.ini", kSettings.c_str(), true, 0,
     "vantorix-desktop.keybinds.ini is a pipe, not a regular file: not read"},
    {"RememberedRomRead", "bin/vantorix-desktop.rom.cfg", kSettings.c_str(), false, 1,
     "vantorix-desktop.rom.cfg is a pipe, not a regular file: not read"},
    {"RememberedRomWritten", "bin/vantorix-desktop.rom.cfg", kSettings.c_str(), true, 0, nullptr},
    {"AutosaveState", "bin/%g/saveautosave.sav", kAutosave.c_str(), true, 0,
     "/saveautosave.sav is a pipe, not a regular file: not read"},
};
INSTANTIATE_TEST_SUITE_P(Table, PipeAtAName, testing::ValuesIn(kPipes),
                         [](const testing::TestParamInfo<PipeCase> &info) { return std::string(info.param.name); });

bool browser_shown(const XPicture &p) { return near_rgb(p.at(p.width / 2, p.height / 50), 0x17, 0x1B, 0x25); }
bool red_shown(const XPicture &p) { return near_rgb(centre_of(p), 255, 0, 0); }

// Pipes at a slot's picture and at another slot's state: the browser still draws, a load
// finds the first slot empty and names the pipe at the second, and Escape closes it.
class SlotPipes : public LiveDesktop {};

TEST_F(SlotPipes, TheBrowserDrawsLoadsAndCloses) {
  std::string folder = game_folder(rom());
  std::filesystem::create_directories(path(folder));
  for (const char *name : {"/save0.sav.thumb", "/save1.sav"}) ASSERT_EQ(mkfifo(path(folder + name).c_str(), 0600), 0);
  ASSERT_TRUE(start(kQuiet));
  ASSERT_TRUE(press_until({0xffc8 /* F11 */}, "the save-state browser", browser_shown));
  ASSERT_TRUE(keys({{'l'}, {'s'}, {'l'}}));
  ASSERT_TRUE(press_until({0xff1b /* Escape */}, "the game again", red_shown));
  run_->signal(SIGTERM);
  EXPECT_EQ(end_status(), 0) << output();
  EXPECT_TRUE(said("[files] " + folder + "/save0.sav.thumb is a pipe, not a regular file: not read")) << output();
  EXPECT_TRUE(said("[files] " + folder + "/save1.sav is a pipe, not a regular file: not read")) << output();
  EXPECT_TRUE(said("osd: Slot 1 empty")) << output();
  EXPECT_TRUE(said("osd: Slot 2: load failed (a pipe, not a save file)")) << output();
  EXPECT_TRUE(is_pipe(path(folder + "/save0.sav.thumb")));
  EXPECT_TRUE(is_pipe(path(folder + "/save1.sav")));
}

// A start removes the temporaries that a killed run left beside the program's own files,
// and leaves the player's files of that shape alone.
TEST_F(DesktopRun, AStartClearsWhatAKillLeftBesideItsOwnFiles) {
  write("bin/vantorix-desktop.ini", kQuiet);
  const std::string ended = "." + std::to_string(ended_process_id()) + ".tmp";
  for (const char *name : {"vantorix-desktop.ini", "vantorix-desktop.rom.cfg", "vantorix-desktop.keybinds.ini",
                           "last_run_report.json", "notes.txt"})
    write(std::string("bin/") + name + ended, "partial");
  RunResult r = run_in("", std::string("env VANTORIX_NO_DIALOGS=1 ") + kDummy +
                               " VANTORIX_RUN_FRAMES=2 timeout -k 5 60 bin/vantorix-desktop " + rom());
  EXPECT_EQ(r.status, 0) << r.output;
  for (const char *name : {"vantorix-desktop.ini", "vantorix-desktop.rom.cfg", "vantorix-desktop.keybinds.ini",
                           "last_run_report.json"})
    EXPECT_FALSE(exists(std::string("bin/") + name + ended)) << name;
  EXPECT_TRUE(exists("bin/notes.txt" + ended));
}

// Whether another process holds the lock of the folder.
bool held_by_another(const std::string &folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

// A second copy of the game started in the folder of a running one says the game's saves are
// the other's, and writes no autosave state when it ends; the first copy writes its own at
// its end.
TEST_F(DesktopRun, ASecondCopyInTheFolderLeavesTheFirstCopysSaves) {
  write("config.ini", std::string(kQuiet) + "[General]\nAutosave = 1\n");
  std::string autosave = path(game_folder(rom()) + "/saveautosave.sav");
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("VANTORIX_NO_DIALOGS", "1", 1);
  ProgramRun first({program(), "--config", "config.ini", rom()}, dir_);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("VANTORIX_NO_DIALOGS");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!held_by_another(path(game_folder(rom())))) { // the first copy's start has taken the game's folder
    ASSERT_TRUE(first.running() && std::chrono::steady_clock::now() < until) << "the first copy never took saves";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  RunResult second = run(std::string(kDummy) + " VANTORIX_RUN_FRAMES=5", "--config config.ini " + rom());
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(has(second, "[saves] " + game_folder(rom()) + " is in use by another running copy of this game"))
      << second.output;
  EXPECT_FALSE(std::filesystem::exists(autosave)) << "the second copy wrote the autosave\n" << second.output;
  first.signal(SIGTERM);
  first.wait();
  EXPECT_TRUE(WIFEXITED(first.status) && WEXITSTATUS(first.status) == 0) << first.output;
  EXPECT_TRUE(std::filesystem::exists(autosave)) << first.output;
}

} // namespace

namespace {

// A program folder that may be written but takes no new file (a full disk, no free inode, a
// quota reached: the probe's creation fails), or one whose path is too long for the
// program's files: the run keeps the player's files in the player's folders, as for a
// read-only folder, says why on stderr and in the window, and writes nothing where it was
// started nor beside the program.
struct RefusalCase {
  const char *name;
  const char *env;     // what makes the probe fail
  bool long_path;      // the program lies below a path longer than 1023 bytes
  const char *reason;  // how the folder is said to refuse
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class RefusingFolder : public DesktopRun, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusingFolder, SendsThePlayersFilesToTheirFoldersAndSaysWhy) {
  const RefusalCase &c = GetParam();
  std::filesystem::create_directories(path("home"));
  std::filesystem::create_directories(path("cwd"));
  std::string bin = path("bin");
  if (c.long_path) {
    bin = dir_;
    while (bin.size() < 1100) bin += "/" + std::string(200, 'p');
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(program(), bin + "/vantorix-desktop");
    std::filesystem::permissions(bin + "/vantorix-desktop", std::filesystem::perms::owner_all);
  }
  std::filesystem::copy_file(VX_FAIL_CALL_LIB, path("fail_call.so"));
  std::string env = "HOME=" + path("home") + " XDG_CONFIG_HOME=" + path("home/cfg") + " XDG_DATA_HOME=" +
                    path("home/data") + " LD_PRELOAD=" + path("fail_call.so") + " " + c.env;
  RunResult r = run_in("cwd", "env VANTORIX_NO_DIALOGS=1 " + std::string(kDummy) + " VANTORIX_RUN_FRAMES=2 " + env +
                                  " timeout -k 5 60 " + bin + "/vantorix-desktop " + rom());
  EXPECT_EQ(r.status, 0) << r.output;
  std::string config = path("home/cfg/vantorix-desktop"), data = path("home/data/vantorix-desktop");
  std::string folder = c.long_path ? "The program's folder" : "Executable directory '" + bin + "/'";
  EXPECT_TRUE(has(r, "[Launcher] " + folder + " " + c.reason + "; settings go to '" + config +
                         "', saves and screenshots to '" + data + "'.\n"))
      << r.output;
  EXPECT_TRUE(has(r, std::string("osd: Saves go to ~/data/vantorix-desktop/saves: the program's folder ") + c.reason))
      << r.output;
  EXPECT_TRUE(std::filesystem::exists(config + "/vantorix-desktop.ini")) << r.output;
  EXPECT_TRUE(std::filesystem::exists(config + "/vantorix-desktop.rom.cfg")) << r.output;
  EXPECT_TRUE(std::filesystem::is_directory(data + "/saves")) << r.output;
  EXPECT_TRUE(std::filesystem::is_empty(path("cwd"))) << r.output;
  int beside = 0;
  for (auto &entry : std::filesystem::directory_iterator(bin))
    beside += entry.path().filename() != "vantorix-desktop" && entry.path().filename() != "assets";
  EXPECT_EQ(beside, 0) << r.output;
}

const RefusalCase kRefusals[] = {
    {"FullDisk", "VX_FAIL_CALL=create VX_FAIL_PATH=.vantorix_write_probe VX_FAIL_TIMES=0 VX_FAIL_ERRNO=28", false,
     "cannot take a new file (No space left on device)"},
    {"QuotaReached", "VX_FAIL_CALL=create VX_FAIL_PATH=.vantorix_write_probe VX_FAIL_TIMES=0 VX_FAIL_ERRNO=122", false,
     "cannot take a new file (Disk quota exceeded)"},
    {"PathTooLong", "", true, "has a path longer than 1023 bytes"},
};
INSTANTIATE_TEST_SUITE_P(Table, RefusingFolder, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

} // namespace
