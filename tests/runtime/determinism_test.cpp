// Two runs of the busy test program from SnesInit give the same machine, frame by frame.
#include "runtime_fixture.h"

struct Hashes {
  uint64_t wram, cpu, picture;
};

struct DeterminismTest : RuntimeFixture {
  Hashes run(int frames) {
    EXPECT_TRUE(start("busy.sfc"));
    for (int i = 0; i < frames; i++) {
      snes_run_frame(0);
      test_render();
    }
    CpuState c = g_cpu_state;
    c.wram = nullptr;
    return {fnv64(g_ram, 131072), fnv64(&c, sizeof c), fnv64(fb.data(), fb.size() * 4)};
  }
};

TEST_F(DeterminismTest, TwoRunsOf600FramesAreIdentical) {
  Hashes a = run(600);
  Hashes b = run(600);
  EXPECT_EQ(a.wram, b.wram);
  EXPECT_EQ(a.cpu, b.cpu);
  EXPECT_EQ(a.picture, b.picture);
  EXPECT_NE(a.picture, fnv64(std::vector<uint32_t>(256 * 224).data(), 256 * 224 * 4));
}
