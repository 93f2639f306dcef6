/*
 * Loads small ROM images from the test ROM directory and checks the board type detected, the save
 * RAM size and where ROM and save RAM appear on the bus.
 */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "machine.h"

namespace {

// A file that can't be opened gives an empty vector, which the callers' size assertions turn into
// a failure.
std::vector<uint8_t> read_rom(const char *name) {
  std::string path = std::string(VX_TEST_ROM_DIR) + "/" + name;
  std::vector<uint8_t> bytes;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return bytes;
  // An int, so that a 0xFF byte stays distinct from EOF.
  int c;
  while ((c = fgetc(f)) != EOF) bytes.push_back((uint8_t)c);
  fclose(f);
  return bytes;
}

// Captures and drops what the load prints, keeping the test output short.
bool load(SnesState *s, const std::vector<uint8_t> &rom) {
  testing::internal::CaptureStdout();
  bool ok = snes_load(s, rom.data(), (uint32_t)rom.size());
  testing::internal::GetCapturedStdout();
  return ok;
}

TEST(TestRoms, HelloLoadsAsLorom) {
  TestMachine m;
  std::vector<uint8_t> rom = read_rom("hello.sfc");
  ASSERT_EQ(rom.size(), 32768u);
  ASSERT_TRUE(load(m.snes, rom));
  CartState *cart = m.snes->cart;
  EXPECT_EQ(cart->type, CART_LOROM);
  EXPECT_EQ(cart->sram_size, 0u);
  uint16_t reset = (uint16_t)(m.read(0x00FFFC) | m.read(0x00FFFD) << 8);
  EXPECT_EQ(reset, 0x8000);
  EXPECT_EQ(m.read(reset), 0x78);  // SEI
  // Bank $80 mirrors bank $00.
  EXPECT_EQ(m.read(0x80FFFC), m.read(0x00FFFC));
}

TEST(TestRoms, HiromMapsItsLowHalfAndSram) {
  TestMachine m;
  std::vector<uint8_t> rom = read_rom("hirom.sfc");
  ASSERT_EQ(rom.size(), 65536u);
  ASSERT_TRUE(load(m.snes, rom));
  CartState *cart = m.snes->cart;
  EXPECT_EQ(cart->type, CART_HIROM);
  EXPECT_EQ(cart->sram_size, 2048u);
  uint16_t reset = (uint16_t)(m.read(0x00FFFC) | m.read(0x00FFFD) << 8);
  EXPECT_EQ(m.read(reset), 0x78);
  const char marker[] = "VXHI";
  // Both banks show the start of the ROM; the marker's terminating zero is not compared.
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(m.read(0xC00000 + i), (uint8_t)marker[i]);
    EXPECT_EQ(m.read(0x400000 + i), (uint8_t)marker[i]);
  }
  EXPECT_EQ(m.read(0x000000), 0);  // work RAM, not ROM
  m.write(0x306000, 0x42);
  EXPECT_EQ(cart->sram[0], 0x42);
}

}  // namespace
