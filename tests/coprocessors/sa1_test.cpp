// The SA-1 on its own: both address maps and the super-MMC, write protection, the
// arithmetic unit, the bit port, the run loop's timing and coverage records, the NMI edge
// and the level IRQ, the timer, the normal DMA, both character conversions, missing
// memories, the save layout and damaged save blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "support/mem_serializer.h"

#include "coprocessors/sa1.h"
#include "runtime/coverage.h"

namespace {

struct Sa1 : ::testing::Test {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x400000);
  std::vector<uint8_t> bwram = std::vector<uint8_t>(0x10000);
  Sa1State *sa1 = nullptr;

  void SetUp() override {
    for (size_t i = 0; i < rom.size(); i += 0x100000) rom[i] = (uint8_t)(0xB0 + i / 0x100000);
    make();
  }
  void TearDown() override { sa1_free(sa1); }
  void make() {
    sa1_free(sa1);
    sa1 = sa1_new(rom.data(), (uint32_t)rom.size(), bwram.data(), (uint32_t)bwram.size());
    ASSERT_NE(sa1, nullptr);
    sa1_run_until(sa1, 0);
  }
  void sa1w(uint16_t addr, uint8_t v) { sa1_cpu_write(sa1, addr, v); }
  void snesw(uint16_t addr, uint8_t v) { sa1_write(sa1, 0, addr, v); }
  // Puts SA-1 code in ROM at $00:8000 and releases the SA-1 there.
  void release(std::initializer_list<uint8_t> code) {
    std::copy(code.begin(), code.end(), rom.begin());
    snesw(0x2203, 0x00);
    snesw(0x2204, 0x80);
    snesw(0x2200, 0x00);
  }
};

TEST_F(Sa1, ResetStateAsTheMainCpuSeesIt) {
  EXPECT_EQ(sa1_read(sa1, 0x00, 0x2300, 0x5A), 0x00);
  EXPECT_EQ(sa1_read(sa1, 0x00, 0x2301, 0x5A), 0x5A) << "other registers give the open-bus value";
  EXPECT_EQ(sa1->reg[SA1_CCNT_RESET], 1);
  EXPECT_EQ(sa1->reg[SA1_BWPA], 15);
  EXPECT_EQ(sa1->reg[SA1_VBD_LEN], 16);
  EXPECT_EQ(sa1->bus, 0x5A) << "the last read's byte stays on the bus";
}

TEST_F(Sa1, SuperMmcMapsTheRomBlocks) {
  const struct {
    uint8_t reg_value, bank;
    uint16_t addr;
    uint16_t reg;
    uint8_t want;
  } cases[] = {
      {0x82, 0x20, 0x8000, 0x2221, 0xB2}, // DXB remapped to block 2
      {0x02, 0x20, 0x8000, 0x2221, 0xB1}, // not remapped: the plain LoROM offset $100000
      {0x03, 0xC0, 0x0000, 0x2220, 0xB3}, // $C0 follows CXB whatever bit 7 says
      {0x83, 0xC0, 0x0000, 0x2220, 0xB3},
      {0x01, 0xF0, 0x0000, 0x2223, 0xB1}, // $F0 is slot 3
  };
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << (int)c.bank << ":" << c.addr << " reg " << c.reg);
    make();
    snesw(c.reg, c.reg_value);
    EXPECT_EQ(sa1_read(sa1, c.bank, c.addr, 0), c.want);
    EXPECT_EQ(sa1_cpu_read(sa1, (uint32_t)c.bank << 16 | c.addr), c.want);
    uint8_t *p = sa1_map_ptr(sa1, c.bank, c.addr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, c.want);
  }
  EXPECT_EQ(sa1_read(sa1, 0x50, 0x1234, 0x77), 0x77) << "banks $50-$7F read open bus";
  EXPECT_EQ(sa1_read(sa1, 0x00, 0x5000, 0x66), 0x66);
}

TEST_F(Sa1, VectorSwitchReplacesOnlyTheNativeVectors) {
  rom[0x7FEA] = 0x11;
  rom[0x7FFA] = 0x22;
  sa1w(0x220C, 0x34);
  sa1w(0x220D, 0x12); // SNV
  sa1w(0x2209, 0x10); // NMI vector switch
  EXPECT_EQ(sa1_read(sa1, 0x00, 0xFFEA, 0), 0x34);
  EXPECT_EQ(sa1_read(sa1, 0x80, 0xFFEB, 0), 0x12);
  EXPECT_EQ(sa1_read(sa1, 0x00, 0xFFFA, 0), 0x22) << "the emulation vector stays ROM";
  EXPECT_EQ(sa1_map_ptr(sa1, 0x00, 0xFFEA), nullptr) << "no host pointer for a replaced byte";
  EXPECT_EQ(sa1_read(sa1, 0x00, 0x2300, 0) & 0x10, 0x10);
}

