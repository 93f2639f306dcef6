// The desktop program as a player meets it, run for real from a scratch copy: the help and
// version options, bad ROM paths named with their reason, rom.cfg only for a ROM that
// loaded, machines without a display or a sound device, the paused start, keybinds.ini
// errors, the read-only program folder, and under the virtual display the backend decision,
// the save-state browser's footer keys and the slot hotkeys with their toasts and thumbnails.
// Runs that need no window use SDL's dummy video driver (an explicit choice the program
// honours); the others skip without a display.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "host_gl/desktop_run.h"

namespace {

const char kQuiet[] = "[Sound]\nEnableAudio = 0\n";
const char kDummy[] = "SDL_VIDEODRIVER=dummy";

bool has(const RunResult &r, const std::string &text) { return r.output.find(text) != std::string::npos; }

// The command line of a two-frame run of program on rom without a window or a dialog.
std::string two_frames(const std::string &program, const std::string &rom) {
  return std::string("env VANTORIX_NO_DIALOGS=1 ") + kDummy + " VANTORIX_RUN_FRAMES=2 timeout 60 " + program + " " + rom;
}

struct OptionCase {
  const char *name;
  bool desktop; // vantorix-desktop, else vantorix-run
  const char *args;
  int status;
  std::vector<const char *> shown;
  std::vector<const char *> hidden = {};
};
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.name; }


class ProgramOptions : public DesktopRun, public testing::WithParamInterface<OptionCase> {};

TEST_P(ProgramOptions, StatusAndText) {
  const OptionCase &c = GetParam();
  std::string exe = c.desktop ? program() : std::string(VX_RUN_BIN);
  RunResult r = run_in("", "env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 " + exe + " " + c.args);
  EXPECT_EQ(r.status, c.status) << r.output;
  for (const char *text : c.shown) EXPECT_TRUE(has(r, text)) << text << "\n" << r.output;
  for (const char *text : c.hidden) EXPECT_FALSE(has(r, text)) << text << "\n" << r.output;
  EXPECT_EQ(crash_reports(), 0);
  if (!c.desktop) return;
  // Printing is all these runs do: no run report, settings or key file is left anywhere.
  std::vector<std::string> left;
  for (auto &entry : std::filesystem::recursive_directory_iterator(dir_)) {
    std::string name = entry.path().string().substr(dir_.size());
    if (name != "/bin" && name != "/bin/vantorix-desktop" && name.rfind("/bin/assets", 0) != 0) left.push_back(name);
  }
  EXPECT_EQ(left, std::vector<std::string>{}) << r.output;
}

// The help and the version go to stdout (so that they can be paged), errors to stderr: the
// runs that print keep only the stream that should carry the text.
const OptionCase kOptionCases[] = {
    {"DesktopVersion", true, "--version 2>/dev/null", 0, {"Vantorix Desktop dev\n"}},
    {"DesktopHelp",
     true,
     "--help 2>/dev/null",
     0,
     {"Vantorix Desktop dev\nusage: ", "--paused", "--version", "Keys", "keybinds.ini", "saves/", "Exit status", "vantorix-desktop.ini",
      "$XDG_CONFIG_HOME/vantorix-desktop", "  pause                  Shift+P\n", "  pause dimmed           P\n",
      "  fullscreen             Alt+Return\n", "  rewind                 F12\n", "  widescreen             Alt+W\n",
      "screenshots/", "last_run_report.json", "crash_report_<time>.json"},
     {"--launcher", "karvelo", "launcher or a", "engine.cfg", "state.toml"}},
    {"DesktopLauncherIsNoOption", true, "--launcher x.sfc 1>/dev/null", 2, {"unknown option: --launcher"}},
    {"DesktopUnknownOption", true, "--bogus x.sfc 1>/dev/null", 2, {"unknown option: --bogus"}},
    // An output folder that cannot take the frames ends the run before it starts, with why.
    {"DesktopFramedumpNowhere", true, "--framedump /no/such/dir x.sfc 1>/dev/null", 1,
     {"Cannot write frames to '/no/such/dir': its folder /no/such does not exist\n"}, {"framedump: writing"}},
    {"DesktopFramedumpIntoAFile", true, "--framedump bin/vantorix-desktop x.sfc 1>/dev/null", 1,
     {"/bin/vantorix-desktop': it is not a folder\n"}},
    {"RunVersion", false, "--version 2>/dev/null", 0, {"vantorix-run dev\n"}},
    {"RunHelp", false, "--help 2>/dev/null", 0, {"--frames N", "Exit status"}},
    {"RunUnknownOption", false, "--bogus 1>/dev/null", 2, {"vantorix-run: unknown option '--bogus'\nusage:"}},
    {"RunNoFrames", false, "x.sfc --frames 0 1>/dev/null", 2,
     {"vantorix-run: --frames needs a whole number of frames, 1 or more (not '0')\nusage:"}},
    {"RunFramesInWords", false, "x.sfc --frames abc 1>/dev/null", 2,
     {"vantorix-run: --frames needs a whole number of frames, 1 or more (not 'abc')\nusage:"}},
    {"RunMissingValue", false, "x.sfc --wav 1>/dev/null", 2, {"vantorix-run: --wav needs a value\nusage:"}},
    {"RunNoRom", false, "--quiet 1>/dev/null", 2, {"vantorix-run: no ROM given\nusage:"}},
    {"RunTwoRoms", false, "a.sfc b.sfc 1>/dev/null", 2, {"vantorix-run: one ROM at a time ('a.sfc' and 'b.sfc')\nusage:"}},
};
INSTANTIATE_TEST_SUITE_P(Table, ProgramOptions, testing::ValuesIn(kOptionCases),
                         [](const testing::TestParamInfo<OptionCase> &info) { return std::string(info.param.name); });

