// The SA-1 of board type 7, its memory side: creation, reset and the save block; the main
// CPU's view (registers $2200-$23FF, I-RAM at $3000, BW-RAM at $6000 and in banks $40-$4F,
// ROM through the super-MMC with its vector switch); the SA-1 CPU's own bus with the
// bitmap view of BW-RAM; the SA-1-side registers, the arithmetic unit and the bit port.
// Every read and write records the byte on the bus; open-bus reads return it.
#include <stdlib.h>
#include <string.h>

#include "coprocessors/sa1.h"

// Decodes each access from the main CPU or the SA-1 CPU to I-RAM, BW-RAM, ROM or a register, all
// against one shared Sa1State. The two CPUs pass through separate entry points with their own bank
// registers and I-RAM write masks, but share the BW-RAM protection test and the ROM mapping.
// Register writes mostly store decoded fields in the reg block, which the later accesses consult;
// a few act at once, such as releasing the SA-1 core, starting DMA or computing a result. Accesses
// by the SA-1 core also add to the wait count that the run loop charges after each instruction.
// The caller must supply ROM and BW-RAM that outlive the state.
static inline bool low_bank(uint8_t bank) { return !(bank & 0x40); }

// True for the upper half of banks $00-$3F and $80-$BF and for the whole of $C0-$FF. It tests the
// address alone, so it also serves for the main CPU's last access when ROM contention is judged.
static inline bool in_rom(uint32_t addr24) {
  uint8_t bank = (uint8_t)(addr24 >> 16);
  return (low_bank(bank) && (addr24 & 0x8000)) || bank >= 0xC0;
}

// Shared by creation and reset. ROM, BW-RAM and the per-PC hook settings are left alone, so they
// survive a reset.
static void power_on(Sa1State *sa1) {
  memset(sa1->reg, 0, sizeof sa1->reg);
  memset(sa1->iram, 0, sizeof sa1->iram);
  cpu_reset(sa1->cpu);
  cpu_set_brk_report(sa1->cpu, 0);
  // The SA-1 core starts held: it executes nothing until the main CPU writes $2200 with bit 5
  // clear.
  sa1->reg[SA1_CCNT_RESET] = 1;
  for (int i = 0; i < 4; i++) sa1->reg[SA1_MMC_BLOCK + i] = (uint8_t)i;
  // 256 << 15 is larger than the 256 KiB the protection test looks at, so all of BW-RAM is
  // write-protected until either CPU sets its enable bit.
  sa1->reg[SA1_BWPA] = 15;
  sa1->reg[SA1_VBD_LEN] = 16;
  // With the mark unset, the first sa1_run_until only adopts the caller's time and does not run a
  // huge catch-up from zero.
  sa1->time = COPROC_MARK_UNSET;
  sa1->instructions = 0;
  sa1->timer_h = 0;
  sa1->timer_v = 0;
  sa1->type2_row = 0;
  sa1->type1_active = 0;
  sa1->bus = 0xFF;
  sa1->pending = 0;
  sa1->wait = 0;
  sa1->snes_access = 0;
  sa1->nmi_level = 0;
}

Sa1State *sa1_new(uint8_t *rom, uint32_t rom_size, uint8_t *bwram, uint32_t bwram_size) {
  Sa1State *sa1 = (Sa1State *)calloc(1, sizeof(Sa1State));
  if (!sa1) return nullptr;
  sa1->rom = rom;
  // A null pointer forces its size to 0, so the rest of the code needs to test only the size
  // before it indexes or takes a modulo.
  sa1->rom_size = rom ? rom_size : 0;
  sa1->bwram = bwram;
  sa1->bwram_size = bwram ? bwram_size : 0;
  sa1->cpu = cpu_new(sa1, sa1_cpu_read, sa1_cpu_write);
  if (!sa1->cpu) {
    free(sa1);
    return nullptr;
  }
  cpu_set_brk_report(sa1->cpu, 0);
  power_on(sa1);
  return sa1;
}

void sa1_reset(Sa1State *sa1) {
  if (sa1) power_on(sa1);
}

// Frees the core and the record only; the ROM and BW-RAM buffers stay with the caller.
void sa1_free(Sa1State *sa1) {
  if (!sa1) return;
  cpu_free(sa1->cpu);
  free(sa1);
}