TEST_F(Sa1, BwRamWriteProtectionAndWindows) {
  snesw(0x2228, 0x02); // BWPA: the first 1 KiB protected
  sa1_write(sa1, 0x40, 0x03FF, 0xAA);
  sa1_write(sa1, 0x40, 0x0400, 0xBB);
  EXPECT_EQ(bwram[0x3FF], 0x00);
  EXPECT_EQ(bwram[0x400], 0xBB);
  snesw(0x2226, 0x80); // SBWE
  sa1_write(sa1, 0x40, 0x03FF, 0xAA);
  EXPECT_EQ(bwram[0x3FF], 0xAA);
  snesw(0x2224, 0x01); // BMAPS: $6000 shows block 1
  bwram[0x2005] = 0x5C;
  EXPECT_EQ(sa1_read(sa1, 0x00, 0x6005, 0), 0x5C);
  EXPECT_EQ(sa1_read(sa1, 0x41, 0x0005, 0), bwram[0x0005]) << "bank $41 wraps modulo the 64 KiB";
}

TEST_F(Sa1, BitmapViewOfBwRam) {
  bwram[0] = 0x9A;
  sa1w(0x2225, 0x80); // BMAP: bitmap view
  EXPECT_EQ(sa1_cpu_read(sa1, 0x600001), 0x09) << "4 bpp: odd pixel is the high nibble";
  EXPECT_EQ(sa1_cpu_read(sa1, 0x006000), 0x0A);
  sa1w(0x223F, 0x80); // 2 bpp
  EXPECT_EQ(sa1_cpu_read(sa1, 0x600003), 0x02);
  sa1w(0x2227, 0x80); // CBWE
  sa1_cpu_write(sa1, 0x600001, 0x03);
  EXPECT_EQ(bwram[0], 0x9E) << "only the 2-bit field of pixel 1 changes";
  EXPECT_EQ(sa1->wait, 4u) << "each BW-RAM access waits a cycle";
}

TEST_F(Sa1, IRamWriteEnables) {
  sa1w(0x0010, 0x44);
  EXPECT_EQ(sa1->iram[0x10], 0x00) << "dropped until CIWP enables the page";
  sa1w(0x222A, 0x01);
  sa1w(0x0010, 0x44);
  EXPECT_EQ(sa1->iram[0x10], 0x44);
  EXPECT_EQ(sa1_read(sa1, 0x00, 0x3010, 0), 0x44);
  snesw(0x3110, 0x55);
  EXPECT_EQ(sa1->iram[0x110], 0x00) << "SIWP page 1 closed";
  snesw(0x2229, 0x02);
  snesw(0x3110, 0x55);
  EXPECT_EQ(sa1->iram[0x110], 0x55);
  release({0xDB});
  EXPECT_EQ(sa1->reg[SA1_CIWP], 0) << "a release closes the SA-1's pages";
}

struct MathCase {
  const char *name;
  uint8_t mcnt;
  int16_t ma;
  uint16_t mb;
  uint64_t mr_before, want_mr;
  uint8_t want_of;
};

TEST_F(Sa1, ArithmeticUnit) {
  const MathCase cases[] = {
      {"division of a negative", 1, -7, 2, 0, 0x1FFFC, 0},
      {"division by zero", 1, 100, 0, 0, 0, 0},
      {"product", 0, -1, 1, 0, 0xFFFFFFFF, 0},
      {"cumulative", 2, -1, 1, 0, 0xFFFFFFFFFF, 1},
      {"cumulative adds", 2, 300, 2, 0, 600, 0},
  };
  for (const MathCase &c : cases) {
    SCOPED_TRACE(c.name);
    make();
    sa1w(0x2250, c.mcnt);
    sa1w(0x2251, (uint8_t)c.ma);
    sa1w(0x2252, (uint8_t)((uint16_t)c.ma >> 8));
    sa1w(0x2253, (uint8_t)c.mb);
    sa1w(0x2254, (uint8_t)(c.mb >> 8));
    EXPECT_EQ(le_get64(sa1->reg + SA1_MR), c.want_mr);
    EXPECT_EQ(sa1->reg[SA1_OF], c.want_of);
    EXPECT_EQ(sa1_get16(sa1, SA1_MB), 0u);
    if (c.mcnt == 1) {
      EXPECT_EQ(sa1_get16(sa1, SA1_MA), 0u);
    }
    uint8_t mr_bytes[5];
    for (int i = 0; i < 5; i++) mr_bytes[i] = sa1_cpu_read(sa1, 0x2306 + i);
    EXPECT_EQ(mr_bytes[0], (uint8_t)c.want_mr);
    EXPECT_EQ(mr_bytes[4], (uint8_t)(c.want_mr >> 32));
  }
}