// A ROM path that cannot be played: the message names the file and the reason, the status
// is 1, and neither a crash report nor a rom.cfg is left behind.
struct BadRomCase {
  const char *name;
  std::function<void(DesktopRun *, const std::string &)> make;
  const char *reason;
  bool needs_unprivileged;
};
void PrintTo(const BadRomCase &c, std::ostream *os) { *os << c.name; }


class BadRomPath : public DesktopRun, public testing::WithParamInterface<BadRomCase> {
public:
  void create(const std::string &name, const std::string &text) { write(name, text); }
};

TEST_P(BadRomPath, IsNamedWithItsReason) {
  const BadRomCase &c = GetParam();
  std::string rom = path("game.sfc");
  c.make(this, rom);
  // Root reads every file: that case runs as an unprivileged user.
  std::string as = c.needs_unprivileged && geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (!as.empty()) {
    std::filesystem::permissions(dir_, std::filesystem::perms::all);
    std::filesystem::permissions(path("bin"), std::filesystem::perms::all);
  }
  RunResult r = run_in("", as + "env VANTORIX_NO_DIALOGS=1 " + kDummy + " timeout -k 5 60 " + program() + " " + rom);
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r, "Cannot load ROM '" + rom + "': " + c.reason)) << r.output;
  EXPECT_EQ(crash_reports(), 0) << r.output;
  EXPECT_FALSE(exists("bin/vantorix-desktop.rom.cfg"));
}

const BadRomCase kBadRoms[] = {
    {"Missing", [](DesktopRun *, const std::string &) {}, "no such file", false},
    {"Folder", [](DesktopRun *, const std::string &p) { std::filesystem::create_directory(p); }, "not a regular file",
     false},
    {"TooSmall", [](DesktopRun *, const std::string &p) { std::ofstream(p) << "tiny"; }, "too small (4 bytes", false},
    {"TooLarge",
     [](DesktopRun *, const std::string &p) {
       std::ofstream(p) << "";
       std::filesystem::resize_file(p, (8u << 20) + 1024);
     },
     "too large (", false},
    {"NoCartridgeHeader",
     [](DesktopRun *, const std::string &p) {
       std::ofstream(p, std::ios::binary) << std::string(65536, '\0');
     },
     "not a ROM image", false},
    {"Unreadable",
     [](DesktopRun *, const std::string &p) {
       std::filesystem::copy_file(std::string(VX_TEST_ROM_DIR) + "/desktop_e2e.sfc", p);
       std::filesystem::permissions(p, std::filesystem::perms::none);
     },
     "unreadable (Permission denied)", true},
};
INSTANTIATE_TEST_SUITE_P(Table, BadRomPath, testing::ValuesIn(kBadRoms),
                         [](const testing::TestParamInfo<BadRomCase> &info) { return std::string(info.param.name); });

// Started by a relative path, without "--config": the program anchors to its own folder,
// keeps its keyboard layout there (not under a doubled relative path) and remembers the ROM only
// once it has loaded.
TEST_F(DesktopRun, RomCfgRemembersOnlyARomThatLoaded) {
  write("bin/vantorix-desktop.ini", kQuiet);
  auto start = [&](const std::string &args) {
    return run_in("", std::string("env VANTORIX_NO_DIALOGS=1 ") + kDummy + " VANTORIX_RUN_FRAMES=2 timeout 60 bin/vantorix-desktop " + args);
  };
  RunResult good = start(rom());
  ASSERT_EQ(good.status, 0) << good.output;
  EXPECT_EQ(read("bin/vantorix-desktop.rom.cfg"), rom() + "\n");
  EXPECT_TRUE(exists("bin/vantorix-desktop.keybinds.ini")) << good.output;
  EXPECT_FALSE(exists("bin/bin"));

  RunResult missing = start(path("gone.sfc"));
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_EQ(read("bin/vantorix-desktop.rom.cfg"), rom() + "\n");

  RunResult remembered = start("");
  EXPECT_EQ(remembered.status, 0) << remembered.output;
  EXPECT_TRUE(has(remembered, "rom resolved: " + rom())) << remembered.output;
}

// The help's keys are the ones the settings really bind: the file beside the program, or
// the one "--config" names, else those of the settings a first run writes.
TEST_F(DesktopRun, HelpShowsTheKeysAsBound) {
  const struct {
    const char *file, *text, *args, *line;
  } cases[] = {
      {nullptr, nullptr, "--help", "  window bigger          Ctrl+Up\n"},
      {"bin/vantorix-desktop.ini", "[KeyMap]\nPause = k\n", "--help", "  pause                  K\n"},
      {"mine.ini", "[KeyMap]\nFullscreen = F9\n", "--config mine.ini --help", "  fullscreen             F9\n"},
      {"bin/config.ini", "[KeyMap]\nPause = k\n", "--help", "  pause                  Shift+P\n"}, // another program's
  };
  for (const auto &c : cases) {
    if (c.file) write(c.file, c.text);
    RunResult r = run_in("", "env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 " + program() + " " + c.args);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, c.line)) << c.args << "\n" << r.output;
    if (!c.file) continue;
    EXPECT_EQ(read(c.file), c.text);
    std::filesystem::remove(path(c.file));
  }
}

// The pad keys --help prints are the ones the program's own layout file gives, or the
// built-in ones while it has none; a title's keybinds.ini beside it changes nothing, and help
// writes no layout file.
TEST_F(DesktopRun, HelpShowsThePadKeysInForce) {
  const char kTitles[] = "[player1]\nup = W\ndown = S\nleft = A\nright = D\n";
  write("bin/keybinds.ini", kTitles);
  auto help = [&] { return run_in("", "env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 " + program() + " --help"); };
  RunResult builtin = help();
  EXPECT_EQ(builtin.status, 0) << builtin.output;
  EXPECT_TRUE(has(builtin, "are in vantorix-desktop.keybinds.ini; player 1's:\n    Up Up, Down Down, Left Left,"))
      << builtin.output;
  EXPECT_FALSE(exists("bin/vantorix-desktop.keybinds.ini"));

  write("bin/vantorix-desktop.keybinds.ini", "[player1]\nup = I\na = None\n");
  RunResult own = help();
  EXPECT_TRUE(has(own, "    Up I, Down Down, Left Left, Right Right, A None, B Z,")) << own.output;
  EXPECT_EQ(read("bin/keybinds.ini"), kTitles);

  write("bin/vantorix-desktop.ini", "[Controller]\nSourceP1 = 2\n");
  RunResult off = help();
  EXPECT_TRUE(has(off, "player 1's are off\n    ([Controller] SourceP1 = 2; 1 turns them on): Up I,")) << off.output;
}

