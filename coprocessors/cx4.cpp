// The CX4's interface and timing: the main CPU's window on its RAM and registers, the
// catch-up at 20 MHz against the master clock, the DMA unit, the program cache loader,
// the chip's own view of the cartridge bus, reset and the save-state block.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "coprocessors/chip_clock.h"
#include "coprocessors/cx4.h"
#include "coprocessors/notice.h"

// Keeps the chip record in step with the master clock and answers accesses to its RAM and
// registers. Register writes mostly just set flags and values; cx4_run_until later turns elapsed
// master time into a cycle budget and spends it according to those flags, reaching the instruction
// core only when no lock, suspension, cache load, DMA or halt comes first. Cycles spent here go
// through cx4_consume_cycles, which also counts down the single outstanding bus access and carries
// it out. A pass may overdraw the budget, and the debt is carried into the next catch-up.
enum { CX4_MAX_OVERSHOOT = 65536 * 2 * 8 };

// Sets only the values that are not zero after power-on, so the caller must have cleared the other
// fields first. A wait of 3 makes an access cost 4 cycles.
static void power_on_values(Cx4State *c) {
  c->halted = 1;
  c->r7f52 = 1;
  c->rom_wait = 3;
  c->ram_wait = 3;
  c->mark = COPROC_MARK_UNSET;
}

// A null buffer gets size 0, so the size checks in the bus functions cover both the missing
// pointer and the division by zero.
Cx4State *cx4_new(uint8_t *rom, uint32_t rom_size, uint8_t *ram, uint32_t ram_size) {
  Cx4State *c = (Cx4State *)calloc(1, sizeof(Cx4State));
  if (!c) return nullptr;
  c->rom = rom;
  c->rom_size = rom ? rom_size : 0;
  c->cart_ram = ram;
  c->cart_ram_size = ram ? ram_size : 0;
  power_on_values(c);
  return c;
}

// The ROM and cartridge RAM belong to the cartridge, so only the record is released.
void cx4_free(Cx4State *c) { free(c); }

void cx4_reset(Cx4State *c) {
  if (!c) return;
  memset(c->cache, 0, sizeof c->cache);
  // This relies on the field order in Cx4State: everything from ram up to rom is cleared, timing
  // included, while the data ROM and the once-only message flags before it and the cartridge's
  // buffers after it survive. A field added in between is reset too.
  memset(c->ram, 0, offsetof(Cx4State, rom) - offsetof(Cx4State, ram));
  power_on_values(c);
}

// True for the upper half of banks $00-$3F and $80-$BF and for the whole of $C0-$FF.
static inline bool is_rom(uint32_t a) {
  uint8_t bank = (uint8_t)(a >> 16);
  return (!(bank & 0x40) && (a & 0x8000)) || bank >= 0xC0;
}
static inline bool is_cart_ram(uint32_t a) {
  uint8_t bank = (uint8_t)(a >> 16);
  return bank >= 0x70 && bank <= 0x77 && (a & 0xFFFF) < 0x8000;
}
// Cycles for one byte: the wait setting plus one for ROM and cartridge RAM, a single cycle for
// anything else.
static inline uint32_t access_cost(const Cx4State *c, uint32_t a) {
  return is_rom(a) ? c->rom_wait + 1u : is_cart_ram(a) ? c->ram_wait + 1u : 1u;
}

// Each bank supplies 32 KiB, so ROM address $018000 becomes offset $8000 and cartridge RAM address
// $710010 becomes $8010; the modulo then mirrors smaller memories. The chip also sees its own RAM
// and registers at $6000-$7FFF, and unmapped addresses read as 0.
uint8_t cx4_bus_read(Cx4State *c, uint32_t a) {
  a &= 0xFFFFFF;
  uint8_t bank = (uint8_t)(a >> 16);
  uint16_t offset = (uint16_t)a;
  if (is_rom(a))
    return c->rom_size ? c->rom[((uint32_t)(bank & 0x3F) << 15 | (offset & 0x7FFF)) % c->rom_size] : 0;
  if (is_cart_ram(a))
    return c->cart_ram_size ? c->cart_ram[((uint32_t)(bank & 7) << 15 | offset) % c->cart_ram_size] : 0;
  if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000) return cx4_read(c, offset);
  return 0;
}