TEST_F(Sa1, BitPortFixedAndAutoIncrement) {
  sa1w(0x222A, 0xFF);
  sa1w(0x0100, 0x21);
  sa1w(0x0101, 0x43);
  sa1w(0x0102, 0x65);
  sa1w(0x2259, 0x00);
  sa1w(0x225A, 0x01);
  sa1w(0x225B, 0x00); // VDA = $000100 (I-RAM)
  EXPECT_EQ(sa1_cpu_read(sa1, 0x230C), 0x21);
  sa1w(0x2258, 0x04);
  EXPECT_EQ(sa1->reg[SA1_VBIT], 4);
  EXPECT_EQ(sa1_cpu_read(sa1, 0x230C), 0x32);
  sa1w(0x2258, 0x04);
  EXPECT_EQ(sa1->reg[SA1_VBIT], 0);
  EXPECT_EQ(sa1_get24(sa1, SA1_VDA), 0x101u);
  sa1w(0x2258, 0x8C); // auto-increment by 12 on each $230D read
  EXPECT_EQ(sa1_cpu_read(sa1, 0x230D), 0x65);
  EXPECT_EQ(sa1_get24(sa1, SA1_VDA), 0x102u);
  EXPECT_EQ(sa1->reg[SA1_VBIT], 4);
}

TEST_F(Sa1, HeldSa1OnlyPassesTime) {
  sa1_run_until(sa1, 100);
  EXPECT_EQ(sa1->time, 100u);
  EXPECT_EQ(sa1->timer_h, 100u);
  EXPECT_EQ(sa1->instructions, 0u);
}

TEST_F(Sa1, InstructionCostsTwiceItsCyclesAndWaits) {
  // LDA $6000 (4 cycles in emulation mode: opcode, two operand bytes and the read).
  release({0xAD, 0x00, 0x60, 0xDB});
  uint64_t t0 = sa1->time;
  sa1_run_until(sa1, t0 + 1);
  uint32_t rom_wait = 0; // the SNES's last access is not in ROM
  EXPECT_EQ(sa1->time - t0, 2u * (4 + 1 + rom_wait)) << "one BW-RAM wait";
  sa1_note_snes_access(sa1, 0x008000);
  t0 = sa1->time;
  sa1_run_until(sa1, t0 + 1); // STP: a ROM fetch while the SNES is in ROM
  EXPECT_EQ(sa1->time - t0, 2u * (3 + 1));
  t0 = sa1->time;
  sa1_run_until(sa1, t0 + 1);
  EXPECT_EQ(sa1->time - t0, 2u) << "stopped: one cycle per step";
}

// With coverage capture on, each SA-1 instruction is recorded as the SA-1's, under the PC,
// M/X and E it started with and its cycles (the 65816's: CLC 2, XCE 2, REP 3, STP 3).
TEST_F(Sa1, CoverageRecordsEachInstructionAsItStarts) {
  coverage_free_costs();
  coverage_configure(0, -1, -1); // settled (off), so that the switch below is all there is
  g_coverage_enabled = 1;
  release({0x18, 0xFB, 0xC2, 0x30, 0xDB}); // CLC XCE REP #$30 STP
  sa1_run_until(sa1, sa1->time + 100);
  g_coverage_enabled = 0;
  const CoverageCost *table = coverage_cost_table();
  ASSERT_NE(table, nullptr);
  auto find = [&](uint32_t pc) -> const CoverageCost * {
    for (uint32_t i = 0; i < COVERAGE_COST_SLOTS; i++)
      if (table[i].used && table[i].pc == pc) return &table[i];
    return nullptr;
  };
  const struct {
    uint32_t pc;
    uint8_t mx, emulation;
    uint64_t cycles;
  } want[] = {{0x008000, 3, 1, 2}, {0x008001, 3, 1, 2}, {0x008002, 3, 0, 3}, {0x008004, 0, 0, 3}};
  for (auto w : want) {
    SCOPED_TRACE(testing::Message() << std::hex << w.pc);
    const CoverageCost *c = find(w.pc);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->processor, 1);
    EXPECT_EQ(c->mx, w.mx);
    EXPECT_EQ(c->emulation, w.emulation);
    EXPECT_EQ(c->instructions, 1u);
    EXPECT_EQ(c->cycles, w.cycles);
  }
  const CoverageCost *stopped = find(0x008005);
  ASSERT_NE(stopped, nullptr) << "the stopped core's steps count at the PC after STP";
  EXPECT_EQ(stopped->cycles, stopped->instructions) << "one cycle each";
  coverage_free_costs();
}

