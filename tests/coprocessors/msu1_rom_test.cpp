// The MSU-1 test program on the whole machine, with a pack in a temporary folder: its
// registers answer, its data file reads from the seek address, the track it starts plays
// in the console's own sound on the console's clock and resumes from a state, and pack
// files that are pipes neither stop the machine nor play.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "console/apu.h"
#include "console/dsp_ring.h"
#include "console/machine_state.h"
#include "coprocessors/msu1.h"
#include "host/audio_out.h"
#include "runtime/apu_sync.h"
#include "runtime/runtime_fixture.h"
#include "support/special_files.h"
#include "support/mem_serializer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kDspPerFrame = 534;

struct Msu1Rom : RuntimeFixture {
  fs::path dir;
  void SetUp() override {
    RuntimeFixture::SetUp();
    char pattern[] = "/tmp/msu1_rom_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    unsetenv("VANTORIX_MSU1");
    msu1_init();
    fs::remove_all(dir);
  }
  // Runs n frames and returns the left samples they put into the output ring.
  std::vector<int16_t> run_heard(int n) {
    std::vector<int16_t> left;
    DspState *dsp = g_snes->apu->dsp;
    for (int f = 0; f < n; f++) {
      snes_run_frame(0);
      for (uint32_t i = 0, count = dsp_ring_count(dsp); i < count; i++) {
        int16_t l, r;
        dsp_ring_peek(dsp, i, &l, &r);
        left.push_back(l);
      }
      dsp_ring_consume(dsp, dsp_ring_count(dsp));
    }
    return left;
  }
};

TEST_F(Msu1Rom, PlaysATrackOnTheConsoleClock) {
  {
    std::ofstream data(dir / "pack.msu", std::ios::binary);
    for (int i = 0; i < 64; i++) data.put((char)(i * 3));
    std::ofstream track(dir / "pack-1.pcm", std::ios::binary);
    track.write("MSU1\0\0\0\0", 8);
    for (int j = 0; j < 32000; j++) {
      int16_t frame[2] = {(int16_t)j, (int16_t)-j};
      track.write(reinterpret_cast<const char *>(frame), 4);
    }
  }
  setenv("VANTORIX_MSU1", dir.c_str(), 1);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start("msu1_play.sfc"));
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("pack base auto-detected: " + (dir / "pack").string() + " (1 tracks)"), std::string::npos);
  std::vector<int16_t> left = run_heard(42);
  ASSERT_EQ(g_ram[0], 0xA5);
  EXPECT_EQ(std::string((const char *)g_ram + 0x100, 6), "S-MSU1");
  for (int i = 0; i < 16; i++) EXPECT_EQ(g_ram[0x110 + i], (uint8_t)((0x10 + i) * 3)) << i;
  EXPECT_EQ(g_ram[0x120], 0x31) << "repeat, playing, revision 1";
  // Track frame j plays as j: 40 frames of 357368 master cycles take 29351.8 frames of a
  // 44.1 kHz track, from any point of the sound on.
  ASSERT_EQ(left.size(), 42u * kDspPerFrame);
  for (int k = kDspPerFrame; k < 2 * kDspPerFrame; k++) {
    int moved = left[k + 40 * kDspPerFrame] - left[k];
    ASSERT_TRUE(moved == 29351 || moved == 29352) << k << ": " << moved;
  }
  // The host's pull takes the sound as the console made it and adds nothing of its own.
  audio_set_output_rate(44100);
  host_audio_configure(44100);
  std::vector<int16_t> out(2 * 100, 1);
  audio_pull(out.data(), 100, 2);
  EXPECT_EQ(out, std::vector<int16_t>(2 * 100, 0)) << "no sound made, none heard";
  // A state taken here resumes the track at the very place.
  TestMemSerializer state;
  snes_serialize(g_snes, state.ser());
  std::vector<int16_t> next = run_heard(3);
  EXPECT_NE(next, std::vector<int16_t>(next.size(), 0));
  run_heard(5);
  state.rewind_for_load();
  snes_serialize(g_snes, state.ser());
  ASSERT_FALSE(state.error);
  EXPECT_EQ(state.pos, state.bytes.size());
  EXPECT_EQ(run_heard(3), next);
}

// A data file and a track that are pipes: the program runs on, reads 0 and sees the track
// missing, as without the files.
TEST_F(Msu1Rom, PipesInThePackAreRefused) {
  std::string data = (dir / "pack.msu").string(), track = (dir / "pack-1.pcm").string();
  ASSERT_EQ(mkfifo(data.c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(track.c_str(), 0600), 0);
  setenv("VANTORIX_MSU1", (dir / "pack").c_str(), 1);
  std::string said;
  bool started = false;
  EXPECT_TRUE(returns_without_waiting(
      [&] {
        testing::internal::CaptureStdout();
        started = start("msu1_play.sfc");
        if (started) run_frames(2);
        said = testing::internal::GetCapturedStdout();
      },
      {data, track}));
  ASSERT_TRUE(started);
  EXPECT_EQ(g_ram[0], 0xA5);
  EXPECT_EQ(std::string((const char *)g_ram + 0x110, 16), std::string(16, '\0'));
  EXPECT_EQ(g_ram[0x120], 0x29) << "repeat, track missing, revision 1";
  EXPECT_NE(said.find("data file " + data + " is a pipe, not a regular file: $2001 reads 0"), std::string::npos)
      << said;
  EXPECT_NE(said.find("track " + track + " is a pipe, not a regular file: skipped"), std::string::npos) << said;
}

}  // namespace
