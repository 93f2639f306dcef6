// The CPU-side bus: decode of the main CPU's accesses into work RAM, the I/O register
// dispatcher, cartridge windows, battery RAM and ROM, with the open-bus byte kept in
// CpuState. The I/O dispatcher catches the machine up to the CPU's clock before a write
// and before timing-sensitive reads; for the interrupt registers, MDMAEN and the VRAM data
// port, up to the access's own cycle, for the counter latch up to the point of it where the
// read takes its byte. ROM is never written; reads off the ROM's map fall back to the image's
// first byte (romptr_resolve never returns null with a ROM loaded).
#include "runtime/cpu_bus.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <array>

#include "console/apu.h"
#include "console/bus.h"
#include "console/cart.h"
#include "console/dma.h"
#include "console/outcalls.h"
#include "console/snes.h"
#include "coprocessors/coproc.h"
#include "ppu/ppu.h"
#include "runtime/bridge.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/apu_sync.h"
#include "runtime/audio_trace.h"
#include "runtime/coverage.h"
#include "runtime/coverage_files.h"
#include "runtime/writelog.h"
#include "runtime/runtime.h"

// Turns each CPU access into a host memory access or a call to a device model. The cpu_ functions
// test for work RAM first, then for $2000-$5FFF of the banks with bit 6 clear, which belongs to
// the io_ dispatcher, and leave the rest to cart_route. Reads and writes record the last byte on
// the bus in the CPU state, where a later read of undriven bits finds it. They share the global
// machine, the MEMSEL latch and the ROM page table; cpu_bus_map_rom must run after a change of
// cartridge, or reads go on through pointers into the old image.
uint8_t g_memsel_latch;

static inline CartState *cart(void) { return g_snes ? g_snes->cart : nullptr; }
static inline CartType cart_type(void) { return g_snes && g_snes->cart ? g_snes->cart->type : CART_NONE; }

const uint8_t *g_rom_pages[4096];
uint32_t g_rom_pages_serial;

static constexpr std::array<uint8_t, 4096> page_cycles(void) {
  std::array<uint8_t, 4096> t{};
  for (uint32_t bank = 0; bank < 256; bank++)
    for (uint32_t p = 0; p < 16; p++) {
      uint8_t c;
      // Bit 6 is tested before the page because banks $40-$7F and $C0-$FF have no I/O area:
      // $C0:0000 follows MEMSEL just as $80:8000 does, while $7E:0000 is a fixed 8.
      if ((bank & 0x40) || p >= 8) c = bank & 0x80 ? CPU_CYCLES_MEMSEL : 8;
      else if (p < 2 || p >= 6) c = 8;
      else if (p == 4) c = CPU_CYCLES_DECODE; // $4000-$41FF 12, $4200-$4FFF 6
      else c = 6;
      t[bank << 4 | p] = c;
    }
  return t;
}
constexpr std::array<uint8_t, 4096> g_cpu_page_cycles = page_cycles();

void cpu_bus_map_rom(void) {
  // Clearing comes before the early returns, so with no cartridge, or a board outside the list
  // below, every entry is null and cpu_rom_fast sends each read to the slow path.
  memset(g_rom_pages, 0, sizeof g_rom_pages);
  // The serial moves on every call, even when no page gets mapped; a changed value means that
  // pointers taken from the table earlier may be stale.
  g_rom_pages_serial++;
  CartState *c = cart();
  if (!c || !c->rom) return;
  if (c->type != CART_LOROM && c->type != CART_HIROM && c->type != CART_CX4 && c->type != CART_DSP1_LOROM &&
      c->type != CART_DSP1_HIROM)
    return;
  for (uint32_t bank = 0; bank < 256; bank++) {
    // Work RAM banks must stay null here because romptr_resolve asks this table before it looks at
    // the bank.
    if (bank == 0x7E || bank == 0x7F) continue;
    for (uint32_t page = 8; page < 16; page++) {
      uint16_t a = (uint16_t)(page << 12);
      const uint8_t *first = cart_rom_ptr(c, (uint8_t)bank, a);
      const uint8_t *last = cart_rom_ptr(c, (uint8_t)bank, (uint16_t)(a + 0xFFF));
      // A page is entered only if its first and last byte lie exactly $FFF apart in the image. A
      // page that is unmapped or wraps at the image's end fails this and is resolved byte by byte.
      if (first && last == first + 0xFFF) g_rom_pages[bank << 4 | page] = first;
    }
  }
}