TEST_F(Sa1, NmiIsTakenOncePerRequest) {
  // Handler at $8010: INC $10 (I-RAM), RTI. Main loop at $8000: CLC XCE, then BRA to itself.
  std::fill(rom.begin(), rom.begin() + 0x20, 0xEA);
  const uint8_t main_loop[] = {0x18, 0xFB, 0x80, 0xFE};
  const uint8_t handler[] = {0xE6, 0x10, 0x40};
  memcpy(rom.data(), main_loop, sizeof main_loop);
  memcpy(rom.data() + 0x10, handler, sizeof handler);
  sa1->iram[0x10] = 0;
  snesw(0x2205, 0x10);
  snesw(0x2206, 0x80); // CNV = $8010
  release({0x18, 0xFB, 0x80, 0xFE});
  sa1w(0x222A, 0xFF);
  sa1w(0x220A, 0x10); // CIE: NMI on
  sa1_run_until(sa1, sa1->time + 200);
  snesw(0x2200, 0x10); // request an NMI
  sa1_run_until(sa1, sa1->time + 2000);
  EXPECT_EQ(sa1->iram[0x10], 1) << "the flag stays set, but the NMI is taken once";
  sa1w(0x220B, 0x10); // the program clears the flag
  snesw(0x2200, 0x10);
  sa1_run_until(sa1, sa1->time + 2000);
  EXPECT_EQ(sa1->iram[0x10], 2) << "a new request is a new NMI";
}

TEST_F(Sa1, IrqIsLevelTriggeredUntilCleared) {
  // Handler at $8010: INC $10, then RTI with the flag still set, so it runs again.
  const uint8_t handler[] = {0xE6, 0x10, 0x40};
  memcpy(rom.data() + 0x10, handler, sizeof handler);
  snesw(0x2207, 0x10);
  snesw(0x2208, 0x80); // CIV = $8010
  release({0x18, 0xFB, 0x58, 0x80, 0xFE}); // CLC XCE CLI, BRA to itself
  sa1w(0x222A, 0xFF);
  sa1w(0x220A, 0x80); // CIE: IRQs from the SNES
  snesw(0x2200, 0x80);
  sa1_run_until(sa1, sa1->time + 400);
  EXPECT_GE(sa1->iram[0x10], 2) << "the handler runs while the flag stays set";
  sa1w(0x220B, 0x80);
  uint8_t seen = sa1->iram[0x10];
  sa1_run_until(sa1, sa1->time + 400);
  EXPECT_LE(sa1->iram[0x10], seen + 1) << "cleared: at most the IRQ already taken finishes";
}

