// The SuperFX (GSU) of board type 3: its SNES-side registers $3000-$32FF, the catch-up
// loop that runs the GSU against the master clock from a signed budget, the instruction
// step with its one-byte pipeline (the byte after a branch or jump always executes) in a
// run loop that holds the hot state in locals, the 696-byte save block and the
// process-wide run log. A board without cartridge RAM gets no chip: the GSU draws only into
// that RAM.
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
    gsu->written |= (uint16_t)(1u << n);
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

#define FX_INLINE inline __attribute__((always_inline))

// Taken off the running budget by STOP so that the run loop's one test ends the run; far
// above any budget (2^62 master cycles are thousands of years of machine time).
static const int64_t STOP_BIAS = (int64_t)1 << 62;

// The state an instruction touches most, held in locals while instructions run (the
// compiler keeps them in registers) and written back before anything out of line reads
// the record, and when the run ends. The register file stays in the record. The four
// flags live apart from SFR while it runs: Z is set when the low 16 bits of zs are 0 and S
// when zs is negative (a result sign-extends into it), CY and OV are 0 or 1. The code out
// of line reads and writes only SFR's other bits.
struct FxCore {
  SuperFxState *g;
  int64_t budget;        // less STOP_BIAS once STOP has run, which ends the run
  uint32_t sfr;
  int32_t zs;
  uint32_t cy, ov;
  uint32_t src, dst;
  uint32_t pipeline;
  uint32_t written;      // the record's mask of written registers
  uint32_t buffers;      // nonzero while the ROM or RAM buffer counts down
  uint32_t cached;       // cache offsets below this lie in valid lines
  uint32_t speed;        // 1 - CLSR: a cached byte costs 1 + speed cycles
};

// The cache offsets from 0 up to the first line not valid (line_valid bytes are 0 or 1; any
// other value only sends fetches the long way).
static FX_INLINE uint32_t valid_prefix(const SuperFxState *gsu) {
  for (uint32_t line = 0; line < 32; line += 8) {
    uint64_t w;
    memcpy(&w, gsu->line_valid + line, 8);
    uint64_t missing = ~w & 0x0101010101010101ull;
    if (missing) return (line + (uint32_t)(__builtin_ctzll(missing) >> 3)) * 16;
  }
  return 512;
}

static FX_INLINE FxCore core_load(SuperFxState *gsu, uint32_t speed) {
  FxCore c;
  c.g = gsu;
  c.budget = gsu->budget;
  c.sfr = gsu->sfr;
  c.zs = (gsu->sfr & FX_Z ? 0 : 1) | (gsu->sfr & FX_S ? INT32_MIN : 0);
  c.cy = gsu->sfr >> 2 & 1;
  c.ov = gsu->sfr >> 4 & 1;
  c.src = gsu->src, c.dst = gsu->dst;
  c.pipeline = gsu->pipeline;
  c.written = gsu->written;
  c.buffers = gsu->rom_countdown | gsu->ram_countdown;
  c.cached = valid_prefix(gsu);
  c.speed = speed;
  return c;
}

static FX_INLINE void core_store(const FxCore &c) {
  SuperFxState *gsu = c.g;
  gsu->budget = c.sfr & FX_GO ? c.budget : c.budget + STOP_BIAS;
  uint32_t flags = ((uint16_t)c.zs ? 0 : FX_Z) | c.cy << 2 | (c.zs < 0 ? FX_S : 0) | c.ov << 4;
  gsu->sfr = (uint16_t)((c.sfr & ~(uint32_t)(FX_Z | FX_CY | FX_S | FX_OV)) | flags);
  gsu->src = (uint8_t)c.src, gsu->dst = (uint8_t)c.dst;
  gsu->pipeline = (uint8_t)c.pipeline;
  gsu->written = (uint16_t)c.written;
}

// Around a call out of line: the budget and SFR go to the record, and come back with the
// buffers' state.
static FX_INLINE void core_out(const FxCore &c) {
  c.g->budget = c.budget;
  c.g->sfr = (uint16_t)c.sfr;
}
static FX_INLINE void core_in(FxCore &c) {
  c.budget = c.g->budget;
  c.sfr = c.g->sfr;
  c.buffers = c.g->rom_countdown | c.g->ram_countdown;
}

static FX_INLINE void tick(FxCore &c, uint32_t cycles) {
  c.budget -= cycles;
  if (c.buffers) {
    c.g->sfr = (uint16_t)c.sfr;
    superfx_buffers_elapse(c.g, cycles);
    c.sfr = c.g->sfr;
    c.buffers = c.g->rom_countdown | c.g->ram_countdown;
  }
}

