#include <gtest/gtest.h>

#include <vector>

#include "coprocessors/coproc.h"
#include "support/mem_serializer.h"

namespace {

struct Sdd1 : ::testing::Test {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x600000);
  Sdd1State *chip = nullptr;
  void SetUp() override {
    for (size_t i = 0; i < rom.size(); i += 0x1000) rom[i] = (uint8_t)(i >> 12);
    chip = sdd1_new(rom.data(), (uint32_t)rom.size(), nullptr, 0);
    ASSERT_NE(chip, nullptr);
  }
  void TearDown() override { sdd1_free(chip); }
};

TEST_F(Sdd1, RegistersBeforeAndAfterReset) {
  for (uint16_t r = 0x4804; r <= 0x4807; r++) EXPECT_EQ(sdd1_read(chip, r), 0);
  sdd1_reset(chip);
  for (uint16_t r = 0x4804; r <= 0x4807; r++) EXPECT_EQ(sdd1_read(chip, r), r - 0x4804);
  sdd1_write(chip, 0x4800, 0x12);
  sdd1_write(chip, 0x4801, 0x34);
  sdd1_write(chip, 0x4806, 0xFF);
  EXPECT_EQ(sdd1_read(chip, 0x4800), 0x12);
  EXPECT_EQ(sdd1_read(chip, 0x4801), 0x34);
  EXPECT_EQ(sdd1_read(chip, 0x4806), 0x8F);
  EXPECT_EQ(sdd1_read(chip, 0x4802), 0);
  EXPECT_EQ(sdd1_read(chip, 0x480C), 0);  // bit 3 set
  EXPECT_EQ(sdd1_read(nullptr, 0x4800), 0);
}

TEST_F(Sdd1, UpperBanksMapThroughBankRegisters) {
  sdd1_reset(chip);
  struct Case {
    uint16_t reg;
    uint8_t value;
    uint32_t addr;
    int32_t offset;
  };
  const Case cases[] = {
      {0x4806, 0x05, 0xE12345, 0x512345},
      {0x4804, 0x00, 0xC00000, 0x000000},
      {0x4805, 0x03, 0xDFFFFF, 0x3FFFFF},
      {0x4807, 0x07, 0xF00000, -1},  // beyond the 6 MB ROM
  };
  for (const auto &c : cases) {
    sdd1_write(chip, c.reg, c.value);
    EXPECT_EQ(sdd1_mmc_map(chip, c.addr), c.offset) << std::hex << c.addr;
  }
  EXPECT_EQ(sdd1_mmc_read_checked(chip, 0xE12000), rom[0x512000]);
  EXPECT_EQ(sdd1_mmc_read_checked(chip, 0xF00000), 0);
  EXPECT_EQ(sdd1_mmc_read_checked(nullptr, 0xC00000), 0);
}

TEST_F(Sdd1, LoromAreaAndBit7Folding) {
  sdd1_reset(chip);
  EXPECT_EQ(sdd1_lorom_map(chip, 0x20, 0x8000), 0x100000);
  EXPECT_EQ(sdd1_lorom_map(chip, 0xA0, 0x8000), 0x100000);
  sdd1_write(chip, 0x4805, 0x80);
  EXPECT_EQ(sdd1_lorom_map(chip, 0x20, 0x8000), 0);
  EXPECT_EQ(sdd1_lorom_map(chip, 0xA0, 0x8000), 0x100000);  // $A0-$BF follow $4807
  sdd1_write(chip, 0x4807, 0x80);
  EXPECT_EQ(sdd1_lorom_map(chip, 0xA1, 0x9234), 0x9234);
  EXPECT_EQ(sdd1_lorom_map(chip, 0x01, 0x8000), 0x8000);
  EXPECT_EQ(sdd1_lorom_map(chip, 0x01, 0x7FFF), -1);  // below $8000
  EXPECT_EQ(sdd1_lorom_map(chip, 0x40, 0x8000), -1);  // bank bit 6 set
}

TEST_F(Sdd1, SaveLayoutIs118Bytes) {
  sdd1_reset(chip);
  sdd1_write(chip, 0x4804, 0x02);
  TestMemSerializer mem;
  sdd1_serialize(chip, mem.ser());
  ASSERT_EQ(mem.bytes.size(), 118u);
  EXPECT_EQ(mem.bytes[2], 0x02);
  sdd1_reset(chip);
  mem.rewind_for_load();
  sdd1_serialize(chip, mem.ser());
  EXPECT_EQ(sdd1_read(chip, 0x4804), 0x02);
}

}  // namespace
