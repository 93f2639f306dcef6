#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coprocessors/msu1.h"
#include "runtime/apu_sync.h"
#include "support/mem_serializer.h"

namespace fs = std::filesystem;

namespace {

// Source frame j of every test track: left 3j + 1, right -(3j + 1).
int16_t left_of(uint32_t j) { return (int16_t)(3 * j + 1); }

struct Msu1 : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    char pattern[] = "/tmp/msu1_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    audio_set_output_rate(44100);
  }
  void TearDown() override {
    unsetenv("VANTORIX_MSU1");
    msu1_init();
    fs::remove_all(dir);
  }
  std::string path(const std::string &name) const { return (dir / name).string(); }
  void write(const std::string &name, const std::string &bytes) const {
    fs::create_directories((dir / name).parent_path());
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // A track of frames frames, with the "MSU1" header and loop point when loop >= 0.
  void track(const std::string &name, uint32_t frames, long loop = -1) const {
    std::string b;
    if (loop >= 0) {
      b = "MSU1";
      for (int i = 0; i < 4; i++) b += (char)(loop >> (8 * i));
    }
    for (uint32_t j = 0; j < frames; j++) {
      int16_t l = left_of(j), r = (int16_t)-l;
      b += {(char)l, (char)(l >> 8), (char)r, (char)(r >> 8)};
    }
    write(name, b);
  }
  // Switches the MSU-1 on for base (a folder or a file base) and returns its stdout lines.
  std::string start(const std::string &base) {
    setenv("VANTORIX_MSU1", base.c_str(), 1);
    testing::internal::CaptureStdout();
    msu1_init();
    return testing::internal::GetCapturedStdout();
  }
  std::string play(uint16_t number, uint8_t control = 1) {
    testing::internal::CaptureStdout();
    msu1_write(0x2004, (uint8_t)number);
    msu1_write(0x2005, (uint8_t)(number >> 8));
    msu1_write(0x2007, control);
    return testing::internal::GetCapturedStdout();
  }
  static std::vector<int16_t> mix(int frames) {
    std::vector<int16_t> out(2 * (size_t)frames, 0);
    msu1_mix(out.data(), frames);
    return out;
  }
  static std::vector<int16_t> lefts(const std::vector<int16_t> &out) {
    std::vector<int16_t> l;
    for (size_t i = 0; i < out.size(); i += 2) l.push_back(out[i]);
    return l;
  }
  static std::vector<int16_t> expected(uint32_t from, uint32_t n) {
    std::vector<int16_t> l;
    for (uint32_t j = from; j < from + n; j++) l.push_back(left_of(j));
    return l;
  }
};

TEST_F(Msu1, OffWithoutThePackVariable) {
  unsetenv("VANTORIX_MSU1");
  msu1_init();
  EXPECT_FALSE(msu1_active());
  EXPECT_EQ(msu1_read(0x2002), 0);
  setenv("VANTORIX_MSU1", "", 1);
  msu1_init();
  EXPECT_FALSE(msu1_active());
}

TEST_F(Msu1, IdentityAndStatusAfterStart) {
  std::string said = start(path("game"));
  EXPECT_EQ(said, "[MSU-1] enabled: base='" + path("game") + "'\n");
  ASSERT_TRUE(msu1_active());
  EXPECT_EQ(msu1_read(0x2000), 0x01);
  std::string id;
  for (uint16_t a = 0x2002; a <= 0x2007; a++) id += (char)msu1_read(a);
  EXPECT_EQ(id, "S-MSU1");
}

TEST_F(Msu1, PackFoundInFolderByMostTracks) {
  struct Case {
    const char *what;
    std::vector<std::string> files;
    const char *prefix; // null: no pack
    int tracks;
  } cases[] = {
      {"most tracks wins", {"a-1.pcm", "a-2.pcm", "b-1.pcm"}, "a", 2},
      {"tie goes to the first name", {"zz-1.pcm", "aa-7.pcm"}, "aa", 1},
      {"case of the extension", {"Song-12.PCM", "x.pcm", "-1.pcm", "a-.pcm", "a-1.wav"}, "Song", 1},
      {"dashes inside the prefix", {"my-pack-3.pcm", "my-pack-10.pcm"}, "my-pack", 2},
      {"nothing that names a track", {"readme.txt", "a-b.pcm", "q1.pcm"}, nullptr, 0},
  };
  int n = 0;
  for (const Case &c : cases) {
    fs::path folder = dir / ("pack" + std::to_string(n++));
    fs::create_directories(folder);
    for (const std::string &f : c.files) std::ofstream(folder / f) << "x";
    char base[2048] = "untouched";
    int tracks = msu1_find_pack(folder.c_str(), base, sizeof base);
    EXPECT_EQ(tracks, c.tracks) << c.what;
    EXPECT_EQ(std::string(base), c.prefix ? (folder / c.prefix).string() : "untouched") << c.what;
  }
  track("p/a-1.pcm", 4);
  track("p/a-2.pcm", 4);
  std::string said = start(path("p") + "/");
  EXPECT_NE(said.find("[MSU-1] pack base auto-detected: " + path("p/a") + " (2 tracks)"), std::string::npos) << said;
  EXPECT_EQ(play(2), "");
  EXPECT_EQ(msu1_read(0x2000), 0x11);
}

