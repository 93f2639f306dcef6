// PPU record, register port and save block. Owns creation and reset of PpuState, the writes
// and reads of $2100-$213F with their latches, the VMAIN address translation, the times the
// machine's VRAM takes data writes, and the "PPU0" block. Invariants: every VRAM access uses
// a word index masked to 32768 words; only the main PPU feeds the deferred-render capture.
#include "ppu/ppu.h"

#include <stdlib.h>
#include <string.h>

#include "console/snes.h"
#include "ppu/outcalls.h"
#include "ppu/ppu_widescreen.h"
#include "ppu/reglog.h"
#include "ppu/replay.h"

static_assert(sizeof(PpuRegs) == 64, "register block is 64 bytes");
static_assert(offsetof(PpuRegs, hofs) == 14 && offsetof(PpuRegs, vofs) == 22, "scroll layout");
static_assert(offsetof(PpuRegs, m7a) == 30 && offsetof(PpuRegs, m7hofs) == 42, "mode-7 layout");
static_assert(offsetof(PpuRegs, coldata) == 46 && offsetof(PpuRegs, w12sel) == 48, "colour layout");
static_assert(offsetof(PpuRegs, wh) == 52 && offsetof(PpuRegs, tm) == 58, "window layout");
static_assert(offsetof(PpuRegs, cgadsub) == 62 && offsetof(PpuRegs, cgwsel) == 63, "math layout");
static_assert(offsetof(PpuState, vram) - offsetof(PpuState, cgram) == 1056, "memories adjacent");
static_assert(sizeof(PpuAuxState) == PPU_AUX_SIZE, "aux block size");
static_assert(offsetof(PpuAuxState, tracker_key) == 264 && offsetof(PpuAuxState, tracker_seen) == 776,
              "aux block layout");

enum { MEM_BYTES = 512 + 512 + 32 + 65536, BLOCK_PAYLOAD = PPU_BLOCK_SIZE - 8 };

uint8_t g_ppu_write_source = PPU_SRC_CPU;
uint32_t g_ppu_dma_beam;
static bool s_last_load_ok = true;

// Offset in the register block of each plain image register $01-$33, or -1.
static int8_t image_offset(uint8_t reg) {
  switch (reg) {
  case 0x01: return 1;
  case 0x05: return 4;
  case 0x07: case 0x08: case 0x09: case 0x0A: return (int8_t)(6 + reg - 0x07);
  case 0x0B: return 10;
  case 0x0C: return 11;
  case 0x1A: return 12;
  case 0x23: return 48;
  case 0x24: return 49;
  case 0x25: return 50;
  case 0x26: case 0x27: case 0x28: case 0x29: return (int8_t)(52 + reg - 0x26);
  case 0x2A: return 56;
  case 0x2B: return 57;
  case 0x2C: return 58;
  case 0x2D: return 59;
  case 0x2E: return 60;
  case 0x2F: return 61;
  case 0x30: return 63;
  case 0x31: return 62;
  case 0x33: return 13;
  default: return -1;
  }
}

PpuState *ppu_new(void) {
  PpuState *ppu = (PpuState *)calloc(1, sizeof(PpuState));
  if (!ppu) return nullptr;
  ppu->vram_inc = 1;
  ppu->tracker_enabled = 1;
  ppu->tracker_last_line = -1;
  return ppu;
}

void ppu_reset(PpuState *ppu) {
  uint32_t pitch = ppu->pitch;
  uint32_t *fb = ppu->framebuffer;
  uint32_t flags = ppu->render_flags;
  memset(ppu, 0, sizeof(*ppu));
  ppu->pitch = pitch;
  ppu->framebuffer = fb;
  ppu->render_flags = flags;
  ppu->vram_inc = 1;
  ppu->tracker_enabled = 1;
  ppu->tracker_last_line = -1;
}