void cx4_bus_write(Cx4State *c, uint32_t a, uint8_t value) {
  a &= 0xFFFFFF;
  uint8_t bank = (uint8_t)(a >> 16);
  uint16_t offset = (uint16_t)a;
  if (is_rom(a)) return;
  if (is_cart_ram(a)) {
    if (c->cart_ram_size) c->cart_ram[((uint32_t)(bank & 7) << 15 | offset) % c->cart_ram_size] = value;
    return;
  }
  if (!(bank & 0x40) && offset >= 0x6000 && offset < 0x8000) cx4_write(c, offset, value);
}

// Charges n cycles and moves the waiting access along by the same amount. An access with exactly n
// cycles left completes now.
void cx4_consume_cycles(Cx4State *c, uint32_t n) {
  c->budget -= n;
  if (!c->bus_pending) return;
  if (n < c->bus_wait) {
    c->bus_wait = (uint8_t)(c->bus_wait - n);
    return;
  }
  bool read = c->bus_read;
  // The access is marked finished before it is carried out, because it may land on the chip's own
  // registers, whose status byte shows bus_pending.
  c->bus_pending = c->bus_read = c->bus_write = 0;
  c->bus_wait = 0;
  // A read replaces the whole of MDR with the one byte; a write stores the low byte MDR holds at
  // this moment, not the one it held when the access was started.
  if (read) c->mdr = cx4_bus_read(c, c->bus_address);
  else cx4_bus_write(c, c->bus_address, (uint8_t)c->mdr);
}

// The flag appears in the status byte and the line is what cx4_irq_pending reports. Register 0x351
// with bit 0 set clears both, 0x35E only the flag.
void cx4_halt(Cx4State *c) {
  c->halted = 1;
  if (!c->irq_disable) c->irq_flag = c->irq_line = 1;
}

// Reads 256 little-endian words. The cost is taken once from the page's first address and charged
// per word, so a page from ROM at wait 3 takes 256 * 4 = 1024 cycles.
static void fill_page(Cx4State *c, int page, uint32_t address) {
  c->cache_tag[page] = address;
  uint32_t cost = access_cost(c, address);
  for (int i = 0; i < 256; i++, address += 2) {
    cx4_consume_cycles(c, cost);
    c->cache[page][i] = (uint16_t)(cx4_bus_read(c, address) | cx4_bus_read(c, address + 1) << 8);
  }
}

// Makes the page at PB * 512 + program_base current; PB 3 with base $008000 gives $008600. It
// tries the current page, then the other one, and on a miss fills the other unless that is locked,
// else the current one. Returns 0 with cache_page unchanged and cache_pending left as it was when
// both are locked.
int cx4_load_cache_page(Cx4State *c) {
  uint32_t address = ((uint32_t)c->pb * 512 + c->program_base) & 0xFFFFFF;
  int start = c->cache_page;
  if (c->cache_tag[start] != address) {
    int other = start ^ 1;
    c->cache_page = (uint8_t)other;
    if (c->cache_tag[other] != address) {
      int fill = other;
      if (c->cache_lock[other]) {
        c->cache_page = (uint8_t)start;
        fill = start;
        if (c->cache_lock[start]) return 0;
      }
      fill_page(c, fill, address);
    }
  }
  c->cache_pending = 0;
  return 1;
}

// Moves the whole block in one pass whatever the budget holds, which is why the budget can go far
// below zero. Each byte pays for its source and its destination: ROM to the chip's RAM at wait 3
// costs 4 + 1 cycles. A length of 0 moves nothing and just ends the request.
static void run_dma(Cx4State *c) {
  for (uint32_t i = 0; i < c->dma_length; i++) {
    uint32_t s = (c->dma_source + i) & 0xFFFFFF, d = (c->dma_dest + i) & 0xFFFFFF;
    if ((is_rom(s) && is_rom(d)) || (is_cart_ram(s) && is_cart_ram(d))) {
      if (!c->fault_lock && !c->fault_reported) {
        c->fault_reported = 1;
        fprintf(stderr, "[cx4] DMA from $%06X to $%06X stays within %s; the chip is locked\n", s,
                d, is_rom(s) ? "ROM" : "cartridge RAM");
        coproc_notice("CX4 locked: DMA within ROM or within cartridge RAM");
      }
      // dma_pending stays set, so once a write to 0x353 lifts the lock the transfer starts again
      // from its first byte.
      c->fault_lock = 1;
      return;
    }
    cx4_consume_cycles(c, access_cost(c, s));
    uint8_t byte = cx4_bus_read(c, s);
    cx4_consume_cycles(c, access_cost(c, d));
    cx4_bus_write(c, d, byte);
  }
  c->dma_pending = 0;
}

