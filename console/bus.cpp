// System bus decode, B-bus ($21xx) and CPU I/O registers ($4016/$4017, $4200-$421F).
// Work-RAM writes notify the installed write hook and the title's observer after the
// store. A $420B write charges the transfer's master cycles and then runs the whole
// general DMA before it returns; one made while a general DMA runs is dropped. The
// registers act at the machine's master count, which the caller brings to the access.
#include "console/bus.h"

#include <stdio.h>
#include <stdlib.h>

#include "console/cart.h"
#include "console/dma.h"
#include "console/input.h"
#include "console/muldiv.h"
#include "console/outcalls.h"
#include "console/apu.h"
#include "console/cpu65816.h"
#include "ppu/ppu.h"
#include "ppu/reglog.h"
#include "ppu/replay.h"
#include "console/snes.h"
#include "coprocessors/coproc.h"

PpuState *g_ppu;
SnesWramWriteHook g_wram_write_hook;
uint8_t g_hdmaen_last;

static bool reg_trace_on(void) {
  static int on = -1;
  if (on < 0) {
    const char *e = getenv("VANTORIX_REG_TRACE");
    on = e && e[0] && e[0] != '0';
  }
  return on;
}

static inline void wram_store(SnesState *snes, uint32_t offset, uint8_t value, const char *tag) {
  uint8_t old = snes->ram[offset];
  snes->ram[offset] = value;
  if (g_wram_write_hook) g_wram_write_hook(offset, value, tag);
  kvlo_hook_wram_write(offset, old, value);
}

uint8_t snes_read(SnesState *snes, uint32_t address) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t offset = (uint16_t)address;
  if ((bank & 0xFE) == 0x7E) return snes->ram[address & 0x1FFFF];
  if (!(bank & 0x40)) {
    if (offset < 0x2000) return snes->ram[offset];
    if ((offset & 0xFF00) == 0x2100) return snes_read_bbus(snes, (uint8_t)offset);
    if (offset == 0x4016 || offset == 0x4017 || (offset >= 0x4200 && offset <= 0x421F))
      return snes_read_cpu_reg(snes, offset);
    if (offset >= 0x4300 && offset <= 0x437F) return dma_read_reg(snes->dma, offset);
  }
  return cart_read(snes->cart, bank, offset);
}

void snes_write(SnesState *snes, uint32_t address, uint8_t value) {
  uint8_t bank = (uint8_t)(address >> 16);
  uint16_t offset = (uint16_t)address;
  if ((bank & 0xFE) == 0x7E) wram_store(snes, address & 0x1FFFF, value, "snes_write");
  if (!(bank & 0x40)) {
    if (offset < 0x2000) {
      wram_store(snes, offset, value, "snes_write_mirror");
    } else if ((offset & 0xFF00) == 0x2100) {
      snes_write_bbus(snes, (uint8_t)offset, value);
    } else if (offset >= 0x4200 && offset <= 0x421F) {
      snes_write_cpu_reg(snes, offset, value);
    } else if (offset == 0x4016) {
      input_joyser_write(snes, value);
    } else if (offset >= 0x4300 && offset <= 0x437F) {
      dma_write_reg(snes->dma, offset, value);
      CartState *cart = snes->cart;
      if (cart && cart->type == CART_SDD1 && cart->sdd1) sdd1_dma_reg_snoop(cart->sdd1, offset, value);
    }
  }
  cart_write(snes->cart, bank, offset, value);
}

uint8_t snes_read_bbus(SnesState *snes, uint8_t b) {
  if (b < 0x40) return ppu_read(g_ppu, b);
  if (b < 0x80) {
    host_audio_lock();
    apu_sync_to_cpu();
    uint8_t value = snes->apu ? snes->apu->spc_to_cpu[b & 3] : 0;
    value = apu_port_read_hooks(0x2100u | b, value);
    audio_trace_cpu_port_read(b & 3, value);
    host_audio_unlock();
    return value;
  }
  if (b == 0x80) {
    uint8_t value = snes->ram[snes->wram_port_addr & 0x1FFFF];
    snes->wram_port_addr = (snes->wram_port_addr + 1) & 0x1FFFF;
    return value;
  }
  return 0;
}

