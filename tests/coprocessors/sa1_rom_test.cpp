// The SA-1 test program on the whole machine: the SNES releases the SA-1, which runs its
// own program from the cartridge ROM (arithmetic, a DMA into I-RAM) and interrupts the
// SNES, whose handler reads and acknowledges the status; and the SNES handing the SA-1
// work by interrupts and polling I-RAM for its answers.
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

// Each request (CCNT bit 7) enters the SA-1's handler at CIV once; its CIC write lowers the
// IRQ input, so the CLI after it lets the SA-1 go on counting, and the next request enters
// again. From the request to the answer the SA-1 runs about 30 of its cycles (60 master
// cycles: the interrupt entry and four instructions from ROM, each fetch waiting a cycle
// while the SNES reads ROM); a poll lasts about 100 master cycles at 100% and 26 at 400%,
// so the answer is there within 8 polls at every speed the title sets.
TEST_F(Sa1Rom, EachInterruptFromTheSnesIsAnsweredOnce) {
  for (uint32_t speed : kCpuSpeeds) {
    SCOPED_TRACE(testing::Message() << speed << "%");
    ASSERT_TRUE(start("sa1_answer.sfc"));
    g_cpu_speed_percent = speed;
    run_frames(3);
    ASSERT_EQ(g_ram[0], 0xA5) << "the SNES finished its rounds";
    EXPECT_EQ(g_ram[1], 3) << "every round answered";
    for (int i = 0; i < 3; i++) EXPECT_EQ(g_ram[2 + i], i + 1) << "one entry at CIV per request, round " << i;
    EXPECT_EQ(g_ram[5], 0) << "no interrupt entered through the ROM's own vector";
    uint16_t polls = (uint16_t)(g_ram[6] | g_ram[7] << 8);
    EXPECT_GE(polls, 1);
    EXPECT_LE(polls, 8);
    EXPECT_NE(g_ram[8] | g_ram[9] << 8, 0) << "the SA-1 counts between the requests";
    EXPECT_FALSE(g_snes->cart->sa1->cpu->stp);
  }
}

}  // namespace
