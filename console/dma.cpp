// General DMA and HDMA. A general DMA runs lowest active channel first; an A-to-B channel
// moves page-sized blocks (one pointer for the A-bus page, one PPU call for the run), the
// rest steps byte by byte. The A-bus side skips the B-bus window, $4000-$421F and the DMA
// registers (open bus when read); work RAM to its own port $2180 stores nothing, and the
// port to work RAM stores the open bus (work RAM cannot answer on both buses). The pace
// counter only decides how many steps a transfer takes, not emulated time (the timing layer
// charged that before the transfer), but the beam position of each byte is kept for the PPU
// from the transfer's start. HDMA runs each enabled channel's table once per visible line.
// Bytes are tagged for the PPU as DMA (1) or HDMA (2).
#include "console/dma.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/bus.h"
#include "console/cart.h"
#include "console/dma_source.h"
#include "ppu/ppu.h"
#include "console/snes.h"
#include "coprocessors/coproc.h"

static const uint8_t k_pattern[8][4] = {
    {0, 0, 0, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
    {0, 1, 2, 3}, {0, 1, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1},
};
static const uint8_t k_hdma_bytes[8] = {1, 2, 2, 4, 4, 4, 2, 4};

// A general DMA's time, in master cycles: the unit's start, each channel's start, each byte.
enum : uint32_t { START_CYCLES = 12, CHANNEL_CYCLES = 8, BYTE_CYCLES = 8 };

static inline uint32_t beam_after(uint32_t beam, uint64_t cycles) {
  return (uint32_t)((beam + cycles) % SNES_MASTER_PER_FRAME);
}

// The first byte is written once the unit has started and the byte's own 8 cycles have run,
// plus its channel's start (beam_channel).
void dma_set_start(DmaState *dma, uint16_t v, uint16_t h) {
  dma->beam = beam_after((uint32_t)v * SNES_MASTER_PER_LINE + h, START_CYCLES + BYTE_CYCLES);
  dma->beam_channel = -1;
}

// The start of channel ch before its first byte.
static inline void beam_channel(DmaState *dma, int ch) {
  if (dma->beam_channel == ch) return;
  dma->beam_channel = (int8_t)ch;
  dma->beam = beam_after(dma->beam, CHANNEL_CYCLES);
}

// The byte about to be written: the PPU hears its time, and the beam goes on to the next.
static inline void beam_byte(DmaState *dma) {
  g_ppu_dma_beam = dma->beam;
  dma->beam += BYTE_CYCLES;
  if (dma->beam >= SNES_MASTER_PER_FRAME) dma->beam -= SNES_MASTER_PER_FRAME;
}

static bool dma_debug_on(void) {
  static int on = -1;
  if (on < 0) on = getenv("VANTORIX_DMA_DEBUG") != nullptr;
  return on;
}

DmaState *dma_create(SnesState *snes) {
  DmaState *dma = (DmaState *)calloc(1, sizeof(DmaState));
  if (dma) dma->system = snes;
  return dma;
}

void dma_reset(DmaState *dma) {
  if (!dma) return;
  for (DmaChannel &c : dma->channels) {
    c = DmaChannel{};
    c.b_addr = 0xFF;
    c.a_addr = 0xFFFF;
    c.a_bank = 0xFF;
    c.size = 0xFFFF;
    c.indirect_bank = 0xFF;
    c.table_addr = 0xFFFF;
    c.line_counter = 0xFF;
    c.spare = 0xFF;
    c.mode = 7;
    c.fixed = c.decrement = c.indirect = c.direction = c.bit5 = 1;
  }
  dma->hdma_pending_init = 0;
  dma->pace = 0;
  dma->busy = 0;
  dma->running = 0;
  dma->open_bus = 0;
  dma->beam = 0;
  dma->beam_channel = -1;
}

uint8_t dma_read_reg(DmaState *dma, uint16_t address) {
  const DmaChannel &c = dma->channels[(address >> 4) & 7];
  switch (address & 0xF) {
  case 0x0:
    return (uint8_t)(c.mode | c.fixed << 3 | c.decrement << 4 | c.bit5 << 5 | c.indirect << 6 |
                     c.direction << 7);
  case 0x1: return c.b_addr;
  case 0x2: return (uint8_t)c.a_addr;
  case 0x3: return (uint8_t)(c.a_addr >> 8);
  case 0x4: return c.a_bank;
  case 0x5: return (uint8_t)c.size;
  case 0x6: return (uint8_t)(c.size >> 8);
  case 0x7: return c.indirect_bank;
  case 0x8: return (uint8_t)c.table_addr;
  case 0x9: return (uint8_t)(c.table_addr >> 8);
  case 0xA: return c.line_counter;
  case 0xB:
  case 0xF: return c.spare;
  default: return 0;
  }
}

static void trace_cfg(int ch, unsigned reg, uint8_t value, const DmaChannel &c, uint8_t old_bank) {
  static int lo, hi, bank;
  if (!dma_debug_on()) return;
  if (reg == 2 && lo < 40) {
    lo++;
    fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_lo)=$%02X -> aAdr=$%04X\n", ch, reg, value, c.a_addr);
  } else if (reg == 3 && hi < 40) {
    hi++;
    fprintf(stderr, "[DMA_CFG] ch%d $43%01X(aAdr_hi)=$%02X -> aAdr=$%04X\n", ch, reg, value, c.a_addr);
  } else if (reg == 4 && bank < 40) {
    bank++;
    fprintf(stderr, "[DMA_CFG] ch%d $43%01X(bank)=$%02X (was $%02X) src=$%02X:%04X\n", ch, reg,
            value, old_bank, c.a_bank, c.a_addr);
  }
}