void snes_write_bbus(SnesState *snes, uint8_t b, uint8_t value) {
  if (b < 0x40) {
    ppu_write(g_ppu, b, value);
  } else if (b < 0x80) {
    apu_port_write(0x2100u | b, value);
  } else if (b == 0x80) {
    wram_store(snes, snes->wram_port_addr & 0x1FFFF, value, "wmdata");
    snes->wram_port_addr = (snes->wram_port_addr + 1) & 0x1FFFF;
  } else if (b == 0x81) {
    snes->wram_port_addr = (snes->wram_port_addr & 0x1FF00) | value;
  } else if (b == 0x82) {
    snes->wram_port_addr = (snes->wram_port_addr & 0x100FF) | (uint32_t)value << 8;
  } else if (b == 0x83) {
    snes->wram_port_addr = (snes->wram_port_addr & 0x0FFFF) | (uint32_t)(value & 1) << 16;
  }
}

// While the condition that raised RDNMI's or TIMEUP's flag at rise still holds, a read at
// now sees the flag and leaves it set (a rise is never at count 0: 0 is a flag of unknown
// age, set or loaded).
static inline bool held(uint64_t rise, uint64_t now) { return rise && now >= rise && now - rise < SNES_FLAG_HOLD; }

uint8_t snes_read_cpu_reg(SnesState *snes, uint16_t address) {
  switch (address) {
  case 0x4016: return input_joyser_read(snes, 0);
  case 0x4017: return input_joyser_read(snes, 1);
  case 0x4210: {
    uint8_t value = snes->nmi_flag ? 0x82 : (uint8_t)(0x02 | (snes->in_nmi ? 0x80 : 0));
    if (!(snes->nmi_flag && held(snes->nmi_rise, snes->master_cycles))) snes->nmi_flag = 0;
    snes->in_nmi = 0;
    return value;
  }
  case 0x4211: {
    uint8_t value = snes->timeup ? 0x80 : 0;
    if (!held(snes->irq_rise, snes->master_cycles)) snes_drop_timeup(snes, snes->master_cycles);
    return value;
  }
  case 0x4212:
    snes_hvbjoy_advance(snes);
    return (uint8_t)(((snes->vblank || snes->v >= SNES_NMI_LINE) ? 0x80 : 0) |
                     (snes->h > 1023 ? 0x40 : 0) | (snes->autojoy_busy ? 0x01 : 0));
  case 0x4213: return input_rdio_read();
  case 0x4214: muldiv_settle(snes); return (uint8_t)snes->rddiv;
  case 0x4215: muldiv_settle(snes); return (uint8_t)(snes->rddiv >> 8);
  case 0x4216: muldiv_settle(snes); return (uint8_t)snes->rdmpy;
  case 0x4217: muldiv_settle(snes); return (uint8_t)(snes->rdmpy >> 8);
  default:
    if (address >= 0x4218 && address <= 0x421F) return input_autojoy_reg_read(snes, address);
    return 0;
  }
}

static void trace_dma_trigger(SnesState *snes, uint8_t v) {
  static int writes;
  if (!v || !reg_trace_on() || writes >= 30) return;
  writes++;
  for (int i = 0; i < 8; i++) {
    if (!(v >> i & 1)) continue;
    const DmaChannel *c = &snes->dma->channels[i];
    fprintf(stderr, "[DMA_TRIG] ch%d bAdr=$%02X src=%02X:%04X size=$%04X\n", i, c->b_addr,
            c->a_bank, c->a_addr, c->size);
  }
}