// The two programs in one folder read and write each their own keyboard layout: the title's
// keybinds.ini (its launcher writes WASD there) stays as it is, and vantorix-desktop writes
// and reads a layout file named after its settings file.
TEST_F(DesktopRun, TwoProgramsInOneFolderKeepTheirOwnLayouts) {
  const char kTitles[] = "[player1]\nup = W\ndown = S\nleft = A\nright = D\n";
  write("bin/keybinds.ini", kTitles);
  write("bin/vantorix-desktop.ini", kQuiet);
  auto start = [&] { return run_in("", two_frames(program(), rom())); };
  RunResult first = start();
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_TRUE(has(first, "[Keybinds] Wrote " + path("bin/vantorix-desktop.keybinds.ini"))) << first.output;
  EXPECT_NE(read("bin/vantorix-desktop.keybinds.ini").find("up      = Up\n"), std::string::npos);
  EXPECT_EQ(read("bin/keybinds.ini"), kTitles);
  RunResult second = start();
  EXPECT_TRUE(has(second, "[Keybinds] Loaded " + path("bin/vantorix-desktop.keybinds.ini"))) << second.output;
  EXPECT_EQ(read("bin/keybinds.ini"), kTitles);
}

// vantorix-desktop beside a title's program keeps its own settings and last-ROM files: the
// title's config.ini and rom.cfg are neither read nor written.
TEST_F(DesktopRun, TwoProgramsInOneFolderKeepTheirOwnSettings) {
  const std::string theirs = "[Graphics]\nWindowScale = 7\nFullscreen = 1\n", their_rom = "/games/Karvelo.sfc\n";
  write("bin/config.ini", theirs);
  write("bin/rom.cfg", their_rom);
  auto start = [&] { return run_in("", two_frames(program(), rom())); };
  RunResult first = start();
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_FALSE(has(first, "scale=7")) << first.output;
  EXPECT_TRUE(exists("bin/vantorix-desktop.ini")) << first.output;
  EXPECT_EQ(read("bin/config.ini"), theirs);
  EXPECT_EQ(read("bin/rom.cfg"), their_rom);
  EXPECT_EQ(read("bin/vantorix-desktop.rom.cfg"), rom() + "\n");

  write("bin/vantorix-desktop.ini", std::string(kQuiet) + "[Graphics]\nWindowScale = 5\n");
  write("bin/vantorix-desktop.local.ini", "[Graphics]\nFullscreen = 0\n");
  RunResult second = start();
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(has(second, "scale=5 fullscreen=0")) << second.output;
  EXPECT_EQ(read("bin/config.ini"), theirs);
}

// A settings file that holds no settings (empty, only comments, or garbage) is as none: the
// run plays with a fresh install's settings and writes them, keeps the broken file aside
// under a name that says so, and says it once, on the console and in the window. A file with
// settings of its own, however few, stays the player's.
TEST_F(DesktopRun, ASettingsFileWithoutSettingsIsAsNone) {
  auto start = [&] { return run_in("", "SDL_AUDIODRIVER=dummy " + two_frames(program(), rom())); };
  auto parsed = [](const RunResult &r) {
    size_t at = r.output.find("config parsed: ");
    return at == std::string::npos ? std::string() : r.output.substr(at, r.output.find('\n', at) - at);
  };
  RunResult fresh = start();
  ASSERT_EQ(fresh.status, 0) << fresh.output;
  const std::string installed = read("bin/vantorix-desktop.ini");
  const std::string kAside = "bin/vantorix-desktop.ini.broken";
  const struct {
    const char *name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"only comments", "# nothing here\n\n   # nor here\n"},
      {"garbage", std::string("\x7f" "ELF\x02\x01\x01\0\0\0garbage ] [ = =\n\xff\xfe", 28)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path(kAside));
    write("bin/vantorix-desktop.ini", c.text);
    RunResult r = start();
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(parsed(r), parsed(fresh)) << r.output;
    EXPECT_EQ(read("bin/vantorix-desktop.ini"), installed);
    EXPECT_TRUE(exists(kAside));
    EXPECT_EQ(read(kAside), c.text);
    EXPECT_TRUE(has(r, "[vantorix-desktop.ini] vantorix-desktop.ini holds no settings; it is kept as "
                       "vantorix-desktop.ini.broken and a fresh one is written\n"))
        << r.output;
    EXPECT_TRUE(has(r, "osd: vantorix-desktop.ini held no settings: kept as vantorix-desktop.ini.broken")) << r.output;
    RunResult again = start();
    EXPECT_FALSE(has(again, "no settings")) << again.output;
  }
  // A second broken file keeps the first one aside as well.
  write("bin/vantorix-desktop.ini", "");
  RunResult second = start();
  EXPECT_TRUE(has(second, "kept as vantorix-desktop.ini.broken.2")) << second.output;
  EXPECT_EQ(read(kAside), cases[2].text);

  write("bin/vantorix-desktop.ini", "[Sound]\nEnableAudio = 0\n");
  RunResult few = start();
  EXPECT_FALSE(has(few, "no settings")) << few.output;
  EXPECT_EQ(read("bin/vantorix-desktop.ini"), "[Sound]\nEnableAudio = 0\n");
}

