// How the SA-1 runs against the master clock: the catch-up loop (two master cycles per
// SA-1 cycle, wait cycles added per instruction), interrupts both ways (its NMI is taken
// once per rise of the request, made pending by the register writes that raise it; its
// IRQ is level-triggered), the H/V timer, the normal DMA
// (a whole transfer inside the register write that starts it) and both character
// conversions (a whole character or row at once).
#include "coprocessors/sa1.h"

// runtime/coverage: tier-2 coverage capture of guest instructions.
extern int g_coverage_enabled;
void coverage_record_cost(uint8_t processor, uint32_t pc, uint8_t mx, uint8_t emulation, uint32_t cycles);

void sa1_note_snes_access(Sa1State *sa1, uint32_t access) {
  if (sa1) sa1->snes_access = access & 0xFFFFFF;
}

bool sa1_irq_to_snes(const Sa1State *sa1) {
  if (!sa1) return false;
  const uint8_t *r = sa1->reg;
  if (r[SA1_SIE_IRQ] && r[SA1_SFR_IRQ]) return true;
  return r[SA1_SIE_CHR] && r[SA1_SFR_CHR];
}

// ---- Timer

// Whether the timer flag rises at this position; wrapped: H has just returned to 0.
static inline bool timer_match(const Sa1State *sa1, bool wrapped) {
  const uint8_t *r = sa1->reg;
  bool h_on = r[SA1_TMC_H], v_on = r[SA1_TMC_V];
  bool h_hit = sa1->timer_h == sa1_get16(sa1, SA1_HCNT) * 4u;
  bool v_hit = sa1->timer_v == sa1_get16(sa1, SA1_VCNT);
  if (h_on && v_on) return h_hit && v_hit;
  if (h_on) return h_hit;
  if (v_on) return wrapped && v_hit;
  return false;
}

// Advances in runs that end where the flag could rise: at the H target and where H wraps.
void sa1_advance_timers(Sa1State *sa1, uint32_t ticks) {
  if (!sa1) return;
  bool linear = sa1->reg[SA1_TMC_LINEAR];
  uint32_t h_last = linear ? 2047 : 1363;
  uint32_t h_target = sa1_get16(sa1, SA1_HCNT) * 4u;
  bool counting = sa1->reg[SA1_TMC_H] || sa1->reg[SA1_TMC_V];
  while (ticks) {
    uint32_t step = h_last + 1 - sa1->timer_h;
    if (sa1->timer_h > h_last) step = 1; // out of range after a mode change: wraps at once
    if (h_target > sa1->timer_h && h_target - sa1->timer_h < step) step = h_target - sa1->timer_h;
    if (step > ticks) step = ticks;
    ticks -= step;
    sa1->timer_h += step;
    bool wrapped = false;
    if (sa1->timer_h > h_last) {
      sa1->timer_h = 0;
      wrapped = true;
      if (linear) sa1->timer_v = (uint16_t)((sa1->timer_v + 1) & 0x1FF);
      else sa1->timer_v = sa1->timer_v >= 261 ? 0 : (uint16_t)(sa1->timer_v + 1);
    }
    if (counting && timer_match(sa1, wrapped)) sa1->reg[SA1_CFR_TIMER] = 1;
  }
}

// ---- Run loop

static bool hook_due(const Sa1State *sa1) {
  const Cpu65816 *cpu = sa1->cpu;
  if (cpu->stp || cpu->nmi_pending || (cpu->wai && !cpu->irq_line) || (cpu->irq_line && !cpu->i_flag)) return false;
  uint32_t pc = (uint32_t)cpu->pb << 16 | cpu->pc;
  for (uint32_t i = 0; i < sa1->hook_count && i < 4; i++)
    if (sa1->hook_pc[i] == pc) return true;
  return false;
}

static void call_hook(Sa1State *sa1) {
  const Cpu65816 *cpu = sa1->cpu;
  Sa1HookInfo info = {(uint32_t)cpu->pb << 16 | cpu->pc, 0, sa1->time, sa1->iram, sa1->bwram,
                      SA1_IRAM_SIZE, sa1->bwram_size, cpu->x};
  sa1->hook(sa1->hook_context, &info);
}

static_assert(SA1_CIE_TIMER == SA1_CIE_IRQ + 1 && SA1_CIE_DMA == SA1_CIE_IRQ + 2 && SA1_CIE_NMI == SA1_CIE_IRQ + 3 &&
                  SA1_CFR_TIMER == SA1_CFR_IRQ + 1 && SA1_CFR_DMA == SA1_CFR_IRQ + 2 && SA1_CFR_NMI == SA1_CFR_IRQ + 3,
              "the IRQ enables and flags are tested as one word each");

