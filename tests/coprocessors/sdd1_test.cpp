/*
 * Checks the S-DD1 chip through its register, mapping, DMA, CPU-read and save-state calls, over
 * ROM images built in memory. The chip reads the ROM it was given in place, so the buffer must
 * outlive it and a test can change the stream after creation. A decompression needs the channel's
 * bit in both $4800 and $4801; then it is either armed with an address and count for DMA, or
 * described by snooped DMA register writes and pulled by CPU reads of the source address. When the
 * count is used up, the channel's bit leaves $4801, so a further transfer must enable it again.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <vector>

#include "coprocessors/coproc.h"
#include "support/mem_serializer.h"

namespace {

struct Sdd1 : ::testing::Test {
  // 6 MB leaves 1 MB blocks 6 and 7 outside the ROM, which the mapping test uses for its
  // out-of-range case.
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x600000);
  Sdd1State *chip = nullptr;
  void SetUp() override {
    // Stamps the first byte of each 4 KB page with the low 8 bits of the page number: offset
    // 0x512000 holds 0x12. Pages 1 MB apart share a stamp, so the tests compare offsets as well as
    // bytes.
    for (size_t i = 0; i < rom.size(); i += 0x1000) rom[i] = (uint8_t)(i >> 12);
    chip = sdd1_new(rom.data(), (uint32_t)rom.size(), nullptr, 0);
    ASSERT_NE(chip, nullptr);
  }
  void TearDown() override { sdd1_free(chip); }
};

TEST_F(Sdd1, RegistersBeforeAndAfterReset) {
  // A chip fresh from sdd1_new has zeros here; the default mapping 0, 1, 2, 3 arrives with
  // sdd1_reset, which is why the other tests reset first.
  for (uint16_t r = 0x4804; r <= 0x4807; r++) EXPECT_EQ(sdd1_read(chip, r), 0);
  sdd1_reset(chip);
  for (uint16_t r = 0x4804; r <= 0x4807; r++) EXPECT_EQ(sdd1_read(chip, r), r - 0x4804);
  sdd1_write(chip, 0x4800, 0x12);
  sdd1_write(chip, 0x4801, 0x34);
  sdd1_write(chip, 0x4806, 0xFF);
  EXPECT_EQ(sdd1_read(chip, 0x4800), 0x12);
  EXPECT_EQ(sdd1_read(chip, 0x4801), 0x34);
  // Bits 4 to 6 do not read back: 0xFF becomes 0x8F, leaving the block number in the low four bits
  // and the folding flag in bit 7.
  EXPECT_EQ(sdd1_read(chip, 0x4806), 0x8F);
  EXPECT_EQ(sdd1_read(chip, 0x4802), 0);
  EXPECT_EQ(sdd1_read(chip, 0x480C), 0);  // bit 3 set
  EXPECT_EQ(sdd1_read(nullptr, 0x4800), 0);
}

// The registers $4804 to $4807 serve banks $C0, $D0, $E0 and $F0 upwards, 16 banks each. The
// register's value picks a 1 MB block and the low 20 address bits the place in it: 5 with $E12345
// gives 0x500000 + 0x12345 = 0x512345. Block 7 would start at 0x700000, past the end, hence -1.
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
  // Relies on the values the loop left behind: $4806 still holds 5 and $4807 still holds 7, so the
  // second read is unmapped and gives 0.
  EXPECT_EQ(sdd1_mmc_read_checked(chip, 0xE12000), rom[0x512000]);
  EXPECT_EQ(sdd1_mmc_read_checked(chip, 0xF00000), 0);
  EXPECT_EQ(sdd1_mmc_read_checked(nullptr, 0xC00000), 0);
}

TEST_F(Sdd1, LoromAreaAndBit7Folding) {
  sdd1_reset(chip);
  // Banks count in 32 KB steps here, so bank $20 starts at 0x20 * 0x8000 = 0x100000, and $A0
  // mirrors it.
  EXPECT_EQ(sdd1_lorom_map(chip, 0x20, 0x8000), 0x100000);
  EXPECT_EQ(sdd1_lorom_map(chip, 0xA0, 0x8000), 0x100000);
  sdd1_write(chip, 0x4805, 0x80);
  // Bit 7 of $4805 folds banks $20 and up onto $00 and up, which takes 0x100000 off the offset.
  EXPECT_EQ(sdd1_lorom_map(chip, 0x20, 0x8000), 0);
  EXPECT_EQ(sdd1_lorom_map(chip, 0xA0, 0x8000), 0x100000);  // $A0-$BF follow $4807
  sdd1_write(chip, 0x4807, 0x80);
  // With $4807 folding as well, bank $A1 acts as bank 1: 0x8000 + (0x9234 - 0x8000) = 0x9234.
  EXPECT_EQ(sdd1_lorom_map(chip, 0xA1, 0x9234), 0x9234);
  EXPECT_EQ(sdd1_lorom_map(chip, 0x01, 0x8000), 0x8000);
  EXPECT_EQ(sdd1_lorom_map(chip, 0x01, 0x7FFF), -1);  // below $8000
  EXPECT_EQ(sdd1_lorom_map(chip, 0x40, 0x8000), -1);  // bank bit 6 set
}

// Pins the size and the place of $4804 at byte 2, since a changed layout would make existing save
// states load wrongly.
TEST_F(Sdd1, SaveLayoutIs118Bytes) {
  sdd1_reset(chip);
  sdd1_write(chip, 0x4804, 0x02);
  TestMemSerializer mem;
  sdd1_serialize(chip, mem.ser());
  ASSERT_EQ(mem.bytes.size(), 118u);
  EXPECT_EQ(mem.bytes[2], 0x02);
  // The reset puts $4804 back to 0, so the 2 read at the end can have come only from the saved
  // bytes.
  sdd1_reset(chip);
  mem.rewind_for_load();
  sdd1_serialize(chip, mem.ser());
  EXPECT_EQ(sdd1_read(chip, 0x4804), 0x02);
}

// A ROM whose first bytes are a compressed stream: $08 then zeros, which decodes to $AA $00
// and then zeros.
struct Sdd1Stream : ::testing::Test {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x100000);
  Sdd1State *chip = nullptr;
  void SetUp() override {
    // After reset $4804 is 0, so $C0:1000 maps to this offset; the tests use 0xC01000 as the
    // stream's address.
    rom[0x1000] = 0x08;
    chip = sdd1_new(rom.data(), (uint32_t)rom.size(), nullptr, 0);
    ASSERT_NE(chip, nullptr);
    sdd1_reset(chip);
  }
  void TearDown() override { sdd1_free(chip); }
  void enable(uint8_t channels) {
    // $4800 has to be written first. A $4801 write that finds the bit already set in $4800 makes
    // the channel active for CPU reads as well, while the opposite order does not.
    sdd1_write(chip, 0x4800, channels);
    sdd1_write(chip, 0x4801, channels);
  }
  // The DMA unit's register writes for a channel: A-bus address and count.
  void program(int channel, uint32_t address, uint16_t count) {
    // Each channel's registers are 16 apart: channel 1 has base $4310, so its address goes to
    // $4312 to $4314 and its count to $4315 and $4316, low bytes first.
    uint16_t base = (uint16_t)(0x4300 | channel << 4);
    sdd1_dma_reg_snoop(chip, base | 2, (uint8_t)address);
    sdd1_dma_reg_snoop(chip, base | 3, (uint8_t)(address >> 8));
    sdd1_dma_reg_snoop(chip, base | 4, (uint8_t)(address >> 16));
    sdd1_dma_reg_snoop(chip, base | 5, (uint8_t)count);
    sdd1_dma_reg_snoop(chip, base | 6, (uint8_t)(count >> 8));
  }
};

TEST_F(Sdd1Stream, DmaTransferIsServedFromOneDecompression) {
  enable(0x04);
  sdd1_arm_channel(chip, 2, 0xC01000, 3);
  ASSERT_EQ(sdd1_channel_active(chip, 2), 1);
  rom[0x1000] = 0x00; // the stream is read at the first byte, not at arming
  EXPECT_EQ(sdd1_dma_decompress(chip, 2), 0x00);
  // With $08 back in place a decompression started again here would give $AA, so the zeros that
  // follow show the reads moving on through the first one.
  rom[0x1000] = 0x08;
  EXPECT_EQ(sdd1_dma_decompress(chip, 2), 0x00);
  EXPECT_EQ(sdd1_dma_decompress(chip, 2), 0x00);
  EXPECT_EQ(sdd1_channel_active(chip, 2), 0);
  EXPECT_EQ(sdd1_read(chip, 0x4801), 0x00) << "the finished channel leaves $4801";
  EXPECT_EQ(sdd1_read(chip, 0x4800), 0x04);

  // The finished transfer cleared the channel's bit in $4801, so arming needs it set again. The
  // new transfer then decodes afresh and yields $AA rather than bytes kept from the earlier one.
  enable(0x04);
  sdd1_arm_channel(chip, 2, 0xC01000, 2);
  EXPECT_EQ(sdd1_dma_decompress(chip, 2), 0xAA);
  EXPECT_EQ(sdd1_dma_decompress(chip, 2), 0x00);
}

// The last two cases set all enable bits, so channels 8 and -1 can be refused for their number
// alone. The reset in the loop keeps a channel armed by one case from showing up in the next.
TEST_F(Sdd1Stream, ArmingNeedsBothEnableBitsAndRom) {
  struct Case {
    uint8_t r4800, r4801;
    int channel;
    int armed;
  } cases[] = {{0x01, 0x01, 0, 1}, {0x00, 0x01, 0, 0}, {0x01, 0x00, 0, 0}, {0xFF, 0xFF, 8, 0}, {0xFF, 0xFF, -1, 0}};
  for (const Case &c : cases) {
    sdd1_reset(chip);
    sdd1_write(chip, 0x4800, c.r4800);
    sdd1_write(chip, 0x4801, c.r4801);
    sdd1_arm_channel(chip, c.channel, 0xC01000, 16);
    EXPECT_EQ(sdd1_channel_active(chip, c.channel), c.armed) << (int)c.r4800 << " " << (int)c.r4801 << " " << c.channel;
  }
  // A size without a ROM pointer must not be enough to arm a channel or to read through the
  // mapping.
  Sdd1State *romless = sdd1_new(nullptr, 0x100000, nullptr, 0);
  sdd1_reset(romless);
  sdd1_write(romless, 0x4800, 1);
  sdd1_write(romless, 0x4801, 1);
  sdd1_arm_channel(romless, 0, 0xC00000, 16);
  EXPECT_EQ(sdd1_channel_active(romless, 0), 0);
  EXPECT_EQ(sdd1_mmc_read_checked(romless, 0xC00000), 0);
  sdd1_free(romless);
}

TEST_F(Sdd1Stream, CountZeroMeansWholeBank) {
  enable(0x01);
  sdd1_arm_channel(chip, 0, 0xC01000, 0);
  int served = 0;
  // The limit of 70000 ends the loop if the channel stays active, turning a hang into a failed
  // count.
  while (sdd1_channel_active(chip, 0) && served < 70000) {
    sdd1_dma_decompress(chip, 0);
    served++;
  }
  EXPECT_EQ(served, 65536);
}

// The CPU path needs no arming: the snooped address and count describe the stream, and repeated
// reads of the one source address return successive bytes. A false result means the read was not
// served from the stream, as before enabling, at $C01001, or after the two counted bytes.
TEST_F(Sdd1Stream, CpuReadsOfTheSourceStreamTheOutput) {
  program(1, 0xC01000, 2);
  EXPECT_FALSE(sdd1_cpu_read_decompress(chip, 0xC01000, nullptr));
  uint8_t byte = 0;
  EXPECT_FALSE(sdd1_cpu_read_decompress(chip, 0xC01000, &byte)) << "not enabled";
  enable(0x02);
  EXPECT_FALSE(sdd1_cpu_read_decompress(chip, 0xC01001, &byte)) << "not the source address";
  ASSERT_TRUE(sdd1_cpu_read_decompress(chip, 0xC01000, &byte));
  EXPECT_EQ(byte, 0xAA);
  ASSERT_TRUE(sdd1_cpu_read_decompress(chip, 0xC01000, &byte));
  EXPECT_EQ(byte, 0x00);
  EXPECT_EQ(sdd1_read(chip, 0x4801), 0x00) << "the used-up stream leaves $4801";
  EXPECT_FALSE(sdd1_cpu_read_decompress(chip, 0xC01000, &byte));
}

// $4800 enabling the channel after $4801 serves reads but leaves the mirror inactive, so
// a $4801 write that drops the channel keeps the stream where it was.
TEST_F(Sdd1Stream, LateEnableKeepsTheStreamAcrossDrop) {
  program(0, 0xC01000, 4);
  sdd1_write(chip, 0x4801, 0x01);
  sdd1_write(chip, 0x4800, 0x01);
  uint8_t byte;
  ASSERT_TRUE(sdd1_cpu_read_decompress(chip, 0xC01000, &byte));
  EXPECT_EQ(byte, 0xAA);
  sdd1_write(chip, 0x4801, 0x00);
  // This write finds $4800 set, so it makes the mirror active without restarting the stream; the
  // drop further down depends on that.
  sdd1_write(chip, 0x4801, 0x01);
  ASSERT_TRUE(sdd1_cpu_read_decompress(chip, 0xC01000, &byte));
  EXPECT_EQ(byte, 0x00) << "the second byte, not the first again";
  sdd1_write(chip, 0x4801, 0x00); // now the mirror is active: dropping releases the stream
  sdd1_write(chip, 0x4801, 0x01);
  ASSERT_TRUE(sdd1_cpu_read_decompress(chip, 0xC01000, &byte));
  EXPECT_EQ(byte, 0xAA);
}

// A state taken in the middle of a CPU-read stream resumes it, even in a fresh chip.
TEST_F(Sdd1Stream, CpuStreamResumesFromSavedState) {
  program(3, 0xC01000, 3);
  enable(0x08);
  uint8_t byte;
  ASSERT_TRUE(sdd1_cpu_read_decompress(chip, 0xC01000, &byte));
  TestMemSerializer mem;
  sdd1_serialize(chip, mem.ser());
  sdd1_serialize_cpu_path(chip, mem.ser());
  // The CPU-read block adds 100 bytes after the chip's 118. Loading must call the two functions in
  // the same order as saving.
  EXPECT_EQ(mem.bytes.size(), 118u + 4 + 96);
  Sdd1State *fresh = sdd1_new(rom.data(), (uint32_t)rom.size(), nullptr, 0);
  sdd1_reset(fresh);
  mem.rewind_for_load();
  sdd1_serialize(fresh, mem.ser());
  sdd1_serialize_cpu_path(fresh, mem.ser());
  EXPECT_FALSE(mem.error);
  // $AA was taken before the save, so the resumed stream gives its second and third bytes. The
  // count of 3 has to be carried over too, or $4801 would not clear after them.
  ASSERT_TRUE(sdd1_cpu_read_decompress(fresh, 0xC01000, &byte));
  EXPECT_EQ(byte, 0x00);
  ASSERT_TRUE(sdd1_cpu_read_decompress(fresh, 0xC01000, &byte));
  EXPECT_EQ(byte, 0x00);
  EXPECT_EQ(sdd1_read(fresh, 0x4801), 0x00);
  sdd1_free(fresh);
}

// A state from before the CPU-read block: the load stops at its end and keeps the streams.
TEST_F(Sdd1Stream, StateWithoutCpuBlockLeavesStreams) {
  program(0, 0xC01000, 3);
  enable(0x01);
  TestMemSerializer mem;
  sdd1_serialize(chip, mem.ser());
  // Four bytes that do not begin a CPU-read block stand for whatever follows in such a state. The
  // position must stay at 118 so that the next reader finds them.
  mem.bytes.insert(mem.bytes.end(), {'V', 'X', 'F', 'D'});
  uint8_t byte;
  ASSERT_TRUE(sdd1_cpu_read_decompress(chip, 0xC01000, &byte));
  mem.rewind_for_load();
  sdd1_serialize(chip, mem.ser());
  sdd1_serialize_cpu_path(chip, mem.ser());
  EXPECT_EQ(mem.pos, 118u);
  // The stream had moved on by one byte before the load, so $00 shows it was left there; a restart
  // would give $AA.
  ASSERT_TRUE(sdd1_cpu_read_decompress(chip, 0xC01000, &byte));
  EXPECT_EQ(byte, 0x00);
}

// Random input bytes, the same for every run.
void fill_random(uint8_t *p, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245u + 12345u;
    p[i] = (uint8_t)(seed >> 16);
  }
}

// A CPU-read stream, however its reads and a save in between fall, gives the bytes of one
// whole decompression (the DMA path's) in every plane layout and context mode.
TEST_F(Sdd1Stream, CpuStreamGivesTheWholeDecompressionInEveryMode) {
  for (int mode = 0; mode < 16; mode++) {
    for (uint16_t count : {(uint16_t)1000, (uint16_t)999}) {
      SCOPED_TRACE(testing::Message() << "header " << std::hex << mode * 16 + 5 << std::dec << ", " << count);
      fill_random(&rom[0x2000], 0x4000, 77u + mode);
      // The high nibble selects layout and context mode; the low nibble 5 fixes the first four
      // stream bits at 0101. Mode 3 gives 0x35.
      rom[0x2000] = (uint8_t)(mode << 4 | 5);
      sdd1_reset(chip);
      enable(0x03);
      sdd1_arm_channel(chip, 0, 0xC02000, count);
      std::vector<uint8_t> whole(count), streamed(count);
      // Taking all count bytes also finishes channel 0, so its bit is gone from $4801 before
      // channel 1 reads the same input.
      for (auto &b : whole) b = sdd1_dma_decompress(chip, 0);
      program(1, 0xC02000, count);
      enable(0x02);
      // 37 is odd, so in the paired layouts the save falls after the first byte of a pair, and the
      // second one has to come out of the saved state.
      for (int i = 0; i < 37; i++) ASSERT_TRUE(sdd1_cpu_read_decompress(chip, 0xC02000, &streamed[i]));
      TestMemSerializer mem;
      sdd1_serialize(chip, mem.ser());
      sdd1_serialize_cpu_path(chip, mem.ser());
      Sdd1State *fresh = sdd1_new(rom.data(), (uint32_t)rom.size(), nullptr, 0);
      sdd1_reset(fresh);
      mem.rewind_for_load();
      sdd1_serialize(fresh, mem.ser());
      sdd1_serialize_cpu_path(fresh, mem.ser());
      for (int i = 37; i < count; i++) ASSERT_TRUE(sdd1_cpu_read_decompress(fresh, 0xC02000, &streamed[i])) << i;
      EXPECT_EQ(sdd1_read(fresh, 0x4801), 0x00) << "the stream was used up";
      sdd1_free(fresh);
      EXPECT_EQ(streamed, whole);
    }
  }
}

// A CPU read decodes only as far as the reads have reached: a 65536-byte stream whose
// input runs into unreadable memory after 4 KiB serves its first bytes, again and again
// when the game drops and restarts it.
TEST(Sdd1CpuReads, DecodeOnlyAsFarAsTheReadsReach) {
  const size_t size = 0x100000, readable = 0x2000;
  void *map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uint8_t *rom = static_cast<uint8_t *>(map);
  fill_random(rom + 0x1000, 0x1000, 5);
  rom[0x1000] = 0x10;
  // Leaves 0x1000 to 0x1FFF readable as the stream and makes any access from 0x2000 on fault, so
  // decoding far ahead of the reads would end the test at once. The boundary is a multiple of 4 KB
  // because mprotect works on whole pages.
  ASSERT_EQ(mprotect(rom + readable, size - readable, PROT_NONE), 0);
  Sdd1State *chip = sdd1_new(rom, (uint32_t)size, nullptr, 0);
  ASSERT_NE(chip, nullptr);
  sdd1_reset(chip);
  const uint16_t base = 0x4310;
  const uint8_t regs[] = {0x00, 0x10, 0xC0, 0x00, 0x00}; // $C0:1000, count 0: 65536 bytes
  for (int r = 0; r < 5; r++) sdd1_dma_reg_snoop(chip, (uint16_t)(base + 2 + r), regs[r]);
  // Set once and left alone, so the $4801 write at the start of each round activates the channel
  // and the zero written at its end releases the stream.
  sdd1_write(chip, 0x4800, 0x02);
  std::vector<uint8_t> first;
  for (int round = 0; round < 200; round++) {
    sdd1_write(chip, 0x4801, 0x02);
    std::vector<uint8_t> got(16);
    for (auto &b : got) ASSERT_TRUE(sdd1_cpu_read_decompress(chip, 0xC01000, &b));
    sdd1_write(chip, 0x4801, 0x00);
    if (round == 0) first = got;
    ASSERT_EQ(got, first) << "round " << round << " starts the stream again";
  }
  sdd1_free(chip);
  munmap(map, size);
}

}  // namespace
