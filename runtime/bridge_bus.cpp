// The bridge's bus callbacks: every access of the main program goes through here to the
// CPU-side bus, counting the transfers and master cycles of the instruction in progress,
// bus writes and volatile reads, and keeping a cache of the last value read from each
// volatile address so that a poll can be told from a read that returns something new.
// Before every audio-port access the audio unit is paid what the bridge owes it. ROM and
// work RAM are reached through page tables (the ROM pages of static boards, and a table of
// work-RAM pages with their kind) without the generic decode, 16-bit pairs of them in one
// call, and work-RAM writes are stored directly while no write log watches; each access
// leaves exactly what the byte accesses through the decode would. The callbacks of the
// CPU-side bus serve I/O, battery RAM and the coprocessors. It also tells the clocks of the
// access in progress (its CPU time at the CPU's speed) and where an instruction's
// interrupt sample fell against the last general DMA.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/apu.h"
#include "console/cart.h"
#include "console/cpu65816.h"
#include "console/outcalls.h"
#include "console/snes.h"
#include "runtime/bridge.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"
#include "runtime/writelog.h"

uint64_t g_ibr_apu_pending, g_ibr_bus_writes, g_ibr_io_reads, g_ibr_changed_reads;
uint64_t g_ibr_step_bus_cycles, g_ibr_offrom_reads;
uint32_t g_ibr_step_transfers, g_ibr_in_step;
IbrReadCacheEntry g_ibr_read_cache[64];

// 200000 master cycles are 9563 ticks, under the 10000-tick cap of one debt payment.
enum : uint64_t { DEBT_SLICE_MASTER = 200000 };

static int s_switches_read;
static bool s_noapu, s_regwrite_diag, s_port_diag;
static bool s_direct_writes; // work-RAM writes skip the generic store (set per run)
static uint32_t s_port_lines, s_portw_lines, s_read_lines;
static uint16_t s_last_port_word = 0xFFFF;

// The switches are read again at the next access, and the diagnostics' line limits start anew.
void ibr_bus_reset_switches(void) {
  s_switches_read = 0;
  s_port_lines = s_portw_lines = s_read_lines = 0;
  s_last_port_word = 0xFFFF;
}

static void read_switches(void) {
  s_switches_read = 1;
  s_noapu = getenv("VANTORIX_INTERP_NOAPU") != nullptr;
  s_regwrite_diag = getenv("VANTORIX_REGWRITE_DIAG") != nullptr;
  s_port_diag = getenv("VANTORIX_APU_PORT_DIAG") != nullptr;
}

static inline bool sdd1_board(void) { return g_snes && g_snes->cart && g_snes->cart->type == CART_SDD1; }

// Work RAM by 4 KiB page of the 24-bit space: the kind (1 the low mirror of banks $00-$3F
// and $80-$BF, 2 banks $7E/$7F, 0 elsewhere) and the page's offset in work RAM.
struct WramPage {
  uint8_t kind;
  uint32_t offset;
};
static const struct WramPages {
  WramPage page[4096];
  WramPages() : page() {
    for (uint32_t bank = 0; bank < 256; bank++)
      for (uint32_t p = 0; p < 16; p++) {
        WramPage *w = &page[bank << 4 | p];
        if (!(bank & 0x40) && p < 2) *w = {1, p << 12};
        if ((bank & 0xFE) == 0x7E) *w = {2, (bank & 1) << 16 | p << 12};
      }
  }
} s_wram;

// Where a byte of work RAM lives: 1 the low mirror, 2 banks $7E/$7F (but on S-DD1 boards,
// whose decompression watches them), 0 elsewhere.
static inline int wram_kind(uint32_t a) {
  int kind = s_wram.page[a >> 12].kind;
  return kind == 2 && sdd1_board() ? 0 : kind;
}

static inline uint32_t wram_offset(uint32_t a) { return s_wram.page[a >> 12].offset | (a & 0xFFF); }