// Gives the index into battery RAM, or -1 where the board has none at this address. The mask folds
// mirrors and works only for a power-of-two size: on LoROM, $71:0010 gives $8010, which an 8 KiB
// RAM (mask $1FFF) folds to $0010.
int32_t cart_sram_offset(uint8_t bank, uint16_t address) {
  if (!g_snes || !g_snes->cart || !g_sram || g_sram_size == 0) return -1;
  uint32_t mask = g_sram_size - 1;
  switch (g_snes->cart->type) {
  case CART_LOROM:
    if (((bank >= 0x70 && bank <= 0x7D) || (bank >= 0xF0 && bank <= 0xFD)) && address < 0x8000)
      return (int32_t)((((uint32_t)(bank & 0x0F) << 15) | address) & mask);
    return -1;
  case CART_DSP1_LOROM:
  case CART_DSP1_HIROM:
    // The bank takes no part in the offset on these boards, so every bank of the range shows the
    // same 8 KiB.
    if (((bank >= 0x20 && bank <= 0x3F) || (bank >= 0xA0 && bank <= 0xBF)) && address >= 0x6000 &&
        address < 0x8000)
      return (int32_t)(address & 0x1FFF & mask);
    return -1;
  case CART_HIROM:
    // Each bank adds 8 KiB: $21:6004 gives $21 << 13 | 4 = $42004 before the mask.
    if (!(bank & 0x40) && address >= 0x6000 && address < 0x8000)
      return (int32_t)((((uint32_t)(bank & 0x3F) << 13) | (address & 0x1FFF)) & mask);
    return -1;
  default:
    return -1;
  }
}

// Finds the host byte behind a cartridge address by trying the page table, then the Cx4's RAM
// window, then the board's ROM map. It returns a pointer to one byte; only a hit in the page table
// promises that the rest of the 4 KiB page follows it.
const uint8_t *romptr_resolve(uint32_t address) {
  static bool s_offrails_spent;
  if (const uint8_t *fast = cpu_rom_fast(address)) return fast;
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t a = (uint16_t)address;
  CartState *c = cart();
  if (c && c->cx4 && !(bank & 0x40) && a >= 0x6000 && a < 0x8000)
    if (const uint8_t *ram = cx4_ram_ptr(c->cx4, address)) return ram;
  const uint8_t *p = c ? cart_rom_ptr(c, bank, a) : nullptr;
  if (p && bank != 0x7E && bank != 0x7F) return p;
  if (!s_offrails_spent) {
    // Spent on the first stray address whether or not the variable is set, so the environment is
    // looked up once and at most one line is printed per process.
    s_offrails_spent = true;
    const char *e = getenv("VANTORIX_OFFRAILS_STDERR");
    if (e && e[0] != '0') {
      fprintf(stderr, "[off-rails-romptr] addr=$%06X PB=$%02X DB=$%02X S=$%04X func=%s interp=$%06X\n",
              address & 0xFFFFFF, g_cpu_state.pb, g_cpu_state.db, g_cpu_state.s,
              g_current_recomp_func ? g_current_recomp_func : "<none>", g_ibr_current_pc);
    }
  }
  // A ROM pointer that gets this far belongs to bank $7E or $7F; it is reported like a stray
  // address but still used.
  if (p) return p;
  static const uint8_t s_zero = 0;
  return g_rom ? g_rom : &s_zero;
}

// Which cartridge route an access outside work RAM and the I/O area takes.
enum CartRoute { ROUTE_CHIP, ROUTE_SRAM, ROUTE_OPEN, ROUTE_ROM };