void dma_write_reg(DmaState *dma, uint16_t address, uint8_t value) {
  int ch = (address >> 4) & 7;
  DmaChannel &c = dma->channels[ch];
  uint8_t old_bank = c.a_bank;
  unsigned reg = address & 0xF;
  switch (reg) {
  case 0x0:
    c.mode = value & 7;
    c.fixed = value >> 3 & 1;
    c.decrement = value >> 4 & 1;
    c.bit5 = value >> 5 & 1;
    c.indirect = value >> 6 & 1;
    c.direction = value >> 7 & 1;
    break;
  case 0x1: c.b_addr = value; break;
  case 0x2: c.a_addr = (uint16_t)((c.a_addr & 0xFF00) | value); break;
  case 0x3: c.a_addr = (uint16_t)((c.a_addr & 0x00FF) | value << 8); break;
  case 0x4: c.a_bank = value; break;
  case 0x5: c.size = (uint16_t)((c.size & 0xFF00) | value); break;
  case 0x6: c.size = (uint16_t)((c.size & 0x00FF) | value << 8); break;
  case 0x7: c.indirect_bank = value; break;
  case 0x8: c.table_addr = (uint16_t)((c.table_addr & 0xFF00) | value); break;
  case 0x9: c.table_addr = (uint16_t)((c.table_addr & 0x00FF) | value << 8); break;
  case 0xA: c.line_counter = value; break;
  case 0xB:
  case 0xF: c.spare = value; break;
  default: return;
  }
  trace_cfg(ch, reg, value, c, old_bank);
}

static CartType cart_type(const DmaState *dma) {
  return dma->system && dma->system->cart ? dma->system->cart->type : CART_NONE;
}

static Sdd1State *sdd1_chip(const DmaState *dma) {
  return cart_type(dma) == CART_SDD1 ? dma->system->cart->sdd1 : nullptr;
}

static void warn_non_rom_source(DmaState *dma, uint8_t v) {
  static bool warned;
  CartType type = cart_type(dma);
  if (warned || (type != CART_LOROM && type != CART_DSP1_LOROM)) return;
  for (int i = 0; i < 8; i++) {
    const DmaChannel &c = dma->channels[i];
    if (!(v >> i & 1) || c.direction || c.a_addr >= 0x8000 || c.a_bank < 0x80) continue;
    warned = true;
    fprintf(stderr,
            "[dma] channel %d armed from $%02X:%04X, which is not ROM on this cartridge (%u bytes "
            "to $21%02X)\n",
            i, c.a_bank, c.a_addr, c.size ? c.size : 65536u, c.b_addr);
    return;
  }
}