// A handler that acknowledges its request through CIC and then runs CLI is not entered
// again: the IRQ input follows the enabled flags and is down once CIC clears the flag,
// even though the run loop raised it before every instruction the handler ran with I set.
// The ROM's own native IRQ vector leads to a routine that marks I-RAM $21, which no
// interrupt may reach while every one enters at CIV.
TEST_F(Sa1, AcknowledgedIrqIsNotTakenAgainAfterCli) {
  const struct {
    const char *source;
    uint8_t cie, cic;
    int flag; // register block flag set by hand, or -1 for a request from the SNES
  } cases[] = {
      {"request from the SNES", 0x80, 0x80, -1},
      {"timer", 0x40, 0x40, SA1_CFR_TIMER},
      {"DMA end", 0x20, 0x20, SA1_CFR_DMA},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.source);
    make();
    // $8010: INC $20, LDA #cic, STA $220B, CLI, BRA to itself. $8020: INC $21, BRA to itself.
    const uint8_t handler[] = {0xE6, 0x20, 0xA9, c.cic, 0x8D, 0x0B, 0x22, 0x58, 0x80, 0xFE};
    const uint8_t stray[] = {0xE6, 0x21, 0x80, 0xFE};
    memcpy(rom.data() + 0x10, handler, sizeof handler);
    memcpy(rom.data() + 0x20, stray, sizeof stray);
    rom[0x7FEE] = 0x20;
    rom[0x7FEF] = 0x80; // native IRQ vector in ROM: $8020
    snesw(0x2207, 0x10);
    snesw(0x2208, 0x80); // CIV = $8010
    release({0x18, 0xFB, 0x58, 0x80, 0xFE}); // CLC XCE CLI, BRA to itself
    sa1w(0x222A, 0xFF);
    sa1w(0x220A, c.cie);
    sa1_run_until(sa1, sa1->time + 100);
    if (c.flag < 0) snesw(0x2200, 0x80);
    else sa1->reg[c.flag] = 1;
    sa1_run_until(sa1, sa1->time + 2000);
    EXPECT_EQ(sa1->iram[0x20], 1) << "the handler ran once";
    EXPECT_EQ(sa1->iram[0x21], 0) << "no interrupt came through the ROM's vector";
    EXPECT_EQ(sa1->cpu->irq_line, 0) << "the input is down with the flag clear";
    EXPECT_EQ(sa1->cpu->pc, 0x8018) << "the handler's loop runs";
  }
}

TEST_F(Sa1, IrqToTheSnes) {
  EXPECT_FALSE(sa1_irq_to_snes(sa1));
  sa1w(0x2209, 0x80);
  EXPECT_FALSE(sa1_irq_to_snes(sa1)) << "SIE bit 7 clear";
  snesw(0x2201, 0x80);
  EXPECT_TRUE(sa1_irq_to_snes(sa1));
  snesw(0x2202, 0x80);
  EXPECT_FALSE(sa1_irq_to_snes(sa1));
  snesw(0x2201, 0x20);
  sa1->reg[SA1_SFR_CHR] = 1;
  EXPECT_TRUE(sa1_irq_to_snes(sa1)) << "the conversion flag with SIE bit 5";
  EXPECT_FALSE(sa1_irq_to_snes(nullptr));
}

TEST_F(Sa1, Timer) {
  const struct {
    const char *name;
    uint8_t tmc;
    uint16_t hcnt, vcnt;
    uint32_t ticks_to_flag;
  } cases[] = {
      {"H only", 0x01, 10, 0, 40},
      {"H only at 0", 0x01, 0, 0, 1364},
      {"V only", 0x02, 0, 2, 1364 * 2},
      {"H and V", 0x03, 5, 1, 1364 + 20},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    make();
    sa1w(0x2212, (uint8_t)c.hcnt);
    sa1w(0x2213, (uint8_t)(c.hcnt >> 8));
    sa1w(0x2214, (uint8_t)c.vcnt);
    sa1w(0x2215, (uint8_t)(c.vcnt >> 8));
    sa1w(0x2210, c.tmc);
    sa1_advance_timers(sa1, c.ticks_to_flag - 1);
    EXPECT_EQ(sa1->reg[SA1_CFR_TIMER], 0);
    sa1_advance_timers(sa1, 1);
    EXPECT_EQ(sa1->reg[SA1_CFR_TIMER], 1);
  }
  make();
  sa1w(0x2210, 0x80); // linear
  sa1_advance_timers(sa1, 2048 * 512);
  EXPECT_EQ(sa1->timer_v, 0) << "V wraps from 511 to 0";
  EXPECT_EQ(sa1->timer_h, 0u);
  sa1_advance_timers(sa1, 2048 * 511 + 8);
  EXPECT_EQ(sa1->timer_v, 511);
  EXPECT_EQ(sa1_cpu_read(sa1, 0x2302), 2) << "HCR latches H / 4";
  EXPECT_EQ(sa1_cpu_read(sa1, 0x2304), 0xFF);
  EXPECT_EQ(sa1_cpu_read(sa1, 0x2305), 0x01);
}

TEST_F(Sa1, NormalDmaFromRomToIRam) {
  for (int i = 0; i < 16; i++) rom[0x1000 + i] = (uint8_t)(0x40 + i);
  sa1w(0x2230, 0x80); // enabled, ROM to I-RAM
  sa1w(0x2232, 0x00);
  sa1w(0x2233, 0x90);
  sa1w(0x2234, 0x00); // SDA = $009000: ROM $1000
  sa1w(0x2238, 16);
  sa1w(0x2239, 0);
  sa1->wait = 0;
  sa1w(0x2235, 0x20);
  sa1w(0x2236, 0x03); // DDA = $0320: runs now
  for (int i = 0; i < 16; i++) ASSERT_EQ(sa1->iram[0x320 + i], 0x40 + i);
  EXPECT_EQ(sa1->wait, 16u) << "one SA-1 cycle per byte from ROM to I-RAM";
  EXPECT_EQ(sa1_get16(sa1, SA1_DTC), 0u);
  EXPECT_EQ(sa1->reg[SA1_CFR_DMA], 1);
  EXPECT_EQ(sa1_cpu_read(sa1, 0x2301) & 0x20, 0x20);
}

