// The S-DD1 test programs on the whole machine: a compressed stream reaches work RAM through
// a general DMA and through CPU reads of its source, decompressed alike; a long stream
// restarted after each read starts at its first byte every time.
#include <gtest/gtest.h>

#include <vector>

#include "console/cart.h"
#include "coprocessors/coproc.h"
#include "coprocessors/sdd1_decompress.h"
#include "runtime/runtime_fixture.h"

namespace {

struct Sdd1Rom : RuntimeFixture {};

uint8_t rom_byte(void *context, uint32_t addr) {
  const CartState *cart = static_cast<const CartState *>(context);
  return cart->rom[addr & 0xFFFFF & (cart->rom_size - 1)];
}

TEST_F(Sdd1Rom, DmaAndCpuReadsDeliverTheDecompressedStream) {
  ASSERT_TRUE(start("sdd1_dma.sfc"));
  ASSERT_EQ(g_snes->cart->type, CART_SDD1);
  ASSERT_NE(g_snes->cart->sdd1, nullptr);
  run_frames(3);
  ASSERT_EQ(g_ram[0], 0xA5) << "the program finished";
  // The stream: $08 $00 $00, then the program's pattern, in its second 32 KB.
  const CartState *cart = g_snes->cart;
  uint32_t at = 0;
  while (at + 3 < cart->loaded_length && !(cart->rom[at] == 0x08 && cart->rom[at + 1] == 0 && cart->rom[at + 2] == 0 &&
                                           cart->rom[at + 3] == 29))
    at++;
  ASSERT_LT(at + 3, cart->loaded_length);
  Sdd1Decoder d;
  sdd1_decoder_start(&d, rom_byte, (void *)cart, 0xC00000 | at, 256);
  std::vector<uint8_t> want(256);
  sdd1_decompress(&d, want.data());
  EXPECT_EQ(want[0], 0xAA);
  EXPECT_EQ(want[1], 0x00);
  std::vector<uint8_t> by_dma(g_ram + 0x2000, g_ram + 0x2100), by_cpu(g_ram + 0x3000, g_ram + 0x3100);
  EXPECT_EQ(by_dma, want);
  EXPECT_EQ(by_cpu, want);
  EXPECT_EQ(sdd1_read(cart->sdd1, 0x4801), 0x00) << "both transfers finished their channels";
  uint16_t backdrop = (uint16_t)(g_ppu->cgram[0]);
  EXPECT_EQ(backdrop, 0x00AA) << "colour 0 shows the first decompressed word";
}

TEST_F(Sdd1Rom, ALongStreamRestartedAfterEachReadStartsAgain) {
  ASSERT_TRUE(start("sdd1_toggle.sfc"));
  ASSERT_EQ(g_snes->cart->type, CART_SDD1);
  run_frames(2);
  ASSERT_EQ(g_ram[0], 0xA5);
  uint32_t rounds = g_ram[2] | g_ram[3] << 8;
  EXPECT_GT(rounds, 1000u) << "every round reads the stream once";
  EXPECT_EQ(g_ram[4] | g_ram[5] << 8, 0) << "rounds that did not read the first byte";
}

}  // namespace
