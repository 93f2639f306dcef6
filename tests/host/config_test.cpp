/*
 * Reads small settings files through config_read and compares the resulting globals, g_config and
 * the key map, and the exact wording on stderr. A table covers keys, ranges and migrations in a
 * single file; separate tests cover includes, the local overlay and the text written on a first
 * run. Because the results live in globals, config_reset has to run before a read that expects
 * defaults, and the fixtures reset again afterwards. Includes that might never end are read in a
 * forked child, which reports back through pipes.
 */
#include "host/config.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "host/keymap.h"
#include "host/desktop.h"
#include "host/runahead.h"
#include "host/state_file.h"
#include "host/temp_tree.h"

namespace {

// One settings text and what it must lead to. The check takes no argument because it looks at the
// globals, and quiet goes with an empty message list, since it asks for an empty stderr.
struct ReadCase {
  const char *name;
  const char *text;
  std::function<void()> check;
  std::vector<std::string> messages; // each must appear on stderr
  bool quiet;                        // nothing else may be printed
};

// Writes the text as config.ini in the tree, makes that the current directory and reads it with a
// null name, which means config.ini there. The reset comes first so that values from an earlier
// read cannot show through.
std::string read_config(const TempTree &tree, const char *text) {
  tree.write("config.ini", text);
  tree.enter();
  config_reset();
  testing::internal::CaptureStderr();
  config_read(nullptr);
  return testing::internal::GetCapturedStderr();
}

class ConfigRead : public testing::TestWithParam<ReadCase> {
 protected:
  // Keeps one row's settings and key bindings from reaching the next test.
  void TearDown() override { config_reset(); }
  TempTree tree;
};

TEST_P(ConfigRead, FixtureGivesValuesAndMessages) {
  const ReadCase &c = GetParam();
  std::string err = read_config(tree, c.text);
  c.check();
  // Looks for each message anywhere in the output: neither their order nor additional lines matter
  // here.
  for (const std::string &m : c.messages) EXPECT_NE(err.find(m), std::string::npos) << "missing: " << m << "\n" << err;
  if (c.quiet) {
    EXPECT_EQ(err, "");
  }
}

// Line numbers in the messages count from 1 and include headers and blank lines. In the row on
// huge volumes, 4294967346 is 2^32 + 50, which would pass as a valid 50 if it were cut to 32 bits
// before the range check.
const ReadCase kReadCases[] = {
    {"SectionNamesIgnoreCase", "[keymap]\nPause = q\n[SOUND]\nvolume = 30\n",
     [] {
       EXPECT_EQ(keymap_lookup(SDLK_q, 0), kCmd_Pause);
       EXPECT_EQ(g_config.Volume, 30);
     },
     {}, true},
    {"BlanksInsideHeaderMakeAnInvalidSectionSkippedSilently", "[ Sound ]\nVolume = 10\nBogus\n",
     [] { EXPECT_EQ(g_config.Volume, 100); }, {"config.ini:1: Invalid .ini section [ Sound ]\n"}, false},
    {"VolumeAboveRangeIsSaidAndClamped", "[Sound]\nVolume = 150\n", [] { EXPECT_EQ(g_config.Volume, 100); },
     {"config.ini:2: Value of 'Volume' out of range 0 to 100, using 100\n"}, false},
    {"NegativeVolumeIsSaidAndZero", "[Sound]\nVolume = -5\n", [] { EXPECT_EQ(g_config.Volume, 0); },
     {"config.ini:2: Value of 'Volume' out of range 0 to 100, using 0\n"}, false},
    {"VolumeWordIsSaidAndKeepsTheVolume", "[Sound]\nVolume = loud\n", [] { EXPECT_EQ(g_config.Volume, 100); },
     {"config.ini:2: Value of 'Volume' is not a number ('loud'), keeping 100\n"}, false},
    {"HugeVolumeDoesNotWrap", "[Sound]\nVolume = 4294967346\n", [] { EXPECT_EQ(g_config.Volume, 100); },
     {"config.ini:2: Value of 'Volume' out of range 0 to 100, using 100\n"}, false},
    {"AudioFreqOutOfRangeSaysTheRateTaken", "[Sound]\nAudioFreq = 96000\nAudioChannels = 258\n",
     [] {
       // A rate out of range becomes 44100, which is neither the nearest limit, 48000, nor the
       // default, 32040.
       EXPECT_EQ(g_config.AudioFreq, 44100);
       // 258 is held at 255; cutting it to a byte would have given 2.
       EXPECT_EQ(g_config.AudioChannels, 255);
     },
     {"config.ini:2: Value of 'AudioFreq' out of range 11025 to 48000, using 44100\n",
      "config.ini:3: Value of 'AudioChannels' out of range"},
     false},
    {"NegativeAudioFreqSaysTheRateTaken", "[Sound]\nAudioFreq = -5\n", [] { EXPECT_EQ(g_config.AudioFreq, 44100); },
     {"config.ini:2: Value of 'AudioFreq' out of range 11025 to 48000, using 44100\n"}, false},
    {"UnknownOutputMethodIsSaidAndKept", "[Graphics]\nOutputMethod = OpenGL\nOutputMethod = Vulkan\n",
     [] { EXPECT_EQ(g_config.OutputMethod, 2); },
     {"config.ini:3: Value of 'OutputMethod' is not SDL, SDL-Software or OpenGL ('Vulkan'), keeping OpenGL\n"}, false},
    {"WordsForNumbersAreSaidAndKeepTheValue",
     "[Graphics]\nWindowScale = big\nFullscreen = yes\n[General]\nRunAhead = two\nAutosave = maybe\n",
     [] {
       EXPECT_EQ(g_config.WindowScale, 0);
       // Fullscreen and Autosave are read as numbers, so "yes" is not accepted for them although
       // it is for NewRenderer below.
       EXPECT_EQ(g_config.Fullscreen, 0);
       EXPECT_EQ(g_config.RunAhead, 0);
       EXPECT_EQ(g_config.Autosave, 0);
     },
     {"config.ini:2: Value of 'WindowScale' is not a number ('big'), keeping 0\n",
      "config.ini:3: Value of 'Fullscreen' is not a number ('yes'), keeping 0\n",
      "config.ini:5: Value of 'RunAhead' is not a number ('two'), keeping 0\n",
      "config.ini:6: Value of 'Autosave' is not a number ('maybe'), keeping 0\n"},
     false},
    {"SoundNumbersInRange", "[Sound]\nAudioFreq = 48000\nAudioSamples = 1024\nEnableAudio = off\n",
     [] {
       EXPECT_EQ(g_config.AudioFreq, 48000);
       EXPECT_EQ(g_config.AudioSamples, 1024);
       EXPECT_EQ(g_config.EnableAudio, 0);
     },
     {}, true},
    {"BooleansAnyCaseAndRefusals", "[Graphics]\nNewRenderer = YES\nLinearFiltering = maybe\nFrameBlend = On\n",
     [] {
       EXPECT_EQ(g_config.NewRenderer, 1);
       // A refused word leaves the old value, and the lines after it are still read.
       EXPECT_EQ(g_config.LinearFiltering, 0);
       EXPECT_EQ(g_config.FrameBlend, 1);
     },
     {"config.ini:3: Can't parse 'LinearFiltering'\n"}, false},
    {"VSyncAdaptive", "[Graphics]\nVSync = Adaptive\n", [] { EXPECT_EQ(g_config.VSync, 2); }, {}, true},
    {"VSyncTwo", "[Video]\nVsync = 2\n", [] { EXPECT_EQ(g_config.VSync, 2); }, {}, true},
    {"VSyncOtherRefusedKeepsOne", "[Graphics]\nVSync = sometimes\n", [] { EXPECT_EQ(g_config.VSync, 1); },
     {"config.ini:2: Can't parse 'VSync'\n"}, false},
    {"StrictSectionsRefuseUnknownKeys", "[Graphics]\nBogus = 1\n[General]\nNope = 2\n[Netplay]\nPlayerName = Ana\nX = 1\n",
     [] { EXPECT_STREQ(g_config.PlayerName, "Ana"); },
     {"config.ini:2: Can't parse 'Bogus'\n", "config.ini:4: Can't parse 'Nope'\n", "config.ini:7: Can't parse 'X'\n"},
     false},
    {"EveryFeaturesKeyIsRefused", "[Features]\nWidescreen = 1\n", [] {}, {"config.ini:2: Can't parse 'Widescreen'\n"},
     false},
    {"LenientSectionsIgnoreUnknownKeys",
     "[Rewind]\nBogus = 1\nDepth = 50\n[Controller]\nWhatever = 2\nSourceP9 = 1\nSourceP3 = 7\nSourceP2 = 2\n"
     "[Controller.Pad1]\nAnything = at all\n[Video]\nOther = 1\nRunAhead = 2\nLinearFilter = 1\n",
     [] {
       EXPECT_EQ(g_config.RewindDepth, 50);
       // Key names count players from 1 and the array from 0: SourceP3 = 7 is ignored and index 2
       // keeps 0, while SourceP2 = 2 lands in index 1.
       EXPECT_EQ(g_config.SourceP[2], 0);
       EXPECT_EQ(g_config.SourceP[1], 2);
       EXPECT_EQ(g_config.RunAhead, 2);
       // LinearFilter in [Video] sets the same field as LinearFiltering in [Graphics].
       EXPECT_EQ(g_config.LinearFiltering, 1);
     },
     {}, true},
    {"EnableGamepadNeedsOneDigit", "[GamepadMap]\nEnableGamepad3 = yes\nEnableGamepad9 = yes\nenablegamepad10 = yes\n",
     [] { EXPECT_EQ(g_config.EnableGamepad[2], 1); },
     {"config.ini:3: Can't parse 'EnableGamepad9'\n", "config.ini:4: Can't parse 'enablegamepad10'\n"}, false},
    {"LinesOutsideSectionsAndWithoutEquals", "Volume = 3\n\n[Sound]\nVolume\n",
     [] { EXPECT_EQ(g_config.Volume, 100); },
     {"config.ini:1: Expecting [section]\n", "config.ini:4: Expecting 'key=value'\n"}, false},
    {"ShaderCommentAndBlanksCut", "[Graphics]\nShader = shaders/crt.glslp   # a nice look\n",
     [] { EXPECT_STREQ(g_config.Shader, "shaders/crt.glslp"); }, {}, true},
    {"EmptyShaderIsNone", "[Graphics]\nShader =\n", [] { EXPECT_EQ(g_config.Shader, nullptr); }, {}, true},
    {"WindowSizeWidthOnlyIsReported", "[Graphics]\nWindowSize = 1280\n",
     [] {
       // The width is stored although the line is reported, so a refused WindowSize may still have
       // changed half of the setting.
       EXPECT_EQ(g_config.WindowSize[0], 1280u);
       EXPECT_EQ(g_config.WindowSize[1], 0u);
     },
     {"config.ini:2: Can't parse 'WindowSize'\n"}, false},
    {"WindowSizeUpperCaseXIsOneField", "[Graphics]\nWindowSize = 1280X720\n",
     [] { EXPECT_EQ(g_config.WindowSize[0], 1280u); }, {"Can't parse 'WindowSize'"}, false},
    {"WindowSizeBoth", "[Graphics]\nWindowSize = 640x480\nOutputMethod = opengl\nDisplayAspect = SquarePixels\n",
     [] {
       // Only a lower-case x separates the two numbers; the row above shows that "1280X720" yields
       // the width alone.
       EXPECT_EQ(g_config.WindowSize[0], 640u);
       EXPECT_EQ(g_config.WindowSize[1], 480u);
       EXPECT_EQ(g_config.OutputMethod, 2);
       EXPECT_EQ(g_config.DisplayAspect, 1);
     },
     {}, true},
    {"DisplayAspectUnknownRefused", "[Graphics]\nDisplayAspect = 16:9\n", [] { EXPECT_EQ(g_config.DisplayAspect, 0); },
     {"Can't parse 'DisplayAspect'"}, false},
    {"DiagnosticsNeedBooleans", "[Diagnostics]\nCoverageCapture = on\nExposeCoverageMod = maybe\nOther = 1\n",
     [] {
       EXPECT_EQ(g_config.CoverageCapture, 1);
       EXPECT_EQ(g_config.ExposeCoverageMod, 0);
     },
     {"config.ini:3: Can't parse 'ExposeCoverageMod'\n", "config.ini:4: Can't parse 'Other'\n"}, false},
    {"AutosaveAnyNonZero", "[General]\nAutosave = 5\nRunAhead = 99999999999\n",
     [] {
       // Any non-zero number is stored as 1, so Autosave can be compared with 1 directly.
       EXPECT_EQ(g_config.Autosave, 1);
       // A number too large for the field ends at its maximum and does not wrap.
       EXPECT_EQ(g_config.RunAhead, INT32_MAX);
     },
     {"Value of 'RunAhead' out of range"}, false},
    {"DeadzoneMigration", "[GamepadMap]\nGamepadDeadzone = 10000\n",
     [] {
       // Exactly 10000 is taken for an old setting and replaced by 3277, even if a user typed it
       // on purpose; 9000 in the next row is left alone.
       EXPECT_EQ(g_config.GamepadDeadzone, 3277);
       EXPECT_TRUE(config_deadzone_migrated());
     },
     {}, true},
    {"OtherDeadzoneStays", "[GamepadMap]\nGamepadDeadzone = 9000\n",
     [] {
       EXPECT_EQ(g_config.GamepadDeadzone, 9000);
       EXPECT_FALSE(config_deadzone_migrated());
     },
     {}, true},
    {"VolumeKeysMigration", "[KeyMap]\nVolumeUp = Shift+=\nVolumeDown = Shift+-\n",
     [] {
       EXPECT_TRUE(config_volume_keys_migrated());
       // The pair Shift+= and Shift+- is moved to the keypad keys, and the flag records that it
       // happened.
       EXPECT_EQ(keymap_lookup(SDLK_KP_PLUS, 0), kCmd_VolumeUp);
       EXPECT_EQ(keymap_lookup(SDLK_KP_MINUS, 0), kCmd_VolumeDown);
       // The old combination must be unbound after the move; 0 means no command.
       EXPECT_EQ(keymap_lookup(SDLK_EQUALS, KMOD_LSHIFT), 0);
     },
     {}, true},
    {"CtrlEqualsIsNotMigrated", "[KeyMap]\nVolumeUp = Ctrl+=\n",
     [] {
       // Only the Shift form is moved, so a binding with Ctrl stays where the user put it.
       EXPECT_FALSE(config_volume_keys_migrated());
       EXPECT_EQ(keymap_lookup(SDLK_EQUALS, KMOD_LCTRL), kCmd_VolumeUp);
     },
     {}, true},
    {"BangWithoutIncludeIsAKeyLine", "[Sound]\n!volume = 3\n", [] {}, {"config.ini:2: Can't parse '!volume'\n"}, false},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, ConfigRead, testing::ValuesIn(kReadCases),
                         [](const testing::TestParamInfo<ReadCase> &info) { return std::string(info.param.name); });

// For tests that need several files or a title. It resets on both sides, because these tests call
// config_read themselves and not through read_config.
class ConfigFiles : public testing::Test {
 protected:
  void SetUp() override { config_reset(); }
  void TearDown() override {
    config_reset();
    // Tests point this global at a title on their own stack, so it must be cleared before another
    // test reads it.
    g_title_descriptor = nullptr;
  }
  TempTree tree;
};

TEST_F(ConfigFiles, MissingFileWarnsAndKeepsDefaults) {
  tree.enter();
  testing::internal::CaptureStderr();
  config_read("nothing.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unable to read config file nothing.ini\n");
  // An unreadable file is only a warning, and the built-in values below hold. This 32040 differs
  // from the 32000 that the generated config.ini sets.
  EXPECT_EQ(g_config.AudioFreq, 32040);
  EXPECT_EQ(g_config.Volume, 100);
  EXPECT_EQ(g_config.VSync, 1);
  EXPECT_EQ(g_config.RewindDepth, 60);
  // -1 means that neither on nor off was chosen.
  EXPECT_EQ(g_config.CoverageCapture, -1);
  EXPECT_EQ(g_config.GamepadDeadzone, 3277);
  EXPECT_EQ(g_config.EnableGamepad[1], 1);
  EXPECT_EQ(g_config.EnableGamepad[2], 0);
  EXPECT_EQ(g_config.SourceP[0], 1);
  EXPECT_EQ(g_config.SourceP[1], 0);
  // The built-in key bindings are there even when no file could be read.
  EXPECT_EQ(keymap_lookup(SDLK_F1, 0), kCmd_Load);
}

TEST_F(ConfigFiles, IncludeIsReadBesideTheIncludingFile) {
  tree.write("cfg/config.ini", "[Sound]\n!include extra.ini\nVolume = 40\n");
  tree.write("cfg/extra.ini", "AudioFreq = 1\n[Graphics]\nWindowScale = 4\n");
  // A decoy in the current directory: a WindowScale of 9 would mean that the include was looked up
  // there and not beside the including file.
  tree.write("extra.ini", "[Graphics]\nWindowScale = 9\n");
  tree.enter();
  testing::internal::CaptureStderr();
  config_read("cfg/config.ini");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_config.WindowScale, 4);
  // The included file starts outside any section; after it the [Sound] section continues.
  EXPECT_EQ(err, "cfg/extra.ini:1: Expecting [section]\n");
  EXPECT_EQ(g_config.Volume, 40);
  // The 1 in the included file stood outside any section and was refused, so the default remains.
  EXPECT_EQ(g_config.AudioFreq, 32040);
}