void sa1_run_until(Sa1State *sa1, uint64_t time) {
  if (!sa1) return;
  if (sa1->time == COPROC_MARK_UNSET) {
    sa1->time = time;
    return;
  }
  uint8_t *r = sa1->reg;
  Cpu65816 *cpu = sa1->cpu;
  while (sa1->time < time) {
    if (r[SA1_CCNT_RESET] || r[SA1_CCNT_WAIT]) {
      uint64_t held = (time - sa1->time + 1) & ~1ull; // in steps of 2
      if (held > 0x40000000) held = 0x40000000;
      sa1->time += held;
      sa1_advance_timers(sa1, (uint32_t)held);
      continue;
    }
    // The IRQ input follows the request level: up while an enabled flag is set, down as
    // soon as CIC clears it, whether or not the interrupt was taken meanwhile. So every
    // interrupt the core takes has its kind here, and enters at CNV or CIV. The enables
    // and the flags lie in the same order (IRQ, timer, DMA, then NMI), each 0 or 1.
    uint8_t level = (le_get32(r + SA1_CIE_IRQ) & le_get32(r + SA1_CFR_IRQ) & 0xFFFFFF) != 0;
    cpu->irq_line = level;
    sa1->pending = cpu->nmi_pending ? 1 : (uint8_t)(level << 1);
    sa1->wait = 0;
    if (__builtin_expect(sa1->hook != nullptr, 0) && hook_due(sa1)) call_hook(sa1);
    bool cover = __builtin_expect(g_coverage_enabled, 0);
    uint32_t at = 0;
    uint8_t mx = 0, e = 0;
    if (cover) { // the instruction's PC and flags as it starts
      at = (uint32_t)cpu->pb << 16 | cpu->pc;
      mx = (uint8_t)(cpu->x_flag | cpu->m_flag << 1);
      e = cpu->e;
    }
    unsigned cycles = cpu_step(cpu);
    if (cycles < 2) cycles = 1;
    if (cover) coverage_record_cost(1, at, mx, e, cycles);
    uint32_t cost = 2 * (cycles + sa1->wait);
    sa1->time += cost;
    sa1_advance_timers(sa1, cost);
    sa1->instructions++;
    sa1->pending = 0;
  }
}

// ---- DMA

static uint8_t dma_source_byte(Sa1State *sa1, uint32_t sda) {
  switch (sa1->reg[SA1_DMA_SOURCE]) {
  case 0: return sa1_rom_read(sa1, (uint8_t)(sda >> 16), (uint16_t)sda, sa1->bus);
  case 1: return sa1->bwram_size ? sa1->bwram[sda % sa1->bwram_size] : sa1->bus;
  case 2: return sa1->iram[sda & 0x7FF];
  default: return sa1->bus;
  }
}

void sa1_dma_run(Sa1State *sa1) {
  uint8_t *r = sa1->reg;
  uint32_t count = sa1_get16(sa1, SA1_DTC);
  if (!count) count = 65536;
  bool from_rom = r[SA1_DMA_SOURCE] == 0, to_bwram = r[SA1_DMA_DEST];
  uint32_t cost = from_rom && !to_bwram ? 1 : 2;
  uint32_t sda = sa1_get24(sa1, SA1_SDA), dda = sa1_get24(sa1, SA1_DDA);
  for (uint32_t i = 0; i < count; i++) {
    uint8_t v = dma_source_byte(sa1, sda);
    sda = (sda + 1) & 0xFFFFFF;
    if (!to_bwram) sa1->iram[dda & 0x7FF] = v;
    else if (sa1->bwram_size && sa1_bwram_writable(sa1, dda)) sa1->bwram[dda % sa1->bwram_size] = v;
    dda = (dda + 1) & 0xFFFFFF;
    sa1->wait += cost;
  }
  sa1_put24(sa1, SA1_SDA, sda);
  sa1_put24(sa1, SA1_DDA, dda);
  sa1_put16(sa1, SA1_DTC, 0);
  r[SA1_CFR_DMA] = 1;
}

