// The SuperFX (GSU) of board type 3: its SNES-side registers $3000-$32FF, the catch-up
// loop that runs the GSU against the master clock from a signed budget, the instruction
// step with its one-byte pipeline (the byte after a branch or jump always executes), the
// 696-byte save block and the process-wide run log. A board without cartridge RAM gets no
// chip: the GSU draws only into that RAM.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprocessors/superfx.h"

static SuperFxRunEntry s_runs[SUPERFX_RUN_LOG];
static uint32_t s_run_count;
static const SuperFxState *s_run_owner;

static uint32_t pow2_mask(uint32_t size) { return size && !(size & (size - 1)) ? size - 1 : 0; }

static void power_on(SuperFxState *gsu) {
  gsu->vcr = 4;
  gsu->pipeline = 1;
  gsu->pixel[0].key = gsu->pixel[1].key = 0xFFFF;
  gsu->mark = COPROC_MARK_UNSET;
}

SuperFxState *superfx_new(uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size) {
  if (!ram || !ram_size) {
    printf("SuperFX board without cartridge RAM: the GSU is left out\n");
    return nullptr;
  }
  SuperFxState *gsu = (SuperFxState *)calloc(1, sizeof(SuperFxState));
  if (!gsu) return nullptr;
  gsu->rom = rom;
  gsu->rom_size = rom ? rom_size : 0;
  gsu->rom_mask = pow2_mask(gsu->rom_size);
  gsu->ram = ram;
  gsu->ram_size = ram_size;
  gsu->ram_mask = pow2_mask(ram_size);
  power_on(gsu);
  return gsu;
}

void superfx_reset(SuperFxState *gsu) {
  if (!gsu) return;
  memset(gsu->r, 0, sizeof(SuperFxState) - offsetof(SuperFxState, r));
  power_on(gsu);
  if (s_run_owner == gsu) s_run_owner = nullptr;
}

void superfx_free(SuperFxState *gsu) {
  if (s_run_owner == gsu) s_run_owner = nullptr;
  free(gsu);
}

bool superfx_irq_pending(const SuperFxState *gsu) { return gsu && gsu->irq_line; }

static void run_log_start(SuperFxState *gsu) {
  SuperFxRunEntry *e = &s_runs[s_run_count % SUPERFX_RUN_LOG];
  e->start_master = gsu->mark == COPROC_MARK_UNSET ? 0 : gsu->mark;
  e->stop_master = 0;
  e->pc24 = (uint32_t)gsu->pbr << 16 | gsu->r[15];
  e->spare = 0;
  s_run_count++;
  s_run_owner = gsu;
}

uint32_t superfx_copy_run_log(SuperFxRunEntry *out, uint32_t max) {
  if (!out || max < 1) return 0;
  uint32_t n = s_run_count < (uint32_t)SUPERFX_RUN_LOG ? s_run_count : (uint32_t)SUPERFX_RUN_LOG;
  if (n > max) n = max;
  for (uint32_t i = 0; i < n; i++) out[i] = s_runs[(s_run_count - n + i) % SUPERFX_RUN_LOG];
  return n;
}

// ---- SNES-side registers

uint8_t superfx_read(SuperFxState *gsu, uint16_t addr) {
  if (!gsu) return 0;
  uint32_t a = addr & 0x3FF;
  if (a < 0x20) return (uint8_t)(gsu->r[a >> 1] >> (a & 1) * 8);
  if (a >= 0x100 && a < 0x300) return gsu->cache[(a - 0x100 + gsu->cbr) & 0x1FF];
  switch (a) {
  case 0x30: return (uint8_t)gsu->sfr;
  case 0x31: {
    uint8_t high = (uint8_t)(gsu->sfr >> 8);
    gsu->sfr &= ~FX_IRQ;
    gsu->irq_line = 0;
    return high;
  }
  case 0x34: return gsu->pbr;
  case 0x36: return gsu->rombr;
  case 0x3B: return gsu->vcr;
  case 0x3C: return gsu->rambr;
  case 0x3E: return (uint8_t)gsu->cbr;
  case 0x3F: return (uint8_t)(gsu->cbr >> 8);
  default: return 0;
  }
}

static void write_sfr(SuperFxState *gsu, uint16_t sfr) {
  bool was_running = gsu->sfr & FX_GO;
  gsu->sfr = sfr;
  if (was_running && !(sfr & FX_GO)) {
    gsu->cbr = 0;
    superfx_invalidate_cache(gsu);
  }
}