TEST_F(ConfigFiles, QuotedAndAbsoluteIncludes) {
  std::string absolute = tree.write("elsewhere/with space.ini", "[Sound]\nVolume = 12\n");
  // The quotes keep the blank inside the path, and an absolute path is not joined to the directory
  // of config.ini.
  tree.write("config.ini", "!include \"" + absolute + "\"\n");
  tree.enter();
  testing::internal::CaptureStderr();
  config_read(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.Volume, 12);
}

TEST_F(ConfigFiles, MissingIncludeWarnsWithTheJoinedPath) {
  tree.write("cfg/config.ini", "[Sound]\n!include gone.ini\nVolume = 7\n");
  tree.enter();
  testing::internal::CaptureStderr();
  config_read("cfg/config.ini");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unable to read cfg/gone.ini\n");
  // A missing include costs only itself; the section and the lines after it carry on.
  EXPECT_EQ(g_config.Volume, 7);
}

TEST_F(ConfigFiles, IncludeChainStopsBelowTenLevels) {
  // Each file sets Depth to its own number before including the next, so the final value names the
  // deepest file that was read.
  for (int i = 0; i <= 12; i++)
    tree.write("f" + std::to_string(i) + ".ini",
               "[Rewind]\nDepth = " + std::to_string(i) + "\n!include f" + std::to_string(i + 1) + ".ini\n");
  tree.enter();
  testing::internal::CaptureStderr();
  config_read("f0.ini");
  // f0 is the top file (depth 0); f11 lies eleven levels down and may not include f12.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: Unable to read f12.ini\n");
  EXPECT_EQ(g_config.RewindDepth, 11);
}