static inline uint16_t remap_address(uint16_t a, uint8_t mode) {
  switch (mode & 3) {
  case 1: return (uint16_t)((a & 0xFF00) | ((a & 0x1F) << 3) | ((a >> 5) & 7));
  case 2: return (uint16_t)((a & 0xFE00) | ((a & 0x3F) << 3) | ((a >> 6) & 7));
  case 3: return (uint16_t)((a & 0xFC00) | ((a & 0x7F) << 3) | ((a >> 7) & 7));
  default: return a;
  }
}

uint16_t ppu_vram_remap(uint16_t a, uint8_t mode) { return remap_address(a, mode); }

static inline uint16_t vram_index(const PpuState *ppu) {
  return (uint16_t)(ppu_vram_remap(ppu->vram_addr, ppu->vram_remap_mode) & 0x7FFF);
}

// One step of the OAM port after a high-table byte: the address moves after the second
// byte of a pair and leaves the high table when it wraps.
static void oam_step_high(PpuState *ppu) {
  if (ppu->oam_flip) {
    ppu->oam_addr++;
    if (ppu->oam_addr == 0) ppu->oam_high = 0;
  }
  ppu->oam_flip ^= 1;
}

static void oam_step_low_word(PpuState *ppu) {
  if (ppu->oam_addr == 255) ppu->oam_high = 1;
  ppu->oam_addr++;
  ppu->oam_flip = 0;
}

static void write_oamdata(PpuState *ppu, uint8_t value) {
  if (ppu == g_ppu) replay_capture_oam(ppu);
  if (ppu->oam_high) {
    ppu->oam_hi[((2 * ppu->oam_addr) & 0x1E) | ppu->oam_flip] = value;
    ppu->oam_gen++;
    oam_step_high(ppu);
  } else if (!ppu->oam_flip) {
    ppu->oam_low = value;
    ppu->oam_flip = 1;
  } else {
    ppu->oam[2 * ppu->oam_addr] = ppu->oam_low;
    ppu->oam[2 * ppu->oam_addr + 1] = value;
    ppu->oam_gen++;
    oam_step_low_word(ppu);
  }
}

// When VRAM takes data writes. The PPU reads VRAM while it draws, and takes a data byte only
// under force blank (INIDISP bit 7) or in vertical blanking. This machine's vertical blanking
// begins at line 225 (SNES_NMI_LINE) whatever the picture height (the 239-line mode's later
// start is not modelled: its NMI and $4212 flag come at line 225 too), so lines 0-224 are
// the display, their horizontal blanks included, when the PPU fetches the next line's
// sprites. A byte written there with the screen on is lost, and the address steps as for
// any write. A CPU byte is placed by the beam as its access ends (the machine is caught up to
// it), a general DMA's by g_ppu_dma_beam; HDMA runs only on display lines, so its bytes land
// only under force blank. The rule is the machine PPU's; a record of its own (a copy drawn
// again, a test's) takes every write.
enum : uint32_t { DISPLAY_END = (uint32_t)SNES_NMI_LINE * SNES_MASTER_PER_LINE };

// From byte i of a data write of n bytes: whether VRAM takes it, and the end of the bytes
// after it that fare the same. A DMA run is cut where its bytes cross the display's start or
// end, once per stretch rather than per byte.
static uint32_t vram_stretch(const PpuState *ppu, uint32_t i, uint32_t n, bool *open) {
  if (ppu != g_ppu || !g_snes || (ppu->regs.inidisp & 0x80)) {
    *open = true;
    return n;
  }
  if (g_ppu_write_source == PPU_SRC_HDMA) {
    *open = false;
    return n;
  }
  if (g_ppu_write_source != PPU_SRC_DMA) {
    *open = g_snes->v >= SNES_NMI_LINE;
    return n;
  }
  uint32_t at = (uint32_t)(((uint64_t)g_ppu_dma_beam + 8ull * i) % SNES_MASTER_PER_FRAME);
  *open = at >= DISPLAY_END;
  uint32_t edge = *open ? (uint32_t)SNES_MASTER_PER_FRAME : DISPLAY_END;
  uint32_t end = i + (edge - at + 7) / 8;
  return end < n ? end : n;
}