// Chips are asked before battery RAM, and ROM is what remains, including addresses the board does
// not map. The offset in sram is valid only with ROUTE_SRAM.
static inline CartRoute cart_route(uint8_t bank, uint16_t a, int32_t *sram) {
  CartType t = cart_type();
  // For these boards the chip model decodes the whole cartridge side itself, ROM included; the
  // S-DD1 does so only from bank $C0 up.
  if (t == CART_SUPERFX || t == CART_SA1 || (t == CART_SDD1 && bank >= 0xC0)) return ROUTE_CHIP;
  bool window = a >= 0x6000 && a < 0x8000;
  if (t == CART_CX4 && !(bank & 0x40) && window) return ROUTE_CHIP;
  if ((t == CART_DSP1_LOROM || t == CART_DSP1_HIROM) && cart_dsp1_port(cart(), bank, a) >= 0)
    return ROUTE_CHIP;
  *sram = cart_sram_offset(bank, a);
  if (*sram >= 0) return ROUTE_SRAM;
  if (t == CART_LOROM && !(bank & 0x40) && window) return ROUTE_OPEN;
  return ROUTE_ROM;
}

static inline void count_io(uint16_t a) {
  // One access counts as 256, and the word functions call this once for both bytes, so a word read
  // of $2140 adds 256, not 512.
  g_io_access_count += 256;
  if (a >= 0x2140 && a <= 0x217F) g_apu_port_access_count += 256;
}

// The offset means something only when hit is true. Banks $00-$3F and $80-$BF mirror the first 8
// KiB of bank $7E.
static inline uint32_t wram_offset(uint8_t bank, uint16_t a, bool *hit) {
  if (bank == 0x7E) { *hit = true; return a; }
  if (bank == 0x7F) { *hit = true; return 0x10000u + a; }
  *hit = !(bank & 0x40) && a < 0x2000;
  return a;
}

uint8_t cpu_read8(CpuState *state, uint8_t bank, uint16_t a) {
  CartState *c = cart();
  if (c) cart_note_access(c, bank, a);
  bool hit;
  uint32_t off = wram_offset(bank, a, &hit);
  uint8_t v;
  if (hit) {
    v = state->wram[off];
  } else if (!(bank & 0x40) && a >= 0x2000 && a < 0x6000) {
    count_io(a);
    v = io_read8(a, state->open_bus);
  } else {
    int32_t sram = -1;
    switch (cart_route(bank, a, &sram)) {
    case ROUTE_CHIP: v = cart_read(c, bank, a); break;
    case ROUTE_SRAM: v = g_sram[sram]; break;
    case ROUTE_OPEN: v = state->open_bus; break;
    default: v = *romptr_resolve((uint32_t)bank << 16 | a); break;
    }
  }
  // Stored after the read, because the dispatcher and the open window need the byte that was on
  // the bus before this access.
  state->open_bus = v;
  return v;
}

// Everything but work RAM, out of line so that the work-RAM store stays short.
static __attribute__((noinline)) void write8_outside_wram(CartState *c, uint8_t bank, uint16_t a, uint8_t value) {
  if (!(bank & 0x40) && a >= 0x2000 && a < 0x6000) {
    count_io(a);
    io_write8(a, value);
    return;
  }
  int32_t sram = -1;
  switch (cart_route(bank, a, &sram)) {
  case ROUTE_CHIP: cart_write(c, bank, a, value); break;
  case ROUTE_SRAM: g_sram[sram] = value; break;
  default: break; // ROM and the open-bus window drop writes
  }
}

void cpu_write8(CpuState *state, uint8_t bank, uint16_t a, uint8_t value) {
  // The bus carries the value even if nothing takes it, so a write to ROM still changes what a
  // following open-bus read returns.
  state->open_bus = value;
  wlog_call_write(bank, a, value, 1);
  wlog_addr(bank, a, value, 1, nullptr);
  CartState *c = cart();
  if (c) cart_note_access(c, bank, a);
  bool hit;
  uint32_t off = wram_offset(bank, a, &hit);
  if (!hit) {
    write8_outside_wram(c, bank, a, value);
    return;
  }
  // The old byte has to be fetched before the store, as the hook below receives both.
  uint8_t old = state->wram[off];
  state->wram[off] = value;
  kvlo_hook_wram_write(off, old, value);
}