// The settings file vantorix-desktop writes says what this program does: the overrides and
// the keyboard layout it reads are its own files, the autosave is a file of its own, and no
// rewrite brings in SkipLauncher, a setting of programs with a launcher.
TEST_F(DesktopRun, GeneratedSettingsSayWhatThisProgramDoes) {
  auto start = [&] { return run_in("", two_frames(program(), rom())); };
  RunResult first = start();
  EXPECT_EQ(first.status, 0) << first.output;
  std::string text = read("bin/vantorix-desktop.ini");
  EXPECT_TRUE(text.find("overrides in vantorix-desktop.local.ini next to this file") != std::string::npos) << text;
  EXPECT_TRUE(text.find("buttons live in vantorix-desktop.keybinds.ini") != std::string::npos) << text;
  for (const char *absent : {"config.local.ini", " keybinds.ini", "slot 0", "SkipLauncher"})
    EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;

  // An old volume key makes the run rewrite the file at start.
  write("bin/vantorix-desktop.ini", std::string(kQuiet) + "[KeyMap]\nVolumeUp = Shift+=\n");
  RunResult second = start();
  EXPECT_TRUE(has(second, "rewriting config.ini")) << second.output;
  text = read("bin/vantorix-desktop.ini");
  EXPECT_NE(text.find("VolumeUp = Keypad +"), std::string::npos) << text;
  EXPECT_EQ(text.find("SkipLauncher"), std::string::npos) << text;
}

// Without a ROM to run, a program for any ROM says in one line how to name one, not its
// whole usage; only a program for one game asks the player to own it.
TEST_F(DesktopRun, NoRomChosenNamesNoGameToOwn) {
  RunResult r = run(kDummy, "");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r, "[Launcher] No ROM selected - exiting.\nGive the ROM file on the command line: " + program() +
                         " <rom> (--help lists the options).\n"))
      << r.output;
  EXPECT_FALSE(has(r, "usage: ")) << r.output;
  EXPECT_FALSE(has(r, "legally own")) << r.output;
}

TEST_F(DesktopRun, NoDisplayIsSaidAndEndsWithStatusTwo) {
  write("config.ini", kQuiet);
  RunResult r = run_in("", "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER VANTORIX_NO_DIALOGS=1 timeout 30 " +
                               program() + " --config config.ini " + rom());
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_TRUE(has(r, "No display: neither DISPLAY nor WAYLAND_DISPLAY is set")) << r.output;
  EXPECT_FALSE(has(r, "window created")) << r.output;
  EXPECT_EQ(crash_reports(), 0);
}

// A display that is named but does not open: SDL would fall back to a driver that shows
// nothing, and the run ends as one without a display; asked for by name, that driver serves.
TEST_F(DesktopRun, DisplayThatDoesNotOpenIsNoDisplay) {
  write("config.ini", kQuiet);
  const struct {
    const char *env, *said;
    int status;
  } cases[] = {
      {"DISPLAY=:4711", "No display: the display DISPLAY ':4711' does not open", 2},
      {"WAYLAND_DISPLAY=nowhere-0", "No display: the display WAYLAND_DISPLAY 'nowhere-0' does not open", 2},
      {"DISPLAY=:4711 WAYLAND_DISPLAY=nowhere-0", "No display: neither DISPLAY ':4711' nor WAYLAND_DISPLAY", 2},
      {"DISPLAY=:4711 SDL_VIDEODRIVER=offscreen VANTORIX_RUN_FRAMES=2", "exit: RUN_FRAMES reached after 2 frames", 0},
  };
  for (const auto &c : cases) {
    RunResult r = run_in("", std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER ") + c.env +
                                 " VANTORIX_NO_DIALOGS=1 timeout 30 " + program() + " --config config.ini " + rom());
    EXPECT_EQ(r.status, c.status) << c.env << "\n" << r.output;
    EXPECT_TRUE(has(r, c.said)) << c.env << "\n" << r.output;
    EXPECT_EQ(has(r, "window created"), c.status == 0) << c.env << "\n" << r.output;
  }
}

TEST_F(DesktopRun, NoSoundDeviceRunsSilently) {
  write("config.ini", "[Sound]\nEnableAudio = 1\n");
  RunResult r = run(std::string(kDummy) + " SDL_AUDIODRIVER=no-such-driver VANTORIX_RUN_FRAMES=5",
                    "--config config.ini " + rom());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "no sound device: running silently")) << r.output;
  EXPECT_TRUE(has(r, "osd: No sound device")) << r.output;
  EXPECT_TRUE(has(r, "exit: RUN_FRAMES reached after 5 frames")) << r.output;
}

// Without a gamepad the run says so in words for this system: nothing of Windows drivers.
TEST_F(DesktopRun, NoGamepadIsSaidWithoutWindowsAdvice) {
  write("config.ini", kQuiet);
  RunResult r = run(std::string(kDummy) + " VANTORIX_RUN_FRAMES=1", "--config config.ini " + rom());
  EXPECT_EQ(r.status, 0) << r.output;
  if (!has(r, "SDL reports 0 joystick(s)")) GTEST_SKIP() << "this machine has a joystick";
  EXPECT_TRUE(has(r, "[Gamepad] No joysticks detected")) << r.output;
  EXPECT_FALSE(has(r, "Windows")) << r.output;
  EXPECT_FALSE(has(r, "XInput")) << r.output;
}

