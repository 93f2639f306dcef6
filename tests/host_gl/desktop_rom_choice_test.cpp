// The desktop program started without a ROM argument, as a player starts it again later: a
// remembered ROM that has moved is named and the file chooser offered, as on a first start
// (the box and the chooser are a stand-in zenity on the PATH, which notes what it was asked
// and picks the test ROM); without a display the run ends with "No display" and status 2,
// not with the usage text.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "host_gl/desktop_run.h"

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
  // A start without arguments, with the stand-in dialogs first on the PATH.
  RunResult start(const std::string &env) {
    return run_in("", "env -u CI " + env + " PATH='" + path("tools") +
                          "':\"$PATH\" SDL_VIDEODRIVER=dummy VANTORIX_RUN_FRAMES=2 timeout -k 5 60 bin/vantorix-desktop");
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
    RunResult chosen = start("-u VANTORIX_NO_DIALOGS");
    EXPECT_EQ(chosen.status, 0) << chosen.output;
    EXPECT_TRUE(has(chosen, "[Launcher] " + said)) << chosen.output;
    EXPECT_TRUE(has(chosen, "rom resolved: " + rom())) << chosen.output;
    EXPECT_EQ(read("bin/vantorix-desktop.rom.cfg"), rom() + "\n");
    std::string asked = read("zenity.args");
    std::replace(asked.begin(), asked.end(), '\n', ' '); // the box's lines are broken to fit the screen
    size_t box = asked.find(said), chooser = asked.find("--file-selection");
    EXPECT_NE(box, std::string::npos) << asked;
    EXPECT_NE(chooser, std::string::npos) << asked;
    EXPECT_LT(box, chooser) << "the box comes before the chooser\n" << asked;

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

} // namespace
