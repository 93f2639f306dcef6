#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coprocessors/msu1.h"
#include "host/audio_out.h"
#include "host/hash.h"
#include "runahead_fixture.h"
#include "temp_tree.h"

static int g_captures[2];
static void count_capture(void *, uint32_t phase) { g_captures[phase & 1]++; }

struct Runahead : RunaheadFixture {
  struct Trace {
    std::vector<uint32_t> ram_crc;
    std::vector<uint32_t> ring_growth;
    std::vector<uint32_t> sound_crc; // of the frames each frame put into the output ring
  };
  // Runs n frames with varying pads; the output ring is drained after every frame.
  Trace run(int ahead, int n, StateTitle title = STATE_TITLE_PLAIN, const char *rom = "busy.sfc") {
    EXPECT_TRUE(boot(rom, title));
    testing::internal::CaptureStderr();
    runahead_set_frames(ahead);
    testing::internal::GetCapturedStderr();
    runahead_set_capture_callback(count_capture, nullptr);
    Trace t;
    DspState *dsp = g_snes->apu->dsp;
    for (int i = 0; i < n; i++) {
      uint32_t pad = (uint32_t)(i * 37) & 0xFFF;
      uint32_t before = dsp_ring_written(dsp);
      if (!runahead_run_frame(pad)) snes_run_frame(pad);
      t.ram_crc.push_back(crc32(g_ram, SNES_WRAM_SIZE));
      t.ring_growth.push_back(dsp_ring_written(dsp) - before);
      std::vector<int16_t> sound(2 * dsp_ring_count(dsp));
      for (uint32_t k = 0; k < dsp_ring_count(dsp); k++) dsp_ring_peek(dsp, k, &sound[2 * k], &sound[2 * k + 1]);
      t.sound_crc.push_back(crc32(sound.data(), sound.size() * 2));
      dsp_ring_consume(dsp, dsp_ring_count(dsp));
    }
    return t;
  }
};

TEST_F(Runahead, FramesAreClampedAndAnnounced) {
  struct Case {
    int set, want;
    const char *message;
  } cases[] = {{7, 4, "[runahead] 4 frame(s)\n"}, {4, 4, ""}, {-1, 0, "[runahead] 0 frame(s) (off)\n"}, {2, 2, "[runahead] 2 frame(s)\n"}};
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    runahead_set_frames(c.set);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.set;
    EXPECT_EQ(runahead_frame_count(), c.want);
  }
}

TEST_F(Runahead, OffMeansThePlainFrame) {
  ASSERT_TRUE(boot("hello.sfc"));
  runahead_set_capture_callback(count_capture, nullptr);
  EXPECT_FALSE(runahead_run_frame(0));
  EXPECT_FALSE(runahead_active());
}

TEST_F(Runahead, SpeculativeFramesLeaveNoTrace) {
  Trace plain = run(0, 40);
  Trace ahead = run(2, 40);
  EXPECT_EQ(plain.ram_crc, ahead.ram_crc);
  EXPECT_EQ(plain.ring_growth, ahead.ring_growth);
  Trace bare = run(2, 40, STATE_TITLE_NO_EXTRA); // a title with no data of its own
  EXPECT_EQ(plain.ram_crc, bare.ram_crc);
  EXPECT_EQ(plain.ring_growth, bare.ring_growth);

  uint32_t frame = g_frame_counter;
  uint64_t generation = g_state_generation;
  int shown = g_captures[1];
  ASSERT_TRUE(runahead_run_frame(0));
  EXPECT_EQ(g_frame_counter, frame + 1);
  EXPECT_EQ(g_state_generation, generation);
  EXPECT_EQ(g_captures[1], shown + 1);
}

// An MSU-1 track is part of the console's sound: the speculative frames move it on and the
// roll-back brings it back, so it plays exactly as without run-ahead.
TEST_F(Runahead, Msu1TrackPlaysAsWithoutRunahead) {
  TempTree pack;
  std::string track;
  track.append("MSU1\0\0\0\0", 8);
  for (int j = 0; j < 40000; j++) {
    int16_t frame[2] = {(int16_t)(j * 5), (int16_t)-j};
    track.append(reinterpret_cast<const char *>(frame), 4);
  }
  pack.write("p-1.pcm", track);
  Trace silent = run(0, 30, STATE_TITLE_PLAIN, "msu1_play.sfc");
  setenv("VANTORIX_MSU1", pack.path("p").c_str(), 1);
  testing::internal::CaptureStdout();
  Trace plain = run(0, 30, STATE_TITLE_PLAIN, "msu1_play.sfc");
  Trace ahead = run(2, 30, STATE_TITLE_PLAIN, "msu1_play.sfc");
  testing::internal::GetCapturedStdout();
  unsetenv("VANTORIX_MSU1");
  msu1_init();
  EXPECT_NE(plain.sound_crc, silent.sound_crc) << "the track is heard";
  EXPECT_EQ(plain.sound_crc, ahead.sound_crc);
  EXPECT_EQ(plain.ram_crc, ahead.ram_crc);
}

// What the player hears is the real frames' sound alone, pulled as it comes: a device that
// takes one frame's block after each frame hears with run-ahead at every frame count just
// what it hears without it (a restore that restarted the pull would fade every block out).
TEST_F(Runahead, TheHeardSoundIsThePlainFramesAlone) {
  auto heard = [&](int ahead) {
    std::vector<int16_t> out;
    EXPECT_TRUE(boot("busy.sfc"));
    testing::internal::CaptureStderr();
    runahead_set_frames(ahead);
    testing::internal::GetCapturedStderr();
    runahead_set_capture_callback(count_capture, nullptr);
    host_audio_configure(32040);
    g_audio_pull = {-1.0, 0.0, false, true, 0, 64, {0, 0}};
    const int block = 534; // one frame's sound at the ring's own rate
    for (int i = 0; i < 160; i++) {
      if (!runahead_run_frame(0)) snes_run_frame(0);
      if (i < 4) continue; // four frames wait before the pull starts
      std::vector<int16_t> samples(2 * block);
      audio_pull(samples.data(), block, 2);
      out.insert(out.end(), samples.begin(), samples.end());
    }
    return out;
  };
  std::vector<int16_t> plain = heard(0);
  EXPECT_NE(std::count(plain.begin(), plain.end(), 0), (long)plain.size()) << "the program plays";
  for (int ahead : {1, 2, 4}) EXPECT_TRUE(heard(ahead) == plain) << ahead << " frame(s) ahead";
}

TEST_F(Runahead, SnapshotsWithABadTrailerAreRefused) {
  ASSERT_TRUE(boot("frames.sfc"));
  run_frames(5);
  std::vector<uint8_t> buf(snapshot_size());
  size_t n = snapshot_save(buf.data(), buf.size());
  ASSERT_GT(n, (size_t)RUNAHEAD_TAIL);
  buf.resize(n);
  EXPECT_TRUE(snapshot_load(buf.data(), buf.size()));
  std::vector<uint8_t> old_version = buf;
  old_version[n - RUNAHEAD_TRAILER_SIZE + 4] = 6;
  std::vector<uint8_t> big_extra = buf;
  big_extra[n - RUNAHEAD_TAIL + 3] = 0x7F;
  EXPECT_FALSE(snapshot_load(old_version.data(), n));
  EXPECT_FALSE(snapshot_load(big_extra.data(), n));
  EXPECT_FALSE(snapshot_load(buf.data(), RUNAHEAD_TAIL));
  EXPECT_EQ(snapshot_save(buf.data(), 1000), 0u);
}