// Every register field back to what its register write can leave there, so that a damaged
// block cannot reach a shift or a division the chip never makes; values already in range
// stay as they are, so a save passes them unchanged.
static void keep_fields_in_range(Sa1State *sa1) {
  static const uint8_t flags[] = {
      SA1_CCNT_IRQ, SA1_CCNT_WAIT, SA1_CCNT_RESET, SA1_CCNT_NMI, SA1_SIE_IRQ, SA1_SIE_CHR, SA1_SCNT_IRQ,
      SA1_SCNT_IVSW, SA1_SCNT_NVSW, SA1_CIE_IRQ, SA1_CIE_TIMER, SA1_CIE_DMA, SA1_CIE_NMI, SA1_TMC_LINEAR,
      SA1_TMC_V, SA1_TMC_H, SA1_MMC_REMAP, SA1_MMC_REMAP + 1, SA1_MMC_REMAP + 2, SA1_MMC_REMAP + 3,
      SA1_BMAP_BITMAP, SA1_SBWE, SA1_CBWE, SA1_DMA_ENABLE, SA1_DMA_PRIORITY, SA1_DMA_CHAR, SA1_DMA_TYPE1,
      SA1_DMA_DEST, SA1_CDMA_END, SA1_BBF, SA1_MCNT_SUM, SA1_MCNT_DIV, SA1_OF, SA1_VBD_AUTO, SA1_SFR_IRQ,
      SA1_SFR_CHR, SA1_CFR_IRQ, SA1_CFR_TIMER, SA1_CFR_DMA, SA1_CFR_NMI,
  };
  uint8_t *r = sa1->reg;
  for (uint8_t at : flags) r[at] &= 1;
  r[SA1_CCNT_MSG] &= 0x0F;
  r[SA1_SCNT_MSG] &= 0x0F;
  for (int i = 0; i < 4; i++) r[SA1_MMC_BLOCK + i] &= 7;
  r[SA1_BMAPS] &= 0x1F;
  r[SA1_BMAP] &= 0x7F;
  r[SA1_BWPA] &= 0x0F;
  r[SA1_DMA_SOURCE] &= 3;
  // The conversions shift by this code: 0, 1 and 2 give 8, 4 and 2 bits per pixel. The register
  // write folds 3 into 2 in the same way.
  if (r[SA1_CDMA_COLOUR] > 2) r[SA1_CDMA_COLOUR] = 2;
  if (r[SA1_CDMA_SIZE] > 5) r[SA1_CDMA_SIZE] = 5;
  r[SA1_SDA + 3] = 0;
  r[SA1_DDA + 3] = 0;
  r[SA1_VBIT] &= 7;
  // The length is held as 1 to 16, never as 0, because the register write turns a 0 into 16.
  if (r[SA1_VBD_LEN] == 0 || r[SA1_VBD_LEN] > 16) r[SA1_VBD_LEN] = 16;
  sa1->type2_row &= 15;
  sa1->type1_active &= 1;
  if (sa1->pending > 2) sa1->pending = 0;
}

// The order and widths of these transfers are the save format, so a change to either breaks
// existing saves. ROM and BW-RAM contents are not part of this block.
void sa1_serialize(Sa1State *sa1, StateSerializer *s) {
  if (!sa1 || !s) return;
  cpu_serialize(sa1->cpu, s);
  s->transfer(s, sa1->reg, sizeof sa1->reg);
  s->transfer(s, sa1->iram, sizeof sa1->iram);
  coproc_transfer_mark(s, &sa1->time);
  s->transfer(s, &sa1->instructions, 8);
  s->transfer(s, &sa1->timer_h, 4);
  s->transfer(s, &sa1->timer_v, 2);
  s->transfer(s, &sa1->type2_row, 1);
  s->transfer(s, &sa1->type1_active, 1);
  s->transfer(s, &sa1->bus, 1);
  s->transfer(s, &sa1->pending, 1);
  s->transfer(s, &sa1->wait, 4);
  s->transfer(s, &sa1->snes_access, 4);
  keep_fields_in_range(sa1);
  // The NMI level is not stored but worked out again from the restored enable and flag; a stale
  // level could make the next sa1_nmi_update see a false rise or miss a real one.
  sa1->nmi_level = sa1->reg[SA1_CIE_NMI] && sa1->reg[SA1_CFR_NMI];
}

// ---- ROM through the super-MMC