TEST_F(Msu1, AutoTakesTheBaseFromTheRomPath) {
  write("games/run.msu", "DATA");
  track("games/run-3.pcm", 8);
  std::string said = start("Auto");
  EXPECT_EQ(said, "[MSU-1] enabled: base='(awaiting ROM path)'\n");
  EXPECT_FALSE(msu1_active());
  msu1_set_rom_path("");
  EXPECT_FALSE(msu1_active());
  msu1_set_rom_path(path("games/run.sfc").c_str());
  ASSERT_TRUE(msu1_active());
  msu1_set_rom_path(path("other.sfc").c_str()); // the base is set once
  EXPECT_EQ(msu1_read(0x2001), 'D');
  EXPECT_EQ(play(3), "");
  EXPECT_EQ(msu1_read(0x2000), 0x11);
}

TEST_F(Msu1, RomPathKeepsDotsOfFolders) {
  track("v1.2/run-1.pcm", 4);
  start("on");
  msu1_set_rom_path(path("v1.2/run").c_str());
  EXPECT_EQ(play(1), "");
  EXPECT_EQ(msu1_read(0x2000) & 8, 0);
}

// Seeks and track selects finish at once: the busy bits never show, and the very next
// data read returns the byte at the new address.
TEST_F(Msu1, SeekTakesEffectAtOnce) {
  std::string data;
  for (int i = 0; i < 300; i++) data += (char)(i * 7);
  write("g.msu", data);
  track("g-1.pcm", 4);
  start(path("g"));
  EXPECT_EQ(msu1_read(0x2001), 0);
  EXPECT_EQ(msu1_read(0x2001), 7);
  const uint32_t at = 0x12A;
  for (int i = 0; i < 4; i++) msu1_write((uint16_t)(0x2000 + i), (uint8_t)(at >> (8 * i)));
  EXPECT_EQ(msu1_read(0x2000) & 0xC0, 0);
  EXPECT_EQ(msu1_read(0x2001), (uint8_t)(at * 7));
  EXPECT_EQ(msu1_read(0x2001), (uint8_t)((at + 1) * 7));
  play(1);
  EXPECT_EQ(msu1_read(0x2000) & 0xC0, 0);
  for (int i = 0; i < 4; i++) msu1_write((uint16_t)(0x2000 + i), i == 3 ? 0x80 : 0);
  EXPECT_EQ(msu1_read(0x2001), 0) << "past the end";
  msu1_write(0x2003, 0);
  EXPECT_EQ(msu1_read(0x2001), 0);
  EXPECT_EQ(msu1_read(0x2001), 7);
}

TEST_F(Msu1, MissingDataFileReadsZeroWithOneLine) {
  start(path("nodata"));
  testing::internal::CaptureStdout();
  EXPECT_EQ(msu1_read(0x2001), 0);
  EXPECT_EQ(msu1_read(0x2001), 0);
  msu1_write(0x2003, 0);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(said, "[MSU-1] data file " + path("nodata") + ".msu is missing: $2001 reads 0\n");
}