static inline bool is_volatile(uint32_t a) {
  uint8_t bank = (uint8_t)(a >> 16);
  uint16_t off = (uint16_t)a;
  if (bank & 0x40) return sdd1_board();
  return off < 0x2000 || (off >= 0x2134 && off <= 0x217F) || (off >= 0x3000 && off <= 0x32FF) ||
         off == 0x4016 || off == 0x4017 || off == 0x4212;
}

static inline bool is_audio_port(uint32_t a) {
  uint16_t off = (uint16_t)a;
  return !(a & 0x400000) && off >= 0x2140 && off <= 0x217F;
}

static inline void count_offrom(uint32_t a) {
  uint8_t bank = (uint8_t)(a >> 16);
  uint16_t off = (uint16_t)a;
  if (bank == 0x7E || bank == 0x7F || (!(bank & 0x40) && off < 0x2000)) return;
  if (!(bank & 0x40) && off < 0x8000) { g_ibr_offrom_reads++; return; }
  if (!g_snes || !g_snes->cart || (bank >= 0xC0 && sdd1_board()) || !cart_rom_ptr(g_snes->cart, bank, off))
    g_ibr_offrom_reads++;
}

static inline void cache_value(uint32_t a, uint8_t v) {
  IbrReadCacheEntry *e = &g_ibr_read_cache[(a ^ a >> 8 ^ a >> 16) & 63];
  if (!e->valid || e->address != a || e->value != v) {
    e->address = a;
    e->value = v;
    e->valid = 1;
    g_ibr_changed_reads++;
  }
}

static inline void charge_cycles(uint32_t cycles) {
  if (g_ibr_in_step) {
    g_ibr_step_transfers++;
    g_ibr_step_bus_cycles += cycles;
  }
}

static inline void charge(uint32_t a) { charge_cycles(cpu_access_cycles(a)); }

// charge of a mapped ROM page ($8000-$FFFF of a bank): 6 cycles in banks $80+ with MEMSEL
// set, else 8, as cpu_access_cycles gives for those addresses.
static inline void charge_rom(uint32_t a) { charge_cycles((a & 0x800000) && g_memsel_latch ? 6u : 8u); }

// Everything but ROM and the two work-RAM banks: counting, volatile cache, port catch-up.
static __attribute__((noinline)) uint8_t read8_slow(CpuState *state, uint32_t a) {
  charge(a);
  count_offrom(a);
  bool vol = is_volatile(a);
  if (vol) g_ibr_io_reads++;
  if (is_audio_port(a)) ibr_apu_catch_up(state);
  uint8_t v = cpu_read8(state, (uint8_t)(a >> 16), (uint16_t)a);
  if (vol) cache_value(a, v);
  return v;
}

// Work RAM as read8_slow would read it: 8 cycles, never off the ROM, volatile in the low
// mirror (and in banks $7E/$7F only on S-DD1 boards, which take the slow path).
static inline uint8_t read8_wram(CpuState *state, uint32_t a, bool low) {
  charge_cycles(8);
  if (g_snes && g_snes->cart) g_snes->cart->last_access = a;
  uint8_t v = state->wram[wram_offset(a)];
  state->open_bus = v;
  if (low) {
    g_ibr_io_reads++;
    cache_value(a, v);
  }
  return v;
}

static inline uint8_t read8_rom(CpuState *state, uint32_t a, const uint8_t *rom) {
  charge_rom(a);
  g_snes->cart->last_access = a;
  state->open_bus = *rom;
  return *rom;
}


uint8_t ibr_bus_read8(void *ctx, uint32_t a) {
  CpuState *state = (CpuState *)ctx;
  a &= 0xFFFFFF;
  if (const uint8_t *rom = cpu_rom_fast(a)) return read8_rom(state, a, rom);
  if (int kind = wram_kind(a)) return read8_wram(state, a, kind == 1);
  return read8_slow(state, a);
}

static void after_port_write(void) {
  if (!g_snes || !g_snes->apu) return;
  host_audio_lock();
  apu_sync_to_cpu();
  host_audio_unlock();
}