static inline int32_t rom_offset(const Sa1State *sa1, uint8_t bank, uint16_t addr) {
  uint32_t offset;
  if (low_bank(bank) && addr >= 0x8000) {
    // The low banks pack 32 KiB each into a linear offset, with banks $80-$BF starting at 2 MiB:
    // $81:8010 gives 0x200000 + 0x8000 + 0x10 = 0x208010. The top bits then pick one of four 1 MiB
    // slots, here slot 2, which moves to its chosen block only when its remap bit is set.
    offset = (bank & 0x80 ? 0x200000u : 0) + (bank & 0x3Fu) * 0x8000 + (addr & 0x7FFF);
    uint32_t slot = offset >> 20;
    if (sa1->reg[SA1_MMC_REMAP + slot]) offset = sa1->reg[SA1_MMC_BLOCK + slot] * 0x100000u + (offset & 0xFFFFF);
  } else if (bank >= 0xC0) {
    // Banks $C0-$FF go through the block registers whatever the remap bits say, 16 banks to a
    // slot: $D2:1234 is slot 1, and with block 1 gives 0x100000 + 0x21234 = 0x121234.
    offset = sa1->reg[SA1_MMC_BLOCK + ((bank >> 4) - 12)] * 0x100000u + ((uint32_t)(bank & 0x0F) << 16 | addr);
  } else {
    return -1;
  }
  // The modulo mirrors a small ROM and needs a nonzero size, which both callers check first.
  return (int32_t)(offset % sa1->rom_size);
}

// The vector switch: the byte replacing ROM at a main-CPU vector address, or -1.
static inline int vector_switch(const Sa1State *sa1, uint8_t bank, uint16_t addr) {
  // Only banks $00 and $80 are switched. $FFEA-$FFEB is the native NMI vector and $FFEE-$FFEF the
  // native IRQ vector; $FFEC-$FFED lies between them and falls through to ROM.
  if ((bank & 0x7F) != 0 || addr < 0xFFEA || addr > 0xFFEF) return -1;
  if ((addr == 0xFFEA || addr == 0xFFEB) && sa1->reg[SA1_SCNT_NVSW]) return sa1->reg[SA1_SNV + (addr & 1)];
  if ((addr == 0xFFEE || addr == 0xFFEF) && sa1->reg[SA1_SCNT_IVSW]) return sa1->reg[SA1_SIV + (addr & 1)];
  return -1;
}

// The mapping without the vector switch, which is what the bit port reads through.
static uint8_t mmc_read(const Sa1State *sa1, uint8_t bank, uint16_t addr, uint8_t open_bus) {
  if (!sa1->rom_size) return open_bus;
  int32_t at = rom_offset(sa1, bank, addr);
  return at < 0 ? open_bus : sa1->rom[at];
}

uint8_t sa1_rom_read(Sa1State *sa1, uint8_t bank, uint16_t addr, uint8_t open_bus) {
  if (!sa1) return open_bus;
  int v = vector_switch(sa1, bank, addr);
  if (v >= 0) return (uint8_t)v;
  return mmc_read(sa1, bank, addr, open_bus);
}

// ---- BW-RAM

bool sa1_bwram_writable(const Sa1State *sa1, uint32_t offset) {
  // Either CPU's enable bit opens the whole of BW-RAM to both. Otherwise the first 256 << BWPA
  // bytes are protected: a BWPA of 2 covers offsets 0 to 0x3FF. The offset is cut to 18 bits
  // first, so 0x40000 is judged like 0.
  return sa1->reg[SA1_SBWE] || sa1->reg[SA1_CBWE] || (offset & 0x3FFFF) >= (256u << sa1->reg[SA1_BWPA]);
}

static inline uint8_t bwram_read(const Sa1State *sa1, uint32_t offset, uint8_t missing) {
  return sa1->bwram_size ? sa1->bwram[offset % sa1->bwram_size] : missing;
}

static inline void bwram_write(Sa1State *sa1, uint32_t offset, uint8_t value) {
  if (sa1->bwram_size && sa1_bwram_writable(sa1, offset)) sa1->bwram[offset % sa1->bwram_size] = value;
}

// The main CPU's BW-RAM windows: the offset, or -1 outside them.
static inline int64_t snes_bwram_offset(const Sa1State *sa1, uint8_t bank, uint16_t addr) {
  // The 8 KiB window shows block BMAPS: with BMAPS at 2, $00:6010 is offset 0x4010. Banks $40-$4F
  // below ignore the block and map 1 MiB straight through.
  if (low_bank(bank) && addr >= 0x6000 && addr < 0x8000) return (int64_t)sa1->reg[SA1_BMAPS] << 13 | (addr & 0x1FFF);
  if ((bank & 0xF0) == 0x40) return (int64_t)(bank & 0x0F) << 16 | addr;
  return -1;
}