static inline bool vram_takes_byte(const PpuState *ppu) {
  bool open;
  vram_stretch(ppu, 0, 1, &open);
  return open;
}

static void write_vmdata(PpuState *ppu, bool high, uint8_t value) {
  if (vram_takes_byte(ppu)) {
    uint16_t index = vram_index(ppu);
    uint16_t w = ppu->vram[index];
    w = high ? (uint16_t)((w & 0x00FF) | (value << 8)) : (uint16_t)((w & 0xFF00) | value);
    ppu->vram[index] = w;
    ppu->vram_gen++;
    ppuwatch_on_register_write(index);
    wsmap_on_vram_write(index, w);
  }
  if (high == (ppu->vram_inc_high != 0)) ppu->vram_addr = (uint16_t)(ppu->vram_addr + ppu->vram_inc);
}

bool ppu_write_vmdata_word(PpuState *ppu, uint16_t value) {
  if (ppu->vram_remap_mode != 0 || !ppu->vram_inc_high) return false;
  if (vram_takes_byte(ppu)) {
    uint16_t word = ppu->vram_addr & 0x7FFF;
    ppu->vram[word] = value;
    ppu->vram_gen++;
    ppuwatch_on_register_write(word);
    wsmap_on_vram_write(word, value);
  }
  ppu->vram_addr = (uint16_t)(ppu->vram_addr + ppu->vram_inc);
  return true;
}

static void write_hofs(PpuState *ppu, int bg, uint8_t value) {
  ppu->regs.hofs[bg] =
      (uint16_t)(((value << 8) | (ppu->scroll_latch & ~7) | (ppu->hofs_latch & 7)) & 0x3FF);
  ppu->scroll_latch = value;
  ppu->hofs_latch = value;
}

static void write_vofs(PpuState *ppu, int bg, uint8_t value) {
  ppu->regs.vofs[bg] = (uint16_t)(((value & 3) << 8) | ppu->scroll_latch);
  ppu->scroll_latch = value;
}

static inline bool logged_reg(uint8_t reg) { return reg != 0x04 && reg != 0x18 && reg != 0x19 && reg != 0x22; }

static void apply_write(PpuState *ppu, uint8_t reg, uint8_t value);

void ppu_write(PpuState *ppu, uint8_t reg, uint8_t value) {
  if (reg == 0x18 || reg == 0x19) { // VRAM data: neither logged nor captured
    write_vmdata(ppu, reg == 0x19, value);
    return;
  }
  if (reg > 0x33) return;
  if (logged_reg(reg)) reglog_log((uint16_t)(0x2100 + reg), value);
  if (ppu == g_ppu && g_snes) replay_record_cpu_write(0x2100u + reg, g_snes->v, g_snes->h, value);
  apply_write(ppu, reg, value);
}

