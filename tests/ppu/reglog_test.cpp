// Register-write log: frame windows, the CPU-pass tail, eviction and the text format.
#include <stdio.h>
#include <string.h>

#include <vector>

#include "ppu_fixture.h"
#include "ppu/outcalls.h"
#include "ppu/reglog.h"

namespace {

struct RegLogTest : PpuFixture {
  void SetUp() override {
    PpuFixture::SetUp();
    memset(&g_reglog, 0, sizeof(g_reglog));
    g_ppu_cur_frame = {-1, 225};
    g_frame_counter = 0;
  }
  void TearDown() override {
    g_frame_counter = 0;
    g_ppu_write_source = 0;
    PpuFixture::TearDown();
  }
};

TEST_F(RegLogTest, CpuPassTailBelongsToTheNextPicture) {
  g_frame_counter = 9;
  ppu_run_line(ppu, 224); // last drawn line of frame 9's picture: tag 225
  w(0x0D, 0x12);          // CPU pass of frame 9
  g_frame_counter = 10;
  ppu_run_line(ppu, 0);
  g_ppu_write_source = 2;
  w(0x2C, 0x01); // HDMA while line 0 is the current line
  g_ppu_write_source = 0;
  w(0x04, 0x55); // OAM data is not logged
  reglog_cpu_write(0x420C, 0x0F);
  RegLogEntry out[8];
  int evicted = -1;
  int n = reglog_query_frame(10, out, 8, &evicted);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(evicted, 0);
  EXPECT_EQ(out[0].frame, 10);
  EXPECT_EQ(out[0].line, -1);
  EXPECT_EQ(out[0].address, 0x210D);
  EXPECT_EQ(out[1].line, 1);
  EXPECT_EQ(out[1].source, 2);
  EXPECT_EQ(out[2].address, 0x420C);
  EXPECT_EQ(reglog_query_frame(9, out, 8, nullptr), 0);
  EXPECT_EQ(reglog_query_frame(10, out, 1, nullptr), 1);
  EXPECT_EQ(out[0].address, 0x210D);
}

TEST_F(RegLogTest, EvictionAfterTheRingFills) {
  g_frame_counter = 5;
  ppu_run_line(ppu, 0);
  int evicted = -1;
  RegLogEntry out[1];
  for (int i = 0; i < REGLOG_CAPACITY - 1; i++) reglog_cpu_write(0x420C, 0);
  reglog_query_frame(5, out, 1, &evicted);
  EXPECT_EQ(evicted, 0);
  reglog_cpu_write(0x420C, 0);
  reglog_query_frame(5, out, 1, &evicted);
  EXPECT_EQ(evicted, 1); // the oldest held entry belongs to frame 5 itself
  reglog_query_frame(6, out, 1, &evicted);
  EXPECT_EQ(evicted, 0);
  for (int i = 0; i < 5; i++) reglog_cpu_write(0x420C, 0);
  EXPECT_EQ(g_reglog.count, (uint64_t)REGLOG_CAPACITY + 5);
}

// A run is one entry: queries and the text hand back its bytes one by one, among the single
// writes in order; a run whose bytes the byte ring has dropped marks the window evicted.
TEST_F(RegLogTest, RunsComeBackByteByByte) {
  g_frame_counter = 4;
  ppu_run_line(ppu, 20);
  w(0x2C, 0x01);
  const uint8_t run[3] = {0x05, 0x06, 0x07};
  g_ppu_write_source = 1;
  ppu_write_run(ppu, 0x0F, 0x0F, run, 3);
  g_ppu_write_source = 0;
  w(0x2D, 0x02);
  EXPECT_EQ(g_reglog.count, 3u);
  RegLogEntry out[8];
  int evicted = -1;
  ASSERT_EQ(reglog_query_frame(4, out, 8, &evicted), 5);
  EXPECT_EQ(evicted, 0);
  const uint16_t address[5] = {0x212C, 0x210F, 0x210F, 0x210F, 0x212D};
  const uint8_t value[5] = {0x01, 0x05, 0x06, 0x07, 0x02};
  const uint8_t source[5] = {0, 1, 1, 1, 0};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(out[i].address, address[i]) << i;
    EXPECT_EQ(out[i].value, value[i]) << i;
    EXPECT_EQ(out[i].source, source[i]) << i;
    EXPECT_EQ(out[i].line, 21) << i;
  }
  EXPECT_EQ(reglog_query_frame(4, out, 3, nullptr), 3) << "a run cut at the capacity";
  std::vector<uint8_t> flood(REGLOG_CAPACITY, 0x11);
  ppu_write_run(ppu, 0x10, 0x10, flood.data(), (uint32_t)flood.size()); // pushes the first run out
  static RegLogEntry all[REGLOG_CAPACITY + 8];
  int n = reglog_query_frame(4, all, REGLOG_CAPACITY + 8, &evicted);
  EXPECT_EQ(evicted, 1);
  EXPECT_EQ(n, 2 + REGLOG_CAPACITY);
  EXPECT_EQ(all[1].address, 0x212D);
}

TEST_F(RegLogTest, TextFormat) {
  g_frame_counter = 3;
  ppu_run_line(ppu, 10);
  w(0x05, 0x09);
  g_ppu_write_source = 7;
  w(0x06, 0x10);
  g_ppu_write_source = 0;
  char buf[512] = {0};
  FILE *f = fmemopen(buf, sizeof(buf), "w");
  ASSERT_TRUE(f);
  EXPECT_TRUE(reglog_write_tsv(f, 3));
  fclose(f);
  EXPECT_STREQ(buf, "# frame\tline\taddr\tvalue\tsource\n3\t11\t2105\t09\tcpu\n3\t11\t2106\t10\t?\n");
}

} // namespace