// A write to an audio port or with the register-write trace on.
static __attribute__((noinline)) void write8_watched(CpuState *state, uint32_t a, uint8_t v) {
  uint16_t off = (uint16_t)a;
  bool diag = s_regwrite_diag && off >= 0x2100 && off <= 0x43FF;
  if (diag) fprintf(stderr, "[regwrite] -> $%04X = %02X\n", off, v);
  charge(a);
  g_ibr_bus_writes++;
  bool port = is_audio_port(a);
  if (port) {
    if (s_port_diag && s_port_lines < 131072) {
      s_port_lines++;
      fprintf(stderr, "[apu_port] write $%04X=%02X master=%llu\n", off, v,
              (unsigned long long)state->master_clock);
    }
    ibr_apu_catch_up(state);
  }
  cpu_write8(state, (uint8_t)(a >> 16), off, v);
  if (port) after_port_write();
  if (diag) fprintf(stderr, "[regwrite]    $%04X done\n", off);
}

static inline void write8_plain(CpuState *state, uint32_t a, uint8_t v) {
  charge(a);
  g_ibr_bus_writes++;
  cpu_write8(state, (uint8_t)(a >> 16), (uint16_t)a, v);
}

// write8_plain of a work-RAM byte, whose access always takes 8 cycles: stored here as the
// generic store would while no write log watches.
static inline void write8_wram(CpuState *state, uint32_t a, uint8_t v) {
  charge_cycles(8);
  g_ibr_bus_writes++;
  if (!s_direct_writes) {
    cpu_write8(state, (uint8_t)(a >> 16), (uint16_t)a, v);
    return;
  }
  state->open_bus = v;
  if (g_snes && g_snes->cart) g_snes->cart->last_access = a;
  uint32_t off = wram_offset(a);
  uint8_t old = state->wram[off];
  state->wram[off] = v;
  kvlo_hook_wram_write(off, old, v);
}

void ibr_bus_begin_run(bool direct) {
  if (!s_switches_read) read_switches();
  s_direct_writes = direct && !s_regwrite_diag && !wlog_watches_writes();
}

void ibr_bus_end_run(void) { s_direct_writes = false; }

bool ibr_bus_direct_writes(void) { return s_direct_writes; }

// The last general DMA started inside an instruction: that instruction (its number in
// g_ibr_instructions), the access that started it and its master cycles.
static struct {
  uint64_t instruction;
  uint32_t transfer;
  uint64_t cycles;
} s_dma = {UINT64_MAX, 0, 0};

uint8_t g_ibr_dma_window;

void ibr_note_dma(uint64_t cycles) {
  if (!g_ibr_in_step) return;
  s_dma = {g_ibr_instructions, g_ibr_step_transfers, cycles};
  ibr_look_after_step();
}

// The 65816 skips an interrupt sample that falls within the first CPU cycle after a
// general DMA: at the DMA's end (one cycle of the instruction left, as after the low byte
// of a word written to $420B) or at the end of that cycle (the next instruction's first,
// when the DMA ran in the last cycle of its own, as after a byte written there).
bool ibr_dma_skips_sample(uint32_t cycles, bool ends_internal) {
  bool skipped = false;
  if (g_ibr_dma_window) {
    g_ibr_dma_window = 0;
    skipped = cycles <= 2; // the sample follows this instruction's first cycle
  }
  if (s_dma.instruction + 1 == g_ibr_instructions) {
    uint32_t after = g_ibr_step_transfers - s_dma.transfer;
    if (ends_internal && cycles > g_ibr_step_transfers) after += cycles - g_ibr_step_transfers;
    if (after == 0) {
      g_ibr_dma_window = 1;
      ibr_look_after_step();
    } else if (after <= 2) {
      skipped = true;
    }
  }
  return skipped;
}

uint64_t ibr_last_cycle_length(bool internal) {
  if (internal) return ibr_at_speed(6, g_cpu_speed_percent);
  uint64_t n = g_snes && g_snes->cart ? cpu_access_cycles(g_snes->cart->last_access) : 8;
  n = ibr_at_speed(n, g_cpu_speed_percent);
  if (s_dma.instruction + 1 == g_ibr_instructions && s_dma.transfer == g_ibr_step_transfers) n += s_dma.cycles;
  return n;
}