// A preload the main CPU asked for that cannot happen (both pages locked, neither holding
// the page) locks the chip like a faulty DMA: the cycles pass at once and the load, still
// pending, is retried after a stop.
static void preload_cache_page(Cx4State *c) {
  if (cx4_load_cache_page(c)) return;
  if (!c->fault_lock && !c->fault_reported) {
    c->fault_reported = 1;
    fprintf(stderr, "[cx4] cache page $%06X cannot be loaded: both cache pages are locked; the chip is locked\n",
            ((uint32_t)c->pb * 512 + c->program_base) & 0xFFFFFF);
    coproc_notice("CX4 locked: program cache load with both pages locked");
  }
  c->fault_lock = 1;
}

static void report_guard(void) {
  static int reported;
  if (!reported++) fprintf(stderr, "[cx4] sync guard tripped — DSP is not converging\n");
}

void cx4_run_until(Cx4State *c, uint64_t time) {
  // A call arriving while the loop below runs returns before it moves the mark, so no time is
  // lost.
  if (!c || c->running) return;
  uint64_t elapsed = coproc_mark_advance(&c->mark, time);
  if (!elapsed) return;
  // For 100 master cycles this gives 93 chip cycles, and the fraction left over stays in remainder
  // for the next call.
  uint64_t whole = chip_clock_cycles(elapsed, CX4_CLOCK_HZ, CX4_MASTER_HZ, &c->remainder);
  c->budget += (int64_t)whole;
  // Still at or below zero means an earlier overshoot has not been paid off yet.
  if (c->budget <= 0) return;
  if (!c->cache_pending && !c->dma_pending && !c->bus_pending && c->halted && !c->fault_lock &&
      !c->suspended) {
    c->budget = 0; // a halted chip saves up no time
    return;
  }
  c->running = 1;
  // Passes normally cost at least a cycle, so more passes than budgeted cycles plus some slack
  // means the loop has stopped using up time.
  int64_t limit = c->budget + 4096, passes = 0;
  // The order of the tests matters: cache loads and DMAs are requested while the chip is halted,
  // so they must be looked at before the halted case, and a lock or suspension holds back all of
  // them.
  while (c->budget > 0) {
    if (c->fault_lock || (c->suspended && !c->suspend_length)) {
      // Nothing happens until the main CPU steps in: the cycles pass at once.
      cx4_consume_cycles(c, (uint32_t)(c->budget > 0xFFFFFF ? 0xFFFFFF : c->budget));
    } else if (c->suspended) {
      cx4_consume_cycles(c, c->suspend_length);
      c->suspended = 0;
    } else if (c->cache_pending) {
      preload_cache_page(c);
    } else if (c->dma_pending) {
      run_dma(c);
    } else if (c->halted) {
      // While an access waits, cycles pass one by one so that it completes on its own cycle; after
      // that the rest goes at once, capped to fit the 32-bit argument.
      cx4_consume_cycles(c, c->bus_pending ? 1 : (uint32_t)(c->budget > 0xFFFFFF ? 0xFFFFFF : c->budget));
    } else if (int64_t ran = cx4_run_resident(c)) {
      // The pass counter grows by the instructions run, one of them being added by the increment
      // below.
      passes += ran - 1;
    } else {
      // Reached when the needed page is not the current one or a bus access waits: one
      // instruction, with the loader and the countdown.
      cx4_step(c);
    }
    if (++passes >= limit) {
      c->budget = 0;
      report_guard();
      break;
    }
  }
  c->running = 0;
}

// Bit 7 means a transfer, load or access is outstanding, bit 6 that the chip is active, bit 1 the
// interrupt flag and bit 0 suspension. A program running with no access waiting gives $40 in the
// upper bits, a pending DMA $C0.
static inline uint8_t status_byte(const Cx4State *c) {
  uint8_t s = (uint8_t)(c->irq_flag << 1 | c->suspended);
  if (c->dma_pending || c->cache_pending) return (uint8_t)(s | 0xC0);
  return (uint8_t)(s | c->bus_pending << 7 | (c->bus_pending || !c->halted) << 6);
}