TEST_F(Sa1, NormalDmaToBwRamObeysProtection) {
  for (int i = 0; i < 8; i++) sa1->iram[i] = (uint8_t)(i + 1);
  sa1w(0x2230, 0x86); // I-RAM to BW-RAM
  sa1w(0x2232, 0x00), sa1w(0x2233, 0x00), sa1w(0x2234, 0x00);
  sa1w(0x2238, 8), sa1w(0x2239, 0);
  sa1w(0x2235, 0x00), sa1w(0x2236, 0x00);
  EXPECT_EQ(sa1_get16(sa1, SA1_DTC), 8u) << "a BW-RAM destination waits for the high byte";
  sa1w(0x2237, 0x00);
  EXPECT_EQ(bwram[0], 0) << "BWPA 15 protects it all";
  sa1w(0x2227, 0x80);
  sa1w(0x2232, 0x00), sa1w(0x2233, 0x00), sa1w(0x2234, 0x00);
  sa1w(0x2238, 8);
  sa1w(0x2235, 0x00), sa1w(0x2236, 0x00), sa1w(0x2237, 0x00);
  EXPECT_EQ(bwram[7], 8);
}

// Decodes pixel k of row r from an SNES planar character of the given depth.
int planar_pixel(const uint8_t *ch, int bpp, int r, int k) {
  int v = 0;
  for (int p = 0; p < bpp; p++) v |= ((ch[(p / 2) * 16 + 2 * r + (p & 1)] >> (7 - k)) & 1) << p;
  return v;
}

TEST_F(Sa1, CharacterConversionType1) {
  // A 4 bpp bitmap one character wide (s = 0): pixel (x, y) = (x + 3y) & 15, two per byte.
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 8; x += 2)
      bwram[y * 4 + x / 2] = (uint8_t)(((x + 3 * y) & 15) | ((x + 1 + 3 * y) & 15) << 4);
  sa1w(0x2230, 0xB0); // DMA on, conversion, type 1
  sa1w(0x2231, 0x01); // 4 bpp, one character per line
  sa1w(0x2232, 0), sa1w(0x2233, 0), sa1w(0x2234, 0);
  sa1w(0x2235, 0x00);
  sa1w(0x2236, 0x02); // DDA = $0200: conversion starts
  EXPECT_TRUE(sa1->type1_active);
  EXPECT_TRUE(sa1->reg[SA1_SFR_CHR]);
  for (int ch = 0; ch < 2; ch++) {
    uint8_t got[32];
    for (int i = 0; i < 32; i++) got[i] = sa1_read(sa1, 0x40, (uint16_t)(ch * 32 + i), 0);
    for (int r = 0; r < 8; r++)
      for (int k = 0; k < 8; k++) ASSERT_EQ(planar_pixel(got, 4, r, k), (k + 3 * (ch * 8 + r)) & 15) << ch << r << k;
  }
  sa1w(0x2231, 0x81);
  EXPECT_FALSE(sa1->type1_active);
  EXPECT_EQ(sa1_read(sa1, 0x40, 0, 0), bwram[0]);
}

TEST_F(Sa1, CharacterConversionType2) {
  sa1w(0x2230, 0xA0); // DMA on, conversion, type 2
  sa1w(0x2231, 0x02); // 2 bpp
  sa1w(0x2235, 0x23);
  sa1w(0x2236, 0x01); // DDA = $0123
  for (int t = 0; t < 16; t++) {
    uint16_t base = t & 1 ? 0x2248 : 0x2240;
    for (int k = 0; k < 8; k++) sa1w((uint16_t)(base + k), (uint8_t)((k + t) & 3));
  }
  for (int half = 0; half < 2; half++) {
    const uint8_t *ch = sa1->iram + 0x120 + half * 16;
    for (int r = 0; r < 8; r++)
      for (int k = 0; k < 8; k++) ASSERT_EQ(planar_pixel(ch, 2, r, k), (k + half * 8 + r) & 3) << half << r << k;
  }
  EXPECT_EQ(sa1->type2_row, 0);
}