// With VANTORIX_DMA_DEBUG: each general channel being armed on an S-DD1 board, and the
// channels that feed VRAM or CGRAM with the PPU's VRAM address.
static void trace_enable(DmaState *dma, uint8_t v, Sdd1State *sdd1) {
  static int arm_lines, vram_lines;
  if (!dma_debug_on()) return;
  for (int i = 0; i < 8 && sdd1 && arm_lines < 20; i++) {
    if (!(v >> i & 1)) continue;
    const DmaChannel &c = dma->channels[i];
    arm_lines++;
    fprintf(stderr,
            "[DMA_SDD1_ARM] ch%d mode=%d bAdr=$%02X src=%02X:%04X size=$%04X r4800=$%02X "
            "r4801=$%02X\n",
            i, c.mode, c.b_addr, c.a_bank, c.a_addr, c.size, sdd1_read(sdd1, 0), sdd1_read(sdd1, 1));
  }
  const PpuState *ppu = dma->system ? dma->system->ppu : nullptr;
  for (int i = 0; i < 8 && vram_lines < 50; i++) {
    const DmaChannel &c = dma->channels[i];
    if (!(v >> i & 1) || (c.b_addr != 0x18 && c.b_addr != 0x19 && c.b_addr != 0x21 && c.b_addr != 0x22)) continue;
    vram_lines++;
    fprintf(stderr, "[DMA_CH%d] mode=%d bAdr=$%02X src=%02X:%04X size=$%04X vmadd=$%04X fixed=%d dec=%d fromB=%d\n",
            i, c.mode, c.b_addr, c.a_bank, c.a_addr, c.size, ppu ? ppu->vram_addr : 0, c.fixed, c.decrement,
            c.direction);
  }
}

uint8_t dma_general_mask(const DmaState *dma, uint8_t v) {
  for (int i = 0; i < 8; i++)
    if (dma->channels[i].hdma_active) v &= (uint8_t)~(1u << i);
  return v;
}

void dma_enable(DmaState *dma, uint8_t v, int is_hdma) {
  if (is_hdma) {
    for (int i = 0; i < 8; i++) {
      DmaChannel &c = dma->channels[i];
      bool on = v >> i & 1;
      if (!on) dma->hdma_pending_init &= (uint8_t)~(1u << i);
      else if (!c.hdma_active) dma->hdma_pending_init |= (uint8_t)(1u << i);
      c.hdma_active = on;
    }
    return;
  }
  v = dma_general_mask(dma, v);
  warn_non_rom_source(dma, v);
  for (int i = 0; i < 8; i++) dma->channels[i].dma_active = v >> i & 1;
  dma->busy = v != 0;
  if (dma->system) dma_set_start(dma, dma->system->v, dma->system->h);
  if (v) dma->pace += 16;
  Sdd1State *sdd1 = sdd1_chip(dma);
  if (sdd1) {
    for (int i = 0; i < 8; i++) {
      const DmaChannel &c = dma->channels[i];
      if ((v >> i & 1) && !c.direction && c.a_bank >= 0xC0)
        sdd1_arm_channel(sdd1, i, (uint32_t)c.a_bank << 16 | c.a_addr, c.size);
    }
  }
  trace_enable(dma, v, sdd1);
}

// Whether the A-bus side reaches the address: not the B-bus window, the joypad and CPU
// registers ($4000-$421F) nor the DMA registers.
static inline bool a_bus_reaches(uint8_t bank, uint16_t addr) {
  if ((bank & 0x40) || addr < 0x2100 || addr >= 0x4380) return true;
  return (addr >= 0x2200 && addr < 0x4000) || (addr >= 0x4220 && addr < 0x4300);
}

