// The system record and the master-clock timing: creation and reset of the machine, the
// timing step that moves the beam in chunks ending only at event points (HDMA point, line
// end, IRQ point) and fires the line and frame events, the catch-up helpers, the audio
// debt payment and the timing side of $4212 and $420B. H stays in 0..1363, V in 0..261.
// Vblank's NMI flag rises 6 master cycles into line 225, and with NMI enabled raises the
// NMI latch there; TIMEUP and the latch note the master count at which they rose.
#include "console/snes.h"

#include <stdlib.h>
#include <string.h>

#include "console/cart.h"
#include "console/dma.h"
#include "console/input.h"
#include "console/muldiv.h"
#include "console/outcalls.h"
#include "console/apu.h"
#include "console/cpu65816.h"
#include "ppu/ppu.h"
#include "ppu/replay.h"

SnesState *g_snes;
uint8_t g_irq_timing_off;
SnesDmaCostHook g_dma_cost_hook;

SnesState *snes_new(uint8_t *ram) {
  SnesState *snes = (SnesState *)calloc(1, sizeof(SnesState));
  if (!snes) return nullptr;
  snes->ram = ram;
  snes->cpu_regs = cpu_regs_create();
  snes->apu = apu_create();
  snes->dma = dma_create(snes);
  snes->ppu = ppu_new();
  snes->cart = cart_create(snes);
  return snes;
}

void snes_machine_reset(SnesState *snes, bool clear_ram) {
  cart_reset(snes->cart);
  cpu_regs_init(snes->cpu_regs);
  apu_reset(snes->apu);
  dma_reset(snes->dma);
  ppu_reset(snes->ppu);
  replay_disable();
  if (clear_ram && snes->ram) memset(snes->ram, 0, SNES_WRAM_SIZE);
  snes->wram_port_addr = 0;
  snes->h = 0;
  snes->v = 0;
  snes->apu_debt = 0;
  snes->hirq_enable = 0;
  snes->virq_enable = 0;
  snes->nmi_enable = 0;
  snes->htime = 0x1FF;
  snes->vtime = 0x1FF;
  snes->in_nmi = 0;
  snes->timeup = 0;
  snes->nmi_flag = 0;
  snes->nmi_latch = 0;
  snes->irq_rise = snes->line_rise = snes->nmi_rise = snes->irq_drop = snes->line_event = 0;
  snes->vblank = 0;
  snes->autojoy_enable = 0;
  snes->autojoy_busy = 0;
  snes->serial_strobe = 0;
  snes->serial_count1 = 0;
  snes->serial_count2 = 0;
  snes->latched_pad1 = 0;
  snes->latched_pad2 = 0;
  input_reset();
  snes->wrio_bit7 = 0;
  snes->wrmpya = 0xFF;
  snes->rdmpy = 0xFE01;
  snes->wrdiv = 0xFFFF;
  snes->rddiv = 0x0101;
  muldiv_reset(snes);
}

void snes_set_hdma_in_cpu_pass(SnesState *snes, bool on) { snes->hdma_off_in_cpu_pass = !on; }
void snes_set_irq_timing(bool on) { g_irq_timing_off = !on; }
void snes_set_dma_cost_hook(SnesDmaCostHook hook) { g_dma_cost_hook = hook; }
void snes_set_wram_write_hook(SnesWramWriteHook hook) { g_wram_write_hook = hook; }

// The armed IRQ point of line v, or -1 when none is armed there.
static inline int irq_point(const SnesState *snes, uint32_t v) {
  int line;
  uint32_t at;
  if (!snes_irq_arm(snes, &line, &at) || (line >= 0 && (uint32_t)line != v)) return -1;
  return (int)at;
}

