// The title's diagnostics: audio dumps read back by Python's wave module, work-RAM dumps,
// screenshots whose BMP header is parsed here, diag.log, the statistics line, and the
// folder rules of every file (temporary names, no name leaving its folder).
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/temp_tree.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"
#include "standin/standin.h"
#include "title/descriptor.h"
#include "title/diagnostics.h"

namespace fs = std::filesystem;

namespace {

// Drives the title's diagnostic writers and checks the files they leave. Tests typically point an
// environment switch at a folder in the fixture's temporary tree, feed frames to a writer, then
// list the folder and read the results back. Because the whole listing is compared, a stray or
// temporary file fails a test as surely as a missing one. Switches may be read once and kept, so
// some tests fork a child or call kvlo_title_reset to have them read again. The helper here joins
// four bytes, lowest first, going through uint8_t so that a byte above 0x7F isn't sign-extended.
uint32_t le32(const std::string &b, size_t at) {
  return (uint32_t)(uint8_t)b[at] | (uint32_t)(uint8_t)b[at + 1] << 8 | (uint32_t)(uint8_t)b[at + 2] << 16 |
         (uint32_t)(uint8_t)b[at + 3] << 24;
}

// Sorted because directory iteration has no fixed order, and callers compare against a list in
// name order.
std::vector<std::string> names_in(const std::string &folder) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Diagnostics : testing::Test {
  TempTree tree;
  std::vector<uint8_t> rom = standin_rom();
  // A failing ASSERT returns from this helper alone; the test that called it records the failure
  // but runs on.
  void boot() {
    snes_set_title_hooks(&g_kvlo_game_info);
    ASSERT_NE(SnesInit(rom.data(), (uint32_t)rom.size()), nullptr);
  }
  // The environment belongs to the whole process, so a switch left set would start dumps in later
  // tests.
  void TearDown() override {
    for (const char *name : {"KVLO_TEST_WAV", "KVLO_TEST_WAV_FRAMES", "KVLO_WRAM_DUMP_DIR", "KVLO_WRAM_DUMP_STEP",
                             "KVLO_DIAG_DIR", "KVLO_CAPTURE_DIR", "KVLO_CAPTURE_START", "KVLO_CAPTURE_STEP"})
      unsetenv(name);
  }
};

TEST_F(Diagnostics, ScreenshotsAreTopDownBmpsReadBackByTheirHeader) {
  std::string folder = tree.mkdir("shots");
  setenv("KVLO_CAPTURE_DIR", folder.c_str(), 1);
  setenv("KVLO_CAPTURE_STEP", "0", 1); // below 1 counts as 200
  // A row holds 3 * 4 = 12 bytes of picture in a pitch of 16, so the fourth value of each row in
  // the array is padding that must not reach the file.
  const int width = 3, height = 2, pitch = 16;
  uint32_t pixels[8] = {0x00112233, 0x00445566, 0x00778899, 0xFFFFFFFF, 0x00ABCDEF, 0x00000001, 0x00FEDCBA, 0};
  g_frame_counter = 0;
  kvlo_capture_bmp(pixels, pitch, width, height);
  // Frame 199 is no multiple of 200 and must write nothing; frames 0 and 200 each give a file.
  g_frame_counter = 199;
  kvlo_capture_bmp(pixels, pitch, width, height);
  g_frame_counter = 200;
  kvlo_capture_bmp(pixels, pitch, width, height);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"kvlo_000000.bmp", "kvlo_000200.bmp"}));
  std::string b = TempTree::read(folder + "/kvlo_000200.bmp");
  // 54 header bytes plus 3 * 2 * 4 = 24 bytes of pixels, 78 in all, with no padding carried over.
  ASSERT_EQ(b.size(), 54u + width * height * 4);
  EXPECT_EQ(b.substr(0, 2), "BM");
  EXPECT_EQ(le32(b, 2), b.size());
  EXPECT_EQ(le32(b, 10), 54u);
  EXPECT_EQ(le32(b, 14), 40u);
  EXPECT_EQ((int32_t)le32(b, 18), width);
  // A BMP stores its rows bottom-up unless the height is negative.
  EXPECT_EQ((int32_t)le32(b, 22), -height) << "rows top-down";
  EXPECT_EQ(le32(b, 26) & 0xFFFF, 1u);
  // The four bytes at 26 hold two 16-bit fields: planes in the low half, checked above, and bits
  // per pixel in the high half.
  EXPECT_EQ(le32(b, 26) >> 16, 32u);
  EXPECT_EQ(le32(b, 30), 0u);
  EXPECT_EQ(le32(b, 34), (uint32_t)(width * height * 4));
  // Row 1, column 0 (the pitch skips a fourth pixel): B, G, R, 0.
  EXPECT_EQ(b.substr(54 + 12, 4), std::string("\xEF\xCD\xAB\x00", 4));
  // Row 0, column 2: 0x00778899 is stored lowest byte first as 99 88 77 00.
  EXPECT_EQ(b.substr(54 + 8, 4), std::string("\x99\x88\x77\x00", 4));
}