// The no-sound toast is longer than the picture is wide: it wraps, so the whole panel, its
// right border included, stays inside the picture at every window scale.
TEST_F(DesktopRun, LongToastStaysInsideThePicture) {
  for (int scale : {1, 2, 3}) {
    write("config.ini", "[Sound]\nEnableAudio = 1\n[Graphics]\nWindowScale = " + std::to_string(scale) + "\n");
    RunResult r = run(std::string(kDummy) + " SDL_AUDIODRIVER=no-such-driver VANTORIX_RUN_FRAMES=4 "
                                            "VANTORIX_SCREENSHOT=shot.ppm VANTORIX_SCREENSHOT_FRAME=3",
                      "--config config.ini " + rom());
    ASSERT_EQ(r.status, 0) << r.output;
    ASSERT_TRUE(has(r, "osd: No sound device - running silently")) << r.output;
    std::string ppm = read("shot.ppm");
    const std::string head = "P6\n256 224\n255\n";
    ASSERT_EQ(ppm.rfind(head, 0), 0u) << r.output;
    int right = -1, bottom = -1; // the panel's extent: its grey and white pixels
    for (int y = 0; y < 224; y++)
      for (int x = 0; x < 256; x++) {
        const unsigned char *p = (const unsigned char *)ppm.data() + head.size() + (y * 256 + x) * 3;
        bool panel = (p[0] == 0x20 && p[1] == 0x20 && p[2] == 0x20) || (p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF);
        if (panel) right = std::max(right, x), bottom = std::max(bottom, y);
      }
    EXPECT_GT(right, 100) << "scale " << scale;
    EXPECT_LT(right, 255) << "scale " << scale;
    EXPECT_GT(bottom, 14) << "scale " << scale << ": the toast takes two lines";
  }
}

// A start removes the temporary files that saves killed half-way left behind, and the
// autosave goes to the game's own folder, where the next start finds it.
TEST_F(DesktopRun, StartClearsUnfinishedSavesAndTheAutosaveIsTheGames) {
  write("config.ini", std::string(kQuiet) + "[General]\nAutosave = 1\n");
  write("saves/save3.sav.tmp", "partial");
  write("saves/save3.sav", "whole");
  RunResult first = run(std::string(kDummy) + " VANTORIX_RUN_FRAMES=5", "--config config.ini " + rom());
  EXPECT_EQ(first.status, 0) << first.output;
  EXPECT_FALSE(exists("saves/save3.sav.tmp")) << first.output;
  EXPECT_EQ(read("saves/save3.sav"), "whole");
  std::string folder;
  for (const auto &e : std::filesystem::directory_iterator(path("saves")))
    if (e.is_directory()) folder = "saves/" + e.path().filename().string();
  ASSERT_EQ(folder.rfind("saves/rom-", 0), 0u) << first.output;
  EXPECT_TRUE(exists(folder + "/saveautosave.sav")) << first.output;
  RunResult second = run(std::string(kDummy) + " VANTORIX_RUN_FRAMES=5", "--config config.ini " + rom());
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(has(second, "savestate autosave load: " + folder + "/saveautosave.sav")) << second.output;
  EXPECT_FALSE(has(second, "Save read error")) << second.output;
  EXPECT_FALSE(has(second, "not loaded")) << second.output;
}

// A crash of the real program: the report, written from the fault handler, names the video
// driver in use, which the program took down before any fault could come.
TEST_F(DesktopRun, ACrashReportNamesTheDriverInUse) {
  write("config.ini", kQuiet);
  RunResult r = run(std::string(kDummy) + " VANTORIX_CRASH_TEST=segv", "--config config.ini " + rom());
  EXPECT_EQ(r.status, 128 + SIGSEGV) << r.output;
  std::string report = read("last_run_report.json");
  EXPECT_NE(report.find("\"reason\": \"seh\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"video_driver\": \"dummy\""), std::string::npos) << report;
}

// Paused from the start: no frame runs, and the one picture presented carries the OSD panel
// (grey, 0x202020) in its top-left corner over the still black frame.
TEST_F(DesktopRun, PausedStartShowsItAndRunsNoFrame) {
  write("config.ini", kQuiet);
  std::filesystem::create_directory(path("shots"));
  RunResult r = run_in("", std::string("env VANTORIX_NO_DIALOGS=1 ") + kDummy + " VANTORIX_SCREENSHOT_DIR=shots " +
                               "timeout --preserve-status -s INT 3 " + program() + " --config config.ini --paused " + rom());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "started paused (--paused)")) << r.output;
  EXPECT_TRUE(has(r, "exit: quit signal after 0 frames")) << r.output;
  std::string ppm = read("shots/present_000000.ppm");
  ASSERT_EQ(ppm.rfind("P6\n256 224\n255\n", 0), 0u) << r.output;
  size_t at = strlen("P6\n256 224\n255\n") + (2 * 256 + 2) * 3;
  EXPECT_EQ((uint8_t)ppm[at], 0x20);
  EXPECT_EQ((uint8_t)ppm[at + 1], 0x20);
  EXPECT_EQ((uint8_t)ppm[at + 2], 0x20);
}

TEST_F(DesktopRun, KeybindsIniUnknownKeyIsReportedWithItsLine) {
  write("config.ini", kQuiet);
  write("bin/vantorix-desktop.keybinds.ini", "[player1]\nb = Z\na = Bogus Key\nx = None\n");
  RunResult r = run(std::string(kDummy) + " VANTORIX_RUN_FRAMES=1", "--config config.ini " + rom());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, path("bin/vantorix-desktop.keybinds.ini") + ":3: unknown key name 'Bogus Key' for player1 a; keeping X")) << r.output;
  EXPECT_FALSE(has(r, "'None'")) << r.output; // None unbinds without a word
}

// An installed copy: the program's folder refuses new files, so the configuration goes to
// the XDG configuration folder and the saves to the XDG data folder, and the log says so.
struct FallbackCase {
  const char *name;
  bool explicit_xdg;
  const char *config_dir, *data_dir;
};
void PrintTo(const FallbackCase &c, std::ostream *os) { *os << c.name; }


class ReadOnlyFolder : public DesktopRun, public testing::WithParamInterface<FallbackCase> {};

