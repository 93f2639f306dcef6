// The CPU-side bus: access cycles by region and MEMSEL, the address decode edge cases,
// battery-RAM windows per board, the VRAM word path and side-effect-free peeks.
#include "runtime/cpu_bus.h"

#include "console/cart.h"
#include "console/snes.h"
#include "ppu/ppu.h"
#include "runtime_fixture.h"

// Table-driven and single-case checks of the bus functions, mostly run on a machine that the
// fixture starts from hello.sfc before each test. They drive the bus through its CPU-side calls
// and then compare the globals behind it: work RAM, the ROM image, the open-bus byte, the access
// counters and the PPU state. The two CpuAccessCycles tests start no machine and set the MEMSEL
// latch directly. Those globals outlive a test, so a test that changes the latch or the
// battery-RAM setup puts it back at its end.
struct CyclesCase {
  uint32_t address;
  uint32_t slow, fast; // MEMSEL clear, MEMSEL set
};

TEST(CpuAccessCycles, EveryRegionWithMemselOffAndOn) {
  // Neighbouring cases sit on both sides of a region's edge: $80:1FFF costs 8 and $00:2000 costs
  // 6. MEMSEL matters only for ROM in banks $80 and up, so $80:8000 drops from 8 to 6 while
  // $00:8000 stays at 8.
  const CyclesCase cases[] = {
      {0x400000, 8, 8}, {0x7E1234, 8, 8}, {0x7FFFFF, 8, 8}, {0xC00000, 8, 6}, {0xFFFFFF, 8, 6},
      {0x000000, 8, 8}, {0x801FFF, 8, 8}, {0x002000, 6, 6}, {0x3F3FFF, 6, 6}, {0x004000, 12, 12},
      {0x8041FF, 12, 12}, {0x004200, 6, 6}, {0x005FFF, 6, 6}, {0x006000, 8, 8}, {0xBF7FFF, 8, 8},
      {0x008000, 8, 8}, {0x3FFFFF, 8, 8}, {0x808000, 8, 6}, {0xBFFFFF, 8, 6},
  };
  for (const CyclesCase &c : cases) {
    g_memsel_latch = 0;
    EXPECT_EQ(cpu_access_cycles(c.address), c.slow) << std::hex << c.address;
    g_memsel_latch = 1;
    EXPECT_EQ(cpu_access_cycles(c.address), c.fast) << std::hex << c.address;
  }
  g_memsel_latch = 0;
}

struct CpuBusTest : RuntimeFixture {
  void SetUp() override {
    RuntimeFixture::SetUp();
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs on a machine
    // that did not start.
    ASSERT_TRUE(start("hello.sfc"));
  }
};

TEST_F(CpuBusTest, MemselWriteSwitchesTheFastRomTable) {
  CpuState *st = &g_cpu_state;
  EXPECT_EQ(cpu_access_cycles(0x808000), 8u);
  // Goes through the register, so it also covers the path from $420D to the latch that the table
  // test sets by hand.
  cpu_write8(st, 0, 0x420D, 1);
  EXPECT_EQ(cpu_access_cycles(0x808000), 6u);
  cpu_write8(st, 0, 0x420D, 0);
  EXPECT_EQ(cpu_access_cycles(0x808000), 8u);
}

TEST_F(CpuBusTest, RomWritesAreIgnored) {
  CpuState *st = &g_cpu_state;
  uint8_t before = cpu_read8(st, 0, 0x8000);
  // The complement differs from the old byte in every bit, so a store that got through could not
  // go unnoticed.
  cpu_write8(st, 0, 0x8000, (uint8_t)~before);
  cpu_write16(st, 0x80, 0x8000, 0x1234);
  EXPECT_EQ(cpu_read8(st, 0, 0x8000), before);
  EXPECT_EQ(rom[0], before);
}

TEST_F(CpuBusTest, WordAccessesWrapInWorkRamBanks) {
  CpuState *st = &g_cpu_state;
  cpu_write16(st, 0x7E, 0xFFFF, 0xBEEF);
  EXPECT_EQ(g_ram[0xFFFF], 0xEF);
  EXPECT_EQ(g_ram[0x0000], 0xBE);
  EXPECT_EQ(cpu_read16(st, 0x7E, 0xFFFF), 0xBEEF);
  // The upper work-RAM bank wraps to its own start, 0x10000; without the wrap the high byte would
  // land at 0x20000, past the 128 KB array.
  cpu_write16(st, 0x7F, 0xFFFF, 0x1122);
  EXPECT_EQ(g_ram[0x1FFFF], 0x22);
  EXPECT_EQ(g_ram[0x10000], 0x11);
}