// A file still being read is recognised when it is included again. It is refused at once and does
// not run on to the depth limit.
TEST_F(ConfigFiles, SelfIncludeIsNotReadAgain) {
  tree.write("config.ini", "[Sound]\n!include config.ini\n");
  tree.enter();
  testing::internal::CaptureStderr();
  config_read(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Warning: Unable to read config.ini: it is being read already (it includes itself)\n");
}

// What a read of one file ends with, run in a child with a bound of its own: an include that
// expands without end, or one that stops the program, ends the child instead of the test.
struct ChildRead {
  int status = -1; // the exit status, or 128 + the signal that ended the child
  std::string err;
  // -1 stays when the child ended before it could send its value.
  int volume = -1;
};

// Forks a child that reads the file, with one pipe for its stderr and one for the volume as a raw
// int. The parent collects both and then the exit status. If no pipe can be made, the result keeps
// its status of -1.
ChildRead read_in_child(const std::string &path) {
  int out[2], value[2];
  ChildRead r;
  if (pipe(out) != 0 || pipe(value) != 0) return r;
  // Text still buffered here would otherwise be copied into the child and might be printed twice.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Ends the child by SIGALRM if the read takes longer than 10 seconds; the parent then sees a
    // status above 128.
    alarm(10);
    dup2(out[1], 2);
    config_reset();
    config_read(path.c_str());
    int volume = g_config.Volume;
    if (write(value[1], &volume, sizeof volume) != (ssize_t)sizeof volume) _exit(4);
    // _exit does not flush stdio, so it is done by hand. Leaving this way keeps the child from
    // running the exit handlers copied from the test program.
    fflush(stderr);
    _exit(0);
  }
  // The parent has to drop its own copies of the write ends, or its reads would never see the end
  // of the data.
  close(out[1]);
  close(value[1]);
  char block[4096];
  // The pipe is drained to its end before waitpid; a child with much to say would otherwise block
  // on a full pipe and never exit. Past 4 MiB the text is dropped, but the reading goes on for the
  // same reason.
  for (ssize_t n; (n = read(out[0], block, sizeof block)) > 0;)
    if (r.err.size() < ((size_t)4 << 20)) r.err.append(block, (size_t)n); // a read without end says a lot
  // One int fits into an empty pipe, so the child could write it without waiting while the parent
  // was busy with stderr.
  if (read(value[0], &r.volume, sizeof r.volume) != (ssize_t)sizeof r.volume) r.volume = -1;
  close(out[0]);
  close(value[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// Counts the places where the text occurs, moving on by one character after each hit.
int count_of(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// Includes that would read without end or stop the run: a file that includes itself (or a file
// that includes it back) is refused, the included files are bounded in number and in bytes
// however their includes branch, and a file that cannot be read whole is a warning like a
// missing one. Each time the rest of the file is read all the same (its volume).
TEST_F(ConfigFiles, IncludesThatWouldNeverEndAreRefusedAndTheReadGoesOn) {
  std::string eight_self, eight_of, big(1 << 20, '#');
  for (int i = 0; i < 8; i++) eight_self += "!include config.ini\n", eight_of += "!include level1.ini\n";
  // Eight self-includes give eight warnings, so refusing one does not stop the others from being
  // tried. [Sound] is repeated to make Volume independent of the section an include ends in.
  tree.write("self/config.ini", "[Sound]\n" + eight_self + "[Sound]\nVolume = 41\n");
  tree.write("loop/config.ini", "[Sound]\n!include other.ini\nVolume = 42\n");
  tree.write("loop/other.ini", "!include config.ini\n");
  tree.write("wide/config.ini", "[Sound]\n" + eight_of + "[Sound]\nVolume = 43\n");
  std::string eight_of_two;
  for (int i = 0; i < 8; i++) eight_of_two += "!include level2.ini\n";
  // Each of the 8 level1 files asks for 8 level2 files: 8 + 64 = 72 includes, 8 more than the 64
  // allowed.
  tree.write("wide/level1.ini", eight_of_two);
  tree.write("wide/level2.ini", "# nothing\n");
  std::string twenty_big;
  for (int i = 0; i < 20; i++) twenty_big += "!include big.ini\n";
  tree.write("bytes/config.ini", "[Sound]\n" + twenty_big + "[Sound]\nVolume = 44\n");
  // With its line end the file has 1048577 bytes. Fifteen make 15728655, below the 16777216 of 16
  // MiB, while sixteen make 16777232, so the last 5 of 20 are refused.
  tree.write("bytes/big.ini", big + "\n");
  // Files under /proc usually report a size of 0 although they hold text, which makes this one a
  // test for a file that cannot be read whole.
  tree.write("proc/config.ini", "[Sound]\n!include /proc/self/status\n[Sound]\nVolume = 45\n");
  const struct {
    const char *file, *warning;
    int warnings, volume;
  } cases[] = {
      {"self/config.ini", "Warning: Unable to read self/config.ini: it is being read already (it includes itself)\n", 8,
       41},
      {"loop/config.ini", "Warning: Unable to read loop/config.ini: it is being read already (it includes itself)\n", 1,
       42},
      // 8 files at the first level and 64 at the second: the last 8 pass the bound of 64.
      {"wide/config.ini", "Warning: Unable to read wide/level2.ini: more than 64 files are included\n", 8, 43},
      // Sixteen MiB of included text: 15 of the twenty files of a little over 1 MiB fit.
      {"bytes/config.ini", "Warning: Unable to read bytes/big.ini: the included files pass 16 MiB\n", 5, 44},
      {"proc/config.ini", "Warning: Unable to read /proc/self/status: it could not be read whole\n", 1, 45},
  };
  tree.enter();
  for (const auto &c : cases) {
    ChildRead r = read_in_child(c.file);
    // 0 shows that the child came to its own end: no signal, no alarm and no failed write.
    EXPECT_EQ(r.status, 0) << c.file << "\n" << r.err.substr(0, 2000);
    EXPECT_EQ(count_of(r.err, "Warning: "), c.warnings) << c.file << "\n" << r.err.substr(0, 2000);
    // Together with the count above, this shows that no other warning was printed.
    EXPECT_EQ(count_of(r.err, c.warning), c.warnings) << c.file << "\n" << r.err.substr(0, 2000);
    EXPECT_EQ(r.volume, c.volume) << c.file;
  }
}

TEST_F(ConfigFiles, LocalOverlayChangesOnlyWhatItSets) {
  tree.write("config.ini", "[Sound]\nVolume = 70\nAudioFreq = 48000\n[Graphics]\nWindowScale = 5\n");
  tree.write("config.local.ini", "[Sound]\nVolume = 40\n");
  tree.enter();
  config_read(nullptr);
  // There is no reset between the two reads, so the second replaces only the keys it names. The
  // order matters: the file read last wins.
  config_read("config.local.ini");
  EXPECT_EQ(g_config.Volume, 40);
  EXPECT_EQ(g_config.AudioFreq, 48000);
  EXPECT_EQ(g_config.WindowScale, 5);
}

TEST_F(ConfigFiles, DefaultTextIsWrittenOnceAndReadsCleanly) {
  tree.enter();
  testing::internal::CaptureStdout();
  // The current directory can be written, so the program path is not needed and the file is
  // created here.
  config_write_default("/nowhere/prog");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[config.ini] Generated config.ini in the anchored directory\n");
  EXPECT_EQ(TempTree::read(tree.path("config.ini")), config_default_text());
  tree.write("config.ini", "[Sound]\n");
  config_write_default("/nowhere/prog");
  // A file that already exists is the user's and must not be overwritten.
  EXPECT_EQ(TempTree::read(tree.path("config.ini")), "[Sound]\n");

  tree.write("config.ini", config_default_text());
  testing::internal::CaptureStderr();
  config_read(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(g_config.WindowScale, 3);
  // Comes from the generated text; the built-in default is 32040.
  EXPECT_EQ(g_config.AudioFreq, 32000);
  EXPECT_EQ(keymap_lookup(SDLK_UP, KMOD_LCTRL), kCmd_WindowBigger);
  // The save commands are numbered in a row, so F10, the tenth key, is kCmd_Save + 9. The right
  // Shift key serves as well as the left.
  EXPECT_EQ(keymap_lookup(SDLK_F10, KMOD_RSHIFT), kCmd_Save + 9);
}

TEST_F(ConfigFiles, TitleTextAndTheF7F8Layout) {
  TitleDescriptor title = {};
  title.state_keys_f7_f8 = 1;
  g_title_descriptor = &title;
  tree.enter();
  testing::internal::CaptureStdout();
  config_write_default(nullptr);
  testing::internal::GetCapturedStdout();
  std::string text = TempTree::read(tree.path("config.ini"));
  // F7 and F8 go to the menu and rewind, so the seventh and eighth load slots move to F11 and F12
  // while the others keep their keys.
  EXPECT_NE(text.find("SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n"), std::string::npos);
  EXPECT_EQ(text.find("F11\n"), std::string::npos);
  // The changed layout must be exactly as long as the normal text.
  EXPECT_EQ(text.size(), strlen(config_default_text()));

  // Needed because an existing config.ini would be kept and the title's own text never written.
  std::filesystem::remove(tree.path("config.ini"));
  title.default_config_text = "[Sound]\nVolume = 1\n";
  testing::internal::CaptureStdout();
  config_write_default(nullptr);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(TempTree::read(tree.path("config.ini")), "[Sound]\nVolume = 1\n");
}

// The engine's text names the files the program really reads: its own overrides file and
// keyboard layout, and the autosave as the file of its own that it is.
TEST_F(ConfigFiles, FirstRunTextNamesTheProgramsOwnFiles) {
  // A null settings_file stands for the common names. Otherwise both names come from it:
  // "vantorix-desktop.ini" loses its ".ini" and gains ".local.ini" or ".keybinds.ini".
  const struct {
    const char *settings_file, *local, *layout;
  } cases[] = {
      {nullptr, "config.local.ini", "keybinds.ini"},
      {"vantorix-desktop.ini", "vantorix-desktop.local.ini", "vantorix-desktop.keybinds.ini"},
  };
  for (const auto &c : cases) {
    TitleDescriptor title = {};
    title.settings_file = c.settings_file;
    // The text is allocated for the caller, who frees it; the copy above the free keeps it
    // readable for the checks.
    char *owned = config_first_run_text(&title);
    std::string text = owned;
    free(owned);
    EXPECT_NE(text.find(std::string("# Put personal overrides in ") + c.local + " next to this file.\n"),
              std::string::npos) << text;
    EXPECT_NE(text.find(std::string("buttons live in ") + c.layout + " next to the executable"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("slot 0"), std::string::npos) << text;
    EXPECT_NE(text.find("# 1 loads the autosave at start and writes it at exit"), std::string::npos) << text;
    if (c.settings_file) EXPECT_EQ(text.find("config.local.ini"), std::string::npos) << text;
    // The leading blank matters: "vantorix-desktop.keybinds.ini" also ends in "keybinds.ini", but
    // with a dot in front.
    if (c.settings_file) EXPECT_EQ(text.find(" keybinds.ini"), std::string::npos) << text;
  }
}

TEST_F(ConfigFiles, UnwritableDirectoryFallsBackToTheProgramDirectory) {
  std::string locked = tree.mkdir("locked");
  std::string program_dir = tree.mkdir("bin");
  // Read and execute allow the test to enter the directory, but no file can be created in it.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  tree.enter("locked");
  if (FILE *probe = fopen("probe", "w")) { // running as root: permissions do not hold
    fclose(probe);
    remove("probe");
    GTEST_SKIP();
  }
  testing::internal::CaptureStdout();
  config_write_default((program_dir + "/game").c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[config.ini] Generated " + program_dir + "/config.ini\n");
  // Falling back also changes the current directory, so that later relative names such as
  // config.ini are found beside the program.
  EXPECT_EQ(std::filesystem::current_path().string(), program_dir);
  EXPECT_EQ(TempTree::read(program_dir + "/config.ini"), config_default_text());
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

} // namespace