TEST_P(ReadOnlyFolder, FilesGoToTheXdgFolders) {
  const FallbackCase &c = GetParam();
  std::filesystem::create_directories(path("home"));
  std::filesystem::create_directories(path("cwd"));
  std::filesystem::copy_file(rom(), path("game.sfc"));
  std::filesystem::permissions(dir_, std::filesystem::perms::all);
  std::filesystem::permissions(path("home"), std::filesystem::perms::all);
  std::filesystem::permissions(path("cwd"), std::filesystem::perms::all);
  std::filesystem::permissions(path("bin"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                std::filesystem::perms::group_read | std::filesystem::perms::group_exec |
                                                std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
  // Root writes into any folder: the run drops to an unprivileged user for the test to mean anything.
  std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  std::string xdg = c.explicit_xdg ? "XDG_CONFIG_HOME=" + path("home/cfg") + " XDG_DATA_HOME=" + path("home/data")
                                   : "-u XDG_CONFIG_HOME -u XDG_DATA_HOME";
  RunResult r = run_in("cwd", as + "env " + xdg + " HOME=" + path("home") + " VANTORIX_NO_DIALOGS=1 " + kDummy +
                                  " VANTORIX_RUN_FRAMES=2 timeout 60 " + program() + " " + path("game.sfc"));
  EXPECT_EQ(r.status, 0) << r.output;
  std::string config = path(c.config_dir), data = path(c.data_dir);
  EXPECT_TRUE(has(r, "is read-only: config in " + config + ", saves and screenshots in ")) << r.output;
  EXPECT_TRUE(has(r, "is not writable; settings go to '" + config + "', saves and screenshots to '" + data + "'"))
      << r.output;
  EXPECT_FALSE(has(r, "stay in")) << r.output;
  EXPECT_TRUE(has(r, "[vantorix-desktop.ini] Generated " + config + "/vantorix-desktop.ini\n")) << r.output;
  EXPECT_FALSE(has(r, "in the anchored directory")) << r.output;
  EXPECT_TRUE(exists(std::string(c.config_dir) + "/vantorix-desktop.ini")) << r.output;
  EXPECT_TRUE(exists(std::string(c.config_dir) + "/vantorix-desktop.keybinds.ini")) << r.output;
  EXPECT_TRUE(exists(std::string(c.config_dir) + "/vantorix-desktop.rom.cfg")) << r.output;
  EXPECT_TRUE(std::filesystem::is_directory(data + "/saves")) << r.output;
  EXPECT_TRUE(std::filesystem::is_empty(path("cwd")));
  int in_bin = 0;
  for (auto &entry : std::filesystem::directory_iterator(path("bin")))
    in_bin += entry.path().filename() != "vantorix-desktop" && entry.path().filename() != "assets";
  EXPECT_EQ(in_bin, 0);
}

const FallbackCase kFallbacks[] = {
    {"HomeDefaults", false, "home/.config/vantorix-desktop", "home/.local/share/vantorix-desktop"},
    {"XdgVariables", true, "home/cfg/vantorix-desktop", "home/data/vantorix-desktop"},
};
INSTANTIATE_TEST_SUITE_P(Table, ReadOnlyFolder, testing::ValuesIn(kFallbacks),
                         [](const testing::TestParamInfo<FallbackCase> &info) { return std::string(info.param.name); });

class DesktopWindow : public DesktopRun {
protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no display";
    DesktopRun::SetUp();
  }
  // "saves/<folder>" when exactly one game has a folder of states in saves, else empty.
  std::string game_folder() const {
    std::string found;
    int count = 0;
    std::error_code ignored;
    for (const auto &e : std::filesystem::directory_iterator(path("saves"), ignored))
      if (e.is_directory()) {
        found = "saves/" + e.path().filename().string();
        count++;
      }
    return count == 1 ? found : "";
  }
};

// One setting decides the backend. "Renderer = auto" (as the writer puts it) leaves the
// choice to OutputMethod and the file untouched; a Renderer that names one wins and
// OutputMethod is migrated in a rewrite that keeps the player's comments and other lines.
TEST_F(DesktopWindow, BackendDecisionAndItsMigration) {
  const std::string kept = std::string(kQuiet) + "[Graphics]\n# my note\nOutputMethod = OpenGL\nRenderer = auto\n";
  write("config.ini", kept);
  RunResult a = run("LIBGL_ALWAYS_SOFTWARE=1 VANTORIX_RUN_FRAMES=2", "--config config.ini " + rom());
  EXPECT_EQ(a.status, 0) << a.output;
  EXPECT_TRUE(has(a, "renderer initialized: opengl")) << a.output;
  EXPECT_FALSE(has(a, "rewriting config.ini")) << a.output;
  EXPECT_EQ(read("config.ini"), kept);

  write("config.ini", std::string(kQuiet) + "[Graphics]\n# my note\nOutputMethod = SDL\nRenderer = opengl\n[Mine]\nfoo = bar\n");
  RunResult b = run("LIBGL_ALWAYS_SOFTWARE=1 VANTORIX_RUN_FRAMES=2", "--config config.ini " + rom());
  EXPECT_EQ(b.status, 0) << b.output;
  EXPECT_TRUE(has(b, "renderer initialized: opengl")) << b.output;
  EXPECT_TRUE(has(b, "config: Renderer = opengl decides the output; OutputMethod SDL becomes OpenGL")) << b.output;
  std::string text = read("config.ini");
  EXPECT_NE(text.find("OutputMethod = OpenGL\n"), std::string::npos) << text;
  EXPECT_NE(text.find("# my note\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Mine]\nfoo = bar\n"), std::string::npos) << text;
}

// A preset named under assets/ is found beside the program, wherever it was started from.
TEST_F(DesktopWindow, ShaderPresetIsFoundBesideTheProgram) {
  ASSERT_TRUE(std::filesystem::exists(std::string(VX_DESKTOP_BIN).substr(0, std::string(VX_DESKTOP_BIN).rfind('/')) +
                                      "/assets/shaders/crt-soft.glslp"))
      << "the build copies assets/ beside the programs";
  write("elsewhere/config.ini", std::string(kQuiet) + "[Graphics]\nOutputMethod = OpenGL\nShader = assets/shaders/crt-soft.glslp\n");
  RunResult r = run_in("elsewhere", "env VANTORIX_NO_DIALOGS=1 LIBGL_ALWAYS_SOFTWARE=1 VANTORIX_RUN_FRAMES=3 timeout 60 " +
                                        program() + " --config config.ini " + rom());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(has(r, "renderer initialized: opengl")) << r.output;
  EXPECT_FALSE(has(r, "Unable to read file")) << r.output;
  EXPECT_FALSE(has(r, "Error compiling")) << r.output;
}

// The share of pixels in the rectangle (window pixels, top row 0) of a 32-bit BMP screenshot
// that are not the test program's red backdrop; -1 when the file is not such a picture.
double not_red_share(const std::string &bmp, int x0, int y0, int x1, int y1) {
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') return -1;
  auto u32 = [&](size_t at) {
    return (uint32_t)(uint8_t)bmp[at] | (uint32_t)(uint8_t)bmp[at + 1] << 8 | (uint32_t)(uint8_t)bmp[at + 2] << 16 |
           (uint32_t)(uint8_t)bmp[at + 3] << 24;
  };
  int w = (int)u32(18), h = (int)u32(22);
  if (w < x1 || h < y1 || bmp.size() < 54 + (size_t)w * h * 4) return -1;
  int off = 0, all = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++, all++) {
      const char *p = &bmp[54 + ((size_t)(h - 1 - y) * w + x) * 4]; // B, G, R, A, bottom row first
      off += !((uint8_t)p[2] >= 0xF0 && p[1] == 0 && p[0] == 0);
    }
  return all ? (double)off / all : -1;
}

