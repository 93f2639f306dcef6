/*
 * Drives command-line parsing, the usage text, the ROM choice with its digest check, the path kept
 * in rom.cfg and the two working directory changes. Parsing runs from a table, one row per test.
 * The ROM tests share a fixture whose temporary tree has an exe directory, which stands in for the
 * program's own, and a work directory, which is the current one. A choice goes through pick first;
 * a later launcher_remember_rom call decides whether it reaches rom.cfg. A stdout or stderr
 * capture has to be collected before the next one on the same stream starts.
 */
#include "host/cli.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "host/hash.h"
#include "host/desktop.h"
#include "host/runahead.h"
#include "host/state_file.h"
#include "host/platform.h"
#include "host/temp_tree.h"

namespace {

// One parse: args go in behind the program name "game", and result is the return value wanted, 1
// for an accepted line (help included) and 0 for a refused one.
struct ParseCase {
  const char *name;
  std::vector<const char *> args; // after the program name
  int result;
  // May be null for rows that only look at the result and the message. The second argument holds
  // what the parser left in argv, without the program name.
  std::function<void(const CliOptions &, const std::vector<std::string> &left)> check;
  std::string message; // stderr begins with it; "" means nothing is printed
  bool usage;          // whether the usage text follows
};

// Reads the current directory when the check runs, so it agrees with the parser only while nothing
// changes directory between the two.
std::string cwd_join(const char *name) { return (std::filesystem::current_path() / name).string(); }

class CliParse : public testing::TestWithParam<ParseCase> {};

// Passes argc and argv by address because the parser takes out the options it knows, then compares
// the shortened array, the filled options and stderr with the row.
TEST_P(CliParse, Options) {
  const ParseCase &c = GetParam();
  std::vector<char *> argv = {const_cast<char *>("game")};
  for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
  // The array ends in a null pointer as main's does, and the null is not counted: for {"--config"}
  // the vector holds 3 entries and argc is 2.
  argv.push_back(nullptr);
  int argc = (int)argv.size() - 1;
  char **v = argv.data();
  CliOptions options = {};
  testing::internal::CaptureStderr();
  int result = cli_parse_options(&argc, &v, &options);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, c.result);
  std::vector<std::string> left;
  for (int i = 1; i < argc; i++) left.push_back(v[i]);
  // The closing null is required only after success, where the array has been shortened and a
  // caller may walk it to its end.
  if (result) {
    EXPECT_EQ(v[argc], nullptr);
  }
  if (c.check) c.check(options, left);
  if (c.message.empty()) {
    EXPECT_EQ(err, "");
  } else {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; a usage text may follow the message.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
  }
  // Compared in both directions: a row that expects no usage text fails when one is printed.
  EXPECT_EQ(err.find("usage: game [options] [<rom>]") != std::string::npos, c.usage) << err;
}