// Work RAM as the A-bus side sees it: banks $7E/$7F and the low mirror.
static inline bool a_bus_wram(uint8_t bank, uint16_t addr) {
  return (bank & 0xFE) == 0x7E || (!(bank & 0x40) && addr < 0x2000);
}

// Work RAM cannot be both ends of a byte: between it and its own port ($2180) nothing moves
// on the port's side, neither a store nor a step of the port address. Read from the port
// into work RAM, nothing drives the data bus, and work RAM stores the open bus.
static inline bool wram_to_own_port(uint8_t bank, uint16_t addr, uint8_t b_addr) {
  return b_addr == 0x80 && a_bus_wram(bank, addr);
}

void dma_transfer_byte(DmaState *dma, uint16_t a_addr, uint8_t a_bank, uint8_t b_addr,
                       uint8_t direction, int channel) {
  SnesState *snes = dma->system;
  uint32_t a = (uint32_t)a_bank << 16 | a_addr;
  if (direction) {
    uint8_t value = wram_to_own_port(a_bank, a_addr, b_addr) ? dma->open_bus : snes_read_bbus(snes, b_addr);
    dma->open_bus = value;
    if (a_bus_reaches(a_bank, a_addr)) snes_write(snes, a, value);
    return;
  }
  Sdd1State *sdd1 = sdd1_chip(dma);
  uint8_t value;
  if (sdd1 && sdd1_channel_active(sdd1, channel)) {
    value = sdd1_dma_decompress(sdd1, channel);
    static int lines;
    if (dma_debug_on() && lines < 30) {
      lines++;
      fprintf(stderr, "[SDD1_DMA] ch%d bAdr=$%02X val=$%02X\n", channel, b_addr, value);
    }
  } else {
    value = a_bus_reaches(a_bank, a_addr) ? snes_read(snes, a) : dma->open_bus;
  }
  dma->open_bus = value;
  if (b_addr == 0x21 || b_addr == 0x22) {
    static int lines;
    if (dma_debug_on() && lines < 30) {
      lines++;
      fprintf(stderr, "[DMA_CGRAM] ch%d bAdr=$%02X val=$%02X src=%02X:%04X fullAddr=%06X\n",
              channel, b_addr, value, a_bank, a_addr, a);
    }
  }
  if (!wram_to_own_port(a_bank, a_addr, b_addr)) snes_write_bbus(snes, b_addr, value);
}

uint32_t dma_step(DmaState *dma) {
  if (dma->pace) {
    dma->pace = dma->pace > 2 ? dma->pace - 2 : 0;
    return dma->pace;
  }
  int ch = 0;
  while (ch < 8 && !dma->channels[ch].dma_active) ch++;
  if (ch == 8) {
    dma->busy = 0;
    return 0;
  }
  DmaChannel &c = dma->channels[ch];
  uint8_t b = (uint8_t)(c.b_addr + k_pattern[c.mode & 7][c.unit_index & 3]);
  beam_channel(dma, ch);
  beam_byte(dma);
  g_ppu_write_source = 1;
  dma_transfer_byte(dma, c.a_addr, c.a_bank, b, c.direction, ch);
  g_ppu_write_source = 0;
  c.unit_index = (c.unit_index + 1) & 3;
  dma->pace = 6;
  if (!c.fixed) c.a_addr = (uint16_t)(c.decrement ? c.a_addr - 1 : c.a_addr + 1);
  c.size--;
  if (c.size == 0) {
    c.unit_index = 0;
    c.dma_active = 0;
    dma->pace = 14;
  }
  return dma->pace;
}

bool dma_step_if_busy(DmaState *dma) {
  if (dma->busy != 1) return false;
  dma_step(dma);
  return true;
}