void superfx_write(SuperFxState *gsu, uint16_t addr, uint8_t value) {
  if (!gsu) return;
  uint32_t a = addr & 0x3FF;
  if (a < 0x20) {
    uint32_t n = a >> 1;
    gsu->r[n] = a & 1 ? (uint16_t)((gsu->r[n] & 0x00FF) | value << 8) : (uint16_t)((gsu->r[n] & 0xFF00) | value);
    gsu->written[n] = 1;
    if (n == 14) {
      gsu->sfr |= FX_R;
      gsu->rom_countdown = 5 + superfx_speed(gsu);
    }
    if (a == 0x1F) {
      gsu->sfr |= FX_GO;
      run_log_start(gsu);
    }
    return;
  }
  if (a >= 0x100 && a < 0x300) {
    uint32_t i = (a - 0x100 + gsu->cbr) & 0x1FF;
    gsu->cache[i] = value;
    if ((i & 15) == 15) gsu->line_valid[i >> 4] = 1;
    return;
  }
  switch (a) {
  case 0x30: write_sfr(gsu, (uint16_t)((gsu->sfr & 0xFF00) | value)); break;
  case 0x31: write_sfr(gsu, (uint16_t)((gsu->sfr & 0x00FF) | value << 8)); break;
  case 0x33: gsu->bramr = value & 1; break;
  case 0x34:
    gsu->pbr = value & 0x7F;
    superfx_invalidate_cache(gsu);
    break;
  case 0x37: gsu->cfgr = value & 0xA0; break;
  case 0x38: gsu->scbr = value; break;
  case 0x39: gsu->clsr = value & 1; break;
  case 0x3A: gsu->scmr = value & 0x3F; break;
  default: break;
  }
}

// ---- The instruction step

static inline void set_reg(SuperFxState *gsu, uint32_t n, uint16_t v) {
  gsu->r[n] = v;
  gsu->written[n] = 1;
}

static inline void set_zs(SuperFxState *gsu, uint16_t v) {
  gsu->sfr = (uint16_t)((gsu->sfr & ~(FX_Z | FX_S)) | (v ? 0 : FX_Z) | (v & 0x8000 ? FX_S : 0));
}

static inline void set_flag(SuperFxState *gsu, uint16_t flag, bool on) {
  gsu->sfr = (uint16_t)(on ? gsu->sfr | flag : gsu->sfr & ~flag);
}

// Writes Rd with Z and S from the value.
static inline void result(SuperFxState *gsu, uint16_t v) {
  set_reg(gsu, gsu->dst, v);
  set_zs(gsu, v);
}

// The byte after the opcode: it stands in the pipeline, which then refills.
static inline uint8_t immediate(SuperFxState *gsu) {
  uint8_t v = gsu->pipeline;
  gsu->r[15]++;
  gsu->pipeline = superfx_fetch(gsu, gsu->r[15]);
  return v;
}

static inline uint16_t immediate16(SuperFxState *gsu) {
  uint8_t lo = immediate(gsu);
  return (uint16_t)(lo | immediate(gsu) << 8);
}

static uint16_t load_word(SuperFxState *gsu, uint16_t address) {
  gsu->last_ram_addr = address;
  uint8_t lo = superfx_gsu_read(gsu, address);
  return (uint16_t)(lo | superfx_gsu_read(gsu, address ^ 1) << 8);
}

static void store_word(SuperFxState *gsu, uint16_t address, uint16_t v) {
  gsu->last_ram_addr = address;
  superfx_ram_write_queue(gsu, address, (uint8_t)v);
  superfx_ram_write_queue(gsu, address ^ 1, (uint8_t)(v >> 8));
}

static void stop(SuperFxState *gsu) {
  if (!(gsu->cfgr & 0x80)) {
    gsu->irq_line = 1;
    gsu->sfr |= FX_IRQ;
  }
  if (s_run_owner == gsu && s_run_count) {
    SuperFxRunEntry *e = &s_runs[(s_run_count - 1) % SUPERFX_RUN_LOG];
    if (!e->stop_master) e->stop_master = gsu->budget > 0 ? gsu->mark - (uint64_t)gsu->budget : gsu->mark;
  }
  gsu->pipeline = 1;
  gsu->sfr &= ~(FX_GO | FX_ALT1 | FX_ALT2 | FX_B);
}

static void branch(SuperFxState *gsu, bool taken) {
  int8_t e = (int8_t)immediate(gsu);
  if (taken) set_reg(gsu, 15, (uint16_t)(gsu->r[15] + e));
}

