// The HG51B169 instruction set: fetch from the program cache with its page rules, one
// cycle per instruction, control flow, the ALU with its flags, the multiplier, RAM and
// data-ROM access and the special-register file.
#include <stdio.h>

#include "coprocessors/cx4.h"

// Runs the chip's 16-bit instruction words out of the two-page program cache. cx4_step fetches one
// word with the page loader and the countdown of a waiting bus access, while cx4_run_resident
// repeats the fetch for as long as neither is needed; both hand the word to execute, which works
// on A, P, the flags and the special registers. PB and PC give the position, and P supplies the
// next PB for far jumps and page wraps. Bus accesses are only started here: they finish in
// cx4_consume_cycles some cycles later, a read leaving its byte in MDR.
#define CX4_INLINE inline __attribute__((always_inline))

// Looks at the low 24 bits only, so callers may pass a sum that still carries bit 24.
static CX4_INLINE void set_nz(Cx4State *c, uint32_t v) {
  c->n = v >> 23 & 1;
  c->z = (v & 0xFFFFFF) == 0;
}

// Both operands must be within 24 bits, so that the carry shows up in bit 24. $FFFFFF + 1 gives 0
// with C and Z set; $7FFFFF + 1 gives $800000 with N and V set.
uint32_t cx4_add_flags(Cx4State *c, uint32_t a, uint32_t b) {
  uint32_t r = a + b;
  set_nz(c, r);
  c->c = r > 0xFFFFFF;
  c->v = ((a ^ r) & ~(a ^ b)) >> 23 & 1;
  return r & 0xFFFFFF;
}

uint32_t cx4_sub_flags(Cx4State *c, uint32_t a, uint32_t b) {
  int32_t r = (int32_t)a - (int32_t)b;
  set_nz(c, (uint32_t)r);
  // C means that no borrow occurred: 5 - 7 gives $FFFFFE with C clear, and equal operands set both
  // C and Z.
  c->c = r >= 0;
  c->v = (((uint32_t)a ^ (uint32_t)r) & ~(a ^ b)) >> 23 & 1;
  return (uint32_t)r & 0xFFFFFF;
}

uint32_t cx4_asr(Cx4State *c, uint32_t v, uint32_t n) {
  uint32_t r;
  // A count of 24 leaves nothing but copies of the sign, and larger counts act as 0.
  if (n == 24) {
    r = (v & 0x800000) ? 0xFFFFFF : 0;
  } else {
    if (n > 24) n = 0;
    // Shifting up and back down by 8 extends the 24-bit sign to 32 bits first: $800000 by 4 gives
    // $F80000.
    r = (uint32_t)(((int32_t)(v << 8) >> 8) >> n) & 0xFFFFFF;
  }
  set_nz(c, r);
  return r;
}

uint32_t cx4_ror(Cx4State *c, uint32_t v, uint32_t n) {
  // Counts of 0 and from 24 up return the value as it is, which also keeps 24 - n a valid shift
  // count. $000001 by 1 gives $800000.
  uint32_t r = n == 0 || n >= 24 ? v : ((v >> n) | (v << (24 - n))) & 0xFFFFFF;
  set_nz(c, r);
  return r;
}

// Read as special registers 0x51 to 0x5F, so 0x56 gives $800000; writes to those numbers do
// nothing.
static const uint32_t k_constants[15] = {0xFFFFFF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFFFF00,
                                         0x800000, 0x7FFFFF, 0x008000, 0x007FFF, 0xFF7FFF,
                                         0xFFFF7F, 0x010000, 0xFEFFFF, 0x000100, 0x00FEFF};

// Latches the address and direction and replaces any access still waiting. rom_timing chooses only
// the wait setting; which memory is reached depends on the address in MAR.
static void start_bus_access(Cx4State *c, bool read, bool rom_timing) {
  c->bus_pending = 1;
  c->bus_read = read;
  c->bus_write = !read;
  c->bus_address = c->mar & 0xFFFFFF;
  c->bus_wait = (uint8_t)((rom_timing ? c->rom_wait : c->ram_wait) + 1);
}