const ParseCase kParseCases[] = {
    {"Help", {"--help", "x.sfc"}, 1, [](const CliOptions &o, auto &) { EXPECT_EQ(o.help, 1); }, "", false},
    {"ShortHelpWithBothLauncherFlags", {"--launcher", "-h", "--no-launcher"}, 1,
     [](const CliOptions &o, auto &left) {
       // The two launcher flags without -h are refused in the MutuallyExclusive row; with -h among
       // them the parse succeeds silently and still removes all three arguments.
       EXPECT_EQ(o.help, 1);
       EXPECT_TRUE(left.empty());
     },
     "", false},
    {"FlagsAndCoverage", {"--paused", "--expose-coverage-mod", "--no-launcher", "--coverage-capture=off"}, 1,
     [](const CliOptions &o, auto &left) {
       EXPECT_EQ(o.paused, 1);
       EXPECT_EQ(o.expose_coverage_mod, 1);
       EXPECT_EQ(o.no_launcher, 1);
       EXPECT_EQ(o.launcher, 0);
       // Off gives 0, while an option that was not given leaves -1 as in the next row, so the two
       // stay distinguishable.
       EXPECT_EQ(o.coverage_capture, 0);
       EXPECT_EQ(o.rom, nullptr);
       EXPECT_TRUE(left.empty());
     },
     "", false},
    {"CoverageDefaultsToUnset", {}, 1, [](const CliOptions &o, auto &) { EXPECT_EQ(o.coverage_capture, -1); }, "", false},
    {"CoverageValueIsCaseSensitive", {"--coverage-capture=ON"}, 0, nullptr, "--coverage-capture requires on or off\n", false},
    {"MutuallyExclusive", {"--launcher", "--no-launcher"}, 0, nullptr,
     "--launcher and --no-launcher are mutually exclusive\n\n", true},
    {"PathOptionWithoutPath", {"--config"}, 0, nullptr, "--config requires a path\n\n", true},
    {"PathsBecomeAbsolute",
     {"--config", "c.ini", "--script", "/abs/s.txt", "--framedump", "dump/./x/..", "--resume-state", "r.sav"}, 1,
     [](const CliOptions &o, auto &) {
       EXPECT_EQ(std::string(o.config), cwd_join("c.ini"));
       EXPECT_STREQ(o.script, "/abs/s.txt");
       // The path is tidied as well as joined: in "dump/./x/.." the dot drops out and "x/.."
       // cancels, leaving "dump" without a trailing slash.
       EXPECT_EQ(std::string(o.framedump), cwd_join("dump"));
       EXPECT_EQ(std::string(o.resume_state), cwd_join("r.sav"));
       // The pointer leads into the same struct's own buffer, so a copy of the options would still
       // point into the original.
       EXPECT_EQ(o.config, o.config_buf);
     },
     "", false},
    {"RepeatedOptionKeepsTheLast", {"--script", "a", "--script", "/b"}, 1,
     [](const CliOptions &o, auto &) { EXPECT_STREQ(o.script, "/b"); }, "", false},
    {"FirstPositionalIsTheRomOthersStay", {"/r/one.sfc", "/r/two.sfc", "-", "", "--bogus"}, 1,
     [](const CliOptions &o, auto &left) {
       EXPECT_STREQ(o.rom, "/r/one.sfc");
       // An unknown option is no error at this stage. It stays in place, like the second path, the
       // lone dash and the empty argument, for cli_reject_unknown_options to judge.
       EXPECT_EQ(left, (std::vector<std::string>{"/r/two.sfc", "-", "", "--bogus"}));
     },
     "", false},
    {"RomFlagOverridesPositional", {"/r/pos.sfc", "--rom", "/r/flag.sfc"}, 1,
     [](const CliOptions &o, auto &) { EXPECT_STREQ(o.rom, "/r/flag.sfc"); },
     "note: --rom /r/flag.sfc overrides the positional ROM /r/pos.sfc\n", false},
    {"SameRomTwiceIsQuiet", {"--rom", "/r/a.sfc", "/r/a.sfc"}, 1,
     [](const CliOptions &o, auto &) { EXPECT_STREQ(o.rom, "/r/a.sfc"); }, "", false},
};

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores only, or gtest refuses it.
INSTANTIATE_TEST_SUITE_P(Table, CliParse, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.name); });

// Starts its own stderr capture, so it must not be called while another is open.
std::string usage_of(const char *program, const char *extra) {
  testing::internal::CaptureStderr();
  cli_print_usage(program, extra);
  return testing::internal::GetCapturedStderr();
}