uint16_t cpu_read16(CpuState *state, uint8_t bank, uint16_t a) {
  // The 16-bit sum wraps within the bank: a word at $7E:FFFF takes its high byte from $7E:0000,
  // not from $7F:0000.
  uint16_t a1 = (uint16_t)(a + 1);
  if (bank == 0x7E || bank == 0x7F) {
    CartState *c = cart();
    if (c) cart_note_access(c, bank, a);
    uint32_t base = bank == 0x7F ? 0x10000u : 0;
    uint8_t lo = state->wram[base + a], hi = state->wram[base + a1];
    state->open_bus = hi;
    return (uint16_t)(lo | hi << 8);
  }
  // The bound is $1FFF, not $2000, so that both bytes lie in the mirror; the word at $1FFF is
  // split further down.
  if (!(bank & 0x40) && a < 0x1FFF) {
    CartState *c = cart();
    if (c) cart_note_access(c, bank, a);
    uint8_t hi = state->wram[a1];
    state->open_bus = hi;
    return (uint16_t)(state->wram[a] | hi << 8);
  }
  if (!(bank & 0x40) && a >= 0x2000 && a < 0x6000) {
    CartState *c = cart();
    if (c) cart_note_access(c, bank, a);
    count_io(a);
    if (a >= 0x2140 && a <= 0x217F) return io_read16(a);
    uint8_t lo = io_read8(a, state->open_bus);
    // The low byte is on the bus when the high one is read. In a word read of $4210, bits 0-6 of
    // the high byte therefore come from the low byte.
    state->open_bus = lo;
    uint8_t hi = io_read8(a1, lo);
    state->open_bus = hi;
    return (uint16_t)(lo | hi << 8);
  }
  // This word straddles two areas: its low byte is work RAM and its high byte is $2000, which goes
  // to the dispatcher.
  if (!(bank & 0x40) && a == 0x1FFF) {
    uint8_t lo = cpu_read8(state, bank, a);
    return (uint16_t)(lo | cpu_read8(state, bank, a1) << 8);
  }
  // Cartridge side: every byte resolved on its own, the high byte wrapping in the bank.
  int32_t sram = -1;
  CartRoute route = cart_route(bank, a, &sram);
  if (route == ROUTE_ROM) {
    CartState *c = cart();
    if (c) cart_note_access(c, bank, a);
    uint8_t lo = *romptr_resolve((uint32_t)bank << 16 | a);
    if (a == 0xFFFF) { // the high byte wraps to $0000 of the bank, whatever lives there
      state->open_bus = lo;
      return (uint16_t)(lo | cpu_read8(state, bank, a1) << 8);
    }
    uint8_t hi = *romptr_resolve((uint32_t)bank << 16 | a1);
    state->open_bus = hi;
    return (uint16_t)(lo | hi << 8);
  }
  // The low byte goes into a variable first since the operands of | have no fixed order, and the
  // second read depends on the open-bus byte the first leaves. On LoROM with $60 on the bus, a
  // word at $00:6000 reads as $6060.
  uint8_t lo = cpu_read8(state, bank, a);
  return (uint16_t)(lo | cpu_read8(state, bank, a1) << 8);
}

