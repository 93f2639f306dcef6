// The core's own reach into ROM and work RAM through the bridge's page map against the
// bridge's bus callbacks: every byte and pair access, at page ends, bank ends and the
// borders of what the map holds, with MEMSEL off and on, must leave the same value, memory,
// open-bus byte, last cartridge access, transfers, master cycles and traffic counts.
#include <string.h>

#include "console/cart.h"
#include "console/cpu65816_ops.h"
#include "runtime/cpu_bus.h"
#include "runtime_fixture.h"

namespace {

enum Access { READ8, READ16, WRITE8, WRITE16, WRITE16_RMW };

struct AccessCase {
  Access kind;
  uint32_t lo, hi;
};

struct AccessResult {
  uint16_t value;
  uint8_t lo_byte, hi_byte, open_bus;
  uint32_t last_access, transfers;
  uint64_t cycles, writes, io_reads, changed_reads;
  bool operator==(const AccessResult &o) const {
    return value == o.value && lo_byte == o.lo_byte && hi_byte == o.hi_byte && open_bus == o.open_bus &&
           last_access == o.last_access && transfers == o.transfers && cycles == o.cycles && writes == o.writes &&
           io_reads == o.io_reads && changed_reads == o.changed_reads;
  }
};

uint8_t wram_byte(uint32_t a) { return g_ram[(a >> 16 & 0xFE) == 0x7E ? a & 0x1FFFF : a & 0x1FFF]; }

AccessResult access_once(const AccessCase &c, bool mapped) {
  CpuState *st = &g_cpu_state;
  for (uint32_t a : {c.lo, c.hi}) g_ram[a & 0x1FFF] = g_ram[a & 0x1FFFF] = 0x11;
  st->open_bus = 0;
  g_snes->cart->last_access = 0;
  memset(g_ibr_read_cache, 0, sizeof g_ibr_read_cache);
  uint64_t writes = g_ibr_bus_writes, io = g_ibr_io_reads, changed = g_ibr_changed_reads;
  Cpu65816 cpu;
  ibr_cpu_on_bus(&cpu, st);
  g_ibr_in_step = 1;
  g_ibr_step_bus_cycles = 0;
  g_ibr_step_transfers = 0;
  ibr_bus_begin_run(true);
  cpu.map = mapped ? ibr_page_map(st, ibr_bus_direct_writes()) : nullptr;
  uint16_t value = 0;
  switch (c.kind) {
  case READ8: value = cpu_bus_read8(&cpu, c.lo); break;
  case READ16: value = cpu_read16(&cpu, c.lo, c.hi); break;
  case WRITE8: cpu_bus_write8(&cpu, c.lo, 0x5A); break;
  case WRITE16:
  case WRITE16_RMW: {
    // A pair is written only by an instruction: STA long or INC abs (with DB the target's
    // bank) of a 16-bit A, run from work RAM.
    uint8_t *code = g_ram + 0x1F00;
    code[0] = c.kind == WRITE16 ? 0x8F : 0xEE;
    code[1] = (uint8_t)c.lo;
    code[2] = (uint8_t)(c.lo >> 8);
    code[3] = (uint8_t)(c.lo >> 16);
    cpu.e = cpu.m_flag = cpu.x_flag = 0;
    cpu.a = 0xA55A;
    cpu.db = (uint8_t)(c.lo >> 16);
    cpu.pc = 0x1F00;
    cpu_step(&cpu);
    break;
  }
  }
  ibr_bus_end_run();
  g_ibr_in_step = 0;
  return {value, wram_byte(c.lo), wram_byte(c.hi), st->open_bus, g_snes->cart->last_access, g_ibr_step_transfers,
          g_ibr_step_bus_cycles, g_ibr_bus_writes - writes, g_ibr_io_reads - io, g_ibr_changed_reads - changed};
}

struct BridgePagesTest : RuntimeFixture {
  void TearDown() override { g_memsel_latch = 0; }
};

TEST_F(BridgePagesTest, TheCoresMappedAccessesLeaveWhatTheBusCallbacksLeave) {
  ASSERT_TRUE(start("hello.sfc"));
  const CpuPageMap *map = ibr_page_map(&g_cpu_state, true);
  ASSERT_NE(map, nullptr);
  ASSERT_NE(map->read[0x008], nullptr); // the board's ROM is on the map
  ASSERT_NE(map->read[0x808], nullptr);
  const AccessCase cases[] = {
      {READ8, 0x008000, 0}, {READ8, 0x80FFFF, 0}, {READ8, 0x7E0000, 0}, {READ8, 0x7FFFFF, 0},
      {READ8, 0x000123, 0}, {READ8, 0x002000, 0}, {READ8, 0x7D8000, 0}, {READ8, 0xFF8000, 0},
      {READ16, 0x008FFF, 0x009000}, {READ16, 0x80FFFE, 0x80FFFF}, {READ16, 0x7E0FFF, 0x7E1000},
      {READ16, 0x7EFFFF, 0x7F0000}, {READ16, 0x7FFFFF, 0x800000}, {READ16, 0x001FFF, 0x002000},
      {READ16, 0x7DFFFF, 0x7E0000}, {READ16, 0x000010, 0x000011}, {READ16, 0x00FFFF, 0x000000},
      {WRITE8, 0x000123, 0}, {WRITE8, 0x801FFF, 0}, {WRITE8, 0x7E0000, 0}, {WRITE8, 0x7FFFFF, 0},
      {WRITE8, 0x3F1000, 0}, {WRITE8, 0x002000, 0},
      {WRITE16, 0x7E0FFF, 0x7E1000}, {WRITE16, 0x7EFFFF, 0x7F0000}, {WRITE16, 0x001FFF, 0x002000},
      {WRITE16, 0x000FFF, 0x001000}, {WRITE16_RMW, 0x000FFF, 0x001000}, {WRITE16_RMW, 0x7E1234, 0x7E1235},
      {WRITE16_RMW, 0x7EFFFF, 0x7F0000},
  };
  for (uint8_t memsel : {0, 1}) {
    for (const AccessCase &c : cases) {
      g_memsel_latch = memsel;
      AccessResult through_bus = access_once(c, false), mapped = access_once(c, true);
      EXPECT_TRUE(through_bus == mapped) << std::hex << c.kind << " $" << c.lo << " memsel " << (int)memsel;
    }
  }
}

} // namespace