static FX_INLINE uint8_t fetch(FxCore &c, uint16_t address) {
  uint32_t offset = (uint16_t)(address - c.g->cbr);
  if (__builtin_expect(offset < c.cached, 1) || (offset < 512 && c.g->line_valid[offset >> 4])) {
    tick(c, 1 + c.speed);
    return c.g->cache[offset];
  }
  core_out(c);
  uint8_t v = superfx_fetch_uncached(c.g, address);
  core_in(c);
  c.cached = valid_prefix(c.g);
  return v;
}

static FX_INLINE void set_reg(FxCore &c, uint32_t n, uint16_t v) {
  c.g->r[n] = v;
  c.written |= 1u << (n & 15);
}

static FX_INLINE void set_zs(FxCore &c, uint16_t v) { c.zs = (int16_t)v; }
// Z from an 8-bit value, S from its bit 7.
static FX_INLINE void set_zs8(FxCore &c, uint8_t v) { c.zs = (int8_t)v; }

// Writes Rd with Z and S from the value.
static FX_INLINE void result(FxCore &c, uint16_t v) {
  set_reg(c, c.dst, v);
  set_zs(c, v);
}

// The byte after the opcode: it stands in the pipeline, which then refills.
static FX_INLINE uint8_t immediate(FxCore &c) {
  uint8_t v = (uint8_t)c.pipeline;
  uint16_t at = ++c.g->r[15];
  c.pipeline = fetch(c, at);
  return v;
}

static FX_INLINE uint16_t immediate16(FxCore &c) {
  uint8_t lo = immediate(c);
  return (uint16_t)(lo | immediate(c) << 8);
}

static FX_INLINE uint8_t gsu_read(FxCore &c, uint16_t address) {
  core_out(c);
  uint8_t v = superfx_gsu_read(c.g, address);
  core_in(c);
  return v;
}

static FX_INLINE void ram_write(FxCore &c, uint16_t address, uint8_t byte) {
  core_out(c);
  superfx_ram_write_queue(c.g, address, byte);
  core_in(c);
}

static FX_INLINE uint16_t load_word(FxCore &c, uint16_t address) {
  c.g->last_ram_addr = address;
  uint8_t lo = gsu_read(c, address);
  return (uint16_t)(lo | gsu_read(c, address ^ 1) << 8);
}

static FX_INLINE void store_word(FxCore &c, uint16_t address, uint16_t v) {
  c.g->last_ram_addr = address;
  ram_write(c, address, (uint8_t)v);
  ram_write(c, address ^ 1, (uint8_t)(v >> 8));
}

static FX_INLINE void stop(FxCore &c) {
  SuperFxState *gsu = c.g;
  if (!(gsu->cfgr & 0x80)) {
    gsu->irq_line = 1;
    c.sfr |= FX_IRQ;
  }
  if (s_run_owner == gsu && s_run_count) {
    SuperFxRunEntry *e = &s_runs[(s_run_count - 1) % SUPERFX_RUN_LOG];
    if (!e->stop_master) e->stop_master = c.budget > 0 ? gsu->mark - (uint64_t)c.budget : gsu->mark;
  }
  c.pipeline = 1;
  c.sfr &= ~(uint32_t)(FX_GO | FX_ALT1 | FX_ALT2 | FX_B);
  c.budget -= STOP_BIAS; // nothing out of line follows in this step
}

static FX_INLINE void branch(FxCore &c, bool taken) {
  int8_t e = (int8_t)immediate(c);
  if (taken) set_reg(c, 15, (uint16_t)(c.g->r[15] + e));
}

static FX_INLINE void add(FxCore &c, uint16_t b, uint32_t carry) {
  uint16_t a = c.g->r[c.src];
  uint32_t r = (uint32_t)a + b + carry;
  c.ov = (~(a ^ b) & (a ^ r)) >> 15 & 1;
  c.cy = r >> 16;
  result(c, (uint16_t)r);
}

static FX_INLINE void sub(FxCore &c, uint16_t b, uint32_t borrow, bool store) {
  uint16_t a = c.g->r[c.src];
  int32_t r = (int32_t)a - b - (int32_t)borrow;
  c.ov = ((a ^ b) & (a ^ r)) >> 15 & 1;
  c.cy = r >= 0;
  if (store) result(c, (uint16_t)r);
  else set_zs(c, (uint16_t)r);
}