static inline void add(SuperFxState *gsu, uint16_t b, uint32_t carry) {
  uint16_t a = gsu->r[gsu->src];
  uint32_t r = (uint32_t)a + b + carry;
  set_flag(gsu, FX_OV, ~(a ^ b) & (a ^ r) & 0x8000);
  set_flag(gsu, FX_CY, r >= 0x10000);
  result(gsu, (uint16_t)r);
}

static inline void sub(SuperFxState *gsu, uint16_t b, uint32_t borrow, bool store) {
  uint16_t a = gsu->r[gsu->src];
  int32_t r = (int32_t)a - b - (int32_t)borrow;
  set_flag(gsu, FX_OV, (a ^ b) & (a ^ r) & 0x8000);
  set_flag(gsu, FX_CY, r >= 0);
  if (store) result(gsu, (uint16_t)r);
  else set_zs(gsu, (uint16_t)r);
}

static void fmult(SuperFxState *gsu, bool low) {
  int32_t r = (int16_t)gsu->r[gsu->src] * (int16_t)gsu->r[6];
  if (low) set_reg(gsu, 4, (uint16_t)r);
  uint16_t high = (uint16_t)((uint32_t)r >> 16);
  set_flag(gsu, FX_CY, r & 0x8000);
  result(gsu, high);
  uint32_t cycles = gsu->cfgr & 0x20 ? 3 : 7;
  superfx_tick(gsu, cycles << superfx_speed(gsu));
}

static void mult(SuperFxState *gsu, uint16_t b, bool is_unsigned) {
  uint16_t a = gsu->r[gsu->src];
  uint16_t r = is_unsigned ? (uint16_t)((a & 0xFF) * (b & 0xFF)) : (uint16_t)((int8_t)a * (int8_t)b);
  result(gsu, r);
  if (!(gsu->cfgr & 0x20)) superfx_tick(gsu, 1 + superfx_speed(gsu));
}

static inline bool branch_taken(uint16_t f, uint8_t op) {
  bool sign = f & FX_S, ov = f & FX_OV;
  switch (op) {
  case 0x05: return true;
  case 0x06: return sign == ov;
  case 0x07: return sign != ov;
  case 0x08: return !(f & FX_Z);
  case 0x09: return f & FX_Z;
  case 0x0A: return !sign;
  case 0x0B: return sign;
  case 0x0C: return !(f & FX_CY);
  case 0x0D: return f & FX_CY;
  case 0x0E: return !ov;
  default: return ov;
  }
}