TEST(CliUsage, TextAndLeftoverOptions) {
  std::string usage = usage_of("game", "more\n");
  EXPECT_EQ(usage.rfind("usage: game [options] [<rom>]\n\n  <rom>                 ROM to run.", 0), 0u);
  EXPECT_NE(usage.find("  --coverage-capture=on|off override capture for this run.\n"), std::string::npos);
  // 43 is the length of this ending: 24 characters up to the description column, 13 for "this
  // message.", one line end and 5 for the extra text.
  EXPECT_EQ(usage.substr(usage.size() - 43), "  --help, -h            this message.\nmore\n");
  // The extra line is one of the 20, so adding or removing a line of usage text means changing
  // this number.
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 20);
  EXPECT_EQ(usage_of(nullptr, nullptr).rfind("usage: <game> [options]", 0), 0u);

  char *ok[] = {const_cast<char *>("game"), const_cast<char *>("-"), const_cast<char *>("x"), nullptr};
  // A lone dash and a plain word both pass as positional arguments.
  EXPECT_EQ(cli_reject_unknown_options(3, ok, nullptr, nullptr), 1);
  char *bad[] = {const_cast<char *>("game"), const_cast<char *>("-hx"), nullptr};
  // Taken before the capture below opens, because usage_of captures stderr itself.
  std::string plain = usage_of("game", nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(cli_reject_unknown_options(2, bad, nullptr, nullptr), 0);
  // "-hx" is not read as -h with something behind it; the whole argument is reported and the usage
  // text follows.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown option: -hx\n\n" + plain);
}

// Turns 64 hex digits into 32 bytes, two digits at a time ("0f" gives 15), and returns out so that
// the call can stand inside an argument list. The digits are not checked.
const uint8_t *digest_of(const char *hex, uint8_t out[32]) {
  for (int i = 0; i < 32; i++) {
    char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
    out[i] = (uint8_t)strtoul(pair, nullptr, 16);
  }
  return out;
}

// A 1 MiB ROM with a 512-byte copier header in front; digests computed outside this code.
const char kWholeFileSha[] = "be48ad6b3109c03026693565ac349cccbdc15d1d3f6e44f83643ea9aeabe0c2e";
const char kWithoutHeaderSha[] = "73c28e38d740a94adf865286848e9f440c05a9ebeaa09308c77816f3e4e1a5fe";

// 1049088 is 1048576 + 512. The product alone repeats every 256 bytes; the shift adds one per KiB,
// so byte 512 is 0 and byte 1024 is 1. Both digests above belong to exactly these bytes: another
// size or formula needs new ones.
std::string headered_rom() {
  std::string data(1049088, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = (char)((i * 7 + (i >> 10)) & 0xFF);
  return data;
}

// Sets up the directories, the title and the globals the launcher reads. Exe and work are kept
// apart so that a test can tell which of them a file was found in or written to.
class RomChoice : public testing::Test {
 protected:
  void SetUp() override {
    // Without dialogs a choice that would ask the user ends as cancelled instead of waiting for an
    // answer.
    setenv("VANTORIX_NO_DIALOGS", "1", 1);
    // The trailing slash is needed, since file names are simply appended to exe_dir.
    exe_dir = tree.mkdir("exe") + "/";
    exe_dir_override(exe_dir.c_str());
    tree.mkdir("work");
    tree.enter("work");
    title.display_name = "Test";
    g_title_descriptor = &title;
  }
  void TearDown() override {
    // Runs before the members are destroyed, so neither global is left leading to a string or
    // title that is gone.
    exe_dir_override(nullptr);
    g_title_descriptor = nullptr;
    g_keep_rom_header = 0;
  }
  std::string romcfg() const { return TempTree::read(exe_dir + "rom.cfg"); }
  bool romcfg_exists() const { return std::filesystem::exists(exe_dir + "rom.cfg"); }
  // Runs the checked choice; returns stdout + stderr and the chosen path.
  std::string pick(std::vector<const char *> values, const uint8_t *expected, int *result, std::string *path) {
    // Not initialised here: the launcher has to end the string on a cancelled choice too, because
    // path is built from it either way.
    char out[CLI_PATH_MAX];
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    *result = launcher_pick_rom_checked((int)values.size(), values.data(), out, sizeof out, expected);
    // Stdout always comes first in the joined text, so it does not show the order in which the two
    // streams were written.
    std::string text = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    *path = out;
    return text;
  }
  TempTree tree;
  std::string exe_dir;
  TitleDescriptor title = {};
  uint8_t expected[32];
};

TEST_F(RomChoice, CopierHeaderRuleMatchesIndependentDigests) {
  std::string rom = tree.write("work/game.smc", headered_rom());
  uint8_t want[32];
  // With 0 the 512 header bytes are left out of the digest; with 1 the whole file is hashed and
  // read.
  g_keep_rom_header = 0;
  EXPECT_EQ(rom_check_sha256(rom.c_str(), digest_of(kWithoutHeaderSha, want)), 1);
  g_keep_rom_header = 1;
  EXPECT_EQ(rom_check_sha256(rom.c_str(), digest_of(kWholeFileSha, want)), 1);
  RomImage image;
  ASSERT_EQ(rom_file_read(rom.c_str(), &image), 1);
  EXPECT_EQ(image.size, 1049088u);
  // The buffer of a successful read belongs to the caller.
  free(image.buffer);
  g_keep_rom_header = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rom_check_sha256(rom.c_str(), digest_of(kWholeFileSha, want)), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(std::string("[Launcher] ROM SHA-256 mismatch.\n\nExpected:\n") + kWholeFileSha + "\n\nGot:\n" +
                     kWithoutHeaderSha + "\n\nPlease select the correct ROM file.\n"),
            std::string::npos)
      << err;
}