// A V-IRQ alone compares V with VTIME only, a condition that holds through the whole line:
// turned on (or left alone by the H-IRQ) on line VTIME after its point, it rises at once.
static bool virq_rises_now(const SnesState *snes, bool alone_before) {
  if (alone_before || g_irq_timing_off || snes->hirq_enable || !snes->virq_enable) return false;
  return snes->v == snes->vtime && snes->h > snes_irq_cycle(0);
}

static void write_nmitimen(SnesState *snes, uint8_t v) {
  static int lines;
  uint8_t nmi_was = snes->nmi_enable;
  bool virq_alone = snes->virq_enable && !snes->hirq_enable;
  snes->autojoy_enable = v & 1;
  if (!snes->autojoy_enable) snes->autojoy_busy = 0;
  snes->hirq_enable = v >> 4 & 1;
  snes->virq_enable = v >> 5 & 1;
  snes->nmi_enable = v >> 7 & 1;
  uint64_t now = snes->master_cycles;
  if (!snes->hirq_enable && !snes->virq_enable) snes_drop_timeup(snes, now);
  if (virq_rises_now(snes, virq_alone)) snes_raise_timeup(snes, now);
  // The CPU's NMI input sees the enable and vblank's flag together, and takes their rise.
  if (!nmi_was && snes->nmi_enable && snes->nmi_flag) snes_raise_nmi(snes, now);
  if (reg_trace_on() && lines < 20) {
    lines++;
    fprintf(stderr, "[CPU_W] $4200=$%02X (NMI=%d IRQ_h=%d IRQ_v=%d AJR=%d)\n", v, v >> 7 & 1,
            v >> 4 & 1, v >> 5 & 1, v & 1);
  }
}

void snes_write_cpu_reg(SnesState *snes, uint16_t address, uint8_t v) {
  switch (address) {
  case 0x4016: input_joyser_write(snes, v); break;
  case 0x4200: write_nmitimen(snes, v); break;
  case 0x4201:
    if (snes->wrio_bit7 && !(v & 0x80)) ppu_read(g_ppu, 0x37);
    snes->wrio_bit7 = v >> 7;
    input_wrio_write(snes, v);
    break;
  case 0x4202: snes->wrmpya = v; break;
  case 0x4203: muldiv_write_wrmpyb(snes, v); break;
  case 0x4204: snes->wrdiv = (uint16_t)((snes->wrdiv & 0xFF00) | v); break;
  case 0x4205: snes->wrdiv = (uint16_t)((snes->wrdiv & 0x00FF) | v << 8); break;
  case 0x4206: muldiv_write_wrdivb(snes, v); break;
  case 0x4207: snes->htime = (uint16_t)((snes->htime & 0x100) | v); break;
  case 0x4208: snes->htime = (uint16_t)((snes->htime & 0xFF) | (v & 1) << 8); break;
  case 0x4209:
    snes->vtime = (uint16_t)((snes->vtime & 0x100) | v);
    if (snes->virq_enable && snes->v < SNES_NMI_LINE && snes->vtime < snes->v) {
      snes->late_vtime_writes++;
      snes->late_vtime_value = snes->vtime;
      snes->late_vtime_line = snes->v;
    }
    break;
  case 0x420A: snes->vtime = (uint16_t)((snes->vtime & 0xFF) | (v & 1) << 8); break;
  case 0x420B:
    if (snes->dma->running) break; // a transfer never starts another under itself
    trace_dma_trigger(snes, v);
    {
      const uint16_t line = snes->v, h = snes->h; // the transfer starts as the write ends
      snes_charge_dma(snes, v);
      dma_enable(snes->dma, v, 0);
      dma_set_start(snes->dma, line, h);
    }
    snes->dma->open_bus = v; // the write's byte is on the data bus when the transfer starts
    dma_run_general(snes->dma);
    break;
  case 0x420C:
    g_hdmaen_last = v;
    reglog_cpu_write(address, v);
    replay_record_cpu_write(address, snes->v, snes->h, v);
    dma_enable(snes->dma, v, 1);
    break;
  default: break;
  }
}