void cpu_write16(CpuState *state, uint8_t bank, uint16_t a, uint16_t value) {
  uint16_t a1 = (uint16_t)(a + 1);
  uint8_t lo = (uint8_t)value, hi = (uint8_t)(value >> 8);
  // Leaves out the words whose second byte is not at off + 1: $FFFF wraps to the start of its
  // bank, and $1FFF runs into the I/O area.
  bool word_wram = ((bank == 0x7E || bank == 0x7F) && a != 0xFFFF) || (!(bank & 0x40) && a < 0x1FFF);
  if (word_wram) {
    state->open_bus = hi;
    wlog_call_write(bank, a, value, 2);
    wlog_addr(bank, a, value, 2, nullptr);
    CartState *c = cart();
    if (c) cart_note_access(c, bank, a);
    uint32_t off = (bank == 0x7F ? 0x10000u : 0) + a;
    uint16_t old = (uint16_t)(state->wram[off] | state->wram[off + 1] << 8);
    state->wram[off] = lo;
    state->wram[off + 1] = hi;
    kvlo_hook_wram_write16(off, old, value);
    return;
  }
  if (!(bank & 0x40) && a >= 0x2000 && a < 0x6000) {
    state->open_bus = hi;
    wlog_call_write(bank, a, value, 2);
    wlog_addr(bank, a, value, 2, nullptr);
    CartState *c = cart();
    if (c) cart_note_access(c, bank, a);
    count_io(a);
    io_write16(a, value);
    return;
  }
  // Only the words held back above arrive here, and cpu_write8 decodes each half on its own.
  if (bank == 0x7E || bank == 0x7F || (!(bank & 0x40) && a < 0x2000)) {
    cpu_write8(state, bank, a, lo);
    cpu_write8(state, bank, a1, hi);
    return;
  }
  int32_t sram = -1;
  CartRoute route = cart_route(bank, a, &sram);
  if (route == ROUTE_SRAM) {
    // The high byte gets its own offset because it can wrap or leave the RAM. With 2 KiB on LoROM,
    // $70:07FF stores at $7FF and then at 0; the high byte of $70:7FFF falls on $8000, outside the
    // RAM, and takes its own route.
    int32_t sram_hi = cart_sram_offset(bank, a1);
    state->open_bus = hi;
    g_sram[sram] = lo;
    if (sram_hi >= 0) g_sram[sram_hi] = hi;
    else cpu_write8(state, bank, a1, hi);
    return;
  }
  // Chip windows, ROM and the open-bus window: byte by byte, each on its own route.
  cpu_write8(state, bank, a, lo);
  cpu_write8(state, bank, a1, hi);
}

// Moves no clock and leaves the open-bus byte alone, so I/O addresses yield 0 instead of a
// register's value.
uint8_t cpu_peek8(uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t a = (uint16_t)address;
  if (bank == 0x7E) return g_ram[a];
  if (bank == 0x7F) return g_ram[0x10000u + a];
  if (!(bank & 0x40) && a < 0x2000) return g_ram[a];
  if (!(bank & 0x40) && a < 0x6000) return 0;
  CartState *c = cart();
  if (!c) return 0;
  // Asked before the chip test below, so that battery RAM on the DSP-1 boards is still visible in
  // a range that otherwise peeks as 0.
  int32_t sram = cart_sram_offset(bank, a);
  if (sram >= 0) return g_sram[sram];
  if (c->type == CART_SUPERFX || c->type == CART_SA1 || c->type == CART_CX4 || c->type == CART_DSP1_LOROM ||
      c->type == CART_DSP1_HIROM) {
    if (a < 0x8000 && !(bank & 0x40)) return 0;
  }
  const uint8_t *p = cart_rom_ptr(c, bank, a);
  return p ? *p : 0;
}

// The machine to the CPU's clock; never back, since an access earlier in the instruction
// may have brought it further.
static inline void catch_up_machine(void) {
  if (g_snes && g_cpu_state.master_clock >= g_snes->master_cycles) snes_catch_up(g_snes, g_cpu_state.master_clock);
}

// The machine to master clock at, past any IRQ point on the way.
static void catch_up_to(uint64_t at) {
  if (!g_snes) return;
  // One call may stop short at an IRQ point, hence the loop; the comparison inside ends it when a
  // call makes no progress, which would otherwise spin forever.
  while (g_snes->master_cycles < at) {
    uint64_t before = g_snes->master_cycles;
    snes_catch_up(g_snes, at);
    if (g_snes->master_cycles == before) break;
  }
}