TEST_F(CpuBusTest, WordAtTheEndOfTheLowMirrorReachesTheIoArea) {
  CpuState *st = &g_cpu_state;
  g_ram[0x2000] = 0x77; // work RAM behind the I/O register must not be used
  cpu_write16(st, 0, 0x1FFF, 0xAB12);
  EXPECT_EQ(g_ram[0x1FFF], 0x12);
  EXPECT_EQ(g_ram[0x2000], 0x77);
  // A stale value that must not show up: the low byte's read replaces it with 0x12, and the
  // unmapped high byte then repeats that.
  st->open_bus = 0x5A;
  uint16_t w = cpu_read16(st, 0, 0x1FFF); // $2000 is an unmapped register: open bus
  EXPECT_EQ(w & 0xFF, 0x12);
  EXPECT_EQ(w >> 8, 0x12);
}

TEST_F(CpuBusTest, UnmappedReadsGiveTheOpenBusByte) {
  CpuState *st = &g_cpu_state;
  // Leaves a known ROM byte on the bus; both empty reads below must return it, so the first of
  // them may not change it.
  cpu_read8(st, 0, 0x8000);
  uint8_t last = st->open_bus;
  EXPECT_EQ(cpu_read8(st, 0x20, 0x7000), last); // LoROM without battery RAM there
  EXPECT_EQ(cpu_read8(st, 0, 0x2005), last);    // an empty register
  g_ram[0x10] = 0x42;
  cpu_read8(st, 0x7E, 0x0010);
  EXPECT_EQ(cpu_read8(st, 0, 0x5000), 0x42);
}

TEST_F(CpuBusTest, WordRomReadsResolveEachByte) {
  CpuState *st = &g_cpu_state;
  // A ROM word at $xx:FFFF wraps in its bank: the high byte is whatever $xx:0000 holds
  // (here the low work-RAM mirror), never a byte past the image.
  g_ram[0] = 0x5C;
  uint16_t w = cpu_read16(st, 0x80, 0xFFFF);
  EXPECT_EQ(w & 0xFF, rom[0x7FFF]);
  EXPECT_EQ(w >> 8, 0x5C);
  uint16_t v = cpu_read16(st, 0, 0xFFFE);
  EXPECT_EQ(v, rom[0x7FFE] | rom[0x7FFF] << 8);
}

TEST_F(CpuBusTest, IoAccessesAreCounted) {
  CpuState *st = &g_cpu_state;
  g_io_access_count = g_apu_port_access_count = 0;
  cpu_read16(st, 0, 0x2140);
  // The word read adds 256 once, the same as the byte write below, so the counters go by access
  // and not by byte.
  EXPECT_EQ(g_io_access_count, 256u);
  EXPECT_EQ(g_apu_port_access_count, 256u);
  cpu_write8(st, 0, 0x2100, 0x80);
  EXPECT_EQ(g_io_access_count, 512u);
  EXPECT_EQ(g_apu_port_access_count, 256u);
}

TEST_F(CpuBusTest, PeekHasNoSideEffects) {
  CpuState *st = &g_cpu_state;
  // Differs from the values peeked below, so a peek that drove the bus would show.
  st->open_bus = 0x33;
  g_ram[0x1234] = 0x99;
  uint32_t last = g_snes->cart->last_access;
  EXPECT_EQ(cpu_peek8(0x001234), 0x99);
  EXPECT_EQ(cpu_peek8(0x008000), rom[0]);
  EXPECT_EQ(cpu_peek8(0x004210), 0); // no register read: the NMI flag stays
  EXPECT_EQ(st->open_bus, 0x33);
  EXPECT_EQ(g_snes->cart->last_access, last);
}

struct VramCase {
  uint8_t vmain;
  const char *what;
};

// A 16-bit store to $2118 must leave VRAM and the address exactly as two byte stores do.
TEST_F(CpuBusTest, VramWordStoreMatchesTwoByteStores) {
  const VramCase cases[] = {{0x80, "increment after high"}, {0x81, "by 32 after high"},
                            {0x00, "increment after low"}, {0x84, "remapped"}, {0x8C, "remapped 10-bit"}};
  for (const VramCase &c : cases) {
    CpuState *st = &g_cpu_state;
    PpuState *ppu = g_snes->ppu;
    for (int pass = 0; pass < 2; pass++) {
      // Without this the second pass would start with the first pass's words in place, and a store
      // that did nothing would still match.
      memset(ppu->vram, 0, sizeof ppu->vram);
      cpu_write8(st, 0, 0x2115, c.vmain);
      cpu_write16(st, 0, 0x2116, 0x1230);
      for (int i = 0; i < 3; i++) {
        uint16_t v = (uint16_t)(0xA100 + i);
        if (pass == 0) {
          cpu_write16(st, 0, 0x2118, v);
        } else {
          cpu_write8(st, 0, 0x2118, (uint8_t)v);
          cpu_write8(st, 0, 0x2119, (uint8_t)(v >> 8));
        }
      }
      // Static because pass 1 compares against what pass 0 stored, and the arrays are declared
      // inside the pass loop.
      static uint64_t hash[2], addr[2];
      hash[pass] = fnv64(ppu->vram, sizeof ppu->vram);
      addr[pass] = ppu->vram_addr;
      if (pass == 1) {
        EXPECT_EQ(hash[0], hash[1]) << c.what;
        EXPECT_EQ(addr[0], addr[1]) << c.what;
      }
    }
  }
}