// Bitmap view at a pixel offset: 4 bpp nibbles or 2 bpp fields of the BW-RAM bytes.
static uint8_t bitmap_read(const Sa1State *sa1, uint32_t pixel) {
  // The lower-numbered pixel sits in the lower bits. Pixel 5 is the high nibble of byte 2 at 4
  // bpp, but bits 2-3 of byte 1 at 2 bpp.
  if (!sa1->reg[SA1_BBF]) return (uint8_t)(bwram_read(sa1, pixel >> 1, sa1->bus) >> (pixel & 1) * 4 & 0x0F);
  return (uint8_t)(bwram_read(sa1, pixel >> 2, sa1->bus) >> (pixel & 3) * 2 & 0x03);
}

static void bitmap_write(Sa1State *sa1, uint32_t pixel, uint8_t value) {
  bool two = sa1->reg[SA1_BBF];
  uint32_t offset = two ? pixel >> 2 : pixel >> 1;
  // Protection is tested on the byte offset, not the pixel number, so the bitmap view obeys the
  // same boundary as plain writes.
  if (!sa1->bwram_size || !sa1_bwram_writable(sa1, offset)) return;
  uint32_t shift = two ? (pixel & 3) * 2 : (pixel & 1) * 4;
  // The mask keeps the neighbouring pixels of the byte: at 2 bpp, pixel 7 has shift 6 and mask
  // 0xC0, so only the top two bits change.
  uint8_t mask = (uint8_t)((two ? 0x03 : 0x0F) << shift);
  uint8_t *p = &sa1->bwram[offset % sa1->bwram_size];
  *p = (uint8_t)((*p & ~mask) | ((value << shift) & mask));
}

// ---- The main CPU's side

uint8_t *sa1_map_ptr(Sa1State *sa1, uint8_t bank, uint16_t addr) {
  if (!sa1) return nullptr;
  if (low_bank(bank) && addr >= 0x3000 && addr < 0x3800) return &sa1->iram[addr & 0x7FF];
  int64_t bw = snes_bwram_offset(sa1, bank, addr);
  if (bw >= 0) return sa1->bwram_size ? &sa1->bwram[(uint32_t)bw % sa1->bwram_size] : nullptr;
  if (!sa1->rom_size || vector_switch(sa1, bank, addr) >= 0) return nullptr;
  int32_t at = rom_offset(sa1, bank, addr);
  return at < 0 ? nullptr : &sa1->rom[at];
}

uint8_t sa1_read(Sa1State *sa1, uint8_t bank, uint16_t addr, uint8_t open_bus) {
  if (!sa1) return open_bus;
  // Recorded before decoding, so that an unreadable register leaves the open-bus value behind and
  // the conversion code finds it in bus if BW-RAM is absent.
  sa1->bus = open_bus;
  uint8_t v;
  int64_t bw;
  if (low_bank(bank) && addr >= 0x2200 && addr < 0x2400) {
    if (addr != 0x2300) return open_bus;
    const uint8_t *r = sa1->reg;
    v = (uint8_t)(r[SA1_SFR_IRQ] << 7 | r[SA1_SCNT_IVSW] << 6 | r[SA1_SFR_CHR] << 5 | r[SA1_SCNT_NVSW] << 4 |
                  r[SA1_SCNT_MSG]);
  } else if (low_bank(bank) && addr >= 0x3000 && addr < 0x3800) {
    v = sa1->iram[addr & 0x7FF];
  } else if ((bw = snes_bwram_offset(sa1, bank, addr)) >= 0) {
    // While a type 1 conversion is active, every BW-RAM read by the main CPU is answered by the
    // converter, which builds a character in I-RAM at its first byte and serves the rest from
    // there.
    v = sa1->type1_active ? sa1_char_conv1_read(sa1, (uint32_t)bw) : bwram_read(sa1, (uint32_t)bw, open_bus);
  } else {
    v = sa1_rom_read(sa1, bank, addr, open_bus);
  }
  sa1->bus = v;
  return v;
}

// Starts the core in bank 0 at the vector in CRV, which must therefore be written beforehand.
// Clearing CIWP closes all of I-RAM to SA-1 writes until its program opens pages through $222A.
void sa1_release(Sa1State *sa1) {
  Cpu65816 *cpu = sa1->cpu;
  cpu_reset(cpu);
  cpu_set_brk_report(cpu, 0);
  cpu->pc = (uint16_t)sa1_get16(sa1, SA1_CRV);
  cpu->pb = cpu->db = 0;
  cpu->wai = cpu->stp = 0;
  sa1->reg[SA1_CIWP] = 0;
}

