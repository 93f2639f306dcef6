// A ROM file that the programs cannot play, started as a player would (from a file manager,
// without a terminal): karvelo and vantorix-desktop end with status 1 after saying why in an
// error box on the screen, the same reason as on stderr; the switch that suppresses dialogs
// leaves the screen empty. The box is whichever SDL shows: its own X11 box where the X
// server has a font for it, else zenity's window. The zenity on the PATH is a wrapper that
// notes the box's text before handing over to the real one, so the text is compared only
// for zenity's box; SDL's own keeps its text in pixels.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "host/temp_tree.h"
#include "support/program_run.h"
#include "x_window.h"

namespace {

namespace fs = std::filesystem;

struct RefusalCase {
  const char *name;
  const char *program, *title; // the program's build and its window title
  size_t size;                 // bytes of the ROM file, all zero
  const char *reason;
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

const RefusalCase kCases[] = {
    {"KarveloEmpty", VX_KARVELO_STANDIN_BIN, "Karvelo", 0, "too small (0 bytes; a ROM image holds at least 32768)"},
    {"KarveloTooSmall", VX_KARVELO_STANDIN_BIN, "Karvelo", 100, "too small (100 bytes"},
    {"KarveloNoHeader", VX_KARVELO_STANDIN_BIN, "Karvelo", 65536, "not a ROM image (no SNES cartridge header)"},
    {"DesktopEmpty", VX_DESKTOP_BIN, "vantorix-desktop", 0, "too small (0 bytes"},
    {"DesktopNoHeader", VX_DESKTOP_BIN, "vantorix-desktop", 65536, "not a ROM image (no SNES cartridge header)"},
};

class RefusedRomBox : public testing::TestWithParam<RefusalCase> {
protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!x.ok()) GTEST_SKIP() << "no X display";
    std::string zenity = on_path("zenity");
    if (zenity.empty()) GTEST_SKIP() << "no zenity, which shows SDL's message boxes";
    const RefusalCase &c = GetParam();
    fs::create_directories(tree.path("bin"));
    fs::copy_file(c.program, program());
    fs::permissions(program(), fs::perms::owner_all);
    rom = tree.write("game.sfc", std::string(c.size, '\0'));
    tree.write("tools/zenity", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + tree.path("zenity.args") + "'\nexec '" +
                                   zenity + "' \"$@\"\n");
    fs::permissions(tree.path("tools/zenity"), fs::perms::owner_all);
    setenv("PATH", (tree.path("tools") + ":" + old_path).c_str(), 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    unsetenv("CI"); // a box is shown only where someone can answer it
  }
  void TearDown() override { setenv("PATH", old_path.c_str(), 1); }
  std::string program() const { return tree.path("bin/") + fs::path(GetParam().program).filename().string(); }
  // The box: a viewable window with the program's title, looked for until the run ends.
  unsigned long wait_for_box(ProgramRun &run) {
    return x.wait_for_titled(GetParam().title, [&] { return run.running(); }, 120);
  }
  TempTree tree;
  XWindowDriver x;
  std::string rom, old_path = getenv("PATH") ? getenv("PATH") : "";
};

TEST_P(RefusedRomBox, TheReasonIsShownInABoxThatTheRunWaitsFor) {
  const RefusalCase &c = GetParam();
  std::string said = "Cannot load ROM '" + rom + "': " + c.reason;
  unsetenv("VANTORIX_NO_DIALOGS");
  {
    ProgramRun run({program(), rom}, tree.root.string());
    unsigned long box = wait_for_box(run);
    ASSERT_NE(box, 0u) << "no box was shown\n" << run.output;
    EXPECT_TRUE(run.running()) << "the run waits until the box is answered";
    x.close(box);
    run.wait();
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.output;
    EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
    if (fs::exists(tree.path("zenity.args"))) {
      std::string shown = TempTree::read(tree.path("zenity.args"));
      std::replace(shown.begin(), shown.end(), '\n', ' '); // the box's lines are broken to fit the screen
      EXPECT_NE(shown.find(said), std::string::npos) << "the box says what stderr says\n" << shown;
    }
  }
  fs::remove(tree.path("zenity.args"));
  setenv("VANTORIX_NO_DIALOGS", "1", 1);
  ProgramRun quiet({program(), rom}, tree.root.string());
  EXPECT_EQ(wait_for_box(quiet), 0u) << "the switch suppresses the box\n" << quiet.output;
  quiet.wait();
  EXPECT_TRUE(WIFEXITED(quiet.status) && WEXITSTATUS(quiet.status) == 1) << quiet.output;
  EXPECT_NE(quiet.output.find(said), std::string::npos) << quiet.output;
  EXPECT_FALSE(fs::exists(tree.path("zenity.args")));
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedRomBox, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RefusalCase> &info) { return std::string(info.param.name); });

} // namespace