// The instruction's bus cycles so far count at the CPU's speed: the clock the bridge adds
// once the instruction has run never falls short of an access made inside it. An access
// past a refresh point waits behind its halt, which the bridge pays after the instruction.
void ibr_access_clocks(uint64_t *master, uint64_t *cycles) {
  const CpuState *st = &g_cpu_state;
  *master = st->master_clock;
  *cycles = st->cpu_cycles;
  if (!g_ibr_in_step) return;
  *master += ibr_at_speed(g_ibr_step_bus_cycles, g_cpu_speed_percent);
  *master += dram_refresh_wait(*master);
  *cycles += g_ibr_step_transfers;
}

uint64_t ibr_read_point(void) {
  const CpuState *st = &g_cpu_state;
  if (!g_ibr_in_step) return st->master_clock;
  uint64_t bus = g_ibr_step_bus_cycles > SNES_READ_LEAD ? g_ibr_step_bus_cycles - SNES_READ_LEAD : 0;
  uint64_t at = st->master_clock + ibr_at_speed(bus, g_cpu_speed_percent);
  return at + dram_refresh_wait(at);
}

void ibr_bus_volatile_read(uint32_t a, uint8_t v) {
  g_ibr_io_reads++;
  cache_value(a, v);
}

void ibr_bus_write8(void *ctx, uint32_t a, uint8_t v) {
  if (!s_switches_read) read_switches();
  a &= 0xFFFFFF;
  if (s_regwrite_diag || is_audio_port(a)) {
    write8_watched((CpuState *)ctx, a, v);
    return;
  }
  if (wram_kind(a)) {
    write8_wram((CpuState *)ctx, a, v);
    return;
  }
  write8_plain((CpuState *)ctx, a, v);
}

static inline bool claims(uint32_t lo, uint32_t hi) {
  uint16_t off = (uint16_t)lo;
  return hi == lo + 1 && !(lo & 0x400000) && off >= 0x2000 && off <= 0x5FFE;
}

// The claimed 16-bit accesses, out of line: most pairs are declined by the test alone.
static __attribute__((noinline)) bool read16_claimed(CpuState *state, uint32_t lo, uint32_t hi, uint16_t *out) {
  if (!s_switches_read) read_switches();
  charge(lo);
  charge(hi);
  g_ibr_offrom_reads++;
  bool vol = is_volatile(lo) || is_volatile(hi);
  if (vol) g_ibr_io_reads++;
  if (is_audio_port(lo)) ibr_apu_catch_up(state);
  uint16_t w = cpu_read16(state, (uint8_t)(lo >> 16), (uint16_t)lo);
  *out = w;
  if ((uint16_t)lo == 0x2140 && s_port_diag && w != s_last_port_word && s_read_lines < 256) {
    s_read_lines++;
    s_last_port_word = w;
    fprintf(stderr, "[apu_port] read $2140=%04X pc-master=%llu pending=%llu\n", w,
            (unsigned long long)state->master_clock, (unsigned long long)g_ibr_apu_pending);
  }
  if (vol) {
    cache_value(lo, (uint8_t)w);
    cache_value(hi, (uint8_t)(w >> 8));
  }
  return true;
}

// A pair of ROM or work-RAM bytes is served here exactly as its two byte reads (low, then
// high) would be; the claimed I/O pairs go to the 16-bit register path; the rest is declined.
bool ibr_bus_read16(void *ctx, uint32_t lo, uint32_t hi, uint16_t *out) {
  CpuState *state = (CpuState *)ctx;
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  if (hi == lo + 1 && (lo & 0xFFF) != 0xFFF) {
    if (const uint8_t *rom = cpu_rom_fast(lo)) { // both bytes on one ROM page: one lookup
      if (g_ibr_in_step) { // two transfers at the page's speed
        g_ibr_step_transfers += 2;
        g_ibr_step_bus_cycles += (lo & 0x800000) && g_memsel_latch ? 12u : 16u;
      }
      g_snes->cart->last_access = hi;
      state->open_bus = rom[1];
      *out = (uint16_t)(rom[0] | rom[1] << 8);
      return true;
    }
  }
  const uint8_t *rom_lo = cpu_rom_fast(lo), *rom_hi = cpu_rom_fast(hi);
  if (rom_lo && rom_hi) {
    uint8_t l = read8_rom(state, lo, rom_lo);
    *out = (uint16_t)(l | read8_rom(state, hi, rom_hi) << 8);
    return true;
  }
  int kind_lo = rom_lo ? 0 : wram_kind(lo), kind_hi = rom_hi ? 0 : wram_kind(hi);
  if (kind_lo && kind_hi) {
    uint8_t l = read8_wram(state, lo, kind_lo == 1);
    *out = (uint16_t)(l | read8_wram(state, hi, kind_hi == 1) << 8);
    return true;
  }
  if (!claims(lo, hi)) return false;
  return read16_claimed((CpuState *)ctx, lo, hi, out);
}

