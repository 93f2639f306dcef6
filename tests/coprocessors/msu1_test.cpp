#include <gtest/gtest.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "coprocessors/msu1.h"
#include "runtime/apu_sync.h"
#include "support/special_files.h"
#include "support/mem_serializer.h"

namespace fs = std::filesystem;

namespace {

// Source frame j of every test track: left 3j + 1, right -(3j + 1), kept to 16 bits.
int16_t left_of(uint64_t j) { return (int16_t)(3 * j + 1); }

// The console's clock: 357368 master cycles of 21477272 Hz make a frame of 17088 audio
// ticks, and the S-DSP puts out one frame every 32 ticks. A track plays 44100 frames a
// second, so each S-DSP frame moves it on by kTrackPerDsp / kTrackDen frames.
constexpr uint64_t kTrackPerDsp = 44100ull * 32 * 357368, kTrackDen = 17088ull * 21477272;
constexpr int kDspPerFrame = 17088 / 32; // S-DSP frames in one video frame

// A place in a track: a whole frame and the fraction rest / kTrackDen of the next.
struct Place {
  uint64_t frame, rest;
};

// Where the track plays at S-DSP frame n of its play, the loop followed on the unrolled line.
Place place_at(uint64_t n, uint64_t frames, uint64_t loop) {
  unsigned __int128 x = (unsigned __int128)n * kTrackPerDsp;
  Place p{(uint64_t)(x / kTrackDen), (uint64_t)(x % kTrackDen)};
  if (p.frame >= frames) p.frame = loop + (p.frame - frames) % (frames - loop);
  return p;
}

// The left sample heard at p: the line from frame p to the one that follows (the loop
// after the last frame, or silence without repeat), truncated toward zero.
int16_t heard_at(Place p, uint64_t frames, long loop) {
  int l0 = left_of(p.frame);
  int l1 = p.frame + 1 < frames ? left_of(p.frame + 1) : loop >= 0 ? left_of((uint64_t)loop) : 0;
  return (int16_t)(l0 + (int64_t)(l1 - l0) * (int64_t)p.rest / (int64_t)kTrackDen);
}

// The left samples of S-DSP frames first..first+n-1 of a track played from its start.
std::vector<int16_t> heard(uint64_t first, uint64_t n, uint64_t frames, long loop) {
  std::vector<int16_t> l;
  for (uint64_t i = first; i < first + n; i++)
    l.push_back(heard_at(place_at(i, frames, loop < 0 ? 0 : (uint64_t)loop), frames, loop));
  return l;
}

// Bytes and read calls of this process so far.
struct ReadCount {
  uint64_t bytes = 0, calls = 0;
};
ReadCount reads_so_far(void) {
  ReadCount c;
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value;
  while (io >> key >> value) {
    if (key == "rchar:") c.bytes = value;
    if (key == "syscr:") c.calls = value;
  }
  return c;
}

// The reads a call makes, less those of looking (its byte count may be off by a few digits).
template <class Call> ReadCount reads_of(Call call) {
  ReadCount a = reads_so_far(), b = reads_so_far();
  call();
  ReadCount c = reads_so_far();
  return {(c.bytes - b.bytes) - (b.bytes - a.bytes), (c.calls - b.calls) - (b.calls - a.calls)};
}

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
  // The next frames S-DSP frames, silent but for the track.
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
  // Video frames of play: the track's frames mixed, the window moved on after each.
  static std::vector<int16_t> play_frames(int n) {
    std::vector<int16_t> l;
    for (int f = 0; f < n; f++) {
      std::vector<int16_t> one = lefts(mix(kDspPerFrame));
      l.insert(l.end(), one.begin(), one.end());
      msu1_prefetch();
    }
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

// Anything but a regular file under a pack name is refused without waiting on it (a pipe
// would wait for a writer) and the game goes on as without the file.
TEST_F(Msu1, BadTracksAreSkippedWithOneLine) {
  write("t-2.pcm", "MSU1\x01");
  write("t-3.pcm", "");
  std::string loop_past = "MSU1";
  loop_past += std::string("\x05\0\0\0", 4) + std::string(16, '\0');
  write("t-4.pcm", loop_past);
  write("t-5.pcm", "ab");
  struct Case {
    uint16_t number;
    const char *reason;
  };
  std::vector<Case> cases = {{1, "is missing"},
                             {2, "has a cut-off header"},
                             {3, "holds no audio"},
                             {4, "has its loop point past its end"},
                             {5, "holds no audio"}};
  for (const SpecialCase &special : kSpecialCases) {
    uint16_t number = (uint16_t)(cases.size() + 1);
    ASSERT_TRUE(make_special(path("t-" + std::to_string(number) + ".pcm"), special.kind));
    cases.push_back({number, special.reason});
  }
  start(path("t"));
  for (const Case &c : cases) {
    std::string said, file = path("t-" + std::to_string(c.number) + ".pcm");
    EXPECT_TRUE(returns_without_waiting([&] { said = play(c.number); }, {file})) << c.reason;
    EXPECT_NE(said.find(file + " " + c.reason + ": skipped"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(msu1_read(0x2000), 0x09) << c.number << ": missing, not playing";
  }
}

TEST_F(Msu1, DataFileMustBeARegularFile) {
  int n = 0;
  for (const SpecialCase &c : kSpecialCases) {
    std::string base = path("d" + std::to_string(n++)), data = base + ".msu";
    ASSERT_TRUE(make_special(data, c.kind));
    start(base);
    std::string said;
    uint8_t first = 0xFF;
    EXPECT_TRUE(returns_without_waiting(
        [&] {
          testing::internal::CaptureStdout();
          first = msu1_read(0x2001);
          said = testing::internal::GetCapturedStdout();
        },
        {data}))
        << c.reason;
    EXPECT_EQ(first, 0) << c.reason;
    EXPECT_EQ(said, "[MSU-1] data file " + data + " " + c.reason + ": $2001 reads 0\n");
  }
}

// The first index where two runs of samples differ, or -1 when they are the same.
long first_difference(const std::vector<int16_t> &a, const std::vector<int16_t> &b) {
  for (size_t i = 0; i < a.size() && i < b.size(); i++)
    if (a[i] != b[i]) return (long)i;
  return a.size() == b.size() ? -1 : (long)std::min(a.size(), b.size());
}

// N video frames take N x 357368 / 21477272 s of track, 733.8 frames each, whatever the
// rate of the host's sound output and whether the window moves at frame ends or when the
// play reaches its edge.
TEST_F(Msu1, TrackPlaysOnTheConsoleClock) {
  const uint32_t frames = 230000;
  track("c-1.pcm", frames, 0);
  start(path("c"));
  play(1, 3);
  audio_set_output_rate(48000);
  std::vector<int16_t> want = heard(0, 300 * kDspPerFrame, frames, 0);
  EXPECT_EQ(first_difference(play_frames(300), want), -1);
  play(1, 3);
  EXPECT_EQ(first_difference(lefts(mix(300 * kDspPerFrame)), want), -1) << "in one call";
  for (int n : {1, 60, 300}) {
    double seconds = n * 357368.0 / 21477272.0;
    EXPECT_NEAR((double)place_at((uint64_t)n * kDspPerFrame, frames, 0).frame, seconds * 44100, 1.0) << n;
  }
  EXPECT_EQ(place_at(300 * kDspPerFrame, frames, 0).frame, 220138u);
}

// A track at volume 0 is silent and still plays on.
TEST_F(Msu1, VolumeScalesClampsAndSilences) {
  std::string level;
  for (int j = 0; j < 5000; j++) level += std::string("\xE8\x03\x18\xFC", 4); // 1000, -1000
  write("v-1.pcm", level);
  track("v-2.pcm", 20000);
  start(path("v"));
  play(1);
  EXPECT_EQ(lefts(mix(4)), std::vector<int16_t>(4, 1000)) << "full volume";
  msu1_write(0x2006, 128);
  std::vector<int16_t> out(2 * 3);
  out[0] = 32700;
  out[1] = -32700;
  msu1_mix(out.data(), 3);
  EXPECT_EQ(out[0], 32767) << "clamped";
  EXPECT_EQ(out[1], -32768) << "clamped";
  EXPECT_EQ(out[2], 1000 * 128 / 255);
  EXPECT_EQ(out[3], -(1000 * 128 / 255)) << "toward zero";
  play(2);
  msu1_write(0x2006, 0);
  EXPECT_EQ(lefts(mix(2000)), std::vector<int16_t>(2000, 0)) << "volume 0 is silent";
  msu1_write(0x2006, 255);
  EXPECT_EQ(lefts(mix(10)), heard(2000, 10, 20000, -1)) << "and played on";
}

TEST_F(Msu1, LoopPointsAndTheEndOfATrack) {
  struct Case {
    const char *what;
    uint32_t frames;
    long header_loop; // -1: no header
  } cases[] = {
      {"loops to frame 2", 5, 2},
      {"without a header it loops to its first frame", 3, -1},
      {"a loop longer than the window in memory", 40000, 10000},
      {"a one-frame loop at the end of a long track", 30000, 29999},
  };
  for (const Case &c : cases) {
    std::string name = std::string("l-") + std::to_string(c.frames) + "-" + std::to_string(c.header_loop);
    track(name + "-1.pcm", c.frames, c.header_loop);
    start(path(name));
    play(1, 3);
    long loop = c.header_loop < 0 ? 0 : c.header_loop;
    EXPECT_EQ(first_difference(play_frames(90), heard(0, 90 * kDspPerFrame, c.frames, loop)), -1) << c.what;
    EXPECT_EQ(msu1_read(0x2000), 0x31) << c.what << ": repeat, playing";
  }
  track("e-1.pcm", 5, 2);
  start(path("e"));
  play(1, 1);
  std::vector<int16_t> want = heard(0, 4, 5, -1); // S-DSP frame 4 lies past frame 5
  want.resize(8, 0);
  EXPECT_EQ(lefts(mix(8)), want);
  EXPECT_EQ(msu1_read(0x2000) & 0x10, 0) << "stopped at its end";
  msu1_write(0x2007, 1);
  EXPECT_EQ(msu1_read(0x2000) & 0x10, 0) << "still at the end";
  EXPECT_EQ(lefts(mix(2)), std::vector<int16_t>(2, 0));
  msu1_write(0x2007, 3);
  EXPECT_EQ(msu1_read(0x2000), 0x31) << "with repeat set it goes on into the loop";
  EXPECT_EQ(lefts(mix(1))[0], left_of(2));
}

// The repeat bit decides what follows the track's end, so clearing it in the second pass
// lets that pass play out; setting it again before the end keeps the loop going.
TEST_F(Msu1, RepeatChangesDecideAtTheEnd) {
  const uint32_t frames = 1000;
  track("p-1.pcm", frames, 0);
  start(path("p"));
  play(1, 3);
  const int first = 1100; // into the second pass
  mix(first);
  msu1_write(0x2007, 1);
  std::vector<int16_t> want;
  for (uint64_t i = first;; i++) {
    unsigned __int128 x = (unsigned __int128)i * kTrackPerDsp;
    uint64_t unrolled = (uint64_t)(x / kTrackDen);
    if (unrolled >= 2 * frames) break;
    want.push_back(heard_at(Place{unrolled % frames, (uint64_t)(x % kTrackDen)}, frames, -1));
  }
  ASSERT_GT(want.size(), 300u);
  std::vector<int16_t> got = lefts(mix((int)want.size() + 5));
  EXPECT_EQ(first_difference(std::vector<int16_t>(got.begin(), got.begin() + (long)want.size()), want), -1);
  EXPECT_EQ(std::vector<int16_t>(got.end() - 5, got.end()), std::vector<int16_t>(5, 0));
  EXPECT_EQ(msu1_read(0x2000) & 0x10, 0) << "stopped at the end of the second pass";
  play(1, 3);
  mix(first);
  msu1_write(0x2007, 1);
  msu1_write(0x2007, 3);
  EXPECT_EQ(first_difference(lefts(mix(1000)), heard(first, 1000, frames, 0)), -1) << "looping on";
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

// The window in memory moves on at frame ends, or when the play reaches its edge; either
// way a long track plays on without a gap.
TEST_F(Msu1, LongTrackPlaysThroughItsWindows) {
  track("r-1.pcm", 60000);
  start(path("r"));
  play(1);
  EXPECT_EQ(first_difference(play_frames(75), heard(0, 75 * kDspPerFrame, 60000, -1)), -1);
  play(1);
  EXPECT_EQ(first_difference(lefts(mix(75 * kDspPerFrame)), heard(0, 75 * kDspPerFrame, 60000, -1)), -1);
}

// A state taken mid-track resumes the track at the very place it was, also after a fresh
// start; an older state that counts its frames past a loop resumes inside the loop.
TEST_F(Msu1, SaveStateResumesTheTrack) {
  track("s-1.pcm", 30000, 0);
  start(path("s"));
  play(1);
  mix(1000);
  TestMemSerializer mem;
  msu1_serialize(mem.ser());
  EXPECT_EQ(mem.bytes.size(), 36u);
  std::vector<int16_t> after = lefts(mix(500));
  ASSERT_EQ(after, heard(1000, 500, 30000, -1));
  mix(3000);
  for (int fresh = 0; fresh < 2; fresh++) {
    if (fresh) start(path("s"));
    mem.rewind_for_load();
    msu1_serialize(mem.ser());
    EXPECT_FALSE(mem.error);
    EXPECT_EQ(msu1_read(0x2000), 0x11) << fresh;
    EXPECT_EQ(lefts(mix(500)), after) << fresh;
  }
  TestMemSerializer older;
  older.bytes = {'V', 'X', 'M', '1', 1, 0, 1 | 4 | 8, 255};
  older.bytes.resize(4 + 32, 0);
  le_put64(older.bytes.data() + 4 + 16, 30000 + 123);
  older.rewind_for_load();
  msu1_serialize(older.ser());
  EXPECT_EQ(msu1_read(0x2000), 0x31);
  EXPECT_EQ(lefts(mix(1))[0], left_of(123));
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
  EXPECT_EQ(lefts(mix(5)), heard(10, 5, 3000, -1));
}

// With the MSU-1 off, a state that holds a playing track opens no file (the base is
// empty: its track 1 would be "-1.pcm" in the working folder) and plays nothing.
TEST_F(Msu1, StateLoadedWithTheMsu1OffOpensNothing) {
  track("-1.pcm", 3000);
  fs::path saved = fs::current_path();
  fs::current_path(dir);
  unsetenv("VANTORIX_MSU1");
  msu1_init();
  TestMemSerializer state;
  state.bytes = {'V', 'X', 'M', '1', 1, 0, 1 | 4 | 8, 255};
  state.bytes.resize(4 + 32, 0);
  state.rewind_for_load();
  testing::internal::CaptureStdout();
  msu1_serialize(state.ser());
  std::vector<int16_t> heard_now = lefts(mix(100));
  std::string said = testing::internal::GetCapturedStdout();
  fs::current_path(saved);
  EXPECT_FALSE(state.error);
  EXPECT_EQ(said, "");
  EXPECT_EQ(heard_now, std::vector<int16_t>(100, 0));
}

// A tiny looping track is read once, however long it plays and however often the guest
// selects it again or flips its repeat bit; a long track costs one read per window.
TEST_F(Msu1, TinyTracksAndBusyGuestsCostNoMoreThanALongTrack) {
  if (reads_so_far().calls == 0) GTEST_SKIP() << "this system keeps no read counts in /proc/self/io";
  write("t-1.pcm", std::string("\x10\x00\x20\x00\x30\x00\x40\x00", 8)); // 2 frames, no header
  track("t-2.pcm", 200000);
  start(path("t"));
  struct Run {
    uint16_t number;
    ReadCount cost;
  } runs[] = {{1, {}}, {2, {}}};
  for (Run &r : runs) {
    r.cost = reads_of([&] {
      msu1_write(0x2004, (uint8_t)r.number);
      msu1_write(0x2005, 0);
      msu1_write(0x2007, 3);
      play_frames(120);
      for (int i = 0; i < 1000; i++) {
        msu1_write(0x2005, 0);
        msu1_write(0x2007, (uint8_t)(i & 1 ? 3 : 1));
        mix(4);
      }
    });
  }
  EXPECT_LE(runs[0].cost.calls, 2u) << "the header and the whole track";
  EXPECT_LE(runs[0].cost.bytes, 16u + 8);
  // 120 frames play 88,000 frames of the long track, 12,288 of them a window's step.
  EXPECT_LE(runs[1].cost.calls, 12u);
  EXPECT_LE(runs[1].cost.bytes, 12u * 65536);
  EXPECT_LE(runs[0].cost.calls, runs[1].cost.calls);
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


// The opens of the files in a folder, as the system reports them.
struct OpenWatch {
  int fd;
  explicit OpenWatch(const fs::path &dir) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd >= 0 && inotify_add_watch(fd, dir.c_str(), IN_OPEN) < 0) {
      close(fd);
      fd = -1;
    }
  }
  ~OpenWatch() {
    if (fd >= 0) close(fd);
  }
  // The opens since the last call, by file name; an overflowed queue counts as "(lost)".
  std::map<std::string, int> opens() {
    std::map<std::string, int> n;
    alignas(inotify_event) char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
      for (char *at = buffer; at < buffer + got;) {
        const inotify_event *e = reinterpret_cast<const inotify_event *>(at);
        if (e->mask & IN_Q_OVERFLOW) n["(lost)"]++;
        else if (e->len) n[e->name]++;
        at += sizeof *e + e->len;
      }
    return n;
  }
};

// A guest that switches between tracks opens each file once however often it selects them,
// says once that a track is missing (also when more are missing than stay open), and hears
// each track from its start.
TEST_F(Msu1, SwitchingBetweenTracksOpensEachOnce) {
  track("w-1.pcm", 3000);
  track("w-2.pcm", 5000, 0);
  struct Case {
    const char *what;
    std::vector<uint16_t> numbers;
    std::map<std::string, int> opens;
    std::vector<uint16_t> missing;
  } cases[] = {
      {"two tracks", {1, 2}, {{"w-1.pcm", 1}, {"w-2.pcm", 1}}, {}},
      {"a track and a missing one", {1, 7}, {{"w-1.pcm", 1}}, {7}},
      {"two missing tracks", {8, 9}, {}, {8, 9}},
      {"six missing tracks", {20, 21, 22, 23, 24, 25}, {}, {20, 21, 22, 23, 24, 25}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    start(path("w"));
    OpenWatch watch(dir);
    ASSERT_GE(watch.fd, 0);
    int wrong = 0;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 300; i++)
      for (uint16_t number : c.numbers) {
        msu1_write(0x2004, (uint8_t)number);
        msu1_write(0x2005, 0);
        msu1_write(0x2007, 1);
        bool there = std::find(c.missing.begin(), c.missing.end(), number) == c.missing.end();
        std::vector<int16_t> first = lefts(mix(4));
        if (msu1_read(0x2000) != (there ? 0x11 : 0x09) ||
            (there && first != heard(0, 4, number == 1 ? 3000 : 5000, -1)))
          wrong++;
      }
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(wrong, 0) << "selects that did not play the track from its start";
    EXPECT_EQ(watch.opens(), c.opens);
    std::string want;
    for (uint16_t number : c.missing) want += "[MSU-1] track " + path("w-" + std::to_string(number) + ".pcm") + " is missing: skipped\n";
    ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), (long)c.missing.size()) << "lines said";
    EXPECT_EQ(said, want);
  }
}

// A track selected again after another plays from its start, also when its window had moved
// on, and only the last few tracks selected keep a file open.
TEST_F(Msu1, SwitchingBackPlaysEachTrackFromItsStart) {
  track("k-1.pcm", 60000);
  track("k-2.pcm", 2000, 0);
  for (int n = 3; n <= 12; n++) track("k-" + std::to_string(n) + ".pcm", 10);
  start(path("k"));
  int before = open_files();
  play(1);
  play_frames(40);
  play(2, 3);
  EXPECT_EQ(first_difference(play_frames(10), heard(0, 10 * kDspPerFrame, 2000, 0)), -1);
  play(1);
  EXPECT_EQ(first_difference(play_frames(40), heard(0, 40 * kDspPerFrame, 60000, -1)), -1);
  play(2, 3);
  EXPECT_EQ(first_difference(lefts(mix(3000)), heard(0, 3000, 2000, 0)), -1);
  for (uint16_t n = 3; n <= 12; n++) play(n);
  EXPECT_GE(open_files(), before + 1);
  EXPECT_LE(open_files(), before + 4);
  play(1);
  EXPECT_EQ(first_difference(lefts(mix(2000)), heard(0, 2000, 60000, -1)), -1);
}

}  // namespace
