// Machine serialization. The timing block is packed field by field at fixed little-endian
// offsets, so the image does not depend on the record's layout. Values read back that feed
// the beam or loop bounds are brought into range (H, V, the APU debt), so a crafted image
// can be wrong but never leaves the machine unable to run.
#include "console/machine_state.h"

#include <math.h>
#include <string.h>

#include "console/apu.h"
#include "console/cart.h"
#include "console/cpu65816.h"
#include "console/dma.h"
#include "console/input.h"
#include "console/muldiv.h"
#include "console/serialize.h"
#include "console/snes.h"
#include "coprocessors/coproc.h"
#include "ppu/ppu.h"

static void put_double(uint8_t *p, double d) {
  uint64_t bits;
  memcpy(&bits, &d, 8);
  le_put64(p, bits);
}
static double get_double(const uint8_t *p) {
  uint64_t bits = le_get64(p);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}

static void pack_timing(const SnesState *m, uint8_t *b) {
  memset(b, 0, SNES_TIMING_BLOCK_SIZE);
  le_put16(b + 0, m->h);
  le_put16(b + 2, m->v);
  put_double(b + 8, m->apu_debt);
  b[16] = m->hirq_enable;
  b[17] = m->virq_enable;
  b[18] = m->nmi_enable;
  le_put16(b + 20, m->htime);
  le_put16(b + 22, m->vtime);
  b[24] = m->in_nmi;
  b[25] = m->timeup;
  le_put32(b + 28, (uint32_t)m->irqs_fired);
  le_put32(b + 32, (uint32_t)m->silent_frames);
  le_put16(b + 36, m->silent_vtime);
  b[38] = m->fired_this_frame;
  le_put32(b + 40, (uint32_t)m->missed_irqs);
  le_put32(b + 44, m->last_missed_key);
  le_put16(b + 48, m->missed_line);
  le_put16(b + 50, m->missed_lateness);
  le_put32(b + 52, (uint32_t)m->late_vtime_writes);
  le_put16(b + 56, m->late_vtime_value);
  le_put16(b + 58, m->late_vtime_line);
  b[60] = m->muldiv_running;
  b[61] = m->divide_steps;
  le_put32(b + 62, m->divide_shift);
  b[66] = m->nmi_latch;
  b[67] = m->multiply_steps;
  le_put16(b + 68, m->multiply_shift);
  memcpy(b + 70, m->spare, sizeof m->spare);
  b[80] = m->vblank;
  b[81] = m->hdma_off_in_cpu_pass;
  b[82] = m->autojoy_enable;
  le_put16(b + 84, m->autojoy_busy);
  b[86] = m->wrio_bit7;
  b[87] = m->wrmpya;
  le_put16(b + 88, m->rdmpy);
  le_put16(b + 90, m->wrdiv);
  le_put16(b + 92, m->rddiv);
}

// Bytes 0-25 have the same layout in both timing blocks: the beam, the debt and the IRQs.
static void unpack_beam_and_irqs(SnesState *m, const uint8_t *b) {
  m->h = le_get16(b + 0);
  m->v = le_get16(b + 2);
  m->apu_debt = get_double(b + 8);
  m->hirq_enable = b[16];
  m->virq_enable = b[17];
  m->nmi_enable = b[18];
  m->htime = le_get16(b + 20);
  m->vtime = le_get16(b + 22);
  m->in_nmi = b[24];
  m->timeup = b[25];
}

static void unpack_timing(SnesState *m, const uint8_t *b) {
  unpack_beam_and_irqs(m, b);
  m->irqs_fired = (int32_t)le_get32(b + 28);
  m->silent_frames = (int32_t)le_get32(b + 32);
  m->silent_vtime = le_get16(b + 36);
  m->fired_this_frame = b[38];
  m->missed_irqs = (int32_t)le_get32(b + 40);
  m->last_missed_key = le_get32(b + 44);
  m->missed_line = le_get16(b + 48);
  m->missed_lateness = le_get16(b + 50);
  m->late_vtime_writes = (int32_t)le_get32(b + 52);
  m->late_vtime_value = le_get16(b + 56);
  m->late_vtime_line = le_get16(b + 58);
  m->muldiv_running = b[60];
  m->divide_steps = b[61];
  m->divide_shift = le_get32(b + 62);
  m->nmi_latch = b[66] & 1;
  m->multiply_steps = b[67];
  m->multiply_shift = le_get16(b + 68);
  if (m->muldiv_running == MULDIV_MULTIPLY && m->multiply_steps == 0) {
    // Saved before a multiply could run beside a division: a lone multiply sits where the
    // division goes.
    m->multiply_steps = m->divide_steps;
    m->multiply_shift = (uint16_t)m->divide_shift;
    m->divide_steps = 0;
  }
  memcpy(m->spare, b + 70, sizeof m->spare);
  m->vblank = b[80];
  m->hdma_off_in_cpu_pass = b[81];
  m->autojoy_enable = b[82];
  m->autojoy_busy = le_get16(b + 84);
  m->wrio_bit7 = b[86];
  m->wrmpya = b[87];
  m->rdmpy = le_get16(b + 88);
  m->wrdiv = le_get16(b + 90);
  m->rddiv = le_get16(b + 92);
}

