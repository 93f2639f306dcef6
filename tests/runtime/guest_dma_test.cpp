// Guest programs whose general DMA is aimed at the DMA unit itself: the frames end, the
// transfers finish and the program shows its result.
#include "console/dma.h"
#include "runtime_fixture.h"

static uint16_t wram16(uint32_t offset) { return (uint16_t)(g_ram[offset] | g_ram[offset + 1] << 8); }

TEST_F(RuntimeFixture, DmaAimedAtItsOwnCountAndAtMdmaenEndsEveryFrame) {
  ASSERT_TRUE(start("dma_self.sfc"));
  run_frames(6);
  EXPECT_EQ(g_ram[0x100], 0xA5);
  EXPECT_EQ(wram16(0x102), 5);      // one NMI in each frame after the first
  EXPECT_EQ(wram16(0x106), 0xBBAA); // the bytes each transfer moved
  EXPECT_EQ(wram16(0x104), 0);      // the count ran out: the bytes aimed at it were not written
  EXPECT_EQ(g_ram[0x108], 0x5A);
  EXPECT_EQ(g_snes->dma->busy, 0);
  test_render();
  uint32_t p = fb[128 * 256 + 128];
  EXPECT_GT((p >> 8) & 0xFF, 0xF0u); // green backdrop
  EXPECT_EQ(p & 0xFF00FF, 0u);
}