// Must be called after every change to the enable or the flag. Remembering the level means a
// request that stays up yields a single NMI; the next one needs the level to drop first, through
// $220A or $220B.
void sa1_nmi_update(Sa1State *sa1) {
  uint8_t level = sa1->reg[SA1_CIE_NMI] && sa1->reg[SA1_CFR_NMI];
  if (level && !sa1->nmi_level) sa1->cpu->nmi_pending = 1;
  sa1->nmi_level = level;
}

static void snes_register_write(Sa1State *sa1, uint16_t addr, uint8_t value) {
  uint8_t *r = sa1->reg;
  switch (addr) {
  case 0x2200:
    // Tested before the reset field is overwritten below, since the release happens only on the
    // change from held to running. Repeated writes with bit 5 clear do not restart the core.
    if (!(value & 0x20) && r[SA1_CCNT_RESET]) sa1_release(sa1);
    r[SA1_CCNT_MSG] = value & 0x0F;
    r[SA1_CCNT_NMI] = value >> 4 & 1;
    r[SA1_CCNT_RESET] = value >> 5 & 1;
    r[SA1_CCNT_WAIT] = value >> 6 & 1;
    r[SA1_CCNT_IRQ] = value >> 7;
    // A 1 raises the request, while a 0 leaves an earlier one standing; only the SA-1 takes it
    // down, through $220B.
    if (value & 0x80) r[SA1_CFR_IRQ] = 1;
    if (value & 0x10) r[SA1_CFR_NMI] = 1;
    sa1_nmi_update(sa1);
    break;
  case 0x2201:
    r[SA1_SIE_CHR] = value >> 5 & 1;
    r[SA1_SIE_IRQ] = value >> 7;
    break;
  case 0x2202:
    // Writing a 1 acknowledges that flag, and a 0 leaves it as it is.
    if (value & 0x20) r[SA1_SFR_CHR] = 0;
    if (value & 0x80) r[SA1_SFR_IRQ] = 0;
    break;
  // The three vectors lie next to each other in the block, so one index covers them: $2205 lands
  // at offset 10, the low byte of CNV.
  case 0x2203: case 0x2204: case 0x2205: case 0x2206: case 0x2207: case 0x2208:
    r[SA1_CRV + (addr - 0x2203)] = value;
    break;
  case 0x2220: case 0x2221: case 0x2222: case 0x2223:
    r[SA1_MMC_BLOCK + (addr - 0x2220)] = value & 7;
    r[SA1_MMC_REMAP + (addr - 0x2220)] = value >> 7;
    break;
  case 0x2224: r[SA1_BMAPS] = value & 0x1F; break;
  case 0x2226: r[SA1_SBWE] = value >> 7; break;
  case 0x2228: r[SA1_BWPA] = value & 0x0F; break;
  case 0x2229: r[SA1_SIWP] = value; break;
  case 0x2231: case 0x2232: case 0x2233: case 0x2234: case 0x2235: case 0x2236: case 0x2237:
    sa1_dma_reg_write(sa1, addr, value);
    break;
  default: break;
  }
}

void sa1_write(Sa1State *sa1, uint8_t bank, uint16_t addr, uint8_t value) {
  if (!sa1) return;
  sa1->bus = value;
  int64_t bw;
  if (low_bank(bank) && addr >= 0x2200 && addr < 0x2400) {
    if (addr <= 0x2237) snes_register_write(sa1, addr, value);
  } else if (low_bank(bank) && addr >= 0x3000 && addr < 0x3800) {
    // Each mask bit opens one 256-byte page of I-RAM: a write to $3234 needs bit 2. The SA-1's own
    // writes use CIWP in the same way.
    if (sa1->reg[SA1_SIWP] >> (addr >> 8 & 7) & 1) sa1->iram[addr & 0x7FF] = value;
  } else if ((bw = snes_bwram_offset(sa1, bank, addr)) >= 0) {
    bwram_write(sa1, (uint32_t)bw, value);
  }
}

// ---- The arithmetic unit and the bit port