// A register write after it has been logged and captured.
static void apply_write(PpuState *ppu, uint8_t reg, uint8_t value) {
  PpuRegs *r = &ppu->regs;
  int8_t off = image_offset(reg);
  if (off >= 0) {
    ((uint8_t *)r)[off] = value;
    return;
  }
  switch (reg) {
  case 0x00: // a force blank before or by the write is noted for a watched horizontal blank
    if (ppu->hblank_watch) ppu->hblank_watch |= (r->inidisp | value) & 0x80;
    r->inidisp = value;
    break;
  case 0x02:
    r->oamaddl = value;
    ppu->oam_addr = value;
    ppu->oam_high = r->oamaddh & 1;
    ppu->oam_flip = 0;
    break;
  case 0x03:
    r->oamaddh = value;
    ppu->oam_high = value & 1;
    ppu->oam_addr = r->oamaddl;
    ppu->oam_flip = 0;
    break;
  case 0x04: write_oamdata(ppu, value); break;
  case 0x06:
    r->mosaic = value;
    ppu->mosaic_start = 0;
    break;
  case 0x0D:
    r->m7hofs = (uint16_t)(((value & 0x1F) << 8) | ppu->m7_latch);
    ppu->m7_latch = value;
    write_hofs(ppu, 0, value);
    break;
  case 0x0E:
    r->m7vofs = (uint16_t)(((value & 0x1F) << 8) | ppu->m7_latch);
    ppu->m7_latch = value;
    write_vofs(ppu, 0, value);
    break;
  case 0x0F: case 0x11: case 0x13: write_hofs(ppu, (reg - 0x0D) / 2, value); break;
  case 0x10: case 0x12: case 0x14: write_vofs(ppu, (reg - 0x0E) / 2, value); break;
  case 0x15: {
    static const uint8_t inc[4] = {1, 32, 128, 128};
    ppu->vram_inc = inc[value & 3];
    ppu->vram_remap_mode = (value >> 2) & 3;
    ppu->vram_inc_high = value >> 7;
    break;
  }
  case 0x16:
  case 0x17:
    ppu->vram_addr = reg == 0x16 ? (uint16_t)((ppu->vram_addr & 0xFF00) | value)
                                 : (uint16_t)((ppu->vram_addr & 0x00FF) | (value << 8));
    ppu->vram_read_latch = ppu->vram[vram_index(ppu)];
    break;
  case 0x18: write_vmdata(ppu, false, value); break;
  case 0x19: write_vmdata(ppu, true, value); break;
  case 0x1B: case 0x1C: case 0x1D: case 0x1E: {
    uint16_t *m = &r->m7a + (reg - 0x1B);
    *m = (uint16_t)((value << 8) | ppu->m7_latch);
    ppu->m7_latch = value;
    break;
  }
  case 0x1F: case 0x20: {
    uint16_t *m = reg == 0x1F ? &r->m7x : &r->m7y;
    *m = (uint16_t)(((value & 0x1F) << 8) | ppu->m7_latch);
    ppu->m7_latch = value;
    break;
  }
  case 0x21:
    ppu->cgram_addr = value;
    ppu->cgram_flip = 0;
    break;
  case 0x22:
    if (!ppu->cgram_flip) {
      ppu->cgram_low = value;
    } else {
      ppu->cgram[ppu->cgram_addr] = (uint16_t)((value << 8) | ppu->cgram_low);
      ppu->cgram_addr++;
    }
    ppu->cgram_flip ^= 1;
    break;
  case 0x32:
    if (value & 0x80) r->coldata = (uint16_t)((r->coldata & ~(0x1F << 10)) | ((value & 0x1F) << 10));
    if (value & 0x40) r->coldata = (uint16_t)((r->coldata & ~(0x1F << 5)) | ((value & 0x1F) << 5));
    if (value & 0x20) r->coldata = (uint16_t)((r->coldata & ~0x1F) | (value & 0x1F));
    break;
  default: break;
  }
}

// A run of VRAM data bytes to $18 (low) and $19 (high) in turn from `even`: the port's
// setting, the address and the last word stored.
struct VmdataRun {
  bool high[2];
  bool inc_high;
  uint8_t remap;
  uint16_t inc;
  uint16_t addr, index;
  uint32_t stored;
};