TEST_F(RomChoice, NonRegularAndOversizedFilesAreRefusedUnread) {
  tree.mkdir("work/dir.sfc");
  std::string big = tree.write("work/big.sfc", "");
  // One byte over the limit; the file grows without its contents being written out.
  std::filesystem::resize_file(big, ROM_FILE_MAX + 1);
  RomImage image;
  testing::internal::CaptureStderr();
  EXPECT_EQ(rom_file_read("dir.sfc", &image), 0);
  EXPECT_EQ(rom_file_read("big.sfc", &image), 0);
  EXPECT_EQ(rom_file_read("gone.sfc", &image), 0);
  tree.write("work/empty.sfc", "");
  EXPECT_EQ(rom_file_read("empty.sfc", &image), 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[Launcher] Refusing 'dir.sfc'"), std::string::npos) << err;
  EXPECT_NE(err.find("[Launcher] Refusing 'big.sfc'"), std::string::npos) << err;
  EXPECT_NE(err.find("[Launcher] Cannot open 'gone.sfc'\n"), std::string::npos) << err;
}

TEST_F(RomChoice, GivenMatchingPathIsAcceptedAndRememberedOnceLoaded) {
  tree.write("work/good.sfc", "GOOD");
  sha256("GOOD", 4, expected);
  int result;
  std::string path;
  // Entry 0 is the program name and "--x" is passed over, so "good.sfc" is the first argument
  // taken as a ROM.
  std::string text = pick({"game", "--x", "good.sfc"}, expected, &result, &path);
  EXPECT_EQ(result, 1);
  // A relative path from the command line comes back absolute and so survives a later change of
  // directory.
  EXPECT_EQ(path, tree.path("work/good.sfc"));
  EXPECT_EQ(text, "") << "not named the ROM played before it has loaded";
  EXPECT_FALSE(romcfg_exists()); // nor remembered
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher_remember_rom(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Launcher] ROM: " + path + "\n");
  EXPECT_EQ(romcfg(), path + "\n");
}

// A path given by the user is played even when its digest differs or it cannot be opened, but then
// launcher_remember_rom returns 0 and writes nothing.
TEST_F(RomChoice, GivenMismatchIsPlayedButNotRemembered) {
  tree.write("work/other.sfc", "OTHER");
  sha256("GOOD", 4, expected);
  int result;
  std::string path;
  std::string text = pick({"game", "other.sfc"}, expected, &result, &path);
  EXPECT_EQ(result, 1);
  EXPECT_NE(text.find("[Launcher] Warning: SHA-256 mismatch for '" + path + "' - continuing anyway\n"), std::string::npos);
  EXPECT_EQ(launcher_remember_rom(), 0);
  EXPECT_FALSE(romcfg_exists());

  text = pick({"game", "missing.sfc"}, expected, &result, &path);
  EXPECT_EQ(result, 1);
  EXPECT_NE(text.find("Cannot open"), std::string::npos);
  EXPECT_EQ(launcher_remember_rom(), 0);
  EXPECT_FALSE(romcfg_exists());
}

TEST_F(RomChoice, TitleFileBesideTheExecutableThenInTheWorkingDirectory) {
  title.rom_file_name = "karvelo.sfc";
  char out[CLI_PATH_MAX] = "";
  default_rom_path(out);
  EXPECT_STREQ(out, "");
  tree.write("work/karvelo.sfc", "W");
  default_rom_path(out);
  // Found in the working directory, the name comes back bare; once a copy lies beside the
  // executable, that one wins and carries its directory.
  EXPECT_STREQ(out, "karvelo.sfc");
  tree.write("exe/karvelo.sfc", "E");
  default_rom_path(out);
  EXPECT_EQ(std::string(out), exe_dir + "karvelo.sfc");
  title.rom_file_name = nullptr;
  strcpy(out, "kept");
  default_rom_path(out);
  // Without a title file name the buffer is not touched at all.
  EXPECT_STREQ(out, "kept");
}

TEST_F(RomChoice, RememberedPathMustMatchElseTheDialogOpens) {
  tree.write("work/good.sfc", "GOOD");
  tree.write("exe/rom.cfg", "good.sfc\r\n");
  sha256("GOOD", 4, expected);
  int result;
  std::string path;
  std::string text = pick({"game"}, expected, &result, &path);
  EXPECT_EQ(result, 1);
  // The CR and LF are cut off, and unlike a path from the command line a remembered one is not
  // made absolute.
  EXPECT_EQ(path, "good.sfc");
  EXPECT_EQ(launcher_remember_rom(), 1);
  EXPECT_EQ(romcfg(), "good.sfc\n"); // written back as read

  tree.write("exe/rom.cfg", "missing.sfc\n");
  text = pick({"game"}, expected, &result, &path);
  EXPECT_EQ(result, 0); // nobody answers the dialog in a test run: cancelled
  EXPECT_EQ(path, "");
  EXPECT_NE(text.find("[Launcher] No ROM selected - exiting.\n"), std::string::npos) << text;
  // A cancelled choice leaves the old entry in place.
  EXPECT_EQ(romcfg(), "missing.sfc\n");
}

TEST_F(RomChoice, WithoutDigestTheRememberedPathIsNotOpened) {
  tree.write("exe/rom.cfg", "nowhere/x.sfc\n");
  tree.write("work/nowhere/x.sfc", "not read: nothing to check it against");
  int result;
  std::string path;
  pick({"game"}, nullptr, &result, &path);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(path, "nowhere/x.sfc");
}

TEST_F(RomChoice, NothingRememberedAndDialogCancelled) {
  int result;
  std::string path;
  // Neither the empty argument nor "-x" counts as a ROM, and no rom.cfg exists, so only the dialog
  // is left.
  std::string text = pick({"game", "", "-x"}, nullptr, &result, &path);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, "[Launcher] No ROM selected - exiting.\n");
  char out[8] = "x";
  EXPECT_EQ(platform_open_file_dialog("Select SNES ROM", out, sizeof out, nullptr), 0);
  // The old "x" must be gone: a cancelled dialog empties the buffer.
  EXPECT_STREQ(out, "");
}