struct SramCase {
  CartType type;
  uint8_t bank;
  uint16_t address;
  // -1 where the board has no battery RAM at the address.
  int32_t offset; // with 8 KB of battery RAM
};

TEST_F(CpuBusTest, BatteryRamOffsetForEachBoard) {
  // LoROM offsets count from $0000 of the bank, the others from $6000: $BF:7ABC gives 0x7ABC -
  // 0x6000 = 0x1ABC. Further banks repeat the same 8 KB, so $71:0010 is again 0x0010.
  const SramCase cases[] = {
      {CART_LOROM, 0x70, 0x0000, 0x0000},   {CART_LOROM, 0x70, 0x1FFF, 0x1FFF},
      {CART_LOROM, 0x71, 0x0010, 0x0010},   {CART_LOROM, 0xF0, 0x0123, 0x0123},
      {CART_LOROM, 0x7E, 0x0000, -1},       {CART_LOROM, 0x70, 0x8000, -1},
      {CART_HIROM, 0x20, 0x6000, 0x0000},   {CART_HIROM, 0x80, 0x7FFF, 0x1FFF},
      {CART_HIROM, 0x21, 0x6001, 0x0001},   {CART_HIROM, 0x40, 0x6000, -1},
      {CART_HIROM, 0x20, 0x5FFF, -1},       {CART_DSP1_LOROM, 0x20, 0x6000, 0x0000},
      {CART_DSP1_HIROM, 0xBF, 0x7ABC, 0x1ABC}, {CART_DSP1_LOROM, 0x10, 0x6000, -1},
      {CART_SUPERFX, 0x70, 0x0000, -1},
  };
  static uint8_t sram[8192];
  uint8_t *saved_sram = g_sram;
  uint32_t saved_size = g_sram_size;
  CartType saved_type = g_snes->cart->type;
  g_sram = sram;
  g_sram_size = sizeof sram;
  for (const SramCase &c : cases) {
    g_snes->cart->type = c.type;
    EXPECT_EQ(cart_sram_offset(c.bank, c.address), c.offset)
        << (int)c.type << " " << std::hex << (int)c.bank << ":" << c.address;
  }
  // With size 0 even an address inside the window must give -1, although g_sram still points at a
  // buffer.
  g_sram_size = 0;
  g_snes->cart->type = CART_LOROM;
  EXPECT_EQ(cart_sram_offset(0x70, 0), -1);
  g_sram = saved_sram;
  g_sram_size = saved_size;
  g_snes->cart->type = saved_type;
}

TEST_F(CpuBusTest, WordStoreToBatteryRamSplitsAtTheWindowEnd) {
  static uint8_t sram[8192];
  uint8_t *saved_sram = g_sram;
  uint32_t saved_size = g_sram_size;
  g_sram = sram;
  g_sram_size = sizeof sram;
  memset(sram, 0, sizeof sram);
  // The 8 KB repeat through the 32 KB window, so the low byte goes to 0x7FFF & 0x1FFF = 0x1FFF.
  cpu_write16(&g_cpu_state, 0x70, 0x7FFF, 0x1234); // high byte at $70:8000 is ROM
  EXPECT_EQ(sram[0x1FFF], 0x34);
  cpu_write16(&g_cpu_state, 0x70, 0x0010, 0xBEEF);
  EXPECT_EQ(sram[0x10] | sram[0x11] << 8, 0xBEEF);
  g_sram = saved_sram;
  g_sram_size = saved_size;
}

// The page table answers for every address what decoding it gives, with MEMSEL off and on.
TEST(CpuAccessCycles, ThePageTableAgreesWithTheDecodeEverywhere) {
  for (uint8_t memsel = 0; memsel < 2; memsel++) {
    g_memsel_latch = memsel;
    uint32_t wrong = 0;
    // wrong goes up only on a mismatch, so it counts them all while just the first five are
    // printed.
    for (uint32_t a = 0; a < 0x1000000; a++)
      if (cpu_access_cycles(a) != cpu_access_cycles_decode(a) && wrong++ < 5)
        ADD_FAILURE() << std::hex << a << " memsel " << (int)memsel;
    EXPECT_EQ(wrong, 0u);
  }
  g_memsel_latch = 0;
}