TEST(Sa1Missing, NoRomNoBwRamNeverFails) {
  Sa1State *sa1 = sa1_new(nullptr, 0, nullptr, 0);
  ASSERT_NE(sa1, nullptr);
  EXPECT_EQ(sa1_read(sa1, 0x00, 0x8000, 0x3C), 0x3C);
  EXPECT_EQ(sa1_read(sa1, 0x40, 0x0000, 0x3D), 0x3D);
  sa1_write(sa1, 0x40, 0x0000, 1);
  EXPECT_EQ(sa1_map_ptr(sa1, 0x40, 0), nullptr);
  EXPECT_EQ(sa1_map_ptr(sa1, 0x00, 0x8000), nullptr);
  sa1_cpu_write(sa1, 0x2230, 0x80);
  sa1_cpu_write(sa1, 0x2238, 4);
  sa1_cpu_write(sa1, 0x2236, 0); // DMA from missing ROM
  sa1_cpu_write(sa1, 0x2225, 0x80);
  uint8_t bus = sa1->bus;
  EXPECT_EQ(sa1_cpu_read(sa1, 0x600000), bus & 0x0F) << "bitmap pixels of the bus value";
  sa1_write(sa1, 0, 0x2200, 0x00); // released onto open bus: runs whatever it reads
  sa1_run_until(sa1, 1000);
  sa1_free(sa1);
  EXPECT_EQ(sa1_read(nullptr, 0, 0x2300, 0x12), 0x12);
  sa1_run_until(nullptr, 5);
  sa1_serialize(nullptr, nullptr);
}

TEST_F(Sa1, SaveLayoutRoundTrips) {
  release({0xE8, 0x80, 0xFD}); // INX, BRA back
  sa1_run_until(sa1, sa1->time + 500);
  sa1w(0x2251, 0x34);
  TestMemSerializer saved;
  sa1_serialize(sa1, saved.ser());
  EXPECT_EQ(saved.bytes.size(), 28u + 128 + 2048 + 8 + 8 + 4 + 2 + 1 + 1 + 1 + 1 + 4 + 4);
  uint16_t x = sa1->cpu->x;
  uint64_t count = sa1->instructions;
  sa1_run_until(sa1, sa1->time + 500);
  sa1w(0x2251, 0);
  TestMemSerializer loading;
  loading.bytes = saved.bytes;
  loading.rewind_for_load();
  sa1_serialize(sa1, loading.ser());
  EXPECT_FALSE(loading.error);
  EXPECT_EQ(sa1->cpu->x, x);
  EXPECT_EQ(sa1->instructions, count);
  EXPECT_EQ(sa1->reg[SA1_MA], 0x34);
}

