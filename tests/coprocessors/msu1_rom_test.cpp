// The MSU-1 test program on the whole machine, with a pack in a temporary folder: its
// registers answer, its data file reads from the seek address, and the track it starts
// comes out of the host's audio pull.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "console/machine_state.h"
#include "coprocessors/msu1.h"
#include "host/audio_out.h"
#include "runtime/apu_sync.h"
#include "runtime/runtime_fixture.h"
#include "support/mem_serializer.h"

namespace fs = std::filesystem;

namespace {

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
};

TEST_F(Msu1Rom, PlaysATrackAndReadsData) {
  {
    std::ofstream data(dir / "pack.msu", std::ios::binary);
    for (int i = 0; i < 64; i++) data.put((char)(i * 3));
    std::ofstream track(dir / "pack-1.pcm", std::ios::binary);
    track.write("MSU1\0\0\0\0", 8);
    for (int j = 0; j < 4000; j++) {
      int16_t frame[2] = {(int16_t)(j * 7 + 1), (int16_t)(-j)};
      track.write(reinterpret_cast<const char *>(frame), 4);
    }
  }
  setenv("VANTORIX_MSU1", dir.c_str(), 1);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(start("msu1_play.sfc"));
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("pack base auto-detected: " + (dir / "pack").string() + " (1 tracks)"), std::string::npos);
  run_frames(2);
  ASSERT_EQ(g_ram[0], 0xA5);
  EXPECT_EQ(std::string((const char *)g_ram + 0x100, 6), "S-MSU1");
  for (int i = 0; i < 16; i++) EXPECT_EQ(g_ram[0x110 + i], (uint8_t)((0x10 + i) * 3)) << i;
  EXPECT_EQ(g_ram[0x120], 0x31) << "repeat, playing, revision 1";
  audio_set_output_rate(44100);
  host_audio_configure(44100);
  std::vector<int16_t> out(2 * 100);
  audio_pull(out.data(), 100, 2);
  for (int j = 0; j < 100; j++) {
    ASSERT_EQ(out[2 * j], (int16_t)(j * 7 + 1)) << j;
    ASSERT_EQ(out[2 * j + 1], (int16_t)-j) << j;
  }
  // The machine's state taken here resumes the track at frame 100.
  TestMemSerializer state;
  snes_serialize(g_snes, state.ser());
  std::vector<int16_t> next(2 * 100);
  audio_pull(next.data(), 100, 2);
  EXPECT_EQ(next[0], 701);
  run_frames(1);
  state.rewind_for_load();
  snes_serialize(g_snes, state.ser());
  ASSERT_FALSE(state.error);
  EXPECT_EQ(state.pos, state.bytes.size());
  msu1_prefetch();
  std::vector<int16_t> again(2 * 100);
  audio_pull(again.data(), 100, 2);
  EXPECT_EQ(again, next);
}

}  // namespace