uint32_t cx4_read_special(Cx4State *c, uint8_t reg) {
  reg &= 0x7F;
  // 0x60-0x6F and 0x70-0x7F name the same sixteen registers.
  if (reg >= 0x60) return c->gpr[reg & 15];
  if (reg >= 0x51 && reg <= 0x5F) return k_constants[reg - 0x51];
  switch (reg) {
  case 0x01: return (uint32_t)(c->mul >> 24) & 0xFFFFFF;
  case 0x02: return (uint32_t)c->mul & 0xFFFFFF;
  case 0x03: return c->mdr;
  case 0x08: return c->rom_data;
  case 0x0C: return c->ram_data;
  case 0x13: return c->mar;
  case 0x1C: return c->dpr;
  case 0x20: return c->pc;
  case 0x28: return c->p;
  case 0x2E:
  // Naming one of these as an operand starts a read and yields 0 at once; the byte has to be
  // fetched from MDR after the access completes.
  case 0x2F: start_bus_access(c, true, reg == 0x2E); return 0;
  default: return 0;
  }
}

void cx4_write_special(Cx4State *c, uint8_t reg, uint32_t v) {
  reg &= 0x7F;
  v &= 0xFFFFFF;
  if (reg >= 0x60) {
    c->gpr[reg & 15] = v;
    return;
  }
  switch (reg) {
  // Registers 1 and 2 are the upper and lower 24 bits of the 48-bit product, and writing one keeps
  // the other.
  case 0x01: c->mul = (c->mul & 0xFFFFFF) | (uint64_t)v << 24; break;
  case 0x02: c->mul = (c->mul & 0xFFFFFF000000ull) | v; break;
  case 0x03: c->mdr = v; break;
  case 0x08: c->rom_data = v; break;
  case 0x0C: c->ram_data = v; break;
  case 0x13: c->mar = v; break;
  case 0x1C: c->dpr = v; break;
  // Writing PC is a jump within the current page, without the extra cycles of jump.
  case 0x20: c->pc = (uint8_t)v; break;
  case 0x28: c->p = v & 0x7FFF; break;
  case 0x2E:
  case 0x2F: start_bus_access(c, false, reg == 0x2E); break;
  default: break;
  }
}

void cx4_rdrom(Cx4State *c, uint32_t index) {
  // Without a data ROM the instruction still completes, reading 0, and the message appears once
  // per record.
  if (!c->data_rom_ready) {
    if (!c->rdrom_reported++)
      fprintf(stderr, "[cx4] RDROM executed before the HG51B S169 data ROM was initialized —\n"
                      "[cx4] every result derived from it will be wrong (reading zeros).\n"
                      "[cx4] Call cx4_load_firmware() during cartridge initialization.\n");
    c->rom_data = 0;
    return;
  }
  c->rom_data = c->data_rom[index & 0x3FF] & 0xFFFFFF;
}

// The program counter's wrap out of a page: from page 0 on into page 1 at P (unless that
// page is locked), from page 1 a halt.
static void page_wrap(Cx4State *c) {
  if (c->cache_page == 1 || c->cache_lock[1]) {
    // The current page becomes 1 even when the wrap ends in a halt.
    if (c->cache_page == 0) c->cache_page = 1;
    cx4_halt(c);
    return;
  }
  c->cache_page = 1;
  // PC is already 0, so execution goes on at the first word of the page P names. PB has to be set
  // first, because the loader forms its address from it.
  c->pb = c->p;
  if (!cx4_load_cache_page(c)) cx4_halt(c);
}

// Cycles passing, with the bus access's countdown only when one waits.
static CX4_INLINE void pass(Cx4State *c, uint32_t n) {
  if (c->bus_pending) cx4_consume_cycles(c, n);
  else c->budget -= n;
}

// A shortcut for the general registers; other numbers go through cx4_read_special, including the
// two that start a bus access.
static CX4_INLINE uint32_t special(Cx4State *c, uint8_t reg) {
  return reg >= 0x60 ? c->gpr[reg & 15] : cx4_read_special(c, reg);
}

static CX4_INLINE void jump(Cx4State *c, uint16_t word) {
  // Bit 9 marks a far jump: $0A10 goes to word $10 of the page in P, $0810 to word $10 of this
  // one. The target page is not loaded here but at the next fetch.
  if (word & 0x200) c->pb = c->p;
  c->pc = (uint8_t)word;
  // These two cycles come on top of the one charged at the fetch.
  pass(c, 2);
}