static void arithmetic(Sa1State *sa1) {
  uint8_t *r = sa1->reg;
  int16_t ma = (int16_t)sa1_get16(sa1, SA1_MA);
  uint16_t mb = (uint16_t)sa1_get16(sa1, SA1_MB);
  uint64_t mr;
  if (r[SA1_MCNT_SUM]) {
    int64_t sum = (int64_t)le_get64(r + SA1_MR) + (int64_t)ma * (int16_t)mb;
    // The accumulator is kept as 40 unsigned bits, so a negative total also sets the flag: 0 + (-1
    // * 1) stores 0xFFFFFFFFFF with OF set.
    r[SA1_OF] = ((uint64_t)sum >> 40) != 0;
    mr = (uint64_t)sum & 0xFFFFFFFFFFull;
    sa1_put16(sa1, SA1_MB, 0);
  } else if (r[SA1_MCNT_DIV]) {
    if (mb == 0) {
      mr = 0;
    } else {
      int32_t rem = ma % (int32_t)mb;
      // The dividend is signed and the divisor unsigned, and the remainder is made non-negative.
      // For -7 / 2, C++ gives remainder -1, which becomes 1, and the quotient is (-7 - 1) / 2 =
      // -4, so MR holds 0x0001FFFC.
      if (rem < 0) rem += mb;
      int32_t q = (ma - rem) / (int32_t)mb;
      mr = (uint64_t)(uint32_t)rem << 16 | (uint16_t)q;
    }
    sa1_put16(sa1, SA1_MA, 0);
    sa1_put16(sa1, SA1_MB, 0);
  } else {
    // The cast to 32 bits stops the sign from spreading: -2 * 3 leaves 0xFFFFFFFA and $230A reads
    // 0.
    mr = (uint32_t)((int32_t)ma * (int16_t)mb);
    sa1_put16(sa1, SA1_MB, 0);
  }
  le_put64(r + SA1_MR, mr);
}

// Three bytes are enough: after a shift of at most 7, at least 17 of the 24 bits remain, and the
// port shows 16.
static uint32_t bit_window(Sa1State *sa1) {
  uint32_t vda = sa1_get24(sa1, SA1_VDA);
  uint32_t w = 0;
  for (uint32_t i = 0; i < 3; i++) w |= (uint32_t)sa1_cpu_read_mapped(sa1, (vda + i) & 0xFFFFFF) << (8 * i);
  return w >> sa1->reg[SA1_VBIT];
}

static void bit_advance(Sa1State *sa1, uint32_t n) {
  // Whole bytes go to the address and the rest stays as the bit position: from bit 5, an advance
  // of 16 makes 21, so VDA moves by 2 and VBIT stays 5.
  uint32_t bits = sa1->reg[SA1_VBIT] + n;
  sa1_put24(sa1, SA1_VDA, sa1_get24(sa1, SA1_VDA) + (bits >> 3));
  sa1->reg[SA1_VBIT] = bits & 7;
}

// The bit port's view of memory. It adds no wait cycles, does not change the recorded bus byte and
// returns 0xFF for registers, so a fetch has no side effects.
uint8_t sa1_cpu_read_mapped(Sa1State *sa1, uint32_t addr24) {
  uint8_t bank = (uint8_t)(addr24 >> 16);
  uint16_t addr = (uint16_t)addr24;
  if (low_bank(bank) && (addr < 0x0800 || (addr >= 0x3000 && addr < 0x3800))) return sa1->iram[addr & 0x7FF];
  if (in_rom(addr24)) return mmc_read(sa1, bank, addr, 0xFF);
  int64_t bw = snes_bwram_offset(sa1, bank, addr);
  if (bw >= 0) return bwram_read(sa1, (uint32_t)bw, sa1->bus);
  return 0xFF;
}

// ---- The SA-1 CPU's side

static uint8_t sa1_register_read(Sa1State *sa1, uint16_t addr) {
  const uint8_t *r = sa1->reg;
  switch (addr) {
  case 0x2301:
    return (uint8_t)(r[SA1_CFR_IRQ] << 7 | r[SA1_CFR_TIMER] << 6 | r[SA1_CFR_DMA] << 5 | r[SA1_CFR_NMI] << 4 |
                     r[SA1_CCNT_MSG]);
  // Reading $2302 latches both counters, and $2303-$2305 return the latched copies. A program has
  // to read $2302 first to get a matching set.
  case 0x2302:
    sa1_put16(sa1, SA1_HCR, sa1->timer_h / 4);
    sa1_put16(sa1, SA1_VCR, sa1->timer_v);
    return r[SA1_HCR];
  case 0x2303: return r[SA1_HCR + 1];
  case 0x2304: return r[SA1_VCR];
  case 0x2305: return r[SA1_VCR + 1];
  case 0x2306: case 0x2307: case 0x2308: case 0x2309: case 0x230A: return r[SA1_MR + (addr - 0x2306)];
  case 0x230B: return (uint8_t)(r[SA1_OF] << 7);
  case 0x230C: return (uint8_t)bit_window(sa1);
  case 0x230D: {
    uint8_t v = (uint8_t)(bit_window(sa1) >> 8);
    // Only the high byte's read moves the stream on, and only in automatic mode, so $230C must be
    // read before $230D. The value is taken before the advance.
    if (r[SA1_VBD_AUTO]) bit_advance(sa1, r[SA1_VBD_LEN]);
    return v;
  }
  default: return 0xFF;
  }
}