// A screenshot and a renderer switch are confirmed in the window, not only on stdout: the
// toast (the screenshot's file name; the renderer now drawing) shows in the top left corner,
// as the next screenshot of the window holds it, over a picture that is red everywhere else.
TEST_F(DesktopWindow, ScreenshotAndRendererSwitchAreToastedInTheWindow) {
  if (!xtest::available()) GTEST_SKIP() << "no XTest library";
  write("config.ini", std::string(kQuiet) + "[KeyMap]\nScreenshot = k\n");
  const struct {
    const char *name;
    std::vector<XKey> keys;
    const char *said;
  } cases[] = {
      {"screenshot", {{'k'}, {'k'}}, "osd: Saved screenshots/screenshot_"},
      {"renderer", {{'r'}, {'k'}}, "osd: Renderer: optimized"},
  };
  for (const auto &c : cases) {
    std::filesystem::remove_all(path("screenshots"));
    bool sent = false;
    RunResult r = run("VANTORIX_RUN_FRAMES=300", "--config config.ini " + rom(), [&](const std::string &line) {
      if (line.find("entering main loop") != std::string::npos) sent = send_keys("vantorix-desktop", c.keys, 150, 900);
    });
    ASSERT_TRUE(sent) << c.name << "\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(has(r, c.said)) << c.name << "\n" << r.output;
    std::vector<std::string> shots; // oldest first, as their names hold the time
    for (const auto &e : std::filesystem::directory_iterator(path("screenshots")))
      shots.push_back("screenshots/" + e.path().filename().string());
    std::sort(shots.begin(), shots.end());
    size_t taken = (size_t)std::count_if(c.keys.begin(), c.keys.end(), [](const XKey &k) { return k.keysym == 'k'; });
    ASSERT_EQ(shots.size(), taken) << c.name << "\n" << r.output;
    if (taken == 2) EXPECT_EQ(not_red_share(read(shots[0]), 8, 8, 60, 24), 0.0) << c.name;
    EXPECT_GT(not_red_share(read(shots.back()), 8, 8, 60, 24), 0.9) << c.name;
  }
}

// The frame rate box stays off the save-state browser (no frame runs while it is open): the
// browser as first shown with the frame rate on is the browser with it off, heading and all.
TEST_F(DesktopWindow, FrameRateBoxLeavesTheBrowserHeadingFree) {
  if (!xtest::available()) GTEST_SKIP() << "no XTest library";
  write("config.ini", kQuiet);
  std::string dumps[2];
  for (int fps = 0; fps < 2; fps++) {
    std::string dump = "browser" + std::to_string(fps) + ".ppm";
    int step = 0;
    bool sent = true;
    RunResult r = run("VANTORIX_RUN_FRAMES=240 VANTORIX_OVERLAY_DUMP=" + path(dump), "--config config.ini " + rom(),
                      [&](const std::string &line) {
                        static const char *const kCue[2] = {"entering main loop", "save-state browser OPEN"};
                        std::vector<XKey> open = {{0xffc8 /* F11 */}};
                        if (fps) open.insert(open.begin(), XKey{'f'});
                        const std::vector<XKey> keys[2] = {open, {{0xff1b /* Escape */}}};
                        if (step < 2 && line.find(kCue[step]) != std::string::npos)
                          sent = send_keys("vantorix-desktop", keys[step++]) && sent;
                      });
    ASSERT_TRUE(sent && step == 2) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    dumps[fps] = read(dump);
    ASSERT_GT(dumps[fps].size(), 512u * 448u * 3u) << r.output;
  }
  size_t off = 0, heading_off = 0, header = std::string("P6\n512 448\n255\n").size();
  ASSERT_EQ(dumps[0].compare(0, header, "P6\n512 448\n255\n"), 0);
  for (size_t i = header; i < dumps[0].size() && i < dumps[1].size(); i++) {
    bool differs = dumps[0][i] != dumps[1][i];
    size_t pixel = (i - header) / 3;
    off += differs;
    heading_off += differs && pixel / 512 < 40 && pixel % 512 < 160;
  }
  EXPECT_EQ(heading_off, 0u);
  EXPECT_EQ(off, 0u);
}