static CX4_INLINE void call(Cx4State *c, uint16_t word) {
  // Eight levels deep: a ninth nested call drops the oldest return address.
  for (int i = 7; i > 0; i--) c->stack[i] = c->stack[i - 1];
  // PC was advanced at the fetch, so this is the word after the call. If the call was the last
  // word of page 0, the wrap has already switched PB as well.
  c->stack[0] = (uint32_t)c->pb << 8 | c->pc;
  jump(c, word);
}

// Twelve address bits reach past the 3 KiB of RAM, so $C00-$FFF folds onto $800-$BFF: $C05 becomes
// $805.
static CX4_INLINE uint16_t ram_address(uint32_t a) {
  a &= 0xFFF;
  return (uint16_t)(a >= 0xC00 ? a - 0x400 : a);
}

static CX4_INLINE void set_ram_data_byte(Cx4State *c, unsigned byte, uint8_t v) {
  c->ram_data = (c->ram_data & ~(0xFFu << (8 * byte))) | (uint32_t)v << (8 * byte);
}

static CX4_INLINE bool flag_of(const Cx4State *c, unsigned which) { // 0 Z, 1 C, 2 N, 3 V
  return which == 0 ? c->z : which == 1 ? c->c : which == 2 ? c->n : c->v;
}

// A' of the ALU pairs: A shifted left by 0, 1, 8 or 16 (bits 8-9).
static CX4_INLINE uint32_t shifted_a(const Cx4State *c, uint16_t w) {
  unsigned s = w >> 8 & 3;
  // Settings 2 and 3 become (s - 1) * 8, that is 8 and 16, while 0 and 1 stand for themselves.
  return (c->a << (s < 2 ? s : (s - 1) * 8)) & 0xFFFFFF;
}