// n bytes read from p on (step 1, -1 or 0) to the channel's B addresses from pattern unit
// `unit` on. A run to one PPU register or to a pair of them goes to the PPU at once (no PPU
// write changes A-bus memory); other targets take each byte as it is read.
static void deliver(DmaState *dma, const DmaChannel &c, unsigned unit, const uint8_t *p, int step, uint32_t n) {
  const uint8_t *pattern = k_pattern[c.mode & 7];
  uint8_t even = (uint8_t)(c.b_addr + pattern[unit & 3]);
  uint8_t odd = (uint8_t)(c.b_addr + pattern[(unit + 1) & 3]);
  bool period_two = pattern[unit & 3] == pattern[(unit + 2) & 3] && pattern[(unit + 1) & 3] == pattern[(unit + 3) & 3];
  g_ppu_write_source = 1;
  if (period_two && even < 0x40 && odd < 0x40) {
    uint8_t bytes[256];
    if (step != 1) {
      for (uint32_t i = 0; i < n; i++) bytes[i] = p[(int32_t)i * step];
      p = bytes;
    }
    dma->open_bus = p[n - 1];
    g_ppu_dma_beam = dma->beam;
    dma->beam = beam_after(dma->beam, (uint64_t)BYTE_CYCLES * n);
    ppu_write_run(g_ppu, even, odd, p, n);
  } else {
    for (uint32_t i = 0; i < n; i++) {
      uint8_t value = p[(int32_t)i * step];
      dma->open_bus = value;
      beam_byte(dma);
      snes_write_bbus(dma->system, (uint8_t)(c.b_addr + pattern[(unit + i) & 3]), value);
    }
  }
  g_ppu_write_source = 0;
}

// An A-to-B transfer by pages: each page of the A-bus side that is plain memory is read
// through one pointer and handed on as a block; the rest goes byte by byte over the bus.
static void run_blocks(DmaState *dma, DmaChannel &c, int ch) {
  const uint8_t *pattern = k_pattern[c.mode & 7];
  int step = c.fixed ? 0 : (c.decrement ? -1 : 1);
  uint16_t a = c.a_addr;
  unsigned unit = c.unit_index & 3;
  uint32_t left = c.size ? c.size : 65536;
  bool to_port = false;
  for (int k = 0; k < 4; k++) to_port |= (uint8_t)(c.b_addr + pattern[k]) == 0x80;
  while (left) {
    uint32_t room = step > 0 ? 256 - (a & 0xFF) : (step < 0 ? (a & 0xFF) + 1u : 256);
    uint32_t n = left < room ? left : room;
    const uint8_t *p = dma_source_ptr(dma->system, c.a_bank, a);
    if (p && !(to_port && a_bus_wram(c.a_bank, a))) {
      deliver(dma, c, unit, p, step, n);
    } else {
      for (uint32_t i = 0; i < n; i++) {
        beam_byte(dma);
        g_ppu_write_source = 1;
        dma_transfer_byte(dma, (uint16_t)(a + (int32_t)i * step), c.a_bank,
                          (uint8_t)(c.b_addr + pattern[(unit + i) & 3]), 0, ch);
        g_ppu_write_source = 0;
      }
    }
    unit = (unit + n) & 3;
    a = (uint16_t)(a + (int32_t)n * step);
    left -= n;
  }
  c.a_addr = a;
}

// One channel's whole transfer in a tight loop, with the same bytes, order and final
// channel state as byte-by-byte steps.
static void run_channel(DmaState *dma, int ch) {
  DmaChannel &c = dma->channels[ch];
  beam_channel(dma, ch);
  if (!c.direction && !sdd1_chip(dma) && !dma_debug_on()) {
    run_blocks(dma, c, ch);
  } else {
    const uint8_t *pattern = k_pattern[c.mode & 7];
    uint16_t a = c.a_addr;
    uint16_t delta = c.fixed ? 0 : (c.decrement ? 0xFFFF : 1);
    uint8_t unit = c.unit_index & 3;
    uint16_t size = c.size;
    do {
      beam_byte(dma);
      g_ppu_write_source = 1;
      dma_transfer_byte(dma, a, c.a_bank, (uint8_t)(c.b_addr + pattern[unit]), c.direction, ch);
      g_ppu_write_source = 0;
      unit = (unit + 1) & 3;
      a = (uint16_t)(a + delta);
    } while (--size);
    c.a_addr = a;
  }
  c.size = 0;
  c.unit_index = 0;
  c.dma_active = 0;
}

