// The headless runner as a program: a test ROM runs and leaves a PNG, a WAV and the
// summary line; a file it cannot load ends with status 1 and one line that says why;
// an MSU-1 track plays in the WAV on the console's clock.
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "host/temp_tree.h"

struct Result {
  int status;
  std::string out, err;
};

static std::string slurp(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

// env: variables set for the run ("NAME=value ", or empty).
static Result run_tool(const std::string &args, const std::string &env = "") {
  // Tests run side by side, from other checkouts too: each run keeps its output in a
  // folder of its own.
  TempTree t;
  std::string out = t.path("out.txt"), err = t.path("err.txt");
  std::string cmd = env + std::string(VX_BIN_DIR) + "/vantorix-run " + args + " >" + out + " 2>" + err;
  int rc = system(cmd.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

static std::string last_line(const std::string &text) {
  size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return "";
  size_t start = text.rfind('\n', end);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

static int count_lines(const std::string &text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

TEST(VantorixRun, RunsATestRomAndWritesPictureAndSound) {
  TempTree t;
  std::string png = t.path("shot.png"), wav = t.path("sound.wav");
  Result r = run_tool(std::string(VX_TEST_ROM_DIR) + "/busy.sfc --frames 30 --quiet --screenshot " + png +
                      " --wav " + wav);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string line = last_line(r.out);
  EXPECT_EQ(line.rfind("frames=30 seconds=", 0), 0u) << line;
  EXPECT_NE(line.find(" fps="), std::string::npos) << line;
  std::string p = slurp(png);
  ASSERT_GT(p.size(), 8u);
  EXPECT_EQ(p.substr(1, 3), "PNG");
  std::string w = slurp(wav);
  ASSERT_GT(w.size(), 44u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(w.substr(8, 4), "WAVE");
  uint32_t rate = (uint8_t)w[24] | (uint8_t)w[25] << 8 | (uint8_t)w[26] << 16 | (uint32_t)(uint8_t)w[27] << 24;
  EXPECT_EQ(rate, 32040u);
  EXPECT_GT(w.size(), 44u + 30u * 400u * 4u); // close to 534 stereo frames per video frame
}

TEST(VantorixRun, MissingFileEndsWithStatus1AndOneLine) {
  Result r = run_tool("/nonexistent/dir/none.sfc");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_lines(r.err), 1) << r.err;
}

TEST(VantorixRun, FifoIsRefusedAtOnceWithStatus1AndOneLine) {
  TempTree t;
  std::string path = t.path("fifo");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  Result r = run_tool("--frames 1 " + path); // no writer ever opens it: a read would block
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

TEST(VantorixRun, FileThatIsNoRomEndsWithStatus1AndOneLine) {
  TempTree t;
  std::string path = t.write("not_a_rom.txt", "this is not a cartridge image\n");
  Result r = run_tool(path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_lines(r.err), 1) << r.err;
}

// Every refusal names the file and the reason in words: the system's error text for what
// the file system says, the size rule for a file too small to be a cartridge.
TEST(VantorixRun, RefusalsNameTheReason) {
  TempTree t;
  const std::string dir = t.root.string();
  std::string locked = dir + "/locked.sfc", empty = dir + "/empty.sfc", loop = dir + "/loop.sfc";
  FILE *f = fopen(locked.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fclose(f);
  ASSERT_EQ(truncate(locked.c_str(), 0x8000), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  fclose(fopen(empty.c_str(), "wb"));
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  std::string long_name = dir + "/" + std::string(300, 'n') + ".sfc";
  struct Case {
    std::string path, reason;
  } cases[] = {
      {dir + "/missing.sfc", "no such file"},
      {loop, "Too many levels of symbolic links"},
      {long_name, "File name too long"},
      {empty, "too small (0 bytes; a ROM image holds at least"},
  };
  for (const Case &c : cases) {
    Result r = run_tool("--frames 1 " + c.path);
    EXPECT_EQ(r.status, 1) << c.path;
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  if (geteuid() != 0) { // root reads a file whatever its mode
    Result r = run_tool("--frames 1 " + locked);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  }
}

// "--quiet" leaves the frames line alone on stdout: nothing of the loader's or the engine's.
TEST(VantorixRun, QuietPrintsOnlyTheFramesLine) {
  Result r = run_tool(std::string(VX_TEST_ROM_DIR) + "/busy.sfc --frames 2 --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(count_lines(r.out), 1) << r.out;
  EXPECT_EQ(r.out.rfind("frames=2 seconds=", 0), 0u) << r.out;
}

// A cartridge the loader refuses (a DSP chip on a board no DSP-1 sits on) is refused with the
// loader's own reason, quiet or not.
TEST(VantorixRun, AnUnsupportedBoardIsRefusedWithTheLoadersReason) {
  std::string image = slurp(std::string(VX_TEST_ROM_DIR) + "/hirom.sfc");
  ASSERT_GE(image.size(), 0x10000u);
  ASSERT_EQ((uint8_t)image[0xFFD5], 0x21) << "a HiROM header";
  image[0xFFD6] = 0x03; // ROM and a DSP chip
  TempTree t;
  std::string path = t.write("nec_dsp.sfc", image);
  for (const char *quiet : {"", " --quiet"}) {
    Result r = run_tool("--frames 1 " + path + quiet);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(count_lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("cannot load '" + path + "': unsupported NEC DSP board (map=21, cartridge type=03)"),
              std::string::npos)
        << r.err;
  }
}

// The WAV holds an MSU-1 track on the console's clock: between two points of the sound the
// track has moved on by 44,100 frames per second of console time, and 300 frames of 357368
// master cycles are 4.99 s of it. Track frame j plays as left j mod 32768, right j / 32768.
TEST(VantorixRun, WavHoldsTheMsu1TrackOnTheConsoleClock) {
  TempTree t;
  const std::string dir = t.root.string(), wav = dir + "/sound.wav";
  {
    FILE *f = fopen((dir + "/pack-1.pcm").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite("MSU1\0\0\0\0", 1, 8, f);
    for (uint32_t j = 0; j < 240000; j++) {
      int16_t frame[2] = {(int16_t)(j & 0x7FFF), (int16_t)(j >> 15)};
      fwrite(frame, 4, 1, f);
    }
    fclose(f);
  }
  Result run = run_tool(std::string(VX_TEST_ROM_DIR) + "/msu1_play.sfc --frames 300 --quiet --wav " + wav,
                        "VANTORIX_MSU1=" + dir + " ");
  EXPECT_EQ(run.status, 0) << run.err;
  std::string w = slurp(wav);
  const size_t frames = (w.size() - 44) / 4;
  ASSERT_EQ(frames, 300u * 534);
  auto track_frame = [&](size_t k) {
    const uint8_t *p = (const uint8_t *)w.data() + 44 + 4 * k;
    return (int64_t)(int16_t)(p[0] | p[1] << 8) + 32768 * (int64_t)(int16_t)(p[2] | p[3] << 8);
  };
  const size_t a = 534, b = frames - 1;
  double seconds = (double)(b - a) * 32 * 357368 / 17088 / 21477272;
  EXPECT_NEAR((double)(track_frame(b) - track_frame(a)), seconds * 44100, 1.0);
  EXPECT_NEAR((double)track_frame(b) / 44100, 300.0 * 357368 / 21477272, 0.001) << "4.99 s of track";
}

// The runner gives the same instruction count, picture and sound through the full loop
// (VANTORIX_FULL_LOOP) and with a diagnostic on, the one that sees every instruction
// among them, as the player's run: programs that end in a loop the fast-forward takes.
TEST(VantorixRun, TheFullLoopAndDiagnosticsRunTheSameInstructions) {
  TempTree t;
  const std::string dir = t.root.string();
  auto count_of = [](const std::string &out) {
    size_t at = out.find("instructions=");
    return at == std::string::npos ? std::string("none") : out.substr(at, out.find(' ', at) - at);
  };
  for (const char *rom : {"emu_wrap.sfc", "mode7_wait.sfc"}) {
    std::string first_count, first_png, first_wav;
    for (const char *env : {"", "VANTORIX_FULL_LOOP=1 ", "VANTORIX_XCE_TRACE=1 ", "VANTORIX_IBRWATCH=FFFFFF-FFFFFF "}) {
      SCOPED_TRACE(std::string(rom) + " " + env);
      std::string png = dir + "/shot.png", wav = dir + "/sound.wav";
      Result r = run_tool(std::string(VX_TEST_ROM_DIR) + "/" + rom + " --frames 120 --screenshot " + png + " --wav " +
                              wav,
                          env);
      ASSERT_EQ(r.status, 0) << r.err;
      if (first_count.empty()) {
        first_count = count_of(r.out);
        first_png = slurp(png);
        first_wav = slurp(wav);
        ASSERT_NE(first_count, "none") << r.out;
        continue;
      }
      EXPECT_EQ(count_of(r.out), first_count);
      EXPECT_TRUE(slurp(png) == first_png) << "the picture";
      EXPECT_TRUE(slurp(wav) == first_wav) << "the sound";
    }
  }
}