static inline void set_byte(uint32_t *field, int byte, uint8_t value) {
  *field = (*field & ~(0xFFu << (8 * byte))) | (uint32_t)value << (8 * byte);
}

uint8_t cx4_read_reg(Cx4State *c, uint16_t reg) {
  reg &= 0x3FF;
  // Sixteen registers of three bytes, low byte first, seen at 0x380 and again at 0x3C0. Register
  // 0x385 is byte 2 of gpr[1].
  if (reg >= 0x380 && reg < 0x400 && (reg & 0x3F) < 0x30) {
    unsigned i = reg & 0x3F;
    return (uint8_t)(c->gpr[i / 3] >> (8 * (i % 3)));
  }
  if (reg >= 0x360 && reg < 0x380) return c->vectors[reg - 0x360];
  switch (reg) {
  case 0x340:
  case 0x341:
  case 0x342: return (uint8_t)(c->dma_source >> (8 * (reg - 0x340)));
  case 0x343: return (uint8_t)c->dma_length;
  case 0x344: return (uint8_t)(c->dma_length >> 8);
  case 0x345:
  case 0x346:
  case 0x347: return (uint8_t)(c->dma_dest >> (8 * (reg - 0x345)));
  case 0x348: return c->cache_page;
  case 0x349:
  case 0x34A:
  case 0x34B: return (uint8_t)(c->program_base >> (8 * (reg - 0x349)));
  case 0x34C: return (uint8_t)(c->cache_lock[1] << 1 | c->cache_lock[0]);
  case 0x34D: return c->page_low;
  case 0x34E: return c->page_high;
  case 0x34F: return c->start_pc;
  case 0x350: return (uint8_t)(c->rom_wait << 4 | c->ram_wait);
  case 0x351: return c->irq_disable;
  case 0x352: return c->r7f52;
  case 0x358:
  case 0x35A: return 0;
  default: return reg >= 0x353 && reg <= 0x35F ? status_byte(c) : 0;
  }
}

void cx4_write_reg(Cx4State *c, uint16_t reg, uint8_t v) {
  reg &= 0x3FF;
  if (reg >= 0x380 && reg < 0x400 && (reg & 0x3F) < 0x30) {
    unsigned i = reg & 0x3F;
    set_byte(&c->gpr[i / 3], (int)(i % 3), v);
    c->gpr[i / 3] &= 0xFFFFFF;
    return;
  }
  if (reg >= 0x360 && reg < 0x380) {
    c->vectors[reg - 0x360] = v;
    return;
  }
  switch (reg) {
  case 0x340:
  case 0x341:
  case 0x342:
    set_byte(&c->dma_source, reg - 0x340, v);
    c->dma_source &= 0xFFFFFF;
    break;
  case 0x343: c->dma_length = (uint16_t)((c->dma_length & 0xFF00) | v); break;
  case 0x344: c->dma_length = (uint16_t)((c->dma_length & 0x00FF) | v << 8); break;
  case 0x345:
  case 0x346:
  case 0x347:
    set_byte(&c->dma_dest, reg - 0x345, v);
    c->dma_dest &= 0xFFFFFF;
    // The top destination byte starts the transfer, so source, length and the lower bytes have to
    // be written before it. A running chip takes the value but starts nothing.
    if (reg == 0x347 && c->halted) c->dma_pending = 1;
    break;
  case 0x348:
    c->cache_page = v & 1;
    // Selecting a page on a halted chip also requests a preload of the program page PB names.
    if (c->halted) c->cache_pending = 1;
    break;
  case 0x349:
  case 0x34A:
  case 0x34B: set_byte(&c->program_base, reg - 0x349, v); break;
  case 0x34C:
    c->cache_lock[0] = v & 1;
    c->cache_lock[1] = v >> 1 & 1;
    break;
  case 0x34D: c->page_low = v; break;
  case 0x34E: c->page_high = v & 0x7F; break;
  case 0x34F:
    c->start_pc = v;
    // The page registers must be set before this write, which copies them into PB. While the chip
    // runs, only the stored start value changes.
    if (c->halted) {
      c->halted = 0;
      c->pb = (uint16_t)(c->page_high << 8 | c->page_low);
      c->pc = v;
    }
    break;
  case 0x350:
    c->ram_wait = v & 7;
    c->rom_wait = v >> 4 & 7;
    break;
  case 0x351:
    c->irq_disable = v & 1;
    if (v & 1) c->irq_flag = c->irq_line = 0;
    break;
  case 0x352: c->r7f52 = v & 1; break;
  case 0x353:
    // Stops the chip without an interrupt, unlike cx4_halt, and is what lifts a fault lock.
    c->halted = 1;
    c->fault_lock = 0;
    break;
  case 0x355:
  case 0x356:
  case 0x357:
  case 0x358:
  case 0x359:
  case 0x35A:
  case 0x35B:
  case 0x35C:
    // 0x355 gives length 0, which lasts until 0x35D is written; 0x356 gives 32 cycles and 0x35C
    // 224, which still fits the byte.
    c->suspended = 1;
    c->suspend_length = (uint8_t)((reg - 0x355) * 32);
    break;
  case 0x35D: c->suspended = 0; break;
  case 0x35E: c->irq_flag = 0; break;
  default: break;
  }
}