static CX4_INLINE void execute(Cx4State *c, uint16_t w) {
  uint8_t imm = (uint8_t)w;
  uint8_t sreg = w & 0x7F;
  bool second = w & 0x400; // the immediate form of a pair
  unsigned byte = w >> 8 & 3;
  // The top six bits select the operation. $8405 gives 0x21, the add with bit 10 set, so it adds
  // the immediate 5 to A unshifted.
  switch (w >> 10) {
  case 0x02: jump(c, w); break;                                    // $0800
  case 0x03: case 0x04: case 0x05: case 0x06:                      // $0C00-$1BFF
    if (flag_of(c, (w >> 10) - 3)) jump(c, w);
    break;
  case 0x07:                                                       // $1C00 wait
    // Charges exactly the cycles left, so the access completes and a read's byte is in MDR for the
    // next instruction.
    if (c->bus_pending) cx4_consume_cycles(c, c->bus_wait);
    break;
  case 0x09: {                                                     // $2400 skips
    static const uint8_t k_skip[4] = {3, 1, 0, 2};                 // V, C, Z, N
    // Bit 0 is the flag value that causes the skip: $2501 skips the next word when C is set, $2500
    // when it is clear.
    if (flag_of(c, k_skip[w >> 8 & 3]) == (w & 1)) {
      c->pc++;
      // The skipped word may be the last of the page, so a skip needs the same wrap as a fetch.
      if (c->pc == 0) page_wrap(c);
      pass(c, 1);
    }
    break;
  }
  case 0x0A: call(c, w); break;                                    // $2800
  case 0x0B: case 0x0C: case 0x0D: case 0x0E:                      // $2C00-$3BFF
    if (flag_of(c, (w >> 10) - 0x0B)) call(c, w);
    break;
  case 0x0F:                                                       // $3C00 return
    c->pb = (uint16_t)(c->stack[0] >> 8 & 0x7FFF);
    c->pc = (uint8_t)c->stack[0];
    for (int i = 0; i < 7; i++) c->stack[i] = c->stack[i + 1];
    // Zeros move in at the bottom, so a return with nothing on the stack goes to word 0 of page 0.
    c->stack[7] = 0;
    pass(c, 2);
    break;
  case 0x10: c->mar = (c->mar + 1) & 0xFFFFFF; break;              // $4000
  case 0x12: case 0x13:                                            // $4800 compare
    // Compares set the flags and drop the result. Here A' is subtracted from the operand, in the
    // next group the operand from A'.
    cx4_sub_flags(c, second ? imm : special(c, sreg), shifted_a(c, w));
    break;
  case 0x14: case 0x15:                                            // $5000 compare
    cx4_sub_flags(c, shifted_a(c, w), second ? imm : special(c, sreg));
    break;
  case 0x16:                                                       // $5800
    // Sign extension of the low byte or the low word: $000080 becomes $FFFF80 in the byte form.
    // The other two encodings do nothing.
    if ((w >> 8) == 0x59) c->a = (uint32_t)(int32_t)(int8_t)c->a & 0xFFFFFF, set_nz(c, c->a);
    else if ((w >> 8) == 0x5A) c->a = (uint32_t)(int32_t)(int16_t)c->a & 0xFFFFFF, set_nz(c, c->a);
    break;
  case 0x18:                                                       // $6000 loads
    switch (w >> 8 & 3) {
    case 0: c->a = special(c, sreg); break;
    case 1: c->mdr = special(c, sreg); break;
    case 2: c->mar = special(c, sreg); break;
    default: c->p = c->gpr[w & 15] & 0x7FFF; break;
    }
    break;
  case 0x19:                                                       // $6400 immediates
    switch (w >> 8 & 3) {
    // An immediate replaces the whole register, clearing its upper bits.
    case 0: c->a = imm; break;
    case 1: c->mdr = imm; break;
    case 2: c->mar = imm; break;
    default: c->p = imm; break;
    }
    break;
  case 0x1A:                                                       // $6800 RDRAM
    // Byte 3 does not exist in a 24-bit register, so that encoding does nothing.
    if (byte < 3) set_ram_data_byte(c, byte, c->ram[ram_address(c->a)]);
    break;
  case 0x1B:
    if (byte < 3) set_ram_data_byte(c, byte, c->ram[ram_address(imm + c->dpr)]);
    break;
  case 0x1C: cx4_rdrom(c, c->a & 0x3FF); break;                    // $7000
  case 0x1D: cx4_rdrom(c, w & 0x3FF); break;                       // $7400
  case 0x1F:                                                       // $7C00
    // P is loaded in two halves, each keeping the other, with seven bits in the upper one.
    if ((w >> 8) == 0x7C) c->p = (uint16_t)((c->p & 0x7F00) | imm);
    else if ((w >> 8) == 0x7D) c->p = (uint16_t)((c->p & 0x00FF) | (w & 0x7F) << 8);
    break;
  case 0x20: case 0x21:                                            // $8000 add
    c->a = cx4_add_flags(c, shifted_a(c, w), second ? imm : special(c, sreg));
    break;
  case 0x22: case 0x23:                                            // $8800 op - A'
    c->a = cx4_sub_flags(c, second ? imm : special(c, sreg), shifted_a(c, w));
    break;
  case 0x24: case 0x25:                                            // $9000 A' - op
    c->a = cx4_sub_flags(c, shifted_a(c, w), second ? imm : special(c, sreg));
    break;
  case 0x26: {                                                     // $9800 multiply
    // Both factors are sign-extended from 24 bits, so $FFFFFF times 2 gives $FFFFFFFFFFFE. The
    // flags stay as they are.
    int64_t x = (int32_t)(c->a << 8) >> 8, y = (int32_t)(special(c, sreg) << 8) >> 8;
    c->mul = (uint64_t)(x * y) & 0xFFFFFFFFFFFFull;
    break;
  }
  case 0x27: {                                                     // $9C00 multiply
    int64_t x = (int32_t)(c->a << 8) >> 8;
    // The immediate counts as unsigned, 0 to 255, while A stays signed.
    c->mul = (uint64_t)(x * imm) & 0xFFFFFFFFFFFFull;
    break;
  }
  case 0x28: case 0x29:                                            // $A000 xnor
    c->a = ~(shifted_a(c, w) ^ (second ? imm : special(c, sreg))) & 0xFFFFFF;
    set_nz(c, c->a);
    break;
  case 0x2A: case 0x2B:                                            // $A800 xor
    c->a = shifted_a(c, w) ^ (second ? imm : special(c, sreg));
    set_nz(c, c->a);
    break;
  case 0x2C: case 0x2D:                                            // $B000 and
    c->a = shifted_a(c, w) & (second ? imm : special(c, sreg));
    set_nz(c, c->a);
    break;
  case 0x2E: case 0x2F:                                            // $B800 or
    c->a = shifted_a(c, w) | (second ? imm : special(c, sreg));
    set_nz(c, c->a);
    break;
  case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x35: case 0x36: case 0x37: {
    uint32_t n = second ? (w & 0x1F) : (special(c, sreg) & 0x1F); // $C000 shifts
    // Counts of 25 to 31 act as 0; 24 is kept and shifts every bit out in the two logical shifts.
    if (n >= 25) n = 0;
    switch ((w >> 11) & 3) {
    case 0: c->a = c->a >> n; set_nz(c, c->a); break;
    case 1: c->a = cx4_asr(c, c->a, n); break;
    case 2: c->a = cx4_ror(c, c->a, n); break;
    default: c->a = (c->a << n) & 0xFFFFFF; set_nz(c, c->a); break;
    }
    break;
  }
  case 0x38:                                                       // $E000 stores
    // Storing to register 0x2E or 0x2F starts a bus write, whose byte comes from MDR and not from
    // the value stored here.
    if ((w >> 8) == 0xE0) cx4_write_special(c, sreg, c->a);
    else if ((w >> 8) == 0xE1) cx4_write_special(c, sreg, c->mdr);
    break;
  case 0x3A:                                                       // $E800 WRRAM
    if (byte < 3) c->ram[ram_address(c->a)] = (uint8_t)(c->ram_data >> (8 * byte));
    break;
  case 0x3B:
    if (byte < 3) c->ram[ram_address(imm + c->dpr)] = (uint8_t)(c->ram_data >> (8 * byte));
    break;
  case 0x3C: {                                                     // $F000 swap
    uint32_t t = c->a;
    c->a = c->gpr[w & 15];
    c->gpr[w & 15] = t;
    break;
  }
  case 0x3E: c->a = c->p = 0, c->ram_data = c->dpr = 0; break;     // $F800 clear
  case 0x3F: cx4_halt(c); break;                                   // $FC00
  default: break;                                                  // no operation
  }
}