// Bytes i to end of the run, stored where write_vmdata puts them. Low-then-high pairs that
// step the address after the high byte, unremapped, are stored as whole words.
static void store_vmdata(PpuState *ppu, VmdataRun *r, const uint8_t *values, uint32_t i, uint32_t end) {
  uint16_t *vram = ppu->vram;
  uint16_t addr = r->addr, index = r->index;
  const uint16_t inc = r->inc;
  r->stored += end - i;
  if (!r->remap && r->inc_high && !r->high[0] && r->high[1] && !(i & 1)) {
    const uint8_t *p = values + i, *stop = p + ((end - i) & ~1u);
    for (; p != stop; p += 2) {
      index = addr & 0x7FFF;
      uint16_t w = (uint16_t)(p[0] | p[1] << 8);
      vram[index] = w;
      wsmap_on_vram_write(index, w);
      addr = (uint16_t)(addr + inc);
    }
    i = (uint32_t)(p - values);
  }
  for (; i < end; i++) {
    bool hi = r->high[i & 1];
    index = (uint16_t)(remap_address(addr, r->remap) & 0x7FFF);
    uint16_t w = vram[index];
    w = hi ? (uint16_t)((w & 0x00FF) | (values[i] << 8)) : (uint16_t)((w & 0xFF00) | values[i]);
    vram[index] = w;
    wsmap_on_vram_write(index, w);
    if (hi == r->inc_high) addr = (uint16_t)(addr + inc);
  }
  r->addr = addr;
  r->index = index;
}

// Bytes i to end of the run, lost: the address steps for each byte of the register that
// steps it.
static void skip_vmdata(VmdataRun *r, uint32_t i, uint32_t end) {
  uint32_t odd = end / 2 - i / 2, even = end - i - odd, steps = 0;
  if (r->high[0] == r->inc_high) steps += even;
  if (r->high[1] == r->inc_high) steps += odd;
  r->addr = (uint16_t)(r->addr + steps * r->inc);
}

// VRAM data bytes to $18 (low) and $19 (high) in turn from `even`: each lands, or is lost,
// as write_vmdata takes it; the watch hears of the run once.
static void write_vmdata_run(PpuState *ppu, uint8_t even, uint8_t odd, const uint8_t *values, uint32_t n) {
  VmdataRun r = {{even == 0x19, odd == 0x19}, ppu->vram_inc_high != 0, ppu->vram_remap_mode, ppu->vram_inc,
                 ppu->vram_addr, 0, 0};
  for (uint32_t i = 0; i < n;) {
    bool open;
    uint32_t end = vram_stretch(ppu, i, n, &open);
    if (open) store_vmdata(ppu, &r, values, i, end);
    else skip_vmdata(&r, i, end);
    i = end;
  }
  ppu->vram_addr = r.addr;
  ppu->vram_gen += r.stored;
  if (r.stored) ppuwatch_on_register_write(r.index);
}

// CGRAM data bytes in turn, as apply_write stores them.
static void write_cgdata_run(PpuState *ppu, const uint8_t *values, uint32_t n) {
  uint8_t addr = ppu->cgram_addr, flip = ppu->cgram_flip, low = ppu->cgram_low;
  for (uint32_t i = 0; i < n; i++) {
    if (!flip) low = values[i];
    else ppu->cgram[addr++] = (uint16_t)((values[i] << 8) | low);
    flip ^= 1;
  }
  ppu->cgram_addr = addr;
  ppu->cgram_flip = flip;
  ppu->cgram_low = low;
}

void ppu_write_run(PpuState *ppu, uint8_t even, uint8_t odd, const uint8_t *values, uint32_t n) {
  if ((even & 0xFE) == 0x18 && (odd & 0xFE) == 0x18) {
    write_vmdata_run(ppu, even, odd, values, n);
    return;
  }
  if (even != odd || even > 0x33 || even == 0x04) {
    for (uint32_t i = 0; i < n; i++) ppu_write(ppu, i & 1 ? odd : even, values[i]);
    return;
  }
  if (logged_reg(even)) reglog_log_run((uint16_t)(0x2100 + even), values, n);
  if (ppu == g_ppu && g_snes) replay_record_run(0x2100u + even, g_snes->v, g_snes->h, values, n);
  if (even == 0x22) {
    write_cgdata_run(ppu, values, n);
    return;
  }
  for (uint32_t i = 0; i < n; i++) apply_write(ppu, even, values[i]);
}