uint8_t cx4_read(Cx4State *c, uint16_t addr) {
  if (!c || addr < 0x6000 || addr >= 0x8000) return 0;
  // The 3 KiB of RAM appears at $6000 and again at $7000, with the registers in the last 1 KiB of
  // each. Excluding that part keeps the index below 3072.
  if ((addr & 0xC00) != 0xC00) return c->ram[addr & 0xFFF];
  return cx4_read_reg(c, addr & 0x3FF);
}

void cx4_write(Cx4State *c, uint16_t addr, uint8_t value) {
  if (!c || addr < 0x6000 || addr >= 0x8000) return;
  if ((addr & 0xC00) != 0xC00) c->ram[addr & 0xFFF] = value;
  else cx4_write_reg(c, addr & 0x3FF, value);
}

// Covers requested transfers and accesses only; a chip merely running its program does not count
// as busy.
bool cx4_busy(const Cx4State *c) { return c && (c->dma_pending || c->cache_pending || c->bus_pending); }

// The low six bits select the register, so $FFEE reads 0x36E, which is vectors[14].
uint8_t cx4_read_vector(Cx4State *c, uint16_t addr) {
  return c ? cx4_read_reg(c, (uint16_t)(0x340 + (addr & 0x3F))) : 0;
}

bool cx4_irq_pending(const Cx4State *c) { return c && c->irq_line; }

// The bank is ignored. Registers have no pointer, since their reads are computed and their writes
// act.
uint8_t *cx4_ram_ptr(Cx4State *c, uint32_t address) {
  uint16_t a = (uint16_t)address;
  if (!c || a < 0x6000 || a >= 0x8000 || (a & 0xC00) == 0xC00) return nullptr;
  return &c->ram[a & 0xFFF];
}

// The state block is 1024 bytes of cache, 3072 of RAM, these two parts and 45 bytes of stack,
// interrupt line and timing: 4337 in all, which must match CX4_STATE_BYTES.
enum { REG_BLOCK = 112, CONTROL_BLOCK = 84 };

// Each value takes four bytes in the block; only the reading side cuts it to 24 bits.
static void put24s(uint8_t *p, const uint32_t *v, int n) {
  for (int i = 0; i < n; i++) le_put32(p + 4 * i, v[i]);
}
static void get24s(const uint8_t *p, uint32_t *v, int n) {
  for (int i = 0; i < n; i++) v[i] = le_get32(p + 4 * i) & 0xFFFFFF;
}