// Runs the armed transfer until the unit is idle. Pace steps move nothing, so they are
// taken at once. A channel whose bytes can only land in work RAM or on the B-bus runs in
// one loop; one that writes into the I/O area (CPU registers, coprocessor windows) is
// stepped byte by byte. A call made while a transfer runs returns at once.
void dma_run_general(DmaState *dma) {
  if (dma->running) return;
  dma->running = 1;
  while (dma->busy == 1) {
    int ch = 0;
    while (ch < 8 && !dma->channels[ch].dma_active) ch++;
    const DmaChannel &c = dma->channels[ch & 7];
    if (ch < 8 && (!c.direction || (c.a_bank & 0xFE) == 0x7E)) {
      run_channel(dma, ch);
      continue;
    }
    dma->pace = 0;
    dma_step(dma);
  }
  dma->pace = 0;
  dma->running = 0;
}

// A table byte: through a direct pointer where the A-bus side is plain memory.
static inline uint8_t table_read(DmaState *dma, uint8_t bank, uint16_t address) {
  const uint8_t *p = dma_source_ptr(dma->system, bank, address);
  return p ? *p : snes_read(dma->system, (uint32_t)bank << 16 | address);
}

void hdma_load_entry(DmaState *dma, int channel) {
  DmaChannel &c = dma->channels[channel & 7];
  uint8_t bank = c.a_bank;
  uint8_t line = table_read(dma, bank, c.table_addr);
  c.table_addr++;
  c.line_counter = line;
  c.terminated = line == 0;
  if (c.indirect && line) {
    uint8_t lo = table_read(dma, bank, c.table_addr);
    c.table_addr++;
    uint8_t hi = table_read(dma, bank, c.table_addr);
    c.table_addr++;
    c.size = (uint16_t)(lo | hi << 8);
  }
  c.do_transfer = !c.terminated;
}

static void start_table(DmaState *dma, int ch) {
  DmaChannel &c = dma->channels[ch];
  dma->hdma_pending_init &= (uint8_t)~(1u << ch);
  c.table_addr = c.a_addr;
  hdma_load_entry(dma, ch);
  c.unit_index = 0;
}

void hdma_init_frame(DmaState *dma) {
  if (!dma) return;
  for (int ch = 0; ch < 8; ch++)
    if (dma->channels[ch].hdma_active) start_table(dma, ch);
}

// One line's bytes of the channel's current entry, always A-bus to B-bus; bytes from plain
// memory are read through a direct pointer.
static void hdma_transfer(DmaState *dma, int ch) {
  DmaChannel &c = dma->channels[ch];
  uint8_t count = k_hdma_bytes[c.mode & 7];
  bool direct = !sdd1_chip(dma) && !dma_debug_on();
  for (uint8_t k = 0; k < count; k++) {
    uint16_t addr;
    uint8_t bank;
    if (c.indirect) {
      addr = c.size++;
      bank = c.indirect_bank;
    } else {
      addr = c.table_addr++;
      bank = c.a_bank;
    }
    uint8_t b = (uint8_t)(c.b_addr + k_pattern[c.mode & 7][k & 3]);
    const uint8_t *p = direct ? dma_source_ptr(dma->system, bank, addr) : nullptr;
    g_ppu_write_source = 2;
    if (p) {
      dma->open_bus = *p;
      if (!wram_to_own_port(bank, addr, b)) snes_write_bbus(dma->system, b, *p);
    } else {
      dma_transfer_byte(dma, addr, bank, b, 0, ch);
    }
    g_ppu_write_source = 0;
  }
}

void hdma_run_line(DmaState *dma) {
  if (!dma) return;
  for (int ch = 0; ch < 8; ch++) {
    DmaChannel &c = dma->channels[ch];
    if (!c.hdma_active) continue;
    if (dma->hdma_pending_init >> ch & 1) {
      start_table(dma, ch);
      continue;
    }
    if (c.terminated) continue;
    if (c.do_transfer) hdma_transfer(dma, ch);
    c.line_counter--;
    c.do_transfer = c.line_counter >> 7 & 1;
    if ((c.line_counter & 0x7F) == 0) hdma_load_entry(dma, ch);
  }
}