// Executes one opcode; false for the prefixes, which keep the ALT, B and register state.
static inline __attribute__((always_inline)) bool execute(SuperFxState *gsu, uint8_t op) {
#define n (op & 15u)
#define alt (gsu->sfr >> 8 & 3u)
#define s (gsu->r[gsu->src])
  switch (op) {
  case 0x00: stop(gsu); return true;
  case 0x01: return true;
  case 0x02:
    if ((gsu->r[15] & 0xFFF0) != gsu->cbr) {
      gsu->cbr = gsu->r[15] & 0xFFF0;
      superfx_invalidate_cache(gsu);
    }
    return true;
  case 0x03:
    set_flag(gsu, FX_CY, s & 1);
    result(gsu, s >> 1);
    return true;
  case 0x04: {
    uint16_t v = (uint16_t)(s << 1 | (gsu->sfr & FX_CY ? 1 : 0));
    set_flag(gsu, FX_CY, s & 0x8000);
    result(gsu, v);
    return true;
  }
  case 0x05 ... 0x0F: branch(gsu, branch_taken(gsu->sfr, op)); return true;
  case 0x10 ... 0x1F:
    if (gsu->sfr & FX_B) {
      set_reg(gsu, n, s);
      return true;
    }
    gsu->dst = (uint8_t)n;
    return false;
  case 0x20 ... 0x2F:
    gsu->src = gsu->dst = (uint8_t)n;
    gsu->sfr |= FX_B;
    return false;
  case 0x30 ... 0x3B:
    if (alt == 1) {
      gsu->last_ram_addr = gsu->r[n];
      superfx_ram_write_queue(gsu, gsu->r[n], (uint8_t)s);
    } else {
      store_word(gsu, gsu->r[n], s);
    }
    return true;
  case 0x3C: {
    uint16_t v = (uint16_t)(gsu->r[12] - 1);
    set_reg(gsu, 12, v);
    set_zs(gsu, v);
    if (v) set_reg(gsu, 15, gsu->r[13]);
    return true;
  }
  case 0x3D ... 0x3F:
    gsu->sfr = (uint16_t)((gsu->sfr & ~(FX_ALT1 | FX_ALT2)) | (n - 12) << 8);
    return false;
  case 0x40 ... 0x4B:
    if (alt == 1) {
      gsu->last_ram_addr = gsu->r[n];
      set_reg(gsu, gsu->dst, superfx_gsu_read(gsu, gsu->r[n]));
    } else {
      set_reg(gsu, gsu->dst, load_word(gsu, gsu->r[n]));
    }
    return true;
  case 0x4C:
    if (alt == 1) {
      uint8_t v = superfx_rpix(gsu, (uint8_t)gsu->r[1], (uint8_t)gsu->r[2]);
      set_reg(gsu, gsu->dst, v);
      set_flag(gsu, FX_Z, v == 0);
      set_flag(gsu, FX_S, false);
    } else {
      superfx_plot(gsu, (uint8_t)gsu->r[1], (uint8_t)gsu->r[2]);
      set_reg(gsu, 1, (uint16_t)(gsu->r[1] + 1));
    }
    return true;
  case 0x4D: result(gsu, (uint16_t)(s << 8 | s >> 8)); return true;
  case 0x4E:
    if (alt == 1) gsu->por = s & 0x1F;
    else superfx_set_color(gsu, (uint8_t)s);
    return true;
  case 0x4F: result(gsu, (uint16_t)~s); return true;
  case 0x50 ... 0x5F: {
    uint16_t b = alt & 2 ? (uint16_t)n : gsu->r[n];
    add(gsu, b, (alt & 1) && (gsu->sfr & FX_CY) ? 1 : 0);
    return true;
  }
  case 0x60 ... 0x6F:
    if (alt == 3) sub(gsu, gsu->r[n], 0, false);
    else if (alt == 2) sub(gsu, (uint16_t)n, 0, true);
    else sub(gsu, gsu->r[n], alt == 1 && !(gsu->sfr & FX_CY) ? 1 : 0, true);
    return true;
  case 0x70: {
    uint16_t v = (uint16_t)((gsu->r[7] & 0xFF00) | gsu->r[8] >> 8);
    set_reg(gsu, gsu->dst, v);
    set_flag(gsu, FX_S, v & 0x8080);
    set_flag(gsu, FX_OV, v & 0xC0C0);
    set_flag(gsu, FX_CY, v & 0xE0E0);
    set_flag(gsu, FX_Z, v & 0xF0F0);
    return true;
  }
  case 0x71 ... 0x7F: {
    uint16_t b = alt & 2 ? (uint16_t)n : gsu->r[n];
    result(gsu, alt & 1 ? (uint16_t)(s & ~b) : (uint16_t)(s & b));
    return true;
  }
  case 0x80 ... 0x8F: mult(gsu, alt & 2 ? (uint16_t)n : gsu->r[n], alt & 1); return true;
  case 0x90: store_word(gsu, gsu->last_ram_addr, s); return true;
  case 0x91 ... 0x94: set_reg(gsu, 11, (uint16_t)(gsu->r[15] + n)); return true;
  case 0x95: result(gsu, (uint16_t)(int8_t)s); return true;
  case 0x96: {
    set_flag(gsu, FX_CY, s & 1);
    uint16_t v = (uint16_t)((int16_t)s >> 1);
    result(gsu, alt == 1 && s == 0xFFFF ? 0 : v);
    return true;
  }
  case 0x97: {
    uint16_t v = (uint16_t)(s >> 1 | (gsu->sfr & FX_CY ? 0x8000 : 0));
    set_flag(gsu, FX_CY, s & 1);
    result(gsu, v);
    return true;
  }
  case 0x98 ... 0x9D:
    if (alt == 1) {
      gsu->pbr = gsu->r[n] & 0x7F;
      set_reg(gsu, 15, s);
      gsu->cbr = s & 0xFFF0;
      superfx_invalidate_cache(gsu);
    } else {
      set_reg(gsu, 15, gsu->r[n]);
    }
    return true;
  case 0x9E: {
    uint16_t v = s & 0xFF;
    set_reg(gsu, gsu->dst, v);
    set_flag(gsu, FX_Z, v == 0);
    set_flag(gsu, FX_S, v & 0x80);
    return true;
  }
  case 0x9F: fmult(gsu, alt == 1); return true;
  case 0xA0 ... 0xAF: {
    uint8_t b = immediate(gsu);
    if (alt == 1) set_reg(gsu, n, load_word(gsu, (uint16_t)(b << 1)));
    else if (alt == 2) store_word(gsu, (uint16_t)(b << 1), gsu->r[n]);
    else set_reg(gsu, n, (uint16_t)(int8_t)b);
    return true;
  }
  case 0xB0 ... 0xBF:
    if (gsu->sfr & FX_B) {
      uint16_t v = gsu->r[n];
      set_reg(gsu, gsu->dst, v);
      set_zs(gsu, v);
      set_flag(gsu, FX_OV, v & 0x80);
      return true;
    }
    gsu->src = (uint8_t)n;
    return false;
  case 0xC0: {
    uint16_t v = s >> 8;
    set_reg(gsu, gsu->dst, v);
    set_flag(gsu, FX_Z, v == 0);
    set_flag(gsu, FX_S, v & 0x80);
    return true;
  }
  case 0xC1 ... 0xCF: {
    uint16_t b = alt & 2 ? (uint16_t)n : gsu->r[n];
    result(gsu, alt & 1 ? (uint16_t)(s ^ b) : (uint16_t)(s | b));
    return true;
  }
  case 0xD0 ... 0xDE: {
    uint16_t v = (uint16_t)(gsu->r[n] + 1);
    set_reg(gsu, n, v);
    set_zs(gsu, v);
    return true;
  }
  case 0xDF:
    if (alt == 3) {
      superfx_rom_buffer_wait(gsu);
      gsu->rombr = s & 0x7F;
    } else if (alt == 2) {
      superfx_ram_buffer_flush(gsu);
      gsu->rambr = s & 1;
    } else {
      superfx_set_color(gsu, superfx_rom_buffer_read(gsu));
    }
    return true;
  case 0xE0 ... 0xEE: {
    uint16_t v = (uint16_t)(gsu->r[n] - 1);
    set_reg(gsu, n, v);
    set_zs(gsu, v);
    return true;
  }
  case 0xEF: {
    uint8_t b = superfx_rom_buffer_read(gsu);
    static const uint16_t keep[4] = {0, 0x00FF, 0xFF00, 0};
    uint16_t v = alt == 1 ? (uint16_t)(b << 8) : alt == 3 ? (uint16_t)(int8_t)b : b;
    set_reg(gsu, gsu->dst, (uint16_t)(v | (s & keep[alt])));
    return true;
  }
  default: {
    uint16_t w = immediate16(gsu);
    if (alt == 1) set_reg(gsu, n, load_word(gsu, w));
    else if (alt == 2) store_word(gsu, w, gsu->r[n]);
    else set_reg(gsu, n, w);
    return true;
  }
  }
#undef n
#undef alt
#undef s
}

