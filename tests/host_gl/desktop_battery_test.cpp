// Battery saves as two real copies of the desktop program meet them in one folder, on a game
// whose battery RAM counts its starts and its frames (sram_count.sfc, and the same image
// under another title as a second game): two games played at once, in either order and
// however each copy ends, both keep their battery RAM; a second copy of one game writes once
// the first has ended, or keeps its battery RAM in a file of its own when it ends first; a
// failed write is said in the window; and saves beside a program whose folder became
// read-only carry over to the player's folders. Every wait is for a line the copy prints or a
// file it writes, each bounded; no window is needed (SDL's dummy video driver).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/hash.h"
#include "host_gl/desktop_run.h"
#include "launcher_gl/x_window.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Without the autosave state, which would resume the machine instead of starting the game.
const char kSettings[] = "[Sound]\nEnableAudio = 0\n";

// A copy of the program started in the background through the tests' one runner, its output
// heard line by line as it comes, so that a test waits for what the copy says rather than for a
// time. Its end is waited for a minute at most (then it is killed with what it started), and
// its output is read until its end, or for a few seconds more when a process the copy started
// keeps the pipe open.
class Copy {
public:
  // With dialogs, the copy may show its boxes on the display (CI's switch is left out too);
  // wrapper (when given) is the command the copy is started under, found on the PATH.
  Copy(const std::string &program, const std::string &rom, const std::string &cwd, const std::string &frames = "",
       bool dialogs = false, const std::vector<std::string> &wrapper = {})
      : run_(command(wrapper, program, rom), cwd, [this](const std::string &line) { heard(line); },
             environment(frames, dialogs)) {}
  ~Copy() { end(SIGKILL); }
  Copy(const Copy &) = delete;
  Copy &operator=(const Copy &) = delete;