// Every fetch asks the loader, which costs no cycles when the current page already fits. If both
// pages are locked and neither fits, the chip halts.
void cx4_step(Cx4State *c) {
  if (!cx4_load_cache_page(c)) {
    cx4_halt(c);
    return;
  }
  uint16_t w = c->cache[c->cache_page][c->pc];
  c->pc++;
  // The word has been taken already, so the wrap may change the page under it.
  if (c->pc == 0) page_wrap(c);
  // The cycle passes before the instruction acts: an access due now has its byte in MDR in time,
  // and one started by this instruction is not shortened by its own cycle.
  cx4_consume_cycles(c, 1);
  execute(c, w);
}

int64_t cx4_run_resident(Cx4State *c) {
  int64_t count = 0;
  // The page only changes with PB or the current page; the base and the tags do not
  // change while no bus access or DMA runs.
  uint32_t checked = UINT32_MAX;
  while (c->budget > 0 && !c->halted && !c->bus_pending && !c->suspended) {
    // PB and the page number in one value, so the address is worked out again only after one of
    // them changes. PB has 15 bits, so no key equals the starting value.
    uint32_t key = (uint32_t)c->pb << 1 | c->cache_page;
    if (key != checked) {
      uint32_t address = ((uint32_t)c->pb * 512 + c->program_base) & 0xFFFFFF;
      // Leaves the miss to cx4_step; a count of 0 tells cx4_run_until to call it.
      if (c->cache_tag[c->cache_page] != address) break;
      checked = key;
    }
    uint16_t w = c->cache[c->cache_page][c->pc];
    c->pc++;
    if (c->pc == 0) page_wrap(c);
    // No access waits at this point, so the budget can be lowered directly. One started by execute
    // ends the loop at its next test.
    c->budget--;
    execute(c, w);
    count++;
  }
  return count;
}
