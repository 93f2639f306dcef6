// The desktop program started without a ROM argument, as a player starts it again later: a
// remembered ROM that has moved is named and the file chooser offered, as on a first start
// (the box and the chooser are a stand-in zenity on the PATH, which notes what it was asked
// and picks the test ROM); without a display the run ends with "No display" and status 2,
// not with the usage text. A quit signal while the real chooser is on the screen ends the
// run as one during play does, and the chooser with it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_gl/desktop_run.h"
#include "host_gl/live_desktop.h"

namespace {

bool has(const RunResult &r, const std::string &text) { return r.output.find(text) != std::string::npos; }

class DesktopRomChoice : public DesktopRun {
protected:
  void SetUp() override {
    DesktopRun::SetUp();
    write("bin/vantorix-desktop.ini", "[Sound]\nEnableAudio = 0\n");
    write("tools/zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + path("zenity.args") +
                              "'\ncase \"$*\" in *--file-selection*) echo '" + rom() + "' ;; esac\n");
    std::filesystem::permissions(path("tools/zenity"), std::filesystem::perms::owner_all);
  }
  // A start without arguments, with the stand-in dialogs first on the PATH. Where the X
  // server has a font for it, SDL shows a box itself instead of through zenity: once the
  // box's words are on stderr, such a box is answered as a player would, by closing it, and
  // *sdl_box says whether it came.
  RunResult start(const std::string &env, const std::string &box_words = "", bool *sdl_box = nullptr) {
    return run_in("",
                  "env -u CI " + env + " PATH='" + path("tools") +
                      "':\"$PATH\" SDL_VIDEODRIVER=dummy VANTORIX_RUN_FRAMES=2 timeout -k 5 60 bin/vantorix-desktop",
                  [&](const std::string &line) {
                    if (sdl_box && line.find(box_words) != std::string::npos) *sdl_box = close_sdl_box(box_words);
                  });
  }
  // Waits until the box with these words is zenity's (the stand-in noted them) or SDL's own
  // (a window with the program's title, then closed); whether it was SDL's.
  bool close_sdl_box(const std::string &words) {
    XWindowDriver x;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (x.ok() && std::chrono::steady_clock::now() < until) {
      std::string asked = read("zenity.args");
      std::replace(asked.begin(), asked.end(), '\n', ' '); // the box's lines are broken to fit the screen
      if (asked.find(words) != std::string::npos) return false;
      for (const auto &[window, title] : x.viewable_titled())
        if (title == "vantorix-desktop") {
          x.close(window);
          return true;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
};

TEST_F(DesktopRomChoice, AMovedRomIsNamedAndTheChooserOffered) {
  if (!have_display()) GTEST_SKIP() << "no display: no box or chooser would open";
  const struct {
    const char *why;
    bool folder; // a folder stands where the file was
    const char *state;
  } cases[] = {
      {"moved away", false, "no such file"},
      {"a folder in its place", true, "a folder"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove_all(path("moved.sfc"));
    std::filesystem::remove(path("zenity.args"));
    if (c.folder) std::filesystem::create_directory(path("moved.sfc"));
    write("bin/vantorix-desktop.rom.cfg", path("moved.sfc") + "\n");
    std::string said = "The ROM played last time, '" + path("moved.sfc") + "', is missing (" + c.state +
                       "). Choose the ROM file.";
    bool sdl_box = false;
    RunResult chosen = start("-u VANTORIX_NO_DIALOGS", said, &sdl_box);
    EXPECT_EQ(chosen.status, 0) << chosen.output;
    EXPECT_TRUE(has(chosen, "[Launcher] " + said)) << chosen.output;
    EXPECT_TRUE(has(chosen, "rom resolved: " + rom())) << chosen.output;
    EXPECT_EQ(read("bin/vantorix-desktop.rom.cfg"), rom() + "\n");
    std::string asked = read("zenity.args");
    std::replace(asked.begin(), asked.end(), '\n', ' '); // the box's lines are broken to fit the screen
    size_t box = asked.find(said), chooser = asked.find("--file-selection");
    EXPECT_NE(chooser, std::string::npos) << asked;
    // SDL's own box came before the chooser, as it was closed before the chooser was asked.
    if (!sdl_box) {
      EXPECT_NE(box, std::string::npos) << asked;
      EXPECT_LT(box, chooser) << "the box comes before the chooser\n" << asked;
    }

    // Nobody to answer: the same words, no dialog, and the run ends as a cancelled choice does.
    std::filesystem::remove(path("zenity.args"));
    write("bin/vantorix-desktop.rom.cfg", path("moved.sfc") + "\n");
    RunResult alone = start("VANTORIX_NO_DIALOGS=1");
    EXPECT_EQ(alone.status, 1) << alone.output;
    EXPECT_TRUE(has(alone, "[Launcher] " + said)) << alone.output;
    EXPECT_TRUE(has(alone, "[Launcher] No ROM selected - exiting.")) << alone.output;
    EXPECT_FALSE(exists("zenity.args"));
  }
}

// Neither chooser program is installed: the run says so, on stderr and in a box (SDL's own,
// as no zenity is there to show one; the X server is given a font for it), with how to give
// the ROM instead, and ends as a choice that found no ROM, without the whole usage.
TEST_F(DesktopRomChoice, NoFileChooserIsSaidWithHowToGiveTheRom) {
  if (!have_display()) GTEST_SKIP() << "no display: no box would open";
  std::string timeout = on_path("timeout");
  ASSERT_FALSE(timeout.empty());
  std::filesystem::create_directories(path("nothing"));
  std::filesystem::create_directories(path("fonts"));
  XWindowDriver fonts;
  ASSERT_TRUE(fonts.offer_box_font(path("fonts"))) << "the X server took no font from " << path("fonts");
  const std::string said = "No file chooser is installed (zenity or kdialog) to choose a ROM with.";
  bool sdl_box = false;
  RunResult r = run_in("",
                       "env -u CI -u VANTORIX_NO_DIALOGS PATH='" + path("nothing") + "' SDL_VIDEODRIVER=dummy " +
                           timeout + " -k 5 60 bin/vantorix-desktop",
                       [&](const std::string &line) {
                         if (line.find(said) != std::string::npos) sdl_box = close_sdl_box(said);
                       });
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_TRUE(has(r, "[Launcher] " + said + "\n")) << r.output;
  EXPECT_TRUE(has(r, "Give the ROM file on the command line: bin/vantorix-desktop <rom>")) << r.output;
  EXPECT_FALSE(has(r, "usage:")) << r.output;
  EXPECT_TRUE(sdl_box) << "no box was shown\n" << r.output;
}

TEST_F(DesktopRomChoice, NoDisplayAndNoRomIsNoDisplay) {
  const struct {
    const char *env, *said;
    bool remembered;
  } cases[] = {
      {"", "No display: neither DISPLAY nor WAYLAND_DISPLAY is set", false},
      {"DISPLAY=:4711", "No display: the display DISPLAY ':4711' does not open", false},
      {"", "No display: neither DISPLAY nor WAYLAND_DISPLAY is set", true},
  };
  for (const auto &c : cases) {
    std::filesystem::remove(path("bin/vantorix-desktop.rom.cfg"));
    if (c.remembered) write("bin/vantorix-desktop.rom.cfg", rom() + "\n");
    RunResult r = run_in("", std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER VANTORIX_NO_DIALOGS=1 ") +
                                 c.env + " timeout 30 bin/vantorix-desktop");
    EXPECT_EQ(r.status, 2) << c.env << "\n" << r.output;
    EXPECT_TRUE(has(r, c.said)) << c.env << "\n" << r.output;
    EXPECT_FALSE(has(r, "usage:")) << c.env << "\n" << r.output;
    EXPECT_FALSE(has(r, "No ROM selected")) << c.env << "\n" << r.output;
    EXPECT_EQ(crash_reports(), 0);
  }
}

// The real zenity; nobody set to answer dialogs away, as on a player's desktop.
class ChooserQuit : public LiveDesktop {
protected:
  void SetUp() override {
    LiveDesktop::SetUp();
    if (IsSkipped()) return;
    if (on_path("zenity").empty()) GTEST_SKIP() << "no zenity, the file chooser";
    unsetenv("VANTORIX_NO_DIALOGS");
    unsetenv("CI");
  }
  void TearDown() override {
    setenv("VANTORIX_NO_DIALOGS", "1", 1);
    LiveDesktop::TearDown();
  }
};

TEST_F(ChooserQuit, ASignalClosesTheChooserAndEndsTheRunInOrder) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(path("bin/last_run_report.json"));
    run_ = std::make_unique<ProgramRun>(std::vector<std::string>{program()}, dir_);
    ASSERT_TRUE(wait_until("the file chooser", [&] { return x.find("Select SNES ROM") != 0; })) << run_->output;
    ASSERT_TRUE(run_->signal(sig));
    EXPECT_EQ(end_status(), 0) << output();
    EXPECT_TRUE(said("exit: quit signal after 0 frames")) << output();
    EXPECT_FALSE(said("No ROM selected")) << output();
    EXPECT_FALSE(said("usage:")) << output();
    EXPECT_NE(read("bin/last_run_report.json").find("\"reason\": \"atexit\""), std::string::npos) << output();
    EXPECT_FALSE(exists("bin/vantorix-desktop.rom.cfg"));
    // The program waited for the chooser's end: nothing it started is left in its process
    // group, not even unreaped.
    EXPECT_EQ(processes_in_group(run_->group), std::vector<pid_t>{}) << "the chooser outlived the program";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (x.find("Select SNES ROM") != 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unsigned long left = x.find("Select SNES ROM");
    EXPECT_EQ(left, 0u) << "the chooser is still on the screen";
    if (left) x.close(left); // closed as a player would, rather than by a number
  }
}

} // namespace