// The machine to the end of the access in progress, its instruction's bus cycles so far
// counted (and a refresh halt before it).
static void catch_up_to_access(void) {
  uint64_t at, cycles;
  ibr_access_clocks(&at, &cycles);
  catch_up_to(at);
}

// These act at their own cycle of the instruction: the interrupt and DMA registers, and the
// VRAM data port, which VRAM takes or loses by the beam.
static inline bool acts_at_access(uint16_t a) {
  return a == 0x4200 || (a >= 0x4207 && a <= 0x420B) || a == 0x2118 || a == 0x2119;
}

static inline void catch_up_cart(void) {
  if (g_snes && g_snes->cart) cart_catch_up(g_snes->cart, g_cpu_state.master_clock);
}

static inline bool sa1_window(uint16_t a) {
  // cart_type comes first since it gives CART_NONE without a machine or cartridge, which keeps the
  // pointers after it from being followed.
  return cart_type() == CART_SA1 && g_snes->cart->sa1 &&
         ((a >= 0x2200 && a <= 0x23FF) || (a >= 0x3000 && a <= 0x37FF));
}

uint8_t io_read_cpu_reg(uint16_t address) { return g_snes ? snes_read_cpu_reg(g_snes, address) : 0; }

// Does no catching up itself; io_write8 brings the machine to the right clock before calling it.
void io_write_cpu_reg(uint16_t address, uint8_t value) {
  if (g_snes) snes_write_cpu_reg(g_snes, address, value);
}

uint8_t io_read8(uint16_t a, uint8_t open_bus) {
  if (!g_snes) return open_bus;
  CartType t = cart_type();
  // The coprocessor is brought to the CPU's clock before its registers are read, so that it has
  // done the work due by then.
  if (sa1_window(a)) {
    catch_up_cart();
    return sa1_read(g_snes->cart->sa1, 0, a, open_bus);
  }
  if (a >= 0x2000 && a <= 0x2007) return msu1_active() ? msu1_read(a) : open_bus;
  // Has to stand before the general PPU range, which also covers $2137 but would latch the beam
  // wherever the machine last stopped.
  if (a == 0x2137) { // the counters' latch takes the beam where the read takes its byte
    catch_up_to(ibr_read_point());
    return ppu_read(g_snes->ppu, 0x37);
  }
  if (t == CART_SUPERFX && a >= 0x3000 && a <= 0x32FF) {
    catch_up_cart();
    return cart_read(g_snes->cart, 0, a);
  }
  if (a >= 0x2140 && a <= 0x217F) return snes_read(g_snes, a);
  if (a >= 0x2100 && a <= 0x213F) return ppu_read(g_snes->ppu, (uint8_t)a);
  if (a == 0x2180) return snes_read_bbus(g_snes, 0x80);
  if (a == 0x4016 || a == 0x4017) return snes_read_cpu_reg(g_snes, a);
  if (a >= 0x4210 && a <= 0x4212) {
    // RDNMI bits 4-6, TIMEUP bits 0-6 and HVBJOY bits 1-5 are not driven: the last byte
    // on the data bus shows through.
    static const uint8_t k_open_bits[3] = {0x70, 0x7F, 0x3E};
    // The interrupt flags may rise during this very instruction, so the machine first runs to the
    // end of the access.
    if (a != 0x4212) catch_up_to_access();
    // With $82 from the register and $42 on the bus, $4210 reads as $82 | ($42 & $70) = $C2.
    return (uint8_t)(io_read_cpu_reg(a) | (open_bus & k_open_bits[a - 0x4210]));
  }
  if (a >= 0x4200 && a <= 0x421F) return io_read_cpu_reg(a);
  if (a >= 0x4300 && a <= 0x437F) return dma_read_reg(g_snes->dma, a);
  if (t == CART_SDD1 && a >= 0x4800 && a <= 0x4807) {
    catch_up_cart();
    return cart_read(g_snes->cart, 0, a);
  }
  return open_bus;
}

