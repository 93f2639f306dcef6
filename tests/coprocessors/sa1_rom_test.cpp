// The SA-1 test program on the whole machine: the SNES releases the SA-1, which runs its
// own program from the cartridge ROM (arithmetic, a DMA into I-RAM) and interrupts the
// SNES, whose handler reads and acknowledges the status.
#include <gtest/gtest.h>

#include "console/cart.h"
#include "coprocessors/sa1.h"
#include "runtime/runtime_fixture.h"

namespace {

struct Sa1Rom : RuntimeFixture {};

TEST_F(Sa1Rom, ReleasedSa1ComputesCopiesAndInterruptsTheSnes) {
  ASSERT_TRUE(start("sa1_irq.sfc"));
  ASSERT_EQ(g_snes->cart->type, CART_SA1);
  Sa1State *sa1 = g_snes->cart->sa1;
  ASSERT_NE(sa1, nullptr);
  run_frames(3);
  ASSERT_EQ(g_ram[0], 0xA5) << "the SNES saw the SA-1's interrupt and finished";
  EXPECT_EQ(g_ram[1], 1) << "one interrupt: the acknowledge lowered the line";
  EXPECT_EQ(g_ram[2], 0x85) << "status: IRQ flag and message 5";
  EXPECT_FALSE(sa1_irq_to_snes(sa1));
  const int64_t product = -7 * 300;
  for (int i = 0; i < 4; i++) EXPECT_EQ(g_ram[0x100 + i], (uint8_t)(product >> (8 * i))) << i;
  EXPECT_EQ(g_ram[0x104], 0) << "bits 32-39 of a product are 0";
  const uint8_t table[16] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                             0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
  for (int i = 0; i < 16; i++) EXPECT_EQ(g_ram[0x110 + i], table[i]) << i;
  EXPECT_EQ(sa1->reg[SA1_CFR_DMA], 1);
  EXPECT_GT(sa1->instructions, 20u) << "the SA-1 keeps running its loop";
}

}  // namespace