// Saving and loading share one path: the record is packed, passed through transfer, and unpacked
// again either way. The mark, the running flag and the data ROM are not in the block.
void cx4_serialize(Cx4State *c, StateSerializer *s) {
  if (!c || !s) return;
  uint8_t b[CX4_STATE_BYTES] = {};
  uint8_t *p = b;
  for (int i = 0; i < 512; i++) le_put16(p + 2 * i, c->cache[i >> 8][i & 255]);
  p += 1024;
  memcpy(p, c->ram, CX4_RAM_BYTES);
  p += CX4_RAM_BYTES;
  uint8_t *r = p;
  le_put16(r, c->pb);
  r[2] = c->pc, r[3] = c->n, r[4] = c->z, r[5] = c->c, r[6] = c->v, r[7] = c->irq_flag;
  le_put32(r + 8, c->a);
  le_put16(r + 12, c->p);
  le_put64(r + 16, c->mul);
  uint32_t words[5] = {c->mdr, c->rom_data, c->ram_data, c->mar, c->dpr};
  put24s(r + 24, words, 5);
  put24s(r + 44, c->gpr, 16);
  uint8_t *k = r + REG_BLOCK;
  k[0] = c->fault_lock, k[1] = c->halted, k[2] = c->irq_disable, k[3] = c->r7f52;
  memcpy(k + 4, c->vectors, 32);
  k[36] = c->rom_wait, k[37] = c->ram_wait, k[38] = c->suspended, k[39] = c->suspend_length;
  k[40] = c->cache_pending, k[41] = c->cache_page, k[42] = c->cache_lock[0], k[43] = c->cache_lock[1];
  put24s(k + 44, c->cache_tag, 2);
  le_put32(k + 52, c->program_base);
  k[56] = c->page_low, k[57] = c->page_high, k[58] = c->start_pc, k[60] = c->dma_pending;
  le_put32(k + 64, c->dma_source);
  le_put32(k + 68, c->dma_dest);
  le_put16(k + 72, c->dma_length);
  k[76] = c->bus_pending, k[77] = c->bus_read, k[78] = c->bus_write, k[79] = c->bus_wait;
  le_put32(k + 80, c->bus_address);
  uint8_t *t = k + CONTROL_BLOCK;
  put24s(t, c->stack, 8);
  t[32] = c->irq_line;
  le_put64(t + 33, (uint64_t)c->budget);
  le_put32(t + 41, c->remainder);
  s->transfer(s, b, sizeof b);
  // Back from the block (a load's values), each field kept to its width.
  for (int i = 0; i < 512; i++) c->cache[i >> 8][i & 255] = le_get16(b + 2 * i);
  memcpy(c->ram, b + 1024, CX4_RAM_BYTES);
  c->pb = le_get16(r) & 0x7FFF;
  c->pc = r[2], c->n = r[3] & 1, c->z = r[4] & 1, c->c = r[5] & 1, c->v = r[6] & 1;
  c->irq_flag = r[7] & 1;
  c->a = le_get32(r + 8) & 0xFFFFFF;
  c->p = le_get16(r + 12) & 0x7FFF;
  c->mul = le_get64(r + 16) & 0xFFFFFFFFFFFFull;
  get24s(r + 24, words, 5);
  c->mdr = words[0], c->rom_data = words[1], c->ram_data = words[2], c->mar = words[3];
  c->dpr = words[4];
  get24s(r + 44, c->gpr, 16);
  c->fault_lock = k[0] & 1, c->halted = k[1] & 1, c->irq_disable = k[2] & 1, c->r7f52 = k[3] & 1;
  memcpy(c->vectors, k + 4, 32);
  c->rom_wait = k[36] & 7, c->ram_wait = k[37] & 7, c->suspended = k[38] & 1;
  c->suspend_length = k[39];
  // cache_page indexes two-entry arrays, so a damaged block must not leave more than one bit here.
  c->cache_pending = k[40] & 1, c->cache_page = k[41] & 1;
  c->cache_lock[0] = k[42] & 1, c->cache_lock[1] = k[43] & 1;
  get24s(k + 44, c->cache_tag, 2);
  c->program_base = le_get32(k + 52) & 0xFFFFFF;
  c->page_low = k[56], c->page_high = k[57] & 0x7F, c->start_pc = k[58];
  c->dma_pending = k[60] & 1;
  c->dma_source = le_get32(k + 64) & 0xFFFFFF;
  c->dma_dest = le_get32(k + 68) & 0xFFFFFF;
  c->dma_length = le_get16(k + 72);
  c->bus_pending = k[76] & 1, c->bus_read = k[77] & 1, c->bus_write = k[78] & 1;
  c->bus_wait = k[79];
  c->bus_address = le_get32(k + 80) & 0xFFFFFF;
  get24s(t, c->stack, 8);
  // A return address is 15 bits of PB above 8 bits of PC.
  for (uint32_t &e : c->stack) e &= 0x7FFFFF;
  c->irq_line = t[32] & 1;
  // At rest a catch-up has used its budget up, overshooting by at most one pass: a whole
  // 64 KiB DMA at the slowest wait states.
  c->budget = coproc_loaded_budget((int64_t)le_get64(t + 33), -(int64_t)CX4_MAX_OVERSHOOT, 0);
  // chip_clock_cycles leaves a remainder below the master rate, and the modulo restores that
  // range.
  c->remainder = le_get32(t + 41) % CX4_MASTER_HZ;
}