uint8_t sa1_cpu_read(void *context, uint32_t addr24) {
  Sa1State *sa1 = (Sa1State *)context;
  uint8_t bank = (uint8_t)(addr24 >> 16);
  uint16_t addr = (uint16_t)addr24;
  uint8_t v;
  // Nonzero pending means the run loop has an interrupt request up for this instruction. The mask
  // ignores bits 0, 2 and 4, so it matches both bytes of the NMI and IRQ vectors in native mode
  // ($FFEA, $FFEE) and emulation mode ($FFFA, $FFFE). They then come from CNV or CIV instead of
  // ROM.
  if (__builtin_expect(sa1->pending, 0) && bank == 0 &&
      (addr & ~0x15u) == 0xFFEA) {
    v = sa1->reg[(sa1->pending == 1 ? SA1_CNV : SA1_CIV) + (addr & 1)];
  } else if (low_bank(bank) && (addr < 0x0800 || (addr >= 0x3000 && addr < 0x3800))) {
    v = sa1->iram[addr & 0x7FF];
  } else if (low_bank(bank) && addr >= 0x2200 && addr < 0x2400) {
    v = sa1_register_read(sa1, addr);
  } else if (low_bank(bank) && addr >= 0x6000 && addr < 0x8000) {
    sa1->wait++;
    // With the bitmap bit set, this number counts pixels rather than bytes, so the same 8 KiB
    // window covers only 4 KiB of BW-RAM at 4 bpp or 2 KiB at 2 bpp.
    uint32_t offset = (uint32_t)(sa1->reg[SA1_BMAP] << 13 | (addr & 0x1FFF));
    v = sa1->reg[SA1_BMAP_BITMAP] ? bitmap_read(sa1, offset) : bwram_read(sa1, offset, sa1->bus);
  } else if (bank >= 0x40 && bank < 0x60) {
    sa1->wait++;
    v = bwram_read(sa1, addr24 - 0x400000, sa1->bus);
  } else if (bank >= 0x60 && bank < 0x70) {
    sa1->wait++;
    v = bitmap_read(sa1, addr24 - 0x600000);
  } else {
    // ROM costs an extra cycle only when the main CPU's last noted access was also in ROM; BW-RAM
    // above always costs one.
    if (in_rom(sa1->snes_access)) sa1->wait++;
    v = sa1_rom_read(sa1, bank, addr, sa1->bus);
  }
  sa1->bus = v;
  return v;
}