static FX_INLINE void fmult(FxCore &c, bool low) {
  int32_t r = (int16_t)c.g->r[c.src] * (int16_t)c.g->r[6];
  if (low) set_reg(c, 4, (uint16_t)r);
  c.cy = r >> 15 & 1;
  result(c, (uint16_t)((uint32_t)r >> 16));
  uint32_t cycles = c.g->cfgr & 0x20 ? 3 : 7;
  tick(c, cycles << c.speed);
}

static FX_INLINE void mult(FxCore &c, uint16_t b, bool is_unsigned) {
  uint16_t a = c.g->r[c.src];
  uint16_t r = is_unsigned ? (uint16_t)((a & 0xFF) * (b & 0xFF)) : (uint16_t)((int8_t)a * (int8_t)b);
  result(c, r);
  if (!(c.g->cfgr & 0x20)) tick(c, 1 + c.speed);
}

static FX_INLINE bool branch_taken(const FxCore &c, uint8_t op) {
  uint32_t sign = c.zs < 0, ov = c.ov;
  switch (op) {
  case 0x05: return true;
  case 0x06: return sign == ov;
  case 0x07: return sign != ov;
  case 0x08: return (uint16_t)c.zs;
  case 0x09: return !(uint16_t)c.zs;
  case 0x0A: return !sign;
  case 0x0B: return sign;
  case 0x0C: return !c.cy;
  case 0x0D: return c.cy;
  case 0x0E: return !ov;
  default: return ov;
  }
}

static FX_INLINE void invalidate_at(FxCore &c, uint16_t cbr) {
  c.g->cbr = cbr;
  superfx_invalidate_cache(c.g);
  c.cached = 0;
}

static FX_INLINE uint8_t rom_buffer_read(FxCore &c) {
  core_out(c);
  uint8_t v = superfx_rom_buffer_read(c.g);
  core_in(c);
  return v;
}

static FX_INLINE void plot(FxCore &c, uint8_t x, uint8_t y) {
  uint8_t colour;
  if (!superfx_plot_colour(c.g, x, y, &colour) || superfx_plot_cached(c.g, x, y, colour)) return;
  core_out(c);
  superfx_plot_pixel(c.g, x, y, colour);
  core_in(c);
}