uint8_t hdma_get_mask(const DmaState *dma) { return dma ? dma->hdma_pending_init : 0; }

void hdma_set_mask(DmaState *dma, uint8_t mask) {
  if (dma) dma->hdma_pending_init = mask;
}

uint8_t hdma_enabled(const DmaState *dma) {
  uint8_t mask = 0;
  for (int i = 0; dma && i < 8; i++) mask |= (uint8_t)((dma->channels[i].hdma_active != 0) << i);
  return mask;
}

// Channel image of the save block, 26 bytes.
static void pack_channel(const DmaChannel &c, uint8_t *p) {
  memset(p, 0, 26);
  p[0] = c.b_addr;
  p[2] = (uint8_t)c.a_addr;
  p[3] = (uint8_t)(c.a_addr >> 8);
  p[4] = c.a_bank;
  p[6] = (uint8_t)c.size;
  p[7] = (uint8_t)(c.size >> 8);
  p[8] = c.indirect_bank;
  p[10] = (uint8_t)c.table_addr;
  p[11] = (uint8_t)(c.table_addr >> 8);
  p[12] = c.line_counter;
  p[13] = c.spare;
  p[14] = c.dma_active;
  p[15] = c.hdma_active;
  p[16] = c.mode;
  p[17] = c.fixed;
  p[18] = c.decrement;
  p[19] = c.indirect;
  p[20] = c.direction;
  p[21] = c.bit5;
  p[22] = c.do_transfer;
  p[23] = c.terminated;
  p[24] = c.unit_index;
}

// Loading masks the fields that index tables so that no saved image can push them out.
static void unpack_channel(DmaChannel &c, const uint8_t *p) {
  c.b_addr = p[0];
  c.a_addr = (uint16_t)(p[2] | p[3] << 8);
  c.a_bank = p[4];
  c.size = (uint16_t)(p[6] | p[7] << 8);
  c.indirect_bank = p[8];
  c.table_addr = (uint16_t)(p[10] | p[11] << 8);
  c.line_counter = p[12];
  c.spare = p[13];
  c.dma_active = p[14];
  c.hdma_active = p[15];
  c.mode = p[16] & 7;
  c.fixed = p[17];
  c.decrement = p[18];
  c.indirect = p[19];
  c.direction = p[20];
  c.bit5 = p[21];
  c.do_transfer = p[22];
  c.terminated = p[23];
  c.unit_index = p[24] & 3;
}

bool dma_legacy_block_follows(StateSerializer *s) {
  uint8_t tag[8];
  if (!s->peek || !s->peek(s, DMA_LEGACY_BLOCK_SIZE, tag, sizeof tag)) return false;
  uint32_t value = (uint32_t)(tag[4] | tag[5] << 8 | tag[6] << 16 | (uint32_t)tag[7] << 24);
  return memcmp(tag, "PPU0", 4) == 0 && value == 66656;
}

void dma_serialize(DmaState *dma, StateSerializer *s) {
  uint8_t block[DMA_BLOCK_SIZE] = {};
  bool legacy = dma_legacy_block_follows(s);
  for (int i = 0; i < 8; i++) pack_channel(dma->channels[i], block + 26 * i);
  uint32_t pace_at = legacy ? 208 : 210;
  memcpy(block + pace_at, &dma->pace, 4);
  block[legacy ? 212 : 214] = dma->busy;
  s->transfer(s, block, legacy ? DMA_LEGACY_BLOCK_SIZE : DMA_BLOCK_SIZE);
  for (int i = 0; i < 8; i++) unpack_channel(dma->channels[i], block + 26 * i);
  memcpy(&dma->pace, block + pace_at, 4);
  dma->busy = block[legacy ? 212 : 214] != 0;
  if (legacy) dma->hdma_pending_init = 0;
}