// One instruction of a running GSU (GO set).
static inline __attribute__((always_inline)) void step_running(SuperFxState *gsu) {
  uint8_t op = gsu->pipeline;
  gsu->pipeline = superfx_fetch(gsu, gsu->r[15]);
  gsu->written[15] = 0;
  if (execute(gsu, op)) {
    gsu->src = gsu->dst = 0;
    gsu->sfr &= ~(FX_ALT1 | FX_ALT2 | FX_B);
  }
  // Two byte loads: a word load over the byte just stored would stall its forwarding.
  if (__builtin_expect(!(gsu->written[14] | gsu->written[15]), 1)) {
    gsu->r[15]++;
    return;
  }
  if (gsu->written[14]) {
    gsu->written[14] = 0;
    superfx_rom_buffer_start(gsu);
  }
  if (!gsu->written[15]) gsu->r[15]++;
  gsu->written[15] = 0;
}

static inline __attribute__((always_inline)) void step(SuperFxState *gsu) {
  if (gsu->sfr & FX_GO) step_running(gsu);
  else superfx_tick(gsu, 6);
}

void superfx_step(SuperFxState *gsu) { step(gsu); }

void superfx_run_until(SuperFxState *gsu, uint64_t time) {
  if (!gsu) return;
  if (gsu->mark != COPROC_MARK_UNSET && time < gsu->mark) {
    gsu->mark = time;
    gsu->budget = 0;
    return;
  }
  gsu->budget += (int64_t)coproc_mark_advance(&gsu->mark, time);
  if (gsu->budget < 2000000 && (gsu->sfr & FX_GO)) { // each step takes a cycle or more
    while (gsu->budget >= 6 && (gsu->sfr & FX_GO)) step_running(gsu);
    if (gsu->budget < 6) return;
  }
  uint32_t steps = 0;
  while (gsu->budget >= 6 && steps < 2000000) {
    if (!(gsu->sfr & FX_GO)) { // stopped: the steps of 6 in one tick
      int64_t idle = gsu->budget / 6;
      if (idle > 2000000 - steps) idle = 2000000 - steps;
      superfx_tick(gsu, (uint32_t)idle * 6);
      steps += (uint32_t)idle;
      continue;
    }
    step_running(gsu);
    steps++;
  }
}