uint64_t snes_irq_distance(const SnesState *snes, bool at_point) {
  int line;
  uint32_t at;
  if (!snes_irq_arm(snes, &line, &at)) return UINT64_MAX;
  int64_t h = snes->h, m = at;
  if (line < 0) return (uint64_t)(h < m || (at_point && h == m) ? m - h : m - h + SNES_MASTER_PER_LINE);
  int64_t lines = ((int64_t)line - snes->v + SNES_LINES_PER_FRAME) % SNES_LINES_PER_FRAME;
  int64_t c = lines * SNES_MASTER_PER_LINE + m - h;
  if (c < 0 || (c == 0 && !at_point)) c += SNES_MASTER_PER_FRAME;
  return (uint64_t)c;
}

static void note_missed_irq(SnesState *snes, uint32_t h, uint32_t v, uint32_t m) {
  uint32_t key = m + v * 65536;
  if (snes->fired_this_frame || key == snes->last_missed_key) return;
  snes->last_missed_key = key;
  snes->missed_irqs++;
  snes->missed_line = (uint16_t)v;
  snes->missed_lateness = (uint16_t)(h - m);
}

// Vblank's NMI flag rising at master count at.
static void vblank_nmi(SnesState *snes, uint64_t at) {
  snes->nmi_flag = 1;
  snes->nmi_rise = at;
  if (snes->nmi_enable) snes_raise_nmi(snes, at);
}

static void end_of_line(SnesState *snes, uint32_t *v, int events) {
  if (*v == SNES_NMI_LINE - 1) replay_capture_end();
  if (*v < SNES_LINES_PER_FRAME - 1) {
    (*v)++;
    return;
  }
  snes->nmi_flag = 0;
  if (events) {
    if (!snes->hdma_off_in_cpu_pass) hdma_init_frame(snes->dma);
    if ((snes->hirq_enable || snes->virq_enable) && !snes->fired_this_frame) {
      snes->silent_frames++;
      snes->silent_vtime = snes->vtime;
    }
  }
  snes->fired_this_frame = 0;
  *v = 0;
}

// The common case of a step: it ends before the next event point, starts past H = 0 (so
// no auto-joypad read can begin), finds no auto-joypad count running and no IRQ point to
// fire or note on the way. Returns false, touching nothing, when the full step is needed.
static inline bool step_within_chunk(SnesState *snes, uint32_t n, int events) {
  uint32_t h = snes->h, v = snes->v;
  uint32_t end = snes_chunk_end(v, h, events);
  if (h == 0 || n >= end - h || snes->autojoy_busy) return false;
  if (events && !g_irq_timing_off && (snes->hirq_enable || snes->virq_enable)) {
    int m = irq_point(snes, v);
    if (m >= 0 && (uint32_t)m < h + n) return false;
  }
  snes->h = (uint16_t)(h + n);
  snes->vblank = v > SNES_NMI_LINE - 1;
  return true;
}

// The auto-joypad count runs down by the cycles the beam actually moves, so an IRQ point
// inside a chunk does not eat the rest of that chunk's count.
static inline void count_down_autojoy(SnesState *snes, uint32_t cycles) {
  if (snes->autojoy_busy)
    snes->autojoy_busy = snes->autojoy_busy > cycles ? (uint16_t)(snes->autojoy_busy - cycles) : 0;
}