// Executes one opcode; false for the prefixes, which keep the ALT, B and register state.
static FX_INLINE bool execute(FxCore &c, uint8_t op) {
  SuperFxState *gsu = c.g;
  uint16_t *r = gsu->r;
#define n (op & 15u)
#define alt (c.sfr >> 8 & 3u)
#define s (r[c.src])
  switch (op) {
  case 0x00: stop(c); return true;
  case 0x01: return true;
  case 0x02:
    if ((r[15] & 0xFFF0) != gsu->cbr) invalidate_at(c, r[15] & 0xFFF0);
    return true;
  case 0x03:
    c.cy = s & 1;
    result(c, s >> 1);
    return true;
  case 0x04: {
    uint16_t v = (uint16_t)(s << 1 | c.cy);
    c.cy = s >> 15;
    result(c, v);
    return true;
  }
  case 0x05 ... 0x0F: branch(c, branch_taken(c, op)); return true;
  case 0x10 ... 0x1F:
    if (c.sfr & FX_B) {
      set_reg(c, n, s);
      return true;
    }
    c.dst = n;
    return false;
  case 0x20 ... 0x2F:
    c.src = c.dst = n;
    c.sfr |= FX_B;
    return false;
  case 0x30 ... 0x3B:
    if (alt == 1) {
      gsu->last_ram_addr = r[n];
      ram_write(c, r[n], (uint8_t)s);
    } else {
      store_word(c, r[n], s);
    }
    return true;
  case 0x3C: {
    uint16_t v = (uint16_t)(r[12] - 1);
    set_reg(c, 12, v);
    set_zs(c, v);
    if (v) set_reg(c, 15, r[13]);
    return true;
  }
  case 0x3D ... 0x3F:
    c.sfr = (c.sfr & ~(uint32_t)(FX_ALT1 | FX_ALT2)) | (n - 12) << 8;
    return false;
  case 0x40 ... 0x4B:
    if (alt == 1) {
      gsu->last_ram_addr = r[n];
      set_reg(c, c.dst, gsu_read(c, r[n]));
    } else {
      set_reg(c, c.dst, load_word(c, r[n]));
    }
    return true;
  case 0x4C:
    if (alt == 1) {
      core_out(c);
      uint8_t v = superfx_rpix(gsu, (uint8_t)r[1], (uint8_t)r[2]);
      core_in(c);
      set_reg(c, c.dst, v);
      c.zs = v;
    } else {
      plot(c, (uint8_t)r[1], (uint8_t)r[2]);
      set_reg(c, 1, (uint16_t)(r[1] + 1));
    }
    return true;
  case 0x4D: result(c, (uint16_t)(s << 8 | s >> 8)); return true;
  case 0x4E:
    if (alt == 1) gsu->por = s & 0x1F;
    else superfx_set_color(gsu, (uint8_t)s);
    return true;
  case 0x4F: result(c, (uint16_t)~s); return true;
  case 0x50 ... 0x5F: {
    uint16_t b = alt & 2 ? (uint16_t)n : r[n];
    add(c, b, alt & c.cy);
    return true;
  }
  case 0x60 ... 0x6F:
    if (alt == 3) sub(c, r[n], 0, false);
    else if (alt == 2) sub(c, (uint16_t)n, 0, true);
    else sub(c, r[n], alt == 1 && !c.cy ? 1 : 0, true);
    return true;
  case 0x70: {
    uint16_t v = (uint16_t)((r[7] & 0xFF00) | r[8] >> 8);
    set_reg(c, c.dst, v);
    c.zs = (v & 0xF0F0 ? 0 : 1) | (v & 0x8080 ? INT32_MIN : 0);
    c.ov = (v & 0xC0C0) != 0;
    c.cy = (v & 0xE0E0) != 0;
    return true;
  }
  case 0x71 ... 0x7F: {
    uint16_t b = alt & 2 ? (uint16_t)n : r[n];
    result(c, alt & 1 ? (uint16_t)(s & ~b) : (uint16_t)(s & b));
    return true;
  }
  case 0x80 ... 0x8F: mult(c, alt & 2 ? (uint16_t)n : r[n], alt & 1); return true;
  case 0x90: store_word(c, gsu->last_ram_addr, s); return true;
  case 0x91 ... 0x94: set_reg(c, 11, (uint16_t)(r[15] + n)); return true;
  case 0x95: result(c, (uint16_t)(int8_t)s); return true;
  case 0x96: {
    c.cy = s & 1;
    uint16_t v = (uint16_t)((int16_t)s >> 1);
    result(c, alt == 1 && s == 0xFFFF ? 0 : v);
    return true;
  }
  case 0x97: {
    uint16_t v = (uint16_t)(s >> 1 | c.cy << 15);
    c.cy = s & 1;
    result(c, v);
    return true;
  }
  case 0x98 ... 0x9D:
    if (alt == 1) {
      gsu->pbr = r[n] & 0x7F;
      set_reg(c, 15, s);
      invalidate_at(c, s & 0xFFF0);
    } else {
      set_reg(c, 15, r[n]);
    }
    return true;
  case 0x9E: {
    uint16_t v = s & 0xFF;
    set_reg(c, c.dst, v);
    set_zs8(c, (uint8_t)v);
    return true;
  }
  case 0x9F: fmult(c, alt == 1); return true;
  case 0xA0 ... 0xAF: {
    uint8_t b = immediate(c);
    if (alt == 1) set_reg(c, n, load_word(c, (uint16_t)(b << 1)));
    else if (alt == 2) store_word(c, (uint16_t)(b << 1), r[n]);
    else set_reg(c, n, (uint16_t)(int8_t)b);
    return true;
  }
  case 0xB0 ... 0xBF:
    if (c.sfr & FX_B) {
      uint16_t v = r[n];
      set_reg(c, c.dst, v);
      set_zs(c, v);
      c.ov = v >> 7 & 1;
      return true;
    }
    c.src = n;
    return false;
  case 0xC0: {
    uint16_t v = s >> 8;
    set_reg(c, c.dst, v);
    set_zs8(c, (uint8_t)v);
    return true;
  }
  case 0xC1 ... 0xCF: {
    uint16_t b = alt & 2 ? (uint16_t)n : r[n];
    result(c, alt & 1 ? (uint16_t)(s ^ b) : (uint16_t)(s | b));
    return true;
  }
  case 0xD0 ... 0xDE: {
    uint16_t v = (uint16_t)(r[n] + 1);
    set_reg(c, n, v);
    set_zs(c, v);
    return true;
  }
  case 0xDF:
    if (alt == 3) {
      core_out(c);
      superfx_rom_buffer_wait(gsu);
      core_in(c);
      gsu->rombr = s & 0x7F;
    } else if (alt == 2) {
      core_out(c);
      superfx_ram_buffer_flush(gsu);
      core_in(c);
      gsu->rambr = s & 1;
    } else {
      superfx_set_color(gsu, rom_buffer_read(c));
    }
    return true;
  case 0xE0 ... 0xEE: {
    uint16_t v = (uint16_t)(r[n] - 1);
    set_reg(c, n, v);
    set_zs(c, v);
    return true;
  }
  case 0xEF: {
    uint8_t b = rom_buffer_read(c);
    static const uint16_t keep[4] = {0, 0x00FF, 0xFF00, 0};
    uint16_t v = alt == 1 ? (uint16_t)(b << 8) : alt == 3 ? (uint16_t)(int8_t)b : b;
    set_reg(c, c.dst, (uint16_t)(v | (s & keep[alt])));
    return true;
  }
  case 0xF0 ... 0xFF: {
    uint16_t w = immediate16(c);
    if (alt == 1) set_reg(c, n, load_word(c, w));
    else if (alt == 2) store_word(c, w, r[n]);
    else set_reg(c, n, w);
    return true;
  }
  }
  __builtin_unreachable();
#undef n
#undef alt
#undef s
}