static void unpack_legacy_timing(SnesState *m, const uint8_t *b) {
  m->irqs_fired = m->silent_frames = m->missed_irqs = m->late_vtime_writes = 0;
  m->silent_vtime = m->missed_line = m->missed_lateness = m->late_vtime_value = m->late_vtime_line = 0;
  m->fired_this_frame = 0;
  m->last_missed_key = 0;
  memset(m->spare, 0, sizeof m->spare);
  m->nmi_latch = 0;
  muldiv_reset(m);
  m->hdma_off_in_cpu_pass = m->wrio_bit7 = m->wrmpya = 0;
  unpack_beam_and_irqs(m, b);
  m->vblank = b[26] != 0;
  m->autojoy_enable = b[27] != 0;
  m->autojoy_busy = le_get16(b + 28);
  m->rdmpy = le_get16(b + 32);
  m->wrdiv = le_get16(b + 34);
  m->rddiv = le_get16(b + 36);
}

// Keeps a loaded beam and debt within what the timing step can run from.
static void sanitize_timing(SnesState *m) {
  if (m->h >= SNES_MASTER_PER_LINE) m->h = SNES_MASTER_PER_LINE - 1;
  if (m->v >= SNES_LINES_PER_FRAME) m->v = SNES_LINES_PER_FRAME - 1;
  if (!(m->apu_debt >= 0) || !isfinite(m->apu_debt)) m->apu_debt = 0;
  if (m->apu_debt > 10000) m->apu_debt = 10000;
  if (m->autojoy_busy > SNES_AUTOJOY_CYCLES) m->autojoy_busy = SNES_AUTOJOY_CYCLES;
  m->htime &= 0x1FF;
  m->vtime &= 0x1FF;
  m->wram_port_addr &= 0x1FFFF;
}

static void transfer_u8(StateSerializer *s, uint8_t *v) { s->transfer(s, v, 1); }

static void transfer_u16(StateSerializer *s, uint16_t *v) {
  uint8_t b[2];
  le_put16(b, *v);
  s->transfer(s, b, 2);
  *v = le_get16(b);
}

void snes_serialize(SnesState *snes, StateSerializer *s) {
  uint32_t version = g_state_version;
  cpu_regs_serialize(snes->cpu_regs, s);
  apu_serialize(snes->apu, s);
  bool legacy = version <= 7 && dma_legacy_block_follows(s);
  dma_serialize(snes->dma, s);
  ppu_serialize(snes->ppu, s);
  cart_serialize(snes->cart, s);
  if (version >= 6) {
    uint8_t block[SNES_TIMING_BLOCK_SIZE];
    muldiv_settle(snes);
    pack_timing(snes, block);
    if (legacy) {
      s->transfer(s, block, SNES_LEGACY_TIMING_BLOCK_SIZE); // only ever read
      unpack_legacy_timing(snes, block);
    } else {
      s->transfer(s, block, SNES_TIMING_BLOCK_SIZE);
      unpack_timing(snes, block);
    }
    muldiv_loaded(snes);
  }
  s->transfer(s, snes->ram, SNES_WRAM_SIZE);
  uint8_t port[4];
  le_put32(port, snes->wram_port_addr);
  s->transfer(s, port, 4);
  snes->wram_port_addr = le_get32(port);
  if (version >= 7) {
    transfer_u8(s, &snes->serial_strobe);
    transfer_u8(s, &snes->serial_count1);
    transfer_u8(s, &snes->serial_count2);
    transfer_u16(s, &snes->latched_pad1);
    transfer_u16(s, &snes->latched_pad2);
    if (version >= 8) {
      input_serialize(s);
      if (version >= 10)
        transfer_u8(s, &snes->nmi_flag);
      else
        snes->nmi_flag = 0;
    } else {
      snes->nmi_flag = 0;
    }
  } else {
    snes->serial_strobe = snes->serial_count1 = snes->serial_count2 = 0;
    snes->latched_pad1 = snes->latched_pad2 = 0;
    snes->nmi_flag = 0;
  }
  coproc_serialize_extension(snes->cart, s);
  if (s->peek) // a load: the rises and the drop belong to the old timeline
    snes->irq_rise = snes->line_rise = snes->nmi_rise = snes->irq_drop = snes->line_event = 0;
  sanitize_timing(snes);
  // Early on line 225 vblank's NMI is still to come; an image from a build that raised it at
  // the line's start holds it up already, and would take it twice.
  if (s->peek && snes->v == SNES_NMI_LINE && snes->h < SNES_NMI_H) snes->nmi_flag = snes->nmi_latch = 0;
  snes->cpu_regs->e = 0;
}