uint32_t snes_timing_step(SnesState *snes, uint32_t n, int events) {
  if (step_within_chunk(snes, n, events)) return n;
  uint32_t h = snes->h, v = snes->v, consumed = 0;
  bool irqs = events && !g_irq_timing_off;
  while (n > 0) {
    uint32_t chunk = snes_chunk_end(v, h, events) - h;
    if (chunk > n) chunk = n;
    if (h == 0 && v == SNES_NMI_LINE && snes->autojoy_enable) {
      snes->autojoy_busy = SNES_AUTOJOY_CYCLES;
      input_autojoy_read(snes);
    }
    if (irqs) {
      int m = irq_point(snes, v);
      if (m >= 0) {
        uint32_t um = (uint32_t)m;
        if (h > um) note_missed_irq(snes, h, v, um);
        if (h <= um && um < h + chunk) {
          count_down_autojoy(snes, um - h + 1);
          consumed += um - h + 1;
          snes_raise_timeup(snes, snes->master_cycles + consumed);
          h = um + 1;
          break;
        }
      }
    }
    count_down_autojoy(snes, chunk);
    h += chunk;
    if (events && !snes->hdma_off_in_cpu_pass && v < SNES_NMI_LINE && h == SNES_HDMA_POINT) {
      snes->h = (uint16_t)h;  // the picture unit sees the beam at the HDMA point
      snes->v = (uint16_t)v;
      hdma_run_line(snes->dma);
    } else if (h >= SNES_MASTER_PER_LINE) {
      h = 0;
      end_of_line(snes, &v, events);
    } else if (v == SNES_NMI_LINE && h == SNES_NMI_H) {
      vblank_nmi(snes, snes->master_cycles + consumed + chunk);
    }
    consumed += chunk;
    n -= chunk;
  }
  snes->h = (uint16_t)h;
  snes->v = (uint16_t)v;
  snes->vblank = v > SNES_NMI_LINE - 1;
  return consumed;
}

uint32_t snes_run_cycles(SnesState *snes, uint32_t n) {
  uint32_t consumed = step_within_chunk(snes, n, 1) ? n : snes_timing_step(snes, n, 1);
  snes->master_cycles += consumed;
  return consumed;
}

void snes_catch_up(SnesState *snes, uint64_t target) {
  if (target < snes->master_cycles) {
    snes->clock_faults++; // a caller behind the machine: its time never runs back
    return;
  }
  while (snes->master_cycles < target) {
    uint64_t remaining = target - snes->master_cycles;
    uint32_t ask = remaining > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)remaining;
    uint32_t got = snes_timing_step(snes, ask, 1);
    snes->master_cycles += got;
    if (got < ask) break;
  }
}

uint32_t snes_cycles_until_line(const SnesState *snes, int line) {
  if (line < 0 || line >= SNES_LINES_PER_FRAME) return 0;
  if ((uint32_t)line == snes->v && snes->h == 0) return 0;
  int32_t lines = line - snes->v;
  if (line <= snes->v) lines += SNES_LINES_PER_FRAME;
  return (uint32_t)(lines * SNES_MASTER_PER_LINE - snes->h);
}

uint32_t snes_cycles_until_irq(const SnesState *snes) {
  if (snes->timeup) return 0;
  uint64_t d = snes_irq_distance(snes, false);
  if (d == UINT64_MAX) return 0;
  return d > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)d;
}

double snes_apu_catch_up(SnesState *snes) {
  if (snes->apu_debt > 10000) snes->apu_debt = 10000;
  audio_trace_set_mode(1);
  uint32_t ticks = snes->apu_debt > 0 ? (uint32_t)snes->apu_debt : 0;
  for (uint32_t i = 0; i < ticks; i++) apu_tick(snes->apu);
  audio_trace_set_mode(0);
  snes->apu_debt -= ticks;
  if (snes->apu_debt < 0) snes->apu_debt = 0;
  return snes->apu_debt;
}

void snes_hvbjoy_advance(SnesState *snes) {
  if (!g_ibr_active) snes_timing_step(snes, 64, 0);
}

uint32_t snes_dma_cost(const SnesState *snes, uint8_t v) {
  uint32_t cost = 12;
  v = dma_general_mask(snes->dma, v);
  for (int i = 0; i < 8; i++) {
    if (!(v >> i & 1)) continue;
    uint32_t size = snes->dma->channels[i].size;
    cost += 8 + 8 * (size ? size : 65536);
  }
  return cost;
}

void snes_charge_dma(SnesState *snes, uint8_t v) {
  uint32_t cost = snes_dma_cost(snes, v);
  if (g_dma_cost_hook) {
    g_dma_cost_hook(snes, cost);
    return;
  }
  while (cost > 0) {
    uint32_t got = snes_timing_step(snes, cost, 1);
    snes->master_cycles += got;
    cost -= got;
  }
}
