// What the desktop program says, read as a player reads it: the loader's own reason for a
// cartridge it refuses, the ROM named only once it has loaded, a script's time-out said once
// in the exit line; and in the real window a toast longer than the picture is wide drawn
// whole, word by word, and a line that a key prints on stdout there while the program runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host_gl/live_desktop.h"

namespace {

const char kQuiet[] = "[Sound]\nEnableAudio = 0\n";
const char kDummy[] = "SDL_VIDEODRIVER=dummy";

bool has(const RunResult &r, const std::string &text) { return r.output.find(text) != std::string::npos; }

// The HiROM test program from hirom with a DSP chip named in its header: a board no DSP-1
// sits on.
void write_nec_dsp_board(const std::string &hirom, const std::string &path) {
  std::ifstream in(hirom, std::ios::binary);
  std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(image.size(), 0x10000u);
  ASSERT_EQ((uint8_t)image[0xFFD5], 0x21) << "a HiROM header";
  image[0xFFD6] = 0x03;
  std::ofstream(path, std::ios::binary) << image;
}

struct RomCase {
  const char *name;
  bool nec_dsp; // else the test picture, which loads
  int status;
  std::vector<std::string> shown, hidden;
};
void PrintTo(const RomCase &c, std::ostream *os) { *os << c.name; }

class RomTexts : public DesktopRun, public testing::WithParamInterface<RomCase> {};

TEST_P(RomTexts, SayWhatHappenedToTheRom) {
  const RomCase &c = GetParam();
  std::string game = path("game.sfc");
  if (c.nec_dsp) write_nec_dsp_board(rom("hirom.sfc"), game);
  else std::filesystem::copy_file(rom(), game);
  write("config.ini", kQuiet);
  RunResult r = run(std::string(kDummy) + " VANTORIX_RUN_FRAMES=2", "--config config.ini " + game);
  EXPECT_EQ(r.status, c.status) << r.output;
  for (std::string text : c.shown) {
    if (text.find("%s") != std::string::npos) text.replace(text.find("%s"), 2, game);
    EXPECT_TRUE(has(r, text)) << text << "\n" << r.output;
  }
  for (const std::string &text : c.hidden) EXPECT_FALSE(has(r, text)) << text << "\n" << r.output;
}

const RomCase kRomCases[] = {
    {"UnsupportedBoard",
     true,
     1,
     {"Cannot load ROM '%s': unsupported NEC DSP board (map=21, cartridge type=03)\n"},
     {"not a ROM image", "[Launcher] ROM:"}},
    {"PlayedRom", false, 0, {"[Launcher] ROM: %s\n", "exit: RUN_FRAMES reached after 2 frames"}, {"Cannot load ROM"}},
};
INSTANTIATE_TEST_SUITE_P(Table, RomTexts, testing::ValuesIn(kRomCases),
                         [](const testing::TestParamInfo<RomCase> &info) { return std::string(info.param.name); });

// A condition that times out ends the run with status 3 and one exit line that names the
// condition and its limit once, then the frames the run lasted.
TEST_F(DesktopRun, AScriptTimeOutIsSaidOnceInTheExitLine) {
  write("config.ini", kQuiet);
  write("wait.txt", "until 101 == 5 3\n");
  RunResult r = run(kDummy, "--config config.ini --script wait.txt " + rom());
  EXPECT_EQ(r.status, 3) << r.output;
  std::smatch line;
  ASSERT_TRUE(std::regex_search(r.output, line, std::regex("exit: [^\n]*"))) << r.output;
  EXPECT_TRUE(std::regex_match(line.str(), std::regex("exit: script until 00101 timed out \\(limit 3 frames\\) "
                                                      "after [0-9]+ frames")))
      << line.str();
}

// The live program with its stdout and stderr in a file, read while it runs.
class LiveTexts : public LiveDesktop {
protected:
  bool start_saying(const std::string &settings) {
    write("config.ini", settings);
    run_ = std::make_unique<ProgramRun>(
        std::vector<std::string>{"/bin/sh", "-c",
                                 "exec '" + program() + "' --config config.ini '" + rom() + "' >said.txt 2>&1"},
        dir_);
    return wait_until("the window shows", [&] { return (window_ = x.find("vantorix-desktop")) != 0; }) &&
           wait_for_picture("the red picture", [](const XPicture &p) { return near_rgb(centre_of(p), 255, 0, 0); });
  }
  std::string said_so_far() const { return read("said.txt"); }
  void TearDown() override {
    if (run_ && run_->running()) {
      run_->signal(SIGTERM);
      end_status();
    }
    LiveDesktop::TearDown();
  }
};

// A line a key prints reaches stdout as the key is pressed, not when the program ends: once
// the key after it (F, the frame rate's box) shows on the picture, the line is there.
TEST_F(LiveTexts, ALineAKeyPrintsIsThereAtOnce) {
  ASSERT_TRUE(start_saying(kQuiet));
  const std::string line = "Widescreen: this program has no widescreen picture.\n";
  ASSERT_TRUE(keys({{0x77 /* w */, false, true}, {0x66 /* f */}}));
  ASSERT_TRUE(wait_for_picture("the frame rate's box", osd_shown));
  EXPECT_NE(said_so_far().find(line), std::string::npos) << said_so_far();
  run_->signal(SIGTERM);
  EXPECT_EQ(end_status(), 0);
  EXPECT_NE(said_so_far().find(line), std::string::npos);
}

// The bands of text rows inside the OSD panel (its grey, 0x202020, in the top half): for
// each, the rightmost white column, counted from the panel's left edge.
std::vector<int> toast_lines(const XPicture &p) {
  int left = p.width, top = p.height, right = -1, bottom = -1;
  for (int y = 0; y < p.height / 2; y++)
    for (int x = 0; x < p.width; x++)
      if (near_rgb(p.at(x, y), 0x20, 0x20, 0x20)) {
        left = std::min(left, x), top = std::min(top, y);
        right = std::max(right, x), bottom = std::max(bottom, y);
      }
  std::vector<int> lines;
  bool in_band = false;
  for (int y = top; y <= bottom; y++) {
    int row_right = -1;
    for (int x = left; x <= right; x++) {
      Rgb c = p.at(x, y);
      if (c.r > 160 && c.g > 160 && c.b > 160) row_right = x - left;
    }
    if (row_right >= 0 && !in_band) lines.push_back(row_right);
    if (row_right >= 0) lines.back() = std::max(lines.back(), row_right);
    in_band = row_right >= 0;
  }
  return lines;
}

// A toast that needs more than two lines of the picture is drawn whole: as many lines as its
// words need, each as long as its words make it (this one, the refusal of a guarded state
// from another program, is longer than a toast could once hold).
TEST_F(LiveTexts, ALongToastIsDrawnWholeBrokenAtWords) {
  ASSERT_TRUE(start_saying(std::string(kQuiet) + "[Graphics]\nWindowScale = 3\n"));
  ASSERT_TRUE(keys({{0xffbe /* F1 */, true}})); // Shift+F1 saves slot 1
  std::string slot;
  ASSERT_TRUE(wait_until("slot 1 saved", [&] {
    std::error_code ignored;
    for (auto &e : std::filesystem::recursive_directory_iterator(path("saves"), ignored))
      if (e.path().filename() == "save0.sav") slot = e.path().string();
    return !slot.empty() && said_so_far().find("osd: Slot 1 saved") != std::string::npos;
  }));
  std::string guarded("VXGUARD\x01", 8), payload = std::string("SLTR\x0a\0\0\0", 8) + std::string(64, '\0');
  for (int i = 0; i < 8; i++) guarded += (char)(i == 0 ? payload.size() : 0);
  guarded += std::string("kvlo-stock") + std::string(22, '\0') + payload + std::string(4, '\0');
  std::ofstream(slot, std::ios::binary | std::ios::trunc) << guarded;
  const char *toast = "Slot 1: load failed (saved in a guarded form, which this program does not read)";
  ASSERT_TRUE(keys({{0xffbe /* F1 */}}));
  // The 256-column picture leaves the panel (256 - 2 * 2) * 2 = 504 pixels, (504 - 8) / 16 = 31
  // characters a line: "Slot 1: load failed (saved in a" (31), "guarded form, which this" (24;
  // "program" would make it 32) and "program does not read)" (22).
  const int laid_out[] = {31, 24, 22}, expected = 3, longest = 31;
  std::vector<int> lines;
  ASSERT_TRUE(wait_for_picture("the toast", [&](const XPicture &p) {
    lines = toast_lines(p);
    return (int)lines.size() == expected;
  })) << said_so_far();
  for (int i = 0; i < expected; i++) {
    double drawn = (double)lines[i] / lines[0], laid = (4.0 + 16 * laid_out[i]) / (4.0 + 16 * laid_out[0]);
    EXPECT_NEAR(drawn, laid, 16.0 / (4 + 16 * longest)) << "line " << i + 1 << " of " << toast;
  }
  EXPECT_NE(said_so_far().find(std::string("osd: ") + toast + "\n"), std::string::npos) << said_so_far();
}

} // namespace