void io_write8(uint16_t a, uint8_t value) {
  if (!g_snes) return;
  // Chooses how far the machine runs before the register changes, so that everything earlier still
  // sees the old value.
  if (acts_at_access(a)) catch_up_to_access();
  else catch_up_machine();
  CartType t = cart_type();
  if (sa1_window(a)) {
    catch_up_cart();
    cart_write(g_snes->cart, 0, a, value);
  } else if (a >= 0x2000 && a <= 0x2007) {
    if (msu1_active()) msu1_write(a, value);
  } else if (t == CART_SUPERFX && a >= 0x3000 && a <= 0x32FF) {
    catch_up_cart();
    cart_write(g_snes->cart, 0, a, value);
  } else if (a >= 0x2140 && a <= 0x217F) {
    // A filter that returns true has consumed the write, and the audio unit does not get it.
    if (!mods_filter_apu_port_write(a, value)) apu_port_write(a, value);
  } else if (a >= 0x2100 && a <= 0x213F) {
    ppu_write(g_snes->ppu, (uint8_t)a, value);
  } else if (a >= 0x2180 && a <= 0x2183) {
    snes_write_bbus(g_snes, (uint8_t)a, value);
  } else if (a >= 0x4200 && a <= 0x421F) {
    // Copied here because cpu_access_cycles consults the latch on each access to a MEMSEL page;
    // the register write itself still follows below.
    if (a == 0x420D) g_memsel_latch = value & 1;
    if (a == 0x420C) g_hdmaen_last = value;
    io_write_cpu_reg(a, value);
  } else if (a >= 0x4300 && a <= 0x437F) {
    dma_write_reg(g_snes->dma, a, value);
    // The S-DD1 follows the DMA registers too, so it is shown each write after the DMA unit has
    // taken it.
    if (t == CART_SDD1) sdd1_dma_reg_snoop(g_snes->cart->sdd1, a, value);
  } else if (t == CART_SDD1 && a >= 0x4800 && a <= 0x4807) {
    catch_up_cart();
    cart_write(g_snes->cart, 0, a, value);
  }
}

uint16_t io_read16(uint16_t a) {
  CpuState *state = &g_cpu_state;
  if (a >= 0x2140 && a <= 0x217F && g_snes && g_snes->apu) {
    // One lock and one sync cover both bytes, so the word shows the audio unit at a single moment;
    // read apart, the halves could come from before and after a change.
    host_audio_lock();
    apu_sync_to_cpu();
    // Four ports repeat through the range, so the index is the low two bits: a word at $2143 reads
    // port 3 and then port 0.
    uint8_t lo = apu_port_read_hooks(a, g_snes->apu->spc_to_cpu[a & 3]);
    uint8_t hi = apu_port_read_hooks((uint16_t)(a + 1), g_snes->apu->spc_to_cpu[(a + 1) & 3]);
    host_audio_unlock();
    state->open_bus = hi;
    return (uint16_t)(lo | hi << 8);
  }
  uint8_t lo = io_read8(a, state->open_bus);
  state->open_bus = lo;
  uint8_t hi = io_read8((uint16_t)(a + 1), lo);
  state->open_bus = hi;
  return (uint16_t)(lo | hi << 8);
}

void io_write16(uint16_t a, uint16_t value) {
  uint8_t lo = (uint8_t)value, hi = (uint8_t)(value >> 8);
  // The PPU is offered the whole word first. If it declines, the word goes on as two byte writes,
  // low byte first.
  if (a == 0x2118 && g_snes) {
    catch_up_to_access();
    if (ppu_write_vmdata_word(g_snes->ppu, value)) return;
  }
  if (a >= 0x2140 && a <= 0x217F) {
    // The high port is written first, so that an audio program waiting for the low port to change
    // finds the high one already in place.
    io_write8((uint16_t)(a + 1), hi);
    io_write8(a, lo);
    return;
  }
  // Low before high matters where the second register acts on the first: a word at $4202 sets the
  // multiplicand before $4203 starts the multiplication.
  io_write8(a, lo);
  io_write8((uint16_t)(a + 1), hi);
}