// The browser's footer keys arrive as real key presses. S moves (it is also the pad's X key
// in the default key map, which would save over the slot), I saves, W moves back, L loads
// and closes, Escape closes a browser opened again.
TEST_F(DesktopWindow, BrowserFooterKeysMoveLoadSaveAndClose) {
  if (!xtest::available()) GTEST_SKIP() << "no XTest library";
  write("config.ini", kQuiet);
  // Each group of keys waits for the line that shows the browser ready for it.
  int step = 0;
  bool sent = true;
  RunResult r = run("VANTORIX_RUN_FRAMES=240", "--config config.ini " + rom(), [&](const std::string &line) {
    static const char *const kCue[4] = {"entering main loop", "save-state browser OPEN", "save-state browser CLOSED",
                                        "save-state browser OPEN"};
    static const std::vector<XKey> kKeys[4] = {{{0xffc8 /* F11 */}},
                                               {{'s'}, {'i'}, {'s'}, {'s'}, {'w'}, {'w'}, {'l'}},
                                               {{0xffc8 /* F11 */}},
                                               {{0xff1b /* Escape */}}};
    if (step < 4 && line.find(kCue[step]) != std::string::npos) sent = send_keys("vantorix-desktop", kKeys[step++]) && sent;
  });
  ASSERT_TRUE(sent && step == 4) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  std::string game = game_folder();
  ASSERT_FALSE(game.empty()) << r.output;
  EXPECT_TRUE(exists(game + "/save1.sav")) << r.output;
  EXPECT_TRUE(exists(game + "/save1.sav.thumb")) << r.output;
  EXPECT_FALSE(exists(game + "/save0.sav")) << r.output;
  EXPECT_FALSE(exists(game + "/save2.sav")) << r.output;
  EXPECT_FALSE(exists(game + "/save3.sav")) << r.output;
  EXPECT_TRUE(has(r, "osd: Slot 2 saved")) << r.output;
  EXPECT_TRUE(has(r, "save-state browser: load " + game + "/save1.sav")) << r.output;
  EXPECT_TRUE(has(r, "osd: Slot 2 loaded")) << r.output;
  size_t first = r.output.find("save-state browser CLOSED");
  ASSERT_NE(first, std::string::npos) << r.output;
  EXPECT_NE(r.output.find("save-state browser CLOSED", first + 1), std::string::npos) << r.output;
  EXPECT_TRUE(has(r, "exit: RUN_FRAMES reached")) << r.output;
}

// Shift+F1 saves slot 1 with its thumbnail and toast, F1 loads it, F2 finds slot 2 empty,
// the Screenshot key works with the SDL renderer. A second ROM keeps its slots apart: its
// slot 1 is empty, its own save of slot 1 leaves the first ROM's alone, and the first ROM
// then loads its slot 1 as it saved it.
TEST_F(DesktopWindow, HotkeysToastThumbnailScreenshotAndEachRomsOwnSlots) {
  if (!xtest::available()) GTEST_SKIP() << "no XTest library";
  write("config.ini", std::string(kQuiet) + "[KeyMap]\nScreenshot = k\n");
  auto keys_then = [&](std::vector<XKey> keys, bool *sent) {
    return [this, keys, sent](const std::string &line) {
      if (line.find("entering main loop") != std::string::npos) *sent = send_keys("vantorix-desktop", keys);
    };
  };
  bool sent = false;
  RunResult a = run("VANTORIX_RUN_FRAMES=400", "--config config.ini " + rom(),
                    keys_then({{0xffbe /* F1 */, true}, {0xffbe}, {0xffbf /* F2 */}, {'k'}}, &sent));
  ASSERT_TRUE(sent) << a.output;
  EXPECT_EQ(a.status, 0) << a.output;
  std::string first = game_folder();
  ASSERT_FALSE(first.empty()) << a.output;
  EXPECT_TRUE(has(a, "*** Saving slot 1: " + first + "/save0.sav")) << a.output;
  EXPECT_TRUE(has(a, "osd: Slot 1 saved")) << a.output;
  EXPECT_TRUE(has(a, "osd: Slot 1 loaded")) << a.output;
  EXPECT_TRUE(has(a, "osd: Slot 2 empty")) << a.output;
  EXPECT_TRUE(exists(first + "/save0.sav.thumb")) << a.output;
  EXPECT_TRUE(has(a, "Screenshot saved: screenshots/screenshot_")) << a.output;
  ASSERT_TRUE(std::filesystem::is_directory(path("screenshots")));
  EXPECT_FALSE(std::filesystem::is_empty(path("screenshots")));

  std::string before = read(first + "/save0.sav"), thumb = read(first + "/save0.sav.thumb");
  sent = false;
  RunResult b = run("VANTORIX_RUN_FRAMES=240", "--config config.ini " + rom("hello.sfc"),
                    keys_then({{0xffbe}, {0xffbe, true}}, &sent));
  ASSERT_TRUE(sent) << b.output;
  EXPECT_EQ(b.status, 0) << b.output;
  EXPECT_TRUE(has(b, "osd: Slot 1 empty")) << b.output;
  EXPECT_TRUE(has(b, "osd: Slot 1 saved")) << b.output;
  EXPECT_EQ(read(first + "/save0.sav"), before);
  EXPECT_EQ(read(first + "/save0.sav.thumb"), thumb);

  sent = false;
  RunResult c = run("VANTORIX_RUN_FRAMES=240", "--config config.ini " + rom(), keys_then({{0xffbe}}, &sent));
  ASSERT_TRUE(sent) << c.output;
  EXPECT_TRUE(has(c, "osd: Slot 1 loaded")) << c.output;
  EXPECT_FALSE(has(c, "saved from another ROM")) << c.output;
}

} // namespace