// R14 or R15 written by the instruction: a new ROM buffer read, or no R15 increment.
static FX_INLINE void step_end_written(FxCore &c) {
  if (c.written & 1u << 14) {
    c.written &= ~(1u << 14);
    c.sfr |= FX_R;
    c.g->rom_countdown = 5 + c.speed;
    c.buffers = 1;
  }
  if (!(c.written & 1u << 15)) c.g->r[15]++;
  c.written &= ~(1u << 15);
}

// One instruction of a running GSU (GO set). R15 comes in unwritten.
static FX_INLINE void step_running(FxCore &c) {
  uint8_t op = (uint8_t)c.pipeline;
  c.pipeline = fetch(c, c.g->r[15]);
  if (execute(c, op)) {
    c.src = c.dst = 0;
    c.sfr &= ~(uint32_t)(FX_ALT1 | FX_ALT2 | FX_B);
  }
  if (__builtin_expect(!(c.written & 0xC000), 1)) c.g->r[15]++;
  else step_end_written(c);
}

// Steps a running GSU with 6 cycles or more of budget until it stops, the budget falls
// below 6 or (when limited) max steps have run; returns the steps run. One copy for each
// clock speed and for limited and unlimited runs.
template <uint32_t SPEED, bool LIMITED>
static uint32_t run_steps(SuperFxState *gsu, uint32_t max) {
  FxCore c = core_load(gsu, SPEED);
  c.written &= ~(1u << 15); // a step begins with R15 unwritten
  uint32_t steps = 0;
  do {
    step_running(c);
    steps++;
    if (LIMITED && steps == max) break;
  } while (c.budget >= 6);
  core_store(c);
  gsu->instructions += steps;
  return steps;
}

void superfx_run_until(SuperFxState *gsu, uint64_t time) {
  if (!gsu) return;
  if (gsu->mark != COPROC_MARK_UNSET && time < gsu->mark) {
    gsu->mark = time;
    gsu->budget = 0;
    return;
  }
  gsu->budget += (int64_t)coproc_mark_advance(&gsu->mark, time);
  if (gsu->budget < 2000000 && (gsu->sfr & FX_GO)) { // each step takes a cycle or more
    if (gsu->budget >= 6) {
      if (gsu->clsr) run_steps<0, false>(gsu, 0);
      else run_steps<1, false>(gsu, 0);
    }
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
    uint32_t max = 2000000 - steps;
    steps += gsu->clsr ? run_steps<0, true>(gsu, max) : run_steps<1, true>(gsu, max);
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
    b[i * 4 + 2] = gsu->written >> i & 1;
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
  gsu->written = 0;
  for (int i = 0; i < 16; i++) {
    gsu->r[i] = le_get16(b + i * 4);
    if (b[i * 4 + 2]) gsu->written |= (uint16_t)(1u << i);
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
  // At rest: below one step, a step's overshoot under it, or what a catch-up cut at its step
  // limit left (each step takes a cycle or more).
  gsu->budget = coproc_loaded_budget((int64_t)le_get64(b + 680), -(1 << 20), 2000000);
  gsu->irq_line = b[688] ? 1 : 0;
}