TEST_F(Diagnostics, ScreenshotStartWithoutAFolderTakesNone) {
  setenv("KVLO_CAPTURE_START", "0", 1);
  // Moving into the empty tree makes a file written under a relative name show up in the listing
  // below.
  fs::current_path(tree.root);
  uint32_t pixels[4] = {};
  g_frame_counter = 0;
  kvlo_capture_bmp(pixels, 8, 2, 2);
  EXPECT_TRUE(names_in(tree.root.string()).empty());
}

TEST_F(Diagnostics, AudioDumpsAtTheListedFramesReadBackByPythonsWave) {
  struct Case {
    const char *frames;
    std::vector<std::string> files;
  } cases[] = {{"3,5", {"a3.wav", "a5.wav"}}, {"3;5", {"a3.wav"}}};
  boot();
  int run = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.frames);
    // The switches are read once, so each list gets its own process.
    std::string folder = tree.mkdir("wav" + std::to_string(run++));
    pid_t pid = fork();
    if (pid == 0) {
      setenv("KVLO_TEST_WAV", folder.c_str(), 1);
      setenv("KVLO_TEST_WAV_FRAMES", c.frames, 1);
      // Affects the child alone; the parent keeps its standard error.
      FILE *quiet = freopen("/dev/null", "w", stderr);
      (void)quiet;
      for (int i = 0; i < 6; i++) {
        snes_run_frame(0);
        kvlo_diag_audio_frame();
      }
      // Leaves without exit handlers and without flushing stdio buffers copied from the parent,
      // which would print their contents twice.
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(names_in(folder), c.files);
    for (const std::string &f : c.files) {
      // Python's exit code is the verdict: 0 for stereo, 16-bit samples at 32040 Hz and at least
      // one frame. A file the module can't parse raises an exception, which also gives a nonzero
      // code.
      std::string cmd = "python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                        "sys.exit(0 if (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (2, 2, 32040) "
                        "and w.getnframes() > 0 else 1)\" '" + folder + "/" + f + "'";
      EXPECT_EQ(system(cmd.c_str()), 0) << f;
    }
  }
}

TEST_F(Diagnostics, WorkRamDumpsEverySixtyFramesWhenTheStepIsZero) {
  boot();
  std::string folder = tree.mkdir("wram");
  setenv("KVLO_WRAM_DUMP_DIR", folder.c_str(), 1);
  setenv("KVLO_WRAM_DUMP_STEP", "0", 1);
  g_ram[5] = 0x5A;
  // A step of 0 counts as 60, so frames 60 and 120 are dumped and 30 and 90 are passed over.
  for (uint32_t f : {30u, 60u, 90u, 120u}) kvlo_diag_frame(nullptr, f);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"wram_000060.bin", "wram_000120.bin"}));
  std::string dump = TempTree::read(folder + "/wram_000060.bin");
  ASSERT_EQ(dump.size(), 131072u);
  EXPECT_EQ((uint8_t)dump[5], 0x5A);
}