// rom.cfg keeps one path on one line: a path with a line break in it is not written (the
// next start would read another file's name from it), the file keeps what it held, and the
// reason is said.
TEST_F(RomChoice, APathWithALineBreakIsNotRemembered) {
  for (const char *path : {"/games/a\n/games/other.sfc", "/games/a\r.sfc", "/games/a.sfc\n", "/games/a\r\nb.sfc"}) {
    // Written anew each round, so the check below would show a write made by this round's path.
    tree.write("exe/rom.cfg", "/games/kept.sfc\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(romcfg_write(path), 0) << path;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[Launcher] " + exe_dir + "rom.cfg does not remember this ROM: its path holds a line break, which "
                   "the file cannot keep\n");
    EXPECT_EQ(romcfg(), "/games/kept.sfc\n") << path;
  }
  EXPECT_EQ(romcfg_write("/games/a b.sfc"), 1);
  char back[CLI_PATH_MAX];
  EXPECT_EQ(romcfg_read(back, sizeof back), 1);
  EXPECT_STREQ(back, "/games/a b.sfc");
}

TEST_F(RomChoice, AnchoringToTheExecutableDirectory) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_anchor_to_exe_dir(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Launcher] Config/saves anchored to '" + exe_dir + "'.\n");
  EXPECT_EQ(std::filesystem::current_path().string() + "/", exe_dir);
  // Whether the directory can be written is tried with a probe file, which must not stay behind.
  EXPECT_FALSE(std::filesystem::exists(exe_dir + ".vantorix_write_probe"));

  std::string gone = tree.path("gone") + "/";
  exe_dir_override(gone.c_str());
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_anchor_to_exe_dir(), 0);
  // Silent: the desktop, which knows where the files then go, says so.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  // A relative executable directory is no anchor and is refused without a message.
  exe_dir_override("./");
  testing::internal::CaptureStderr();
  EXPECT_EQ(launcher_anchor_to_exe_dir(), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(RomChoice, UpwardConfigSearchTriesTwoParents) {
  tree.write("a/config.ini", "");
  tree.mkdir("a/b/c/d");
  // From a/b/c the file lies two levels up and is found; from a/b/c/d it lies three levels up, so
  // the directory must not change.
  tree.enter("a/b/c");
  testing::internal::CaptureStdout();
  config_search_up();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Found config.ini in " + tree.path("a") + "\n");
  EXPECT_EQ(std::filesystem::current_path().string(), tree.path("a"));

  tree.enter("a/b/c/d");
  testing::internal::CaptureStdout();
  config_search_up();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(std::filesystem::current_path().string(), tree.path("a/b/c/d"));

  tree.enter("a");
  config_search_up();
  EXPECT_EQ(std::filesystem::current_path().string(), tree.path("a"));
}

TEST(ExeDir, RealExecutableDirectory) {
  char path[CLI_PATH_MAX], joined[CLI_PATH_MAX];
  ASSERT_EQ(exe_module_path(path, sizeof path), 1);
  ASSERT_EQ(exe_dir_join("rom.cfg", joined, sizeof joined), 1);
  std::string dir = std::filesystem::path(path).parent_path().string();
  EXPECT_EQ(std::string(joined), dir + "/rom.cfg");
  // "/rom.cfg" needs 8 characters and a terminator after the directory, 9 in all, so 3 are too few
  // and the join fails.
  EXPECT_EQ(exe_dir_join("rom.cfg", joined, dir.size() + 3), 0);
  // A missing name or buffer is refused and writes nothing ("(null)" is no file name).
  strcpy(joined, "untouched");
  EXPECT_EQ(exe_dir_join(nullptr, joined, sizeof joined), 0);
  EXPECT_STREQ(joined, "untouched");
  EXPECT_EQ(exe_dir_join("rom.cfg", nullptr, sizeof joined), 0);
  EXPECT_EQ(exe_dir_join("rom.cfg", joined, 0), 0);
  EXPECT_STREQ(joined, "untouched");
}

} // namespace