// ---- Save block

enum { SUPERFX_BLOCK = 696 };

static void put_pixel_cache(uint8_t *p, const SuperFxPixelCache *c) {
  le_put16(p, c->key);
  p[2] = c->mask;
  memcpy(p + 3, c->pixel, 8);
  p[11] = 0;
}

static void get_pixel_cache(const uint8_t *p, SuperFxPixelCache *c) {
  c->key = le_get16(p);
  c->mask = p[2];
  memcpy(c->pixel, p + 3, 8);
}

// The block is packed, passed through the stream and unpacked, the same in both
// directions; the time mark travels as a copy and stays as it runs.
void superfx_serialize(SuperFxState *gsu, StateSerializer *s) {
  if (!gsu || !s) return;
  uint8_t b[SUPERFX_BLOCK] = {};
  for (int i = 0; i < 16; i++) {
    le_put16(b + i * 4, gsu->r[i]);
    b[i * 4 + 2] = gsu->written[i];
  }
  le_put16(b + 64, gsu->sfr);
  b[66] = gsu->pbr, b[67] = gsu->rombr, b[68] = gsu->rambr;
  le_put16(b + 70, gsu->cbr);
  const uint8_t regs[8] = {gsu->scbr, gsu->scmr, gsu->colr, gsu->por, gsu->bramr, gsu->vcr, gsu->cfgr, gsu->clsr};
  memcpy(b + 72, regs, 8);
  b[80] = gsu->pipeline;
  le_put16(b + 82, gsu->last_ram_addr);
  b[84] = gsu->src, b[85] = gsu->dst;
  le_put32(b + 88, gsu->rom_countdown);
  b[92] = gsu->rom_byte;
  le_put32(b + 96, gsu->ram_countdown);
  le_put16(b + 100, gsu->ram_addr);
  b[102] = gsu->ram_byte;
  memcpy(b + 103, gsu->cache, 512);
  memcpy(b + 615, gsu->line_valid, 32);
  put_pixel_cache(b + 648, &gsu->pixel[0]);
  put_pixel_cache(b + 660, &gsu->pixel[1]);
  le_put64(b + 672, gsu->mark);
  le_put64(b + 680, (uint64_t)gsu->budget);
  b[688] = gsu->irq_line;
  s->transfer(s, b, sizeof b);
  for (int i = 0; i < 16; i++) {
    gsu->r[i] = le_get16(b + i * 4);
    gsu->written[i] = b[i * 4 + 2] ? 1 : 0;
  }
  gsu->sfr = le_get16(b + 64);
  gsu->pbr = b[66] & 0x7F, gsu->rombr = b[67] & 0x7F, gsu->rambr = b[68] & 1;
  gsu->cbr = le_get16(b + 70);
  gsu->scbr = b[72], gsu->scmr = b[73], gsu->colr = b[74], gsu->por = b[75];
  gsu->bramr = b[76] & 1, gsu->vcr = b[77], gsu->cfgr = b[78] & 0xA0, gsu->clsr = b[79] & 1;
  gsu->pipeline = b[80];
  gsu->last_ram_addr = le_get16(b + 82);
  gsu->src = b[84] & 15, gsu->dst = b[85] & 15;
  gsu->rom_countdown = le_get32(b + 88);
  gsu->rom_byte = b[92];
  gsu->ram_countdown = le_get32(b + 96);
  gsu->ram_addr = le_get16(b + 100);
  gsu->ram_byte = b[102];
  memcpy(gsu->cache, b + 103, 512);
  for (int i = 0; i < 32; i++) gsu->line_valid[i] = b[615 + i] ? 1 : 0;
  get_pixel_cache(b + 648, &gsu->pixel[0]);
  get_pixel_cache(b + 660, &gsu->pixel[1]);
  gsu->budget = (int64_t)le_get64(b + 680);
  gsu->irq_line = b[688] ? 1 : 0;
}