TEST_F(Diagnostics, DiagLogLinesAndTheTwentiethFrameDumps) {
  boot();
  std::string folder = tree.mkdir("diag");
  setenv("KVLO_DIAG_DIR", folder.c_str(), 1);
  std::vector<uint32_t> fb(256 * 224, 0x00336699);
  // Both frames are logged, but the picture and video memory dumps are due at frame 20, so the
  // listing holds one of each.
  for (uint32_t f = 19; f <= 20; f++) {
    snes_run_frame(0);
    kvlo_diag_frame(fb.data(), f);
  }
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"diag.log", "frame_000020.bmp", "vram_000020.bin"}));
  std::string log = TempTree::read(folder + "/diag.log");
  // Searching backwards from position 0 can match at the start alone, which makes this a test for
  // a prefix.
  ASSERT_EQ(log.rfind("f=19 race=0 extra=0 groups=0 served=0 camfb=0 be1=", 0), 0u) << log.substr(0, 120);
  EXPECT_NE(log.find("\nf=20 "), std::string::npos);
  EXPECT_NE(log.find(" | L1-"), std::string::npos);
  EXPECT_EQ(TempTree::read(folder + "/vram_000020.bin").size(), 65536u + 512 + 32 + 512 + 8192);
  std::string bmp = TempTree::read(folder + "/frame_000020.bmp");
  ASSERT_EQ(bmp.size(), 54u + 256 * 224 * 4);
  EXPECT_EQ((int32_t)le32(bmp, 22), -224);
}

// A run shorter than twenty frames still leaves diag.log whole under its own name, whether
// it ends with the process or gives way to a new run that logs elsewhere; a reset that
// keeps the folder keeps the log going.
TEST_F(Diagnostics, AShortRunLeavesTheWholeDiagLog) {
  boot();
  for (bool exits : {true, false}) {
    SCOPED_TRACE(exits ? "the process ends" : "a new run starts");
    std::string folder = tree.mkdir(exits ? "exit" : "next");
    setenv("KVLO_DIAG_DIR", folder.c_str(), 1);
    // Makes the title read the switch again, since the folder has changed since the last pass.
    kvlo_title_reset();
    // The child ends through exit, which flushes stdio; anything still buffered at the fork would
    // then be printed by both processes.
    fflush(nullptr);
    // Without a fork the value is 0 as well, so the same block runs either in the child or in the
    // test process itself.
    pid_t child = exits ? fork() : 0;
    if (child == 0) {
      for (uint32_t f = 1; f <= 2; f++) kvlo_diag_frame(nullptr, f);
      // A reset with the folder unchanged: frame 3 must be added to the log, not start a new one.
      kvlo_title_reset();
      kvlo_diag_frame(nullptr, 3);
      if (exits) exit(0);
      // With the switch gone, the reset ends this log, and the file must then stand under its
      // final name while the process lives on.
      unsetenv("KVLO_DIAG_DIR");
      kvlo_title_reset();
    }
    if (exits) {
      int status = -1;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"diag.log"});
    std::string log = TempTree::read(folder + "/diag.log");
    // One line for each of the frames 1, 2 and 3, so none was lost at the reset or at the end.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log.substr(0, 200);
    EXPECT_EQ(log.rfind("f=1 ", 0), 0u);
    EXPECT_NE(log.find("\nf=3 "), std::string::npos);
  }
}

TEST(DiagnosticsPath, NamesStayInsideTheirFolder) {
  char out[64];
  EXPECT_TRUE(kvlo_diag_path(out, sizeof out, "/tmp/d", "a1.wav"));
  EXPECT_STREQ(out, "/tmp/d/a1.wav");
  for (const char *bad : {"../a.wav", "x/y.bin", "..", ".", "", "a\\b"}) EXPECT_FALSE(kvlo_diag_path(out, sizeof out, "/tmp/d", bad)) << bad;
  // The full path needs 20 characters and a terminator, far more than 8, and has to be refused
  // rather than shortened.
  EXPECT_FALSE(kvlo_diag_path(out, 8, "/tmp/d", "long_name.bin")) << "a cut path is no path";
}

TEST(DiagnosticsPath, AFileThatCannotBeWrittenLeavesNothingBehind) {
  TempTree tree;
  uint32_t pixels[4] = {};
  std::string folder = tree.mkdir("shots");
  EXPECT_TRUE(kvlo_write_bmp((folder + "/a.bmp").c_str(), pixels, 8, 2, 2));
  EXPECT_FALSE(kvlo_write_bmp((folder + "/missing/b.bmp").c_str(), pixels, 8, 2, 2));
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.bmp"})) << "no temporary file stays";
}

} // namespace