static __attribute__((noinline)) bool write16_claimed(CpuState *state, uint32_t lo, uint32_t hi, uint16_t v) {
  if (!s_switches_read) read_switches();
  charge(lo);
  // A word written to MDMAEN starts the DMA with its low byte: the high byte's cycle
  // ($420C) follows the transfer.
  const bool dma_first = (uint16_t)lo == 0x420B;
  if (!dma_first) charge(hi);
  g_ibr_bus_writes++;
  bool port = is_audio_port(lo);
  if (port) {
    if (s_port_diag && s_portw_lines < 131072) {
      s_portw_lines++;
      fprintf(stderr, "[apu_port] writew $%04X=%04X master=%llu\n", (uint16_t)lo, v,
              (unsigned long long)state->master_clock);
    }
    ibr_apu_catch_up(state);
  }
  cpu_write16(state, (uint8_t)(lo >> 16), (uint16_t)lo, v);
  if (dma_first) charge(hi);
  if (port) after_port_write();
  return true;
}

// A pair of work-RAM bytes is stored here as its two byte writes would store it (the high
// byte first for a read-modify-write); the claimed I/O pairs go to the 16-bit register path.
bool ibr_bus_write16(void *ctx, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
  CpuState *state = (CpuState *)ctx;
  if (!s_switches_read) read_switches();
  lo &= 0xFFFFFF;
  hi &= 0xFFFFFF;
  if (!s_regwrite_diag && wram_kind(lo) && wram_kind(hi)) {
    if (rmw) {
      write8_wram(state, hi, (uint8_t)(v >> 8));
      write8_wram(state, lo, (uint8_t)v);
    } else {
      write8_wram(state, lo, (uint8_t)v);
      write8_wram(state, hi, (uint8_t)(v >> 8));
    }
    return true;
  }
  if (rmw || !claims(lo, hi)) return false;
  return write16_claimed((CpuState *)ctx, lo, hi, v);
}

void ibr_apu_catch_up(CpuState *state) {
  if (!s_switches_read) read_switches();
  if (s_noapu) {
    g_ibr_apu_pending = 0;
    return;
  }
  if (!g_ibr_apu_pending) return;
  host_audio_lock();
  if (g_snes) {
    // Inside a frame the port sync below runs the unit to the caller time; paying the same
    // cycles as debt too would run it ahead of the picture.
    g_apu_touch_master_mark = state->master_clock;
    if (!snes_in_frame()) {
      // The debt is capped per payment, so large sums go in slices that fit under the cap.
      for (uint64_t left = g_ibr_apu_pending; left;) {
        uint64_t slice = left < DEBT_SLICE_MASTER ? left : DEBT_SLICE_MASTER;
        g_snes->apu_debt += (double)slice * 17088.0 / 357368.0;
        snes_apu_catch_up(g_snes);
        left -= slice;
      }
    }
  }
  apu_sync_to_cpu();
  host_audio_unlock();
  g_ibr_apu_pending = 0;
}

void ibr_cpu_on_bus(Cpu65816 *cpu, CpuState *state) {
  memset(cpu, 0, sizeof *cpu);
  cpu->ctx = state;
  cpu->read8 = ibr_bus_read8;
  cpu->write8 = ibr_bus_write8;
  cpu->read16 = ibr_bus_read16;
  cpu->write16 = ibr_bus_write16;
}