static void sa1_register_write(Sa1State *sa1, uint16_t addr, uint8_t value) {
  uint8_t *r = sa1->reg;
  switch (addr) {
  case 0x2209:
    r[SA1_SCNT_MSG] = value & 0x0F;
    r[SA1_SCNT_NVSW] = value >> 4 & 1;
    r[SA1_SCNT_IVSW] = value >> 6 & 1;
    r[SA1_SCNT_IRQ] = value >> 7;
    if (value & 0x80) r[SA1_SFR_IRQ] = 1;
    break;
  case 0x220A:
    r[SA1_CIE_NMI] = value >> 4 & 1;
    r[SA1_CIE_DMA] = value >> 5 & 1;
    r[SA1_CIE_TIMER] = value >> 6 & 1;
    r[SA1_CIE_IRQ] = value >> 7;
    sa1_nmi_update(sa1);
    break;
  case 0x220B:
    if (value & 0x10) r[SA1_CFR_NMI] = 0;
    if (value & 0x20) r[SA1_CFR_DMA] = 0;
    if (value & 0x40) r[SA1_CFR_TIMER] = 0;
    if (value & 0x80) r[SA1_CFR_IRQ] = 0;
    // Lets the recorded level fall once the flag is cleared, so that the next request counts as a
    // new rise.
    sa1_nmi_update(sa1);
    break;
  case 0x220C: case 0x220D: case 0x220E: case 0x220F: r[SA1_SNV + (addr - 0x220C)] = value; break;
  case 0x2210:
    r[SA1_TMC_H] = value & 1;
    r[SA1_TMC_V] = value >> 1 & 1;
    r[SA1_TMC_LINEAR] = value >> 7;
    break;
  case 0x2211:
    sa1->timer_h = 0;
    sa1->timer_v = 0;
    break;
  case 0x2212: case 0x2213: case 0x2214: case 0x2215: r[SA1_HCNT + (addr - 0x2212)] = value; break;
  case 0x2225:
    r[SA1_BMAP] = value & 0x7F;
    r[SA1_BMAP_BITMAP] = value >> 7;
    break;
  case 0x2227: r[SA1_CBWE] = value >> 7; break;
  case 0x222A: r[SA1_CIWP] = value; break;
  case 0x2230:
    r[SA1_DMA_SOURCE] = value & 3;
    r[SA1_DMA_DEST] = value >> 2 & 1;
    r[SA1_DMA_TYPE1] = value >> 4 & 1;
    r[SA1_DMA_CHAR] = value >> 5 & 1;
    r[SA1_DMA_PRIORITY] = value >> 6 & 1;
    r[SA1_DMA_ENABLE] = value >> 7;
    // Switching DMA off restarts type 2 conversion at row 0, so the next character begins cleanly
    // at the destination.
    if (!(value & 0x80)) sa1->type2_row = 0;
    break;
  case 0x2231: case 0x2232: case 0x2233: case 0x2234: case 0x2235: case 0x2236: case 0x2237:
    sa1_dma_reg_write(sa1, addr, value);
    break;
  case 0x2238: case 0x2239: r[SA1_DTC + (addr - 0x2238)] = value; break;
  case 0x223F: r[SA1_BBF] = value >> 7; break;
  case 0x2250:
    r[SA1_MCNT_DIV] = value & 1;
    r[SA1_MCNT_SUM] = value >> 1 & 1;
    // Choosing sum mode empties the accumulator, even if it was already chosen.
    if (value & 2) memset(r + SA1_MR, 0, 8);
    break;
  case 0x2251: case 0x2252: case 0x2253: r[SA1_MA + (addr - 0x2251)] = value; break;
  // The high byte of MB starts the operation, so MA, the low byte of MB and the mode must be
  // written before it.
  case 0x2254:
    r[SA1_MB + 1] = value;
    arithmetic(sa1);
    break;
  case 0x2258:
    r[SA1_VBD_LEN] = (value & 0x0F) ? value & 0x0F : 16;
    r[SA1_VBD_AUTO] = value >> 7;
    // In manual mode, this write itself skips the given number of bits; in automatic mode, the
    // skip waits for a read of $230D.
    if (!(value & 0x80)) bit_advance(sa1, r[SA1_VBD_LEN]);
    break;
  case 0x2259: case 0x225A: r[SA1_VDA + (addr - 0x2259)] = value; break;
  // The bank byte completes a new stream address and restarts at bit 0, so it has to be written
  // last.
  case 0x225B:
    r[SA1_VDA + 2] = value;
    r[SA1_VBIT] = 0;
    break;
  default:
    if (addr >= 0x2240 && addr <= 0x224F) {
      r[SA1_BRF + (addr - 0x2240)] = value;
      // The 16 pixel registers form two halves of eight. Writing the last pixel of either half
      // converts one row, provided DMA is on and set to type 2 conversion.
      if ((addr == 0x2247 || addr == 0x224F) && r[SA1_DMA_ENABLE] && r[SA1_DMA_CHAR] && !r[SA1_DMA_TYPE1])
        sa1_char_conv2_step(sa1);
    }
    break;
  }
}

void sa1_cpu_write(void *context, uint32_t addr24, uint8_t value) {
  Sa1State *sa1 = (Sa1State *)context;
  uint8_t bank = (uint8_t)(addr24 >> 16);
  uint16_t addr = (uint16_t)addr24;
  sa1->bus = value;
  if (low_bank(bank) && (addr < 0x0800 || (addr >= 0x3000 && addr < 0x3800))) {
    if (sa1->reg[SA1_CIWP] >> (addr >> 8 & 7) & 1) sa1->iram[addr & 0x7FF] = value;
  } else if (low_bank(bank) && addr >= 0x2200 && addr < 0x2400) {
    sa1_register_write(sa1, addr, value);
  } else if (low_bank(bank) && addr >= 0x6000 && addr < 0x8000) {
    sa1->wait++;
    uint32_t offset = (uint32_t)(sa1->reg[SA1_BMAP] << 13 | (addr & 0x1FFF));
    if (sa1->reg[SA1_BMAP_BITMAP]) bitmap_write(sa1, offset, value);
    else bwram_write(sa1, offset, value);
  } else if (bank >= 0x40 && bank < 0x60) {
    sa1->wait++;
    bwram_write(sa1, addr24 - 0x400000, value);
  } else if (bank >= 0x60 && bank < 0x70) {
    sa1->wait++;
    bitmap_write(sa1, addr24 - 0x600000, value);
  } else if (in_rom(addr24) && in_rom(sa1->snes_access)) {
    sa1->wait++;
  }
}