void sa1_dma_reg_write(Sa1State *sa1, uint16_t addr, uint8_t value) {
  if (!sa1) return;
  uint8_t *r = sa1->reg;
  switch (addr) {
  case 0x2231: {
    uint8_t colour = value & 3;
    uint8_t size = value >> 2 & 7;
    r[SA1_CDMA_COLOUR] = colour == 3 ? 2 : colour;
    r[SA1_CDMA_SIZE] = size > 5 ? 5 : size;
    r[SA1_CDMA_END] = value >> 7;
    if (value & 0x80) sa1->type1_active = 0;
    break;
  }
  case 0x2232: case 0x2233: r[SA1_SDA + (addr - 0x2232)] = value; break;
  case 0x2234:
    r[SA1_SDA + 2] = value;
    r[SA1_SDA + 3] = 0;
    break;
  case 0x2235: r[SA1_DDA] = value; break;
  case 0x2236:
    r[SA1_DDA + 1] = value;
    if (!r[SA1_DMA_ENABLE]) break;
    if (r[SA1_DMA_CHAR] && r[SA1_DMA_TYPE1]) {
      sa1->type1_active = 1;
      r[SA1_SFR_CHR] = 1;
    } else if (!r[SA1_DMA_CHAR] && !r[SA1_DMA_DEST]) {
      sa1_dma_run(sa1);
    }
    break;
  case 0x2237:
    r[SA1_DDA + 2] = value;
    r[SA1_DDA + 3] = 0;
    if (r[SA1_DMA_ENABLE] && !r[SA1_DMA_CHAR] && r[SA1_DMA_DEST]) sa1_dma_run(sa1);
    break;
  default: break;
  }
}

// ---- Character conversion

// Bitplanes of eight pixels: plane p has bit 7 - k = bit p of pixel k.
static inline uint8_t plane_of(const uint8_t pixel[8], uint32_t p) {
  uint8_t b = 0;
  for (uint32_t k = 0; k < 8; k++) b |= (uint8_t)((pixel[k] >> p & 1) << (7 - k));
  return b;
}

uint8_t sa1_char_conv1_read(Sa1State *sa1, uint32_t offset) {
  const uint8_t *r = sa1->reg;
  uint32_t c = r[SA1_CDMA_COLOUR], s = r[SA1_CDMA_SIZE];
  uint32_t char_size = 64u >> c, bpp = 8u >> c;
  uint32_t dda = sa1_get24(sa1, SA1_DDA), sda = sa1_get24(sa1, SA1_SDA);
  uint32_t u = offset % char_size;
  if (u) return sa1->iram[(dda + u) & 0x7FF];
  uint32_t size = sa1->bwram_size;
  uint32_t g = size ? (uint32_t)(((uint64_t)offset + size - sda % size) % size) : 0;
  uint32_t n = g / char_size;
  uint32_t line = (8u << s) >> c;
  uint32_t source = sda + (n >> s) * line * 8 + (n & ((1u << s) - 1)) * bpp;
  for (uint32_t row = 0; row < 8; row++, source += line) {
    uint64_t value = 0;
    for (uint32_t i = 0; i < bpp; i++) {
      uint8_t b = size ? sa1->bwram[(source + i) % size] : sa1->bus;
      value |= (uint64_t)b << (8 * i);
    }
    uint8_t pixel[8];
    for (uint32_t k = 0; k < 8; k++) pixel[k] = (uint8_t)(value >> (k * bpp) & ((1u << bpp) - 1));
    for (uint32_t p = 0; p < bpp; p += 2) {
      uint32_t at = dda + (p / 2) * 16 + 2 * row;
      sa1->iram[at & 0x7FF] = plane_of(pixel, p);
      sa1->iram[(at + 1) & 0x7FF] = plane_of(pixel, p + 1);
    }
  }
  return sa1->iram[dda & 0x7FF];
}

void sa1_char_conv2_step(Sa1State *sa1) {
  const uint8_t *r = sa1->reg;
  uint32_t c = r[SA1_CDMA_COLOUR], t = sa1->type2_row;
  const uint8_t *pixel = r + SA1_BRF + (t & 1 ? 8 : 0);
  uint32_t dda = sa1_get24(sa1, SA1_DDA);
  uint32_t base = (dda & ~((1u << (7 - c)) - 1)) + ((t & 8) << (3 - c)) + (t & 7) * 2;
  for (uint32_t p = 0; p < (8u >> c); p++) sa1->iram[(base + (p / 2) * 16 + (p & 1)) & 0x7FF] = plane_of(pixel, p);
  sa1->type2_row = (uint8_t)((t + 1) & 15);
}