TEST_F(Msu1, BadTracksAreSkippedWithOneLine) {
  write("t-2.pcm", "MSU1\x01");
  write("t-3.pcm", "");
  std::string loop_past = "MSU1";
  loop_past += std::string("\x05\0\0\0", 4) + std::string(16, '\0');
  write("t-4.pcm", loop_past);
  write("t-5.pcm", "ab");
  start(path("t"));
  struct Case {
    uint16_t number;
    const char *reason;
  } cases[] = {{1, "is missing"}, {2, "has a cut-off header"}, {3, "holds no audio"},
               {4, "has its loop point past its end"}, {5, "holds no audio"}};
  for (const Case &c : cases) {
    std::string said = play(c.number);
    std::string file = path("t-" + std::to_string(c.number) + ".pcm");
    EXPECT_NE(said.find(file), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(msu1_read(0x2000), 0x09) << c.number << ": missing, not playing";
  }
}

TEST_F(Msu1, MixFollowsRateAndVolume) {
  track("m-1.pcm", 20000, 0);
  start(path("m"));
  play(1);
  EXPECT_EQ(lefts(mix(100)), expected(0, 100)) << "44.1 kHz: one source frame per output frame";
  msu1_write(0x2006, 128);
  std::vector<int16_t> out(2 * 4);
  out[0] = 32700;
  out[1] = -32700;
  msu1_mix(out.data(), 4);
  EXPECT_EQ(out[0], 32767) << "clamped";
  EXPECT_EQ(out[1], -32768) << "clamped";
  EXPECT_EQ(out[2], left_of(101) * 128 / 255);
  EXPECT_EQ(out[3], -(left_of(101) * 128 / 255)) << "toward zero";
  msu1_write(0x2006, 0);
  EXPECT_EQ(lefts(mix(10)), std::vector<int16_t>(10, 0)) << "volume 0 is silent";
  msu1_write(0x2006, 255);
  audio_set_output_rate(48000);
  std::vector<int16_t> block = lefts(mix(480));
  EXPECT_EQ(block[0], left_of(114));
  EXPECT_EQ(block[1], (int16_t)(left_of(114) + (left_of(115) - left_of(114)) * 0.91875)) << "interpolated";
  EXPECT_EQ(lefts(mix(1))[0], left_of(114 + 441)) << "480 frames at 48 kHz take 441";
}

TEST_F(Msu1, LoopPointsAndTheEndOfATrack) {
  track("l-1.pcm", 5, 2);   // frames 0-4, loops to frame 2
  track("l-2.pcm", 3);      // no header: loops to its first frame
  start(path("l"));
  play(1, 3);
  std::vector<int16_t> want = {left_of(0), left_of(1), left_of(2), left_of(3), left_of(4),
                               left_of(2), left_of(3), left_of(4), left_of(2)};
  EXPECT_EQ(lefts(mix(9)), want);
  play(2, 3);
  want = {left_of(0), left_of(1), left_of(2), left_of(0), left_of(1)};
  EXPECT_EQ(lefts(mix(5)), want);
  play(1, 1);
  want = {left_of(0), left_of(1), left_of(2), left_of(3), left_of(4), 0, 0, 0};
  EXPECT_EQ(lefts(mix(8)), want);
  EXPECT_EQ(msu1_read(0x2000) & 0x10, 0) << "stopped at its end";
  msu1_write(0x2007, 1);
  EXPECT_EQ(lefts(mix(2)), std::vector<int16_t>(2, 0)) << "still at the end";
}

TEST_F(Msu1, TrackNumberHighByte) {
  track("h-2.pcm", 4);
  track("h-258.pcm", 4, 1);
  start(path("h"));
  EXPECT_EQ(play(258), "");
  EXPECT_EQ(msu1_read(0x2000), 0x11);
  msu1_write(0x2005, 0x01);
  msu1_write(0x2004, 0x02);
  testing::internal::CaptureStdout();
  msu1_write(0x2005, 0x00);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "$2004 cleared the high byte: track 2";
  msu1_write(0x2004, 0x02);
  msu1_write(0x2005, 0x03);
  EXPECT_NE(msu1_read(0x2000) & 8, 0) << "track 770 is missing";
}

// The read-ahead is topped up once a frame; a long track plays on without a gap.
TEST_F(Msu1, ReadAheadKeepsUpWithTheMix) {
  track("r-1.pcm", 60000);
  start(path("r"));
  play(1);
  uint32_t at = 0;
  for (int frame = 0; frame < 50; frame++) {
    ASSERT_EQ(lefts(mix(735)), expected(at, 735)) << frame;
    at += 735;
    msu1_prefetch();
  }
}

// A state taken mid-track resumes the track where it was, also after a fresh start.
TEST_F(Msu1, SaveStateResumesTheTrack) {
  track("s-1.pcm", 30000);
  start(path("s"));
  play(1);
  mix(1000);
  TestMemSerializer mem;
  msu1_serialize(mem.ser());
  EXPECT_EQ(mem.bytes.size(), 36u);
  std::vector<int16_t> after = lefts(mix(500));
  ASSERT_EQ(after, expected(1000, 500));
  mix(3000);
  for (int fresh = 0; fresh < 2; fresh++) {
    if (fresh) start(path("s"));
    mem.rewind_for_load();
    msu1_serialize(mem.ser());
    EXPECT_FALSE(mem.error);
    msu1_prefetch();
    EXPECT_EQ(msu1_read(0x2000), 0x11) << fresh;
    EXPECT_EQ(lefts(mix(500)), after) << fresh;
  }
}

TEST_F(Msu1, StateWithoutTheBlockLeavesThePlay) {
  track("o-1.pcm", 3000);
  start(path("o"));
  play(1);
  mix(10);
  TestMemSerializer mem;
  mem.bytes = {'V', 'X', 'F', 'D'};
  mem.rewind_for_load();
  msu1_serialize(mem.ser());
  EXPECT_EQ(mem.pos, 0u);
  EXPECT_EQ(lefts(mix(5)), expected(10, 5));
}

int open_files(void) {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d)) n++;
    closedir(d);
  }
  return n;
}

TEST_F(Msu1, StartingAgainClosesTheFiles) {
  write("f.msu", "abc");
  track("f-1.pcm", 10);
  start(path("f"));
  int before = open_files();
  play(1);
  msu1_read(0x2001);
  EXPECT_EQ(open_files(), before + 2);
  start(path("f"));
  EXPECT_EQ(open_files(), before);
}

}  // namespace