  pid_t pid() const { return run_.pid; }
  // Waits until the copy has said text: false when its output ended first or a minute went by.
  bool wait_for(const std::string &text) {
    auto until = Clock::now() + std::chrono::seconds(60);
    std::unique_lock<std::mutex> hold(lock_);
    while (output_.find(text) == std::string::npos) {
      if (run_.output_ended() || Clock::now() > until) return false;
      said_.wait_for(hold, std::chrono::milliseconds(20));
    }
    return true;
  }
  // Sends sig (0: none) and waits for the end: the exit status, 128 + the signal for a copy a
  // signal ended, -1 when it had to be killed after a minute.
  int end(int sig = 0) {
    if (sig) run_.signal(sig);
    run_.wait(60, 5);
    int st = run_.status;
    if (run_.killed || st == -1) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  std::string output() {
    std::lock_guard<std::mutex> hold(lock_);
    return output_;
  }
  // Closes the reading end of the copy's output, as a log viewer that was closed does: what
  // the copy writes from then on goes to a pipe without a reader.
  void stop_reading() { run_.stop_reading(); }

private:
  static std::vector<std::string> command(std::vector<std::string> wrapper, const std::string &program,
                                          const std::string &rom) {
    wrapper.insert(wrapper.end(), {program, rom});
    return wrapper;
  }
  // The test's environment without its own switches of the program, on SDL's dummy video
  // driver, without dialogs unless asked for (then without CI's switch as well), and with the
  // frame count when one is given.
  static std::vector<std::string> environment(const std::string &frames, bool dialogs) {
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy"};
    if (!dialogs) env.push_back("VANTORIX_NO_DIALOGS=1");
    if (!frames.empty()) env.push_back("VANTORIX_RUN_FRAMES=" + frames);
    for (char **e = environ; *e; e++)
      if (strncmp(*e, "SDL_VIDEODRIVER=", 16) && strncmp(*e, "VANTORIX_", 9) && (!dialogs || strncmp(*e, "CI=", 3)))
        env.push_back(*e);
    return env;
  }
  void heard(const std::string &line) {
    std::lock_guard<std::mutex> hold(lock_);
    output_ += line;
    said_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable said_;
  std::string output_;
  ProgramRun run_; // last: its reader ends before the members it calls on
};

// What a battery RAM file of the counting game holds: its starts and the frames of the run
// that wrote it last, and the ROM digest of its trailer.
struct Battery {
  std::string file;
  int starts = -1, frames = -1;
  std::string digest;
};

Battery read_battery(const std::string &path) {
  Battery b;
  b.file = path;
  if (!fs::is_regular_file(path)) return b;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bytes, the write counter block when the file knows of an autosave state, the trailer.
  size_t size = bytes.size();
  if ((size != 8192 + 40 && size != 8192 + 28 + 40) || bytes.compare(size - 8, 8, std::string("VXROMID\x01", 8)) != 0)
    return b;
  auto word = [&](size_t at) { return (uint8_t)bytes[at] | (uint8_t)bytes[at + 1] << 8; };
  b.starts = word(0);
  b.frames = word(2);
  b.digest = bytes.substr(size - 40, 32);
  return b;
}

std::string digest_of(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint8_t d[32];
  sha256(bytes.data(), bytes.size(), d);
  return std::string((const char *)d, 32);
}

// A battery RAM file's name: save.srm or a set-aside save-<digest>.srm.
bool battery_name(const std::string &name) {
  return name == "save.srm" || (name.rfind("save-", 0) == 0 && name.size() == 17 && name.compare(13, 4, ".srm") == 0);
}

class TwoCopies : public DesktopRun {
protected:
  void SetUp() override {
    DesktopRun::SetUp();
    write("bin/vantorix-desktop.ini", kSettings);
    fs::copy_file(rom("sram_count.sfc"), path("x.sfc"));
    std::string y = read("x.sfc");
    y[0x7FC0 + 20] = 'Y'; // the second game: the same program under another title
    write("y.sfc", y);
  }
  std::string game(char which) { return path(std::string(1, which) + ".sfc"); }
  std::unique_ptr<Copy> start(char which, const std::string &frames = "") {
    return std::make_unique<Copy>(program(), game(which), path(""), frames);
  }
  // A whole run of the game for a second or so.
  void play(char which) {
    Copy c(program(), game(which), path(""), "60");
    ASSERT_EQ(c.end(), 0) << c.output();
  }
  // The battery RAM files in saves whose trailer names the game.
  std::vector<Battery> batteries_of(char which) {
    std::string digest = digest_of(game(which));
    std::vector<Battery> found;
    std::error_code ignored;
    for (auto &e : fs::directory_iterator(path("bin/saves"), ignored))
      if (battery_name(e.path().filename().string())) {
        Battery b = read_battery(e.path().string());
        if (b.digest == digest) found.push_back(b);
      }
    return found;
  }
  // The game's battery RAM: the one battery RAM file in saves whose trailer names it.
  Battery battery(char which) {
    std::vector<Battery> found = batteries_of(which);
    if (found.size() == 1) return found[0];
    ADD_FAILURE() << found.size() << " battery RAM files of " << which << "\n" << listing();
    return Battery{};
  }
  // Waits until the game's battery RAM on disk satisfies the condition (a minute at most).
  bool disk_shows(char which, const std::function<bool(const Battery &)> &condition) {
    auto until = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::vector<Battery> found = batteries_of(which);
      Battery now = found.empty() ? Battery{} : found.back();
      if (now.starts >= 0 && condition(now)) return true;
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::string listing() {
    std::string text;
    std::error_code ignored;
    for (auto &e : fs::recursive_directory_iterator(path("bin/saves"), ignored)) {
      Battery b = read_battery(e.path().string());
      text += e.path().string().substr(dir_.size()) + " starts=" + std::to_string(b.starts) + "\n";
    }
    return text;
  }
  // Every file and folder in the folder, each file with the digest of its content.
  std::vector<std::string> files_in(const std::string &folder) {
    std::vector<std::string> names;
    for (auto &e : fs::recursive_directory_iterator(path(folder))) {
      std::string d = e.is_regular_file() ? digest_of(e.path().string()) : "";
      names.push_back(e.path().string() + " " + std::to_string(std::hash<std::string>()(d)));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // A copy that holds the game's saves (the game played once before) and a second copy of
  // the game that waits for them, both in their main loops.
  void start_first_and_waiting_second(std::unique_ptr<Copy> *first, std::unique_ptr<Copy> *second) {
    play('x');
    *first = start('x');
    ASSERT_TRUE(disk_shows('x', [](const Battery &b) { return b.starts == 2; })) << listing() << (*first)->output();
    *second = start('x');
    ASSERT_TRUE((*second)->wait_for("is in use by another running copy of this game")) << (*second)->output();
    ASSERT_TRUE((*second)->wait_for("entering main loop")) << (*second)->output();
  }
  // Makes the program's folder read-only, as an installed copy's is, once it was played there;
  // the player's folders go under home/.
  void install_read_only() {
    fs::create_directories(path("home"));
    for (const std::string &open : {dir_, path("home")}) fs::permissions(open, fs::perms::all);
    fs::permissions(path("x.sfc"), fs::perms::all);
    for (auto &e : fs::recursive_directory_iterator(path("bin"))) {
      fs::permissions(e.path(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                      fs::perm_options::remove);
    }
    fs::permissions(path("bin"), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  // Game x played twice beside the program (whose settings set the window scale to 5), then
  // the program's folder made read-only: what that folder held then.
  std::vector<std::string> played_then_installed() {
    write("bin/vantorix-desktop.ini", std::string(kSettings) + "[Graphics]\nWindowScale = 5\n");
    play('x');
    play('x');
    EXPECT_EQ(battery('x').starts, 2);
    std::vector<std::string> before = files_in("bin");
    install_read_only();
    return before;
  }
  // A run of the installed copy of game x for 60 frames, with the environment assignments env.
  // Root writes into any folder: the run drops to an unprivileged user for the test to mean
  // anything.
  RunResult run_installed(const std::string &env = "") {
    std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    std::string command = as + "env HOME=" + path("home") + " XDG_CONFIG_HOME=" + path("home/cfg") +
                          " XDG_DATA_HOME=" + path("home/data") + " " + env +
                          " VANTORIX_NO_DIALOGS=1 SDL_VIDEODRIVER=dummy VANTORIX_RUN_FRAMES=60 timeout 60 " +
                          program() + " " + game('x');
    return run_in("", command);
  }
  bool autosave_of(char which) {
    std::string d = digest_of(game(which));
    char hex[17];
    for (int i = 0; i < 8; i++) snprintf(hex + 2 * i, 3, "%02x", (uint8_t)d[i]);
    return exists(std::string("bin/saves/rom-") + hex + "/saveautosave.sav");
  }
};

bool said(Copy &c, const std::string &text) { return c.output().find(text) != std::string::npos; }

// Two games in one folder, the first running while the second starts, plays and ends (or is
// killed), then going on and ending itself by a quit or a kill: neither loses its battery RAM,
// and the second never waits for the first's saves.
struct TwoGamesCase {
  const char *name;
  char first, second;
  int first_end;    // the signal that ends the first copy
  bool second_killed; // the second copy is killed once it has written, else it ends by itself
};
void PrintTo(const TwoGamesCase &c, std::ostream *os) { *os << c.name; }

class TwoGames : public TwoCopies, public testing::WithParamInterface<TwoGamesCase> {};

TEST_P(TwoGames, EachKeepsItsBatteryRam) {
  const TwoGamesCase &c = GetParam();
  play(c.second); // played before: its file is set aside once the first game has been played
  play(c.first);
  auto first = start(c.first);
  ASSERT_TRUE(first->wait_for("entering main loop")) << first->output();
  ASSERT_TRUE(disk_shows(c.first, [](const Battery &b) { return b.starts == 2; })) << listing() << first->output();
  auto second = start(c.second, c.second_killed ? "" : "90");
  if (c.second_killed) {
    ASSERT_TRUE(disk_shows(c.second, [](const Battery &b) { return b.starts == 2; })) << listing();
    EXPECT_EQ(second->end(SIGKILL), 128 + SIGKILL);
  } else {
    EXPECT_EQ(second->end(), 0) << second->output();
  }
  EXPECT_FALSE(said(*second, "in use by another running copy")) << second->output();
  int frames_then = battery(c.first).frames;
  ASSERT_TRUE(disk_shows(c.first, [&](const Battery &b) { return b.frames != frames_then; }))
      << "the first copy wrote no more\n" << listing() << first->output();
  EXPECT_EQ(first->end(c.first_end), c.first_end == SIGTERM ? 0 : 128 + SIGKILL) << first->output();
  EXPECT_EQ(battery(c.first).starts, 2) << listing() << first->output() << second->output();
  EXPECT_EQ(battery(c.second).starts, 2) << listing() << first->output() << second->output();
}

const TwoGamesCase kTwoGames[] = {
    {"SecondEndsThenFirstQuits", 'x', 'y', SIGTERM, false},
    {"MirrorImage", 'y', 'x', SIGTERM, false},
    {"SecondEndsThenFirstIsKilled", 'x', 'y', SIGKILL, false},
    {"SecondIsKilledThenFirstQuits", 'y', 'x', SIGTERM, true},
};
INSTANTIATE_TEST_SUITE_P(Table, TwoGames, testing::ValuesIn(kTwoGames),
                         [](const testing::TestParamInfo<TwoGamesCase> &info) { return std::string(info.param.name); });

// Two games played at once both write their autosave states, each in its own folder.
TEST_F(TwoCopies, TwoGamesBothWriteTheirAutosaveStates) {
  write("bin/vantorix-desktop.ini", std::string(kSettings) + "[General]\nAutosave = 1\n");
  auto first = start('x');
  ASSERT_TRUE(first->wait_for("entering main loop")) << first->output();
  Copy second(program(), game('y'), path(""), "60");
  EXPECT_EQ(second.end(), 0) << second.output();
  EXPECT_TRUE(autosave_of('y')) << second.output();
  EXPECT_FALSE(autosave_of('x'));
  EXPECT_EQ(first->end(SIGTERM), 0) << first->output();
  EXPECT_TRUE(autosave_of('x')) << first->output();
}

// The frames the run's exit line counts ("exit: <reason> after <n> frames"), -1 without one.
int exit_frames(const std::string &out, const std::string &reason) {
  std::string head = "exit: " + reason + " after ";
  size_t at = out.find(head);
  return at == std::string::npos ? -1 : atoi(out.c_str() + at + head.size());
}

// The terminal the game was started from is closed (SIGHUP): the run ends as a quit does,
// with its exit line and status 0, its battery RAM written at the end (the count of frames
// in it is the run's own, not an autosave's of seconds before) and its autosave state.
TEST_F(TwoCopies, AHangUpEndsTheRunWithItsSaves) {
  write("bin/vantorix-desktop.ini", std::string(kSettings) + "[General]\nAutosave = 1\n");
  auto c = start('x');
  ASSERT_TRUE(c->wait_for("entering main loop")) << c->output();
  ASSERT_TRUE(disk_shows('x', [](const Battery &b) { return b.frames > 0; })) << listing() << c->output();
  EXPECT_EQ(c->end(SIGHUP), 0) << c->output();
  int frames = exit_frames(c->output(), "quit signal");
  ASSERT_GT(frames, 0) << c->output();
  Battery b = battery('x');
  EXPECT_EQ(b.starts, 1);
  EXPECT_NEAR(b.frames, frames, 2) << c->output();
  EXPECT_TRUE(autosave_of('x')) << c->output();
}

// The output's reader goes away while the game runs (a log viewer closed, a pipe into head):
// the writes to it fail, the run goes on to its end and writes its battery RAM there.
TEST_F(TwoCopies, ARunWhoseOutputLostItsReaderGoesOnAndSaves) {
  auto c = start('x', "240");
  ASSERT_TRUE(c->wait_for("entering main loop")) << c->output();
  c->stop_reading();
  EXPECT_EQ(c->end(), 0) << "ended by the closed pipe\n" << c->output();
  EXPECT_NEAR(battery('x').frames, 240, 2) << listing();
}

// A second copy of one game waits for the first copy's saves: once the first has ended (a
// quit or a kill), the second writes its own session, and it ends with its battery RAM on disk.
class SecondCopy : public TwoCopies, public testing::WithParamInterface<int> {};

TEST_P(SecondCopy, TakesOverOnceTheFirstHasEnded) {
  std::unique_ptr<Copy> first, second;
  start_first_and_waiting_second(&first, &second);
  if (HasFatalFailure()) return;
  first->end(GetParam());
  EXPECT_TRUE(second->wait_for("this copy now writes its battery RAM")) << second->output();
  EXPECT_TRUE(disk_shows('x', [](const Battery &b) { return b.starts == 3; })) << listing() << second->output();
  EXPECT_EQ(second->end(SIGTERM), 0) << second->output();
  EXPECT_EQ(battery('x').starts, 3) << listing();
}

INSTANTIATE_TEST_SUITE_P(Table, SecondCopy, testing::Values(SIGTERM, SIGKILL),
                         [](const testing::TestParamInfo<int> &info) {
                           return std::string(info.param == SIGTERM ? "FirstQuits" : "FirstIsKilled");
                         });

// The first copy writes its newest battery RAM as it ends, and the second, which waited with
// its own changed battery RAM, takes the saves over and writes twice (its autosave and its
// end): the first copy's last save is still on disk, under a name of its own that the second
// copy names on stderr and in the window. (A last save that is still what the second copy
// read at its start is the one the second goes on from, and is not kept again: so the first
// copy ends only once an autosave of it has shown a battery RAM the second has not read; and
// the second may write as soon as the first has ended, so the first's last save is known by
// the frames its exit line counts. The window says where it is kept in a frame after the
// write, so the second ends once it has.)
TEST_F(TwoCopies, ATakeOverKeepsTheFirstCopysLastSave) {
  std::unique_ptr<Copy> first, second;
  start_first_and_waiting_second(&first, &second);
  if (HasFatalFailure()) return;
  const int read = battery('x').frames;
  ASSERT_TRUE(disk_shows('x', [&](const Battery &b) { return b.starts == 2 && b.frames > read; }))
      << listing() << first->output();
  EXPECT_EQ(first->end(SIGTERM), 0) << first->output();
  const int last = exit_frames(first->output(), "quit signal");
  ASSERT_GT(last, read) << first->output();
  ASSERT_TRUE(second->wait_for("this copy now writes its battery RAM")) << second->output();
  ASSERT_TRUE(disk_shows('x', [](const Battery &b) { return b.starts == 3; })) << listing() << second->output();
  ASSERT_TRUE(second->wait_for("osd: The other copy's save is kept as ")) << second->output();
  EXPECT_EQ(second->end(SIGTERM), 0) << second->output();
  EXPECT_EQ(battery('x').starts, 3) << listing();
  EXPECT_NEAR(battery('x').frames, exit_frames(second->output(), "quit signal"), 2) << listing() << second->output();
  const std::string out = second->output(), head = "that battery RAM is kept as saves/";
  const size_t at = out.find(head);
  ASSERT_NE(at, std::string::npos) << "the second copy names no file for the first copy's last save\n" << out;
  const size_t from = at + head.size();
  const std::string name = out.substr(from, out.find_first_of(", \n", from) - from);
  Battery kept = read_battery(path("bin/saves/" + name));
  EXPECT_EQ(kept.starts, 2) << listing();
  EXPECT_NEAR(kept.frames, last, 2) << "the first copy's last save is not in " << name << "\n" << listing();
  EXPECT_TRUE(said(*second, "osd: The other copy's save is kept as " + name)) << out;
}

// A battery RAM that cannot be written at the end is said in the exit status as well, the one
// "--help" lists; and a quit signal while the box that says it waits for an answer ends the
// run as the answer would.
TEST_F(TwoCopies, AnUnsavedEndSaysSoInItsStatus) {
  RunResult help = run("", "--help");
  EXPECT_NE(help.output.find("4 the battery RAM could not be saved at the end"), std::string::npos) << help.output;
  fs::create_directories(path("bin/saves/save.srm/inside"));
  Copy c(program(), game('x'), path(""), "30");
  EXPECT_EQ(c.end(), 4) << c.output();
  EXPECT_TRUE(said(c, "Unable to write saves/save.srm: it is a folder")) << c.output();
}

TEST_F(TwoCopies, AQuitSignalEndsTheExitsBox) {
  if (!have_display()) GTEST_SKIP() << "no display to show the box on";
  XWindowDriver x;
  if (!x.ok()) GTEST_SKIP() << "no X display";
  fs::create_directories(path("bin/saves/save.srm/inside"));
  Copy c(program(), game('x'), path(""), "30", true);
  ASSERT_TRUE(c.wait_for("saves: battery RAM not saved at exit")) << c.output();
  // The box: a viewable window with the program's title (the game's own window is SDL's
  // dummy, never on the display).
  bool shown = false;
  for (auto until = Clock::now() + std::chrono::seconds(60); !shown && Clock::now() < until;) {
    for (const auto &[window, title] : x.viewable_titled()) shown = shown || title.find("vantorix") != std::string::npos;
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(shown) << c.output();
  EXPECT_EQ(c.end(SIGTERM), 4) << "the run did not end at the signal\n" << c.output();
}

// A second copy that ends while the first still runs keeps what it played in a file of its
// own and says where; the first copy's battery RAM stays the first copy's.
TEST_F(TwoCopies, ASecondCopyThatEndsFirstKeepsItsBatteryRamApart) {
  play('x');
  auto first = start('x');
  ASSERT_TRUE(disk_shows('x', [](const Battery &b) { return b.starts == 2; })) << listing() << first->output();
  auto second = start('x', "90");
  pid_t second_pid = second->pid();
  EXPECT_EQ(second->end(), 0) << second->output();
  std::string kept = "saves/save.srm." + std::to_string(second_pid) + ".kept";
  EXPECT_TRUE(said(*second, "this copy's battery RAM is kept in " + kept)) << second->output();
  EXPECT_EQ(read_battery(path("bin/" + kept)).starts, 3) << listing();
  EXPECT_EQ(first->end(SIGTERM), 0) << first->output();
  EXPECT_EQ(battery('x').starts, 2) << listing();
}

// Copies in process namespaces of their own are each process 1 there: a second and a third
// such copy of one game, which end while the first holds the game's saves, each keep the
// battery RAM they played in a file of their own under names that never collide; the first
// copy's stays its own. Only where process namespaces can be made (as root).
TEST_F(TwoCopies, CopiesThatAreAllProcessOneKeepTheirBatteryRamApart) {
  ProgramRun probe({"unshare", "-p", "-f", "--mount-proc", "true"}, path(""));
  probe.wait();
  if (!WIFEXITED(probe.status) || WEXITSTATUS(probe.status) != 0) GTEST_SKIP() << "no process namespaces here";
  play('x');
  auto first = start('x');
  ASSERT_TRUE(disk_shows('x', [](const Battery &b) { return b.starts == 2; })) << listing() << first->output();
  const std::vector<std::string> alone = {"unshare", "-p", "-f", "--kill-child", "--mount-proc"};
  std::vector<std::string> kept;
  for (int copy = 0; copy < 2; copy++) {
    Copy c(program(), game('x'), path(""), "90", false, alone);
    EXPECT_EQ(c.end(), 0) << c.output();
    std::string out = c.output();
    size_t at = out.find("this copy's battery RAM is kept in ");
    ASSERT_NE(at, std::string::npos) << out;
    kept.push_back(out.substr(at + 35, out.find(' ', at + 35) - at - 35));
  }
  EXPECT_EQ(kept[0], "saves/save.srm.1.kept");
  EXPECT_NE(kept[1], kept[0]);
  for (const std::string &k : kept) EXPECT_EQ(read_battery(path("bin/" + k)).starts, 3) << k << "\n" << listing();
  EXPECT_EQ(first->end(SIGTERM), 0) << first->output();
  EXPECT_EQ(battery('x').starts, 2) << listing();
}

// A folder where save.srm goes: the run goes on, and the failure is said once, on stderr with
// the file and the reason and in the window, however often the autosave and the end try again.
TEST_F(TwoCopies, AFailedBatteryWriteIsSaidOnceInTheWindow) {
  fs::create_directories(path("bin/saves/save.srm/inside"));
  Copy c(program(), game('x'), path(""), "240");
  EXPECT_EQ(c.end(), 4) << c.output(); // the end's write failed as well
  std::string out = c.output();
  auto count = [&](const std::string &text) {
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) n++;
    return n;
  };
  EXPECT_EQ(count("Unable to write saves/save.srm: it is a folder\n"), 1) << out;
  EXPECT_EQ(count("osd: saves/save.srm: save failed (it is a folder)\n"), 1) << out;
  EXPECT_TRUE(fs::is_directory(path("bin/saves/save.srm/inside")));
}

// A program whose folder became read-only after it was played there: its settings and its
// battery RAM come along to the player's folders at the next start, the run goes on from them
// (the third start counts three, the window keeps its scale), says once on screen where the
// saves go now, and leaves the program's folder as it was.
TEST_F(TwoCopies, SavesBesideAReadOnlyProgramCarryOver) {
  std::vector<std::string> before = played_then_installed();
  RunResult r = run_installed();
  RunResult again = run_installed();
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(r.output.find("config parsed: output=") != std::string::npos &&
              r.output.find(" scale=5 ") != std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("osd: Saves now go to ~/data/vantorix-desktop/saves\n"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(again.output.find("osd: Saves now go to"), std::string::npos) << "said again\n" << again.output;
  Battery carried = read_battery(path("home/data/vantorix-desktop/saves/save.srm"));
  EXPECT_EQ(carried.starts, 4) << r.output << again.output;
  EXPECT_EQ(files_in("bin"), before) << "the program's folder changed";
}

// The carry-over from a read-only program folder is all or nothing for each file and is
// taken up again by the next start: a start killed while it copies, one whose write of a file
// fails (the run then does not start the game, and says which file and why), or a saves
// folder the player's folders have already (empty) leaves nothing behind, and the game goes
// on from the battery RAM and the settings that the program's folder held.
struct CarryCase {
  const char *name;
  const char *env;       // the first run's failure (the injection library is put in front)
  int status;            // the first run's status
  const char *said;      // what the first run says of the file it could not carry (null: nothing)
  bool saves_folder;     // the player's data folder has an empty saves folder already
  bool first_plays;      // the first run starts the game
};
void PrintTo(const CarryCase &c, std::ostream *os) { *os << c.name; }

class CarryOver : public TwoCopies, public testing::WithParamInterface<CarryCase> {};

TEST_P(CarryOver, LosesNoSaveNorSettingWhateverCutsItShort) {
  const CarryCase &c = GetParam();
  std::vector<std::string> before = played_then_installed();
  fs::copy_file(VX_FAIL_CALL_LIB, path("fail_call.so"));
  fs::permissions(path("fail_call.so"), fs::perms::all);
  if (c.saves_folder) {
    fs::create_directories(path("home/data/vantorix-desktop/saves"));
    for (const char *open : {"home/data", "home/data/vantorix-desktop", "home/data/vantorix-desktop/saves"})
      fs::permissions(path(open), fs::perms::all);
  }
  RunResult first = run_installed(*c.env ? "LD_PRELOAD=" + path("fail_call.so") + " " + c.env : "");
  EXPECT_EQ(first.status, c.status) << first.output;
  if (c.said) {
    EXPECT_NE(first.output.find("Error: The settings and saves in " + path("bin/")), std::string::npos) << first.output;
    EXPECT_NE(first.output.find(path("bin/") + c.said), std::string::npos) << first.output;
  }
  RunResult second = run_installed();
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find(" scale=5 "), std::string::npos) << second.output;
  Battery carried = read_battery(path("home/data/vantorix-desktop/saves/save.srm"));
  EXPECT_EQ(carried.starts, c.first_plays ? 4 : 3) << first.output << second.output;
  EXPECT_EQ(files_in("bin"), before) << "the program's folder changed";
}

const CarryCase kCarries[] = {
    {"KilledWhileCopyingTheBatteryRam", "VX_FAIL_CALL=write VX_FAIL_PATH=vantorix-desktop/saves/save.srm VX_FAIL_KILL=1",
     128 + SIGKILL, nullptr, false, false},
    {"TheBatteryRamsWriteFails", "VX_FAIL_CALL=write VX_FAIL_PATH=vantorix-desktop/saves/save.srm VX_FAIL_TIMES=0", 1,
     "saves/save.srm: No space left on device\n", false, false},
    {"TheSettingsWriteFails", "VX_FAIL_CALL=write VX_FAIL_PATH=cfg/vantorix-desktop/vantorix-desktop.ini", 1,
     "vantorix-desktop.ini: No space left on device\n", false, false},
    {"AnEmptySavesFolderIsThereAlready", "", 0, nullptr, true, true},
};
INSTANTIATE_TEST_SUITE_P(Table, CarryOver, testing::ValuesIn(kCarries),
                         [](const testing::TestParamInfo<CarryCase> &info) { return std::string(info.param.name); });

} // namespace