// A save block damaged in one register field loads as the chip that field's own register
// write leaves: the same register block, and the character conversion, the BW-RAM
// protection, the bit port, the ROM map and the DMA then behave as on that chip (a colour
// depth byte of 7 used to divide by zero). The ROM here is 3 MiB, so a ROM block number
// out of range would not fold onto the one its register gives.
TEST_F(Sa1, DamagedBlockFieldsLoadAsTheirRegisterLeavesThem) {
  struct Case {
    const char *what;
    int field;
    uint8_t damaged;
    // Main side for $2220-$2224, $2226, $2228 and $2229, else SA-1 side.
    std::vector<std::pair<uint16_t, uint8_t>> writes;
  };
  const Case cases[] = {
      {"colour depth 7", SA1_CDMA_COLOUR, 7, {{0x2231, 0x03}}},
      {"colour depth 3", SA1_CDMA_COLOUR, 3, {{0x2231, 0x03}}},
      {"colour depth 255", SA1_CDMA_COLOUR, 255, {{0x2231, 0x03}}},
      {"characters per line 9", SA1_CDMA_SIZE, 9, {{0x2231, 0x01 | 7 << 2}}},
      {"write-protected area 28", SA1_BWPA, 28, {{0x2228, 28}}},
      {"bit-port offset 40", SA1_VBIT, 40, {}},
      {"bit-port length 0", SA1_VBD_LEN, 0, {{0x2258, 0x80}}},
      {"ROM block of slot 2 = 13", SA1_MMC_BLOCK + 2, 13, {{0x2222, 13}}},
      {"ROM block of slot 0 = 255", SA1_MMC_BLOCK, 255, {{0x2220, 0x7F}}},
      {"ROM remap of slot 1 = 2", SA1_MMC_REMAP + 1, 2, {{0x2221, 0x02}}},
      {"ROM remap of slot 3 = 255", SA1_MMC_REMAP + 3, 255, {{0x2223, 0x83}}},
      {"main CPU's BW-RAM block 63", SA1_BMAPS, 63, {{0x2224, 63}}},
      {"SA-1's BW-RAM block 255", SA1_BMAP, 255, {{0x2225, 0x7F}}},
      {"DMA source 6", SA1_DMA_SOURCE, 6, {{0x2230, 0xB2}}},
      {"DMA source 255", SA1_DMA_SOURCE, 255, {{0x2230, 0xB3}}},
      {"DMA source address, fourth byte", SA1_SDA + 3, 0x5A, {}},
      {"DMA destination address, fourth byte", SA1_DDA + 3, 0xA5, {}},
  };
  rom.resize(0x300000);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 16; x++) bwram[y * 16 + x] = (uint8_t)(x * 17 + y * 5);
  auto set_up = [&] {
    make();
    snesw(0x2221, 0x02); // slot 1 holds block 2, not remapped
    sa1w(0x2230, 0xB0); // DMA on, conversion, type 1, from ROM to I-RAM
    sa1w(0x2231, 0x01); // 4 bpp, one character per line
    sa1w(0x2235, 0x00);
    sa1w(0x2236, 0x02); // DDA = $0200: conversion starts
    sa1w(0x2258, 0x84); // bit port: auto-increment by 4
    sa1w(0x2259, 0x10), sa1w(0x225A, 0x00), sa1w(0x225B, 0x40);
    for (int i = 0; i < 4; i++) sa1->iram[0x100 + i] = (uint8_t)(0xC1 + i);
  };
  auto probe = [&] {
    std::vector<uint8_t> seen(sa1->reg, sa1->reg + SA1_REG_BLOCK); // before anything moves it
    for (uint16_t i = 0; i < 96; i++) seen.push_back(sa1_read(sa1, 0x40, i, 0));
    for (uint32_t offset = 0; offset < 0x40000; offset += 0x100) seen.push_back(sa1_bwram_writable(sa1, offset));
    for (int i = 0; i < 6; i++) seen.push_back(sa1_cpu_read(sa1, i & 1 ? 0x230D : 0x230C));
    for (uint8_t bank : {0x00, 0x20, 0x80, 0xA0}) seen.push_back(sa1_read(sa1, bank, 0x8000, 0x11));
    for (uint8_t bank : {0xC0, 0xD0, 0xE0, 0xF0}) seen.push_back(sa1_read(sa1, bank, 0x0000, 0x11));
    seen.push_back(sa1_read(sa1, 0x00, 0x6000, 0x11)); // BW-RAM through the main CPU's block
    seen.push_back(sa1_cpu_read(sa1, 0x006000));       // and through the SA-1's
    // A normal DMA of four bytes from $00:8000 (ROM) or $0100 (I-RAM) to I-RAM $0240.
    sa1w(0x2232, 0x00), sa1w(0x2233, 0x81);
    sa1w(0x2238, 4), sa1w(0x2239, 0);
    sa1w(0x2235, 0x40);
    sa1->bus = 0xEE;
    sa1_dma_run(sa1);
    seen.insert(seen.end(), sa1->iram + 0x240, sa1->iram + 0x244);
    return seen;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    set_up();
    for (auto [addr, value] : c.writes) {
      bool main_side = addr >= 0x2220 && addr <= 0x2229 && addr != 0x2225 && addr != 0x2227;
      main_side ? snesw(addr, value) : sa1w(addr, value);
    }
    std::vector<uint8_t> expected = probe();

    set_up();
    TestMemSerializer saved;
    sa1_serialize(sa1, saved.ser());
    size_t block = saved.bytes.size() - 2082 - SA1_REG_BLOCK; // the register block before I-RAM and the rest
    saved.bytes[block + c.field] = c.damaged;
    saved.rewind_for_load();
    sa1_serialize(sa1, saved.ser());
    ASSERT_FALSE(saved.error);
    std::vector<uint8_t> seen = probe();
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < SA1_REG_BLOCK; i++) EXPECT_EQ(seen[i], expected[i]) << "register block byte " << i;
    EXPECT_TRUE(std::equal(seen.begin() + SA1_REG_BLOCK, seen.end(), expected.begin() + SA1_REG_BLOCK))
        << "what the chip does after the load";
  }
}

}  // namespace
