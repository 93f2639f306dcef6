// The headless runner as a program: a test ROM runs and leaves a PNG, a WAV and the
// summary line; a missing file and a file that is no ROM end with status 1 and one line.
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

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

static Result run_tool(const std::string &args) {
  // ctest runs these tests side by side: each keeps its own output files.
  std::string base = ::testing::TempDir() + "/vx_run_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::string out = base + "_out.txt", err = base + "_err.txt";
  std::string cmd = std::string(VX_BIN_DIR) + "/vantorix-run " + args + " >" + out + " 2>" + err;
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
  std::string dir = ::testing::TempDir();
  std::string png = dir + "/vx_run.png", wav = dir + "/vx_run.wav";
  remove(png.c_str());
  remove(wav.c_str());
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
  std::string path = ::testing::TempDir() + "/vx_run_fifo_" + std::to_string(getpid());
  unlink(path.c_str());
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  Result r = run_tool("--frames 1 " + path); // no writer ever opens it: a read would block
  unlink(path.c_str());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
}

TEST(VantorixRun, FileThatIsNoRomEndsWithStatus1AndOneLine) {
  std::string path = ::testing::TempDir() + "/vx_not_a_rom.txt";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("this is not a cartridge image\n", f);
  fclose(f);
  Result r = run_tool(path);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(count_lines(r.err), 1) << r.err;
}