static uint8_t read_oamdata(PpuState *ppu) {
  uint8_t v;
  if (ppu->oam_high) {
    v = ppu->oam_hi[((2 * ppu->oam_addr) & 0x1E) | ppu->oam_flip];
    oam_step_high(ppu);
  } else if (!ppu->oam_flip) {
    v = ppu->oam[2 * ppu->oam_addr];
    ppu->oam_flip = 1;
  } else {
    v = ppu->oam[2 * ppu->oam_addr + 1];
    oam_step_low_word(ppu);
  }
  return v;
}

static void vram_prefetch_step(PpuState *ppu) {
  ppu->vram_read_latch = ppu->vram[vram_index(ppu)];
  ppu->vram_addr = (uint16_t)(ppu->vram_addr + ppu->vram_inc);
}

static uint8_t read_counter(uint16_t latch, uint8_t *flip) {
  uint8_t v = *flip ? (uint8_t)((latch >> 8) & 1) : (uint8_t)latch;
  *flip ^= 1;
  return v;
}

uint8_t ppu_read(PpuState *ppu, uint8_t reg) {
  switch (reg) {
  case 0x34: case 0x35: case 0x36: {
    int32_t product = (int32_t)(int16_t)ppu->regs.m7a * (int8_t)(ppu->regs.m7b >> 8);
    return (uint8_t)((uint32_t)product >> (8 * (reg - 0x34)));
  }
  case 0x37:
    if (g_snes) {
      ppu->hcount_latch = (uint16_t)snes_dot_at(g_snes->h);
      ppu->vcount_latch = g_snes->v;
    }
    ppu->ophct_flip = ppu->opvct_flip = 0;
    ppu->counter_latched = 1;
    return 0;
  case 0x38: return read_oamdata(ppu);
  case 0x39: {
    uint8_t v = (uint8_t)ppu->vram_read_latch;
    if (!ppu->vram_inc_high) vram_prefetch_step(ppu);
    return v;
  }
  case 0x3A: {
    uint8_t v = (uint8_t)(ppu->vram_read_latch >> 8);
    if (ppu->vram_inc_high) vram_prefetch_step(ppu);
    return v;
  }
  case 0x3B: {
    uint16_t c = ppu->cgram[ppu->cgram_addr];
    uint8_t v;
    if (!ppu->cgram_flip) {
      v = (uint8_t)c;
    } else {
      v = (uint8_t)((c >> 8) & 0x7F);
      ppu->cgram_addr++;
    }
    ppu->cgram_flip ^= 1;
    return v;
  }
  case 0x3C: return read_counter(ppu->hcount_latch, &ppu->ophct_flip);
  case 0x3D: return read_counter(ppu->vcount_latch, &ppu->opvct_flip);
  case 0x3E: return (uint8_t)((ppu->time_over << 7) | (ppu->range_over << 6) | 1);
  case 0x3F: {
    uint8_t v = (uint8_t)((ppu->field << 7) | (ppu->counter_latched << 6) | 3);
    ppu->counter_latched = 0;
    ppu->ophct_flip = ppu->opvct_flip = 0;
    return v;
  }
  default: return 0;
  }
}

static void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Loads go through a scratch copy so that a block with a wrong head, or one the stream does
// not hold whole, leaves the record as it was; a short stream also sets its own error flag.
void ppu_serialize(PpuState *ppu, StateSerializer *s) {
  uint8_t head[8];
  memcpy(head, "PPU0", 4);
  put_u32(head + 4, BLOCK_PAYLOAD);
  uint8_t *mem = (uint8_t *)ppu->cgram;
  uint8_t probe[8];
  bool loading = s->peek && s->peek(s, 0, probe, sizeof(probe));
  if (!loading) {
    s->transfer(s, head, sizeof(head));
    s->transfer(s, &ppu->regs, sizeof(ppu->regs));
    s->transfer(s, mem, MEM_BYTES);
    return;
  }
  uint8_t last;
  bool complete = s->peek(s, PPU_BLOCK_SIZE - 1, &last, 1);
  s->transfer(s, probe, sizeof(probe));
  if (memcmp(probe, head, sizeof(head)) != 0) {
    s_last_load_ok = false;
    return;
  }
  PpuRegs regs;
  memcpy(&regs, &ppu->regs, sizeof(regs));
  s->transfer(s, &regs, sizeof(regs));
  uint8_t *scratch = (uint8_t *)malloc(MEM_BYTES);
  if (!scratch) {
    s_last_load_ok = false;
    return;
  }
  memcpy(scratch, mem, MEM_BYTES);
  s->transfer(s, scratch, MEM_BYTES);
  enum { OAM_AT = 512, VRAM_AT = 512 + 512 + 32 };
  bool oam_changed = memcmp(scratch + OAM_AT, mem + OAM_AT, 544) != 0;
  bool vram_changed = memcmp(scratch + VRAM_AT, mem + VRAM_AT, 65536) != 0;
  if (!complete) {
    free(scratch);
    s_last_load_ok = false;
    return;
  }
  memcpy(&ppu->regs, &regs, sizeof(regs));
  memcpy(mem, scratch, MEM_BYTES);
  free(scratch);
  if (vram_changed) ppu->vram_gen++;
  if (oam_changed) ppu->oam_gen++;
  s_last_load_ok = true;
}

bool ppu_last_load_ok(void) { return s_last_load_ok; }

void ppu_sprite_tracker_reset(PpuState *ppu) {
  if (!ppu) return;
  ppu->tracker_enabled = 1;
  ppu->tracker_last_line = -1;
  memset(ppu->tracker_x, 0, sizeof(ppu->tracker_x));
  memset(ppu->tracker_key, 0, sizeof(ppu->tracker_key));
  memset(ppu->tracker_seen, 0, sizeof(ppu->tracker_seen));
  memset(ppu->tracker_motion, 0, sizeof(ppu->tracker_motion));
}

void ppu_aux_state_get(const PpuState *ppu, PpuAuxState *out) {
  if (!ppu || !out) return;
  out->oam_addr = ppu->oam_addr;
  out->oam_high = ppu->oam_high;
  out->oam_flip = ppu->oam_flip;
  out->oam_low = ppu->oam_low;
  out->tracker_last_line = ppu->tracker_last_line;
  memcpy(out->tracker_x, ppu->tracker_x, sizeof(out->tracker_x));
  out->reserved[0] = out->reserved[1] = 0;
  memcpy(out->tracker_key, ppu->tracker_key, sizeof(out->tracker_key));
  memcpy(out->tracker_seen, ppu->tracker_seen, sizeof(out->tracker_seen));
  memcpy(out->tracker_motion, ppu->tracker_motion, sizeof(out->tracker_motion));
}

void ppu_aux_state_set(PpuState *ppu, const PpuAuxState *in) {
  if (!ppu || !in) return;
  ppu->oam_addr = in->oam_addr;
  ppu->oam_high = in->oam_high ? 1 : 0;
  ppu->oam_flip = in->oam_flip ? 1 : 0;
  ppu->oam_low = in->oam_low;
  ppu->tracker_last_line = in->tracker_last_line;
  memcpy(ppu->tracker_x, in->tracker_x, sizeof(ppu->tracker_x));
  memcpy(ppu->tracker_key, in->tracker_key, sizeof(ppu->tracker_key));
  memcpy(ppu->tracker_seen, in->tracker_seen, sizeof(ppu->tracker_seen));
  memcpy(ppu->tracker_motion, in->tracker_motion, sizeof(ppu->tracker_motion));
}
