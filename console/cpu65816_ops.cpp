// 65816 instruction execution for memory operands: the bus helpers, the addressing modes
// (each yields the address of the operand's low byte and returns that of its high byte),
// the load, store, ALU and read-modify-write operations, and the 256-entry dispatch table
// that pairs them. Bank-0 modes (direct page, stack) wrap at 16 bits, the others at 24;
// in emulation mode with D's low byte 0 the 6502's direct-page modes stay inside that page.
// Mapped pages are read and written here; other 16-bit accesses are offered to the owner's
// hooks before falling back to byte calls.
#include "console/cpu65816_ops.h"

#include "console/cpu65816_flow.h"

// Each table entry built here joins an addressing mode with an operation, and all of them work on
// one Cpu65816. The mode runs first: it fetches the operand bytes, which moves PC, and produces
// the addresses of the two data bytes; the operation then reads, computes, sets flags and writes.
// Widths are tested when the instruction runs, so one table serves 8-bit and 16-bit registers
// alike. Extra cycles are added to c->cycles along the way, on top of the figures in
// g_cpu_base_cycles.
typedef uint32_t (*AddrFn)(Cpu65816 *c, uint32_t *lo, bool write);
// The high byte's address is passed separately because it is not simply lo + 1: a bank-0 operand
// at $FFFF has its high byte at $0000. Operations at 8-bit width ignore hi.
typedef void (*MemOpFn)(Cpu65816 *c, uint32_t lo, uint32_t hi);

// ---- bus --------------------------------------------------------------------------------

uint16_t cpu_read16_rest(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  if (const CpuPageMap *m = c->map) {
    uint32_t a = lo & 0xFFFFFF, b = hi & 0xFFFFFF;
    if (const uint8_t *page = m->read[a >> 12]) {
      // Coming from cpu_read16, an adjacent pair inside one page gets here only when the page is
      // watched, since the unwatched case was already served by cpu_page_read16.
      if (b == a + 1 && (a & 0xFFF) != 0xFFF) {
        const uint8_t *p = page + (a & 0xFFF);
        // The value is taken and both transfers are charged before either watch callback runs, so
        // last_access already holds b when the first byte is reported.
        uint16_t v = cpu_page_take16(m, a, p);
        if (m->watched[a >> 12]) {
          m->read_watched(a, p[0]);
          m->read_watched(b, p[1]);
        }
        return v;
      }
      // Both bytes are mapped but lie on different pages or are not neighbours, as with lo $00FFFF
      // and hi $000000. Each byte is then charged at its own page's speed.
      if (m->read[b >> 12]) {
        // The low byte goes into a variable first because C++ does not fix the order in which the
        // two sides of | are evaluated, and these reads have side effects.
        uint16_t l = cpu_bus_read8(c, lo);
        return (uint16_t)(l | cpu_bus_read8(c, hi) << 8);
      }
    }
  }
  uint16_t v;
  // Reached when at least one byte is unmapped. The hook may decline by returning false, and v is
  // used only when it returns true.
  if (c->read16 && c->read16(c->ctx, lo, hi, &v)) return v;
  // Both bytes go to the callback here, even if one of them is on a mapped page, so read8 has to
  // answer for mapped addresses too.
  uint16_t l = c->read8(c->ctx, lo);
  return (uint16_t)(l | c->read8(c->ctx, hi) << 8);
}

static inline uint8_t rd8(Cpu65816 *c, uint32_t addr) { return cpu_bus_read8(c, addr); }
static inline void wr8(Cpu65816 *c, uint32_t addr, uint8_t v) { cpu_bus_write8(c, addr, v); }
static inline uint16_t rd16(Cpu65816 *c, uint32_t lo, uint32_t hi) { return cpu_read16(c, lo, hi); }

static inline void wr16(Cpu65816 *c, uint32_t lo, uint32_t hi, uint16_t v) {
  // cpu_bus_write16 checks both pages before it stores anything, so a false result leaves nothing
  // half written and the next route can take the whole word. In the last fallback wr8 still uses
  // the map for whichever byte is mapped.
  if (cpu_bus_write16(c, lo, hi, v, false) || (c->write16 && c->write16(c->ctx, lo, hi, v, false))) return;
  wr8(c, lo, (uint8_t)v);
  wr8(c, hi, (uint8_t)(v >> 8));
}

// The write half of a 16-bit read-modify-write stores the high byte first.
static inline void wr16_rmw(Cpu65816 *c, uint32_t lo, uint32_t hi, uint16_t v) {
  // The true argument carries the high-first order to both the mapped path and the hook; the two
  // byte writes below must keep the same order.
  if (cpu_bus_write16(c, lo, hi, v, true) || (c->write16 && c->write16(c->ctx, lo, hi, v, true))) return;
  wr8(c, hi, (uint8_t)(v >> 8));
  wr8(c, lo, (uint8_t)v);
}

// ---- addressing modes -------------------------------------------------------------------

static inline uint32_t next24(uint32_t addr) { return (addr + 1) & 0xFFFFFF; }
// The comparison adds 0 or 1: D = $0100 costs nothing, D = $0110 costs one cycle.
static inline void dp_penalty(Cpu65816 *c) { c->cycles += (c->d & 0xFF) != 0; }

// Index reads pay a cycle for 16-bit indexes or a page crossing; writes never do.
static inline void index_penalty(Cpu65816 *c, uint32_t base, uint32_t addr, bool write) {
  // The XOR exposes a change in any bit above the low byte, bank included: $7E12F0 + $20 = $7E1310
  // differs in bit 8 and pays, $7E1210 + $20 does not. Writes are exempt because their base count
  // already holds the cycle: 5 for $9D against 4 for $BD.
  if (!write && (!c->x_flag || ((base ^ addr) & 0xFFFF00))) c->cycles++;
}

static uint32_t bank0(uint32_t *lo, uint16_t addr) {
  *lo = addr;
  // The cast makes the byte after $FFFF come from $0000 instead of bank 1.
  return (uint16_t)(addr + 1);
}

static uint32_t cpu_addr_dp(Cpu65816 *c, uint32_t *lo, bool) {
  // The sum wraps at 16 bits: D = $FFF0 with operand $20 gives $0010.
  uint16_t a = (uint16_t)(c->d + cpu_fetch8(c));
  dp_penalty(c);
  return bank0(lo, a);
}

// Emulation mode keeps the 6502's direct page while D's low byte is 0: indexed addresses
// and the second byte of a pointer wrap inside the page D selects.
static inline bool dp_page_wraps(const Cpu65816 *c) { return c->e && (c->d & 0xFF) == 0; }
// Steps to the next byte without leaving the page: $12FF is followed by $1200.
static inline uint16_t page_next(uint16_t addr) {
  return (uint16_t)((addr & 0xFF00) | ((addr + 1) & 0xFF));
}

static uint32_t dp_indexed(Cpu65816 *c, uint32_t *lo, uint16_t index) {
  uint8_t operand = cpu_fetch8(c);
  dp_penalty(c);
  // With D = $0200, operand $F0 and an index of $20, this path gives $0310. The wrapping path
  // below cuts the sum to $10 and gives $0210; it can OR that into D only because D's low byte is
  // known to be 0.
  if (!dp_page_wraps(c)) return bank0(lo, (uint16_t)(c->d + operand + index));
  *lo = c->d | (uint8_t)(operand + index);
  return page_next((uint16_t)*lo);
}

// The index is added at its full 16 bits without testing x_flag, so its high byte has to be 0
// while indexes are 8 bits wide. The other indexed modes rely on the same rule.
static uint32_t cpu_addr_dp_x(Cpu65816 *c, uint32_t *lo, bool) { return dp_indexed(c, lo, c->x); }
static uint32_t cpu_addr_dp_y(Cpu65816 *c, uint32_t *lo, bool) { return dp_indexed(c, lo, c->y); }

// The two-byte pointer of (dp) and (dp),Y at D + operand.
static uint16_t dp_pointer(Cpu65816 *c) {
  uint16_t p = (uint16_t)(c->d + cpu_fetch8(c));
  dp_penalty(c);
  // For a pointer at $02FF the high byte comes from $0200 when the page wraps and from $0300
  // otherwise.
  return cpu_read16(c, p, dp_page_wraps(c) ? page_next(p) : (uint16_t)(p + 1));
}

static uint32_t cpu_addr_dp_ind(Cpu65816 *c, uint32_t *lo, bool) {
  *lo = (uint32_t)c->db << 16 | dp_pointer(c);
  // Only the pointer is confined to bank 0. The data runs on across banks, so a low byte at
  // $7EFFFF has its high byte at $7F0000.
  return next24(*lo);
}

// In emulation mode the pointer's second byte always comes from the first byte's page, even
// when D's low byte is not 0 and D + operand + X has crossed into the next page.
static uint32_t cpu_addr_dp_x_ind(Cpu65816 *c, uint32_t *lo, bool) {
  uint8_t operand = cpu_fetch8(c);
  dp_penalty(c);
  uint16_t p = (uint16_t)(c->d + operand + c->x);
  if (dp_page_wraps(c)) p = (uint16_t)(c->d | (uint8_t)(operand + c->x));
  *lo = (uint32_t)c->db << 16 | cpu_read16(c, p, c->e ? page_next(p) : (uint16_t)(p + 1));
  return next24(*lo);
}

static uint32_t cpu_addr_dp_ind_y(Cpu65816 *c, uint32_t *lo, bool write) {
  // The unindexed base is kept because index_penalty compares it with the final address. Adding Y
  // may carry into the next bank: $7EFFF0 + $20 is $7F0010.
  uint32_t base = (uint32_t)c->db << 16 | dp_pointer(c);
  *lo = (base + c->y) & 0xFFFFFF;
  index_penalty(c, base, *lo, write);
  return next24(*lo);
}

// Reads a three-byte pointer, low word first and then the bank byte. Its addresses wrap at 16 bits
// only, with no page wrap even in emulation mode: a pointer at $FFFE takes its bank from $0000.
static uint32_t dp_long_pointer(Cpu65816 *c) {
  uint16_t p = (uint16_t)(c->d + cpu_fetch8(c));
  dp_penalty(c);
  uint32_t lo16 = cpu_read_bank0_word(c, p);
  return (uint32_t)rd8(c, (uint16_t)(p + 2)) << 16 | lo16;
}

static uint32_t cpu_addr_dp_ind_long(Cpu65816 *c, uint32_t *lo, bool) {
  *lo = dp_long_pointer(c);
  return next24(*lo);
}

// Unlike (dp),Y this mode charges nothing for a page crossing or a 16-bit index, so it has no use
// for the write argument.
static uint32_t cpu_addr_dp_ind_long_y(Cpu65816 *c, uint32_t *lo, bool) {
  *lo = (dp_long_pointer(c) + c->y) & 0xFFFFFF;
  return next24(*lo);
}

static uint32_t cpu_addr_sr(Cpu65816 *c, uint32_t *lo, bool) {
  // A push stores at S and then decrements it, so operand 1 addresses the byte pushed last. D
  // plays no part, hence no dp_penalty.
  return bank0(lo, (uint16_t)(c->s + cpu_fetch8(c)));
}

static uint32_t cpu_addr_sr_ind_y(Cpu65816 *c, uint32_t *lo, bool) {
  // The pointer lies in bank 0 relative to S, while the data it leads to is in bank DB, indexed by
  // Y. No index cycle is added for any width or crossing.
  uint16_t p = (uint16_t)(c->s + cpu_fetch8(c));
  *lo = (((uint32_t)c->db << 16 | cpu_read_bank0_word(c, p)) + c->y) & 0xFFFFFF;
  return next24(*lo);
}

static uint32_t cpu_addr_abs(Cpu65816 *c, uint32_t *lo, bool) {
  *lo = (uint32_t)c->db << 16 | cpu_fetch16(c);
  return next24(*lo);
}

static uint32_t cpu_addr_abs_x(Cpu65816 *c, uint32_t *lo, bool write) {
  // The operand is relative to the data bank DB, not to the program bank it was fetched from.
  uint32_t base = (uint32_t)c->db << 16 | cpu_fetch16(c);
  *lo = (base + c->x) & 0xFFFFFF;
  index_penalty(c, base, *lo, write);
  return next24(*lo);
}

static uint32_t cpu_addr_abs_y(Cpu65816 *c, uint32_t *lo, bool write) {
  uint32_t base = (uint32_t)c->db << 16 | cpu_fetch16(c);
  *lo = (base + c->y) & 0xFFFFFF;
  index_penalty(c, base, *lo, write);
  return next24(*lo);
}

static uint32_t cpu_addr_long(Cpu65816 *c, uint32_t *lo, bool) {
  // The address is stored low byte first with the bank last, so the word must be fetched in its
  // own statement before the bank byte.
  uint32_t lo16 = cpu_fetch16(c);
  *lo = (uint32_t)cpu_fetch8(c) << 16 | lo16;
  return next24(*lo);
}

static uint32_t cpu_addr_long_x(Cpu65816 *c, uint32_t *lo, bool) {
  uint32_t lo16 = cpu_fetch16(c);
  *lo = (((uint32_t)cpu_fetch8(c) << 16 | lo16) + c->x) & 0xFFFFFF;
  return next24(*lo);
}

// Immediate operands: one byte or two by the register width, inside the program bank.
static uint32_t imm(Cpu65816 *c, uint32_t *lo, bool wide) {
  *lo = (uint32_t)c->pb << 16 | c->pc;
  // The high address is worked out even for a one-byte operand, where it goes unused. The cast
  // keeps it in the program bank: with PC = $FFFF it points at $0000 of the same bank.
  uint32_t hi = (uint32_t)c->pb << 16 | (uint16_t)(c->pc + 1);
  // PC moves only after both addresses are captured, since the operation reads the data later
  // through them.
  c->pc = (uint16_t)(c->pc + (wide ? 2 : 1));
  return hi;
}

// The accumulator's width decides the length here and the index width in the next mode. Pairing an
// operation with the wrong one would move PC by the wrong amount and run operand bytes as opcodes.
static uint32_t cpu_addr_imm_m(Cpu65816 *c, uint32_t *lo, bool) { return imm(c, lo, !c->m_flag); }
static uint32_t cpu_addr_imm_x(Cpu65816 *c, uint32_t *lo, bool) { return imm(c, lo, !c->x_flag); }

// ---- operations -------------------------------------------------------------------------

// Operand at the accumulator's width (16 bits cost a cycle more).
static inline uint16_t read_m(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  if (c->m_flag) return rd8(c, lo);
  c->cycles++;
  return rd16(c, lo, hi);
}

// The counterpart of read_m for X and Y, governed by x_flag; the two widths are independent.
static inline uint16_t read_x(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  if (c->x_flag) return rd8(c, lo);
  c->cycles++;
  return rd16(c, lo, hi);
}

static inline void write_m(Cpu65816 *c, uint32_t lo, uint32_t hi, uint16_t v) {
  if (c->m_flag) {
    wr8(c, lo, (uint8_t)v);
  } else {
    c->cycles++;
    wr16(c, lo, hi, v);
  }
}

static inline void write_x(Cpu65816 *c, uint32_t lo, uint32_t hi, uint16_t v) {
  if (c->x_flag) {
    wr8(c, lo, (uint8_t)v);
  } else {
    c->cycles++;
    wr16(c, lo, hi, v);
  }
}

// Sets A at the accumulator's width (8 bits keep B) with N and Z.
static inline void set_a(Cpu65816 *c, uint32_t r) {
  if (c->m_flag) {
    // r may carry bits above the register's width, such as the carry of an addition, and they are
    // cut off here.
    c->a = (uint16_t)((c->a & 0xFF00) | (r & 0xFF));
    cpu_set_nz8(c, r);
  } else {
    c->a = (uint16_t)r;
    cpu_set_nz16(c, r);
  }
}

// Returns the index with a cleared high byte in 8-bit mode, which the indexed modes and the CPX
// and CPY compares depend on.
static inline uint16_t set_index(Cpu65816 *c, uint32_t r) {
  if (c->x_flag) {
    cpu_set_nz8(c, r);
    return (uint16_t)(r & 0xFF);
  }
  cpu_set_nz16(c, r);
  return (uint16_t)r;
}

static void cpu_lda(Cpu65816 *c, uint32_t lo, uint32_t hi) { set_a(c, read_m(c, lo, hi)); }
static void cpu_ldx(Cpu65816 *c, uint32_t lo, uint32_t hi) { c->x = set_index(c, read_x(c, lo, hi)); }
static void cpu_ldy(Cpu65816 *c, uint32_t lo, uint32_t hi) { c->y = set_index(c, read_x(c, lo, hi)); }
static void cpu_sta(Cpu65816 *c, uint32_t lo, uint32_t hi) { write_m(c, lo, hi, c->a); }
static void cpu_stx(Cpu65816 *c, uint32_t lo, uint32_t hi) { write_x(c, lo, hi, c->x); }
static void cpu_sty(Cpu65816 *c, uint32_t lo, uint32_t hi) { write_x(c, lo, hi, c->y); }
static void cpu_stz(Cpu65816 *c, uint32_t lo, uint32_t hi) { write_m(c, lo, hi, 0); }
static void cpu_ora(Cpu65816 *c, uint32_t lo, uint32_t hi) { set_a(c, c->a | read_m(c, lo, hi)); }
// The 8-bit operand arrives with a zero high byte, so this AND clears the upper half of the
// intermediate result; set_a puts the old B back. ORA and EOR rely on set_a in the same way.
static void cpu_and(Cpu65816 *c, uint32_t lo, uint32_t hi) { set_a(c, c->a & read_m(c, lo, hi)); }
static void cpu_eor(Cpu65816 *c, uint32_t lo, uint32_t hi) { set_a(c, c->a ^ read_m(c, lo, hi)); }

static void adc8(Cpu65816 *c, uint32_t v) {
  uint32_t a = c->a & 0xFF, r;
  if (!c->d_flag) {
    r = a + v + c->c_flag;
  } else {
    r = c->c_flag + (a & 0xF) + (v & 0xF);
    // Corrects the low decimal digit and leaves exactly one carry in bit 4. For $58 + $46 with
    // carry set, 8 + 6 + 1 = $F becomes $15, and the next line makes $A5.
    if (r >= 0xA) r = ((r + 0x6) & 0xF) | 0x10;
    r = (a & 0xF0) + (v & 0xF0) + r;
  }
  // Overflow means both inputs share a sign that the result lacks. In decimal mode it is judged
  // before the top digit is corrected, so this must stay ahead of the next line: the $A5 above
  // sets V.
  c->v_flag = (~(a ^ v) & (a ^ r) & 0x80) != 0;
  // Completes the example: $A5 + $60 = $105, so carry is set and A becomes $05. Carry has to be
  // taken after this step.
  if (c->d_flag && r >= 0xA0) r += 0x60;
  c->c_flag = r > 0xFF;
  set_a(c, r);
}

static void adc16(Cpu65816 *c, uint32_t v) {
  uint32_t a = c->a, r;
  if (!c->d_flag) {
    r = a + v + c->c_flag;
  } else {
    r = c->c_flag + (a & 0xF) + (v & 0xF);
    if (r >= 0xA) r = ((r + 0x6) & 0xF) | 0x10;
    r = (a & 0xF0) + (v & 0xF0) + r;
    // Each digit hands its carry on as a single bit just above itself. For $0999 + $0001 the sum
    // goes $10, $100, $1000 as the three lower digits overflow in turn.
    if (r >= 0xA0) r = ((r + 0x60) & 0xFF) | 0x100;
    r = (a & 0xF00) + (v & 0xF00) + r;
    if (r >= 0xA00) r = ((r + 0x600) & 0xFFF) | 0x1000;
    r = (a & 0xF000) + (v & 0xF000) + r;
  }
  c->v_flag = (~(a ^ v) & (a ^ r) & 0x8000) != 0;
  // The top digit is corrected apart from the others because V needs the sum from before this
  // step.
  if (c->d_flag && r >= 0xA000) r += 0x6000;
  c->c_flag = r > 0xFFFF;
  set_a(c, r);
}

// Subtraction adds the inverted operand; in decimal mode a nibble without a carry out
// drops 6 inside itself, and a sum without a carry out of the top drops $60 (or $6000).
static void sbc8(Cpu65816 *c, uint32_t v) {
  // Carry set means no borrow: a + ~v + 1 equals a - v within the register's width.
  uint32_t a = c->a & 0xFF, inv = ~v & 0xFF, r;
  if (!c->d_flag) {
    r = a + inv + c->c_flag;
  } else {
    r = c->c_flag + (a & 0xF) + (inv & 0xF);
    // No carry out of the digit means it borrowed. For $42 - $13 with carry set, 2 + $C + 1 = $F
    // becomes 9, and the high digits bring the sum to $129: A = $29 with carry set.
    if (r < 0x10) r = (r - 0x6) & 0xF;
    r = (a & 0xF0) + (inv & 0xF0) + r;
  }
  c->v_flag = (~(a ^ inv) & (a ^ r) & 0x80) != 0;
  c->c_flag = r > 0xFF;
  // Carry is settled first and left alone by this step. $10 - $20 with carry set sums to $F0
  // without a carry, and the correction gives $90 with a borrow.
  if (c->d_flag && !c->c_flag) r -= 0x60;
  set_a(c, r);
}

static void sbc16(Cpu65816 *c, uint32_t v) {
  uint32_t a = c->a, inv = ~v & 0xFFFF, r;
  if (!c->d_flag) {
    r = a + inv + c->c_flag;
  } else {
    r = c->c_flag + (a & 0xF) + (inv & 0xF);
    if (r < 0x10) r = (r - 0x6) & 0xF;
    r = (a & 0xF0) + (inv & 0xF0) + r;
    // The borrow ripples through the digits: for $1000 - $0001 with carry set the partial results
    // are 9, $99 and $999, and the top digit then gives $0999 with carry set.
    if (r < 0x100) r = (r - 0x60) & 0xFF;
    r = (a & 0xF00) + (inv & 0xF00) + r;
    if (r < 0x1000) r = (r - 0x600) & 0xFFF;
    r = (a & 0xF000) + (inv & 0xF000) + r;
  }
  c->v_flag = (~(a ^ inv) & (a ^ r) & 0x8000) != 0;
  c->c_flag = r > 0xFFFF;
  if (c->d_flag && !c->c_flag) r -= 0x6000;
  set_a(c, r);
}

static void cpu_adc(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  uint16_t v = read_m(c, lo, hi);
  if (c->m_flag) adc8(c, v); else adc16(c, v);
}

static void cpu_sbc(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  uint16_t v = read_m(c, lo, hi);
  if (c->m_flag) sbc8(c, v); else sbc16(c, v);
}

// Both values must already be cut to the compared width. Carry means reg >= v unsigned, so equal
// values set both C and Z. The difference may wrap below zero, but only its low bits feed N and Z;
// V and the register stay as they were.
static void compare(Cpu65816 *c, uint32_t reg, uint32_t v, bool narrow) {
  uint32_t r = reg - v;
  c->c_flag = reg >= v;
  if (narrow) cpu_set_nz8(c, r); else cpu_set_nz16(c, r);
}

static void cpu_cmp(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  uint16_t v = read_m(c, lo, hi);
  // B has to be masked off in 8-bit mode, or A = $1234 would not compare equal to $34.
  compare(c, c->m_flag ? (c->a & 0xFF) : c->a, v, c->m_flag);
}

static void cpu_cpx(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  compare(c, c->x, read_x(c, lo, hi), c->x_flag);
}

static void cpu_cpy(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  compare(c, c->y, read_x(c, lo, hi), c->x_flag);
}

static void cpu_bit(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  uint16_t v = read_m(c, lo, hi);
  unsigned top = c->m_flag ? 7 : 15;
  // Only Z depends on A. N and V copy the operand's top two bits, so with A = $01 and an 8-bit
  // operand of $40, Z and V are set and N is clear.
  c->z_flag = (c->a & v & (c->m_flag ? 0xFF : 0xFFFF)) == 0;
  c->n_flag = (v >> top) & 1;
  c->v_flag = (v >> (top - 1)) & 1;
}

// The immediate form changes Z alone and leaves N and V as they were.
static void cpu_bit_imm(Cpu65816 *c, uint32_t lo, uint32_t hi) {
  uint16_t v = read_m(c, lo, hi);
  c->z_flag = (c->a & v & (c->m_flag ? 0xFF : 0xFFFF)) == 0;
}

// Read-modify-write bodies: value in, result out, at the accumulator's width.
static inline uint16_t shift_result(Cpu65816 *c, uint32_t r) {
  if (c->m_flag) {
    cpu_set_nz8(c, r);
    return (uint16_t)(r & 0xFF);
  }
  cpu_set_nz16(c, r);
  return (uint16_t)r;
}

static inline unsigned top_bit(const Cpu65816 *c) { return c->m_flag ? 7 : 15; }

static uint16_t alu_asl(Cpu65816 *c, uint16_t v) {
  // The bit shifted out is taken from the original value, as shift_result discards it.
  c->c_flag = (v >> top_bit(c)) & 1;
  return shift_result(c, (uint32_t)v << 1);
}

static uint16_t alu_lsr(Cpu65816 *c, uint16_t v) {
  c->c_flag = v & 1;
  return shift_result(c, v >> 1);
}

static uint16_t alu_rol(Cpu65816 *c, uint16_t v) {
  // The old carry must enter the result before the next line replaces it: at 8 bits, $80 with
  // carry set gives $01 with carry set.
  uint32_t r = (uint32_t)v << 1 | c->c_flag;
  c->c_flag = (v >> top_bit(c)) & 1;
  return shift_result(c, r);
}

static uint16_t alu_ror(Cpu65816 *c, uint16_t v) {
  // The old carry enters at the top bit of the current width: at 8 bits, $01 with carry set gives
  // $80 with carry set.
  uint32_t r = v >> 1 | (uint32_t)c->c_flag << top_bit(c);
  c->c_flag = v & 1;
  return shift_result(c, r);
}

// Wraps at the register's width and, like the decrement, leaves carry untouched: $FF becomes $00
// with Z set in 8-bit mode.
static uint16_t alu_inc(Cpu65816 *c, uint16_t v) { return shift_result(c, (uint32_t)v + 1); }
static uint16_t alu_dec(Cpu65816 *c, uint16_t v) { return shift_result(c, (uint16_t)(v - 1)); }

static uint16_t alu_tsb(Cpu65816 *c, uint16_t v) {
  // Z reports whether A and the old memory value share bits, not whether the stored result is
  // zero; N is not changed.
  c->z_flag = (c->a & v & (c->m_flag ? 0xFF : 0xFFFF)) == 0;
  // In 8-bit mode B shows up in the upper half of this result; modify drops it with its cast to a
  // byte.
  return (uint16_t)(v | c->a);
}

static uint16_t alu_trb(Cpu65816 *c, uint16_t v) {
  c->z_flag = (c->a & v & (c->m_flag ? 0xFF : 0xFFFF)) == 0;
  return (uint16_t)(v & ~c->a);
}

static inline void modify(Cpu65816 *c, uint32_t lo, uint32_t hi,
                          uint16_t (*body)(Cpu65816 *, uint16_t)) {
  // The body sets the flags between the read and the write-back, so flags are already updated when
  // the store happens.
  if (c->m_flag) {
    uint8_t v = rd8(c, lo);
    wr8(c, lo, (uint8_t)body(c, v));
  } else {
    // One extra cycle for the second byte read and one for the second byte written.
    c->cycles += 2;
    uint16_t v = rd16(c, lo, hi);
    wr16_rmw(c, lo, hi, body(c, v));
  }
}

static void cpu_asl(Cpu65816 *c, uint32_t lo, uint32_t hi) { modify(c, lo, hi, alu_asl); }
static void cpu_lsr(Cpu65816 *c, uint32_t lo, uint32_t hi) { modify(c, lo, hi, alu_lsr); }
static void cpu_rol(Cpu65816 *c, uint32_t lo, uint32_t hi) { modify(c, lo, hi, alu_rol); }
static void cpu_ror(Cpu65816 *c, uint32_t lo, uint32_t hi) { modify(c, lo, hi, alu_ror); }
static void cpu_inc(Cpu65816 *c, uint32_t lo, uint32_t hi) { modify(c, lo, hi, alu_inc); }
static void cpu_dec(Cpu65816 *c, uint32_t lo, uint32_t hi) { modify(c, lo, hi, alu_dec); }
static void cpu_tsb(Cpu65816 *c, uint32_t lo, uint32_t hi) { modify(c, lo, hi, alu_tsb); }
static void cpu_trb(Cpu65816 *c, uint32_t lo, uint32_t hi) { modify(c, lo, hi, alu_trb); }

// Accumulator forms work on A at the accumulator's width and keep B in 8-bit mode.
static inline void modify_a(Cpu65816 *c, uint16_t (*body)(Cpu65816 *, uint16_t)) {
  // The body's result is ORed in beside B, so in 8-bit mode it must have a clear high byte.
  // shift_result ensures that; alu_tsb does not and could not be used here.
  if (c->m_flag)
    c->a = (uint16_t)((c->a & 0xFF00) | body(c, c->a & 0xFF));
  else
    c->a = body(c, c->a);
}

static void op_asl_a(Cpu65816 *c) { modify_a(c, alu_asl); }
static void op_lsr_a(Cpu65816 *c) { modify_a(c, alu_lsr); }
static void op_rol_a(Cpu65816 *c) { modify_a(c, alu_rol); }
static void op_ror_a(Cpu65816 *c) { modify_a(c, alu_ror); }
static void op_inc_a(Cpu65816 *c) { modify_a(c, alu_inc); }
static void op_dec_a(Cpu65816 *c) { modify_a(c, alu_dec); }

// ---- dispatch ---------------------------------------------------------------------------

// An instruction with a memory operand: the addressing mode, then the operation.
template <AddrFn MODE, MemOpFn OP> static void rd(Cpu65816 *c) {
  uint32_t lo;
  // MODE has to finish first, because it fills lo and moves PC past the operand. Both are template
  // arguments, so each pair becomes a separate function that fits the one-argument table type.
  uint32_t hi = MODE(c, &lo, false);
  OP(c, lo, hi);
}

// Stores and read-modify-writes: index modes charge no page-crossing cycle.
template <AddrFn MODE, MemOpFn OP> static void wr(Cpu65816 *c) {
  uint32_t lo;
  // The true argument matters only to the modes that call index_penalty; the others ignore it.
  uint32_t hi = MODE(c, &lo, true);
  OP(c, lo, hi);
}

// Short names for the addressing modes in the table below.
constexpr AddrFn DP = cpu_addr_dp;
constexpr AddrFn DPX = cpu_addr_dp_x;
constexpr AddrFn DPY = cpu_addr_dp_y;
constexpr AddrFn IND = cpu_addr_dp_ind;
constexpr AddrFn INDX = cpu_addr_dp_x_ind;
constexpr AddrFn INDY = cpu_addr_dp_ind_y;
constexpr AddrFn LIND = cpu_addr_dp_ind_long;
constexpr AddrFn LINDY = cpu_addr_dp_ind_long_y;
constexpr AddrFn SR = cpu_addr_sr;
constexpr AddrFn SRY = cpu_addr_sr_ind_y;
constexpr AddrFn ABS = cpu_addr_abs;
constexpr AddrFn ABSX = cpu_addr_abs_x;
constexpr AddrFn ABSY = cpu_addr_abs_y;
constexpr AddrFn LONG = cpu_addr_long;
constexpr AddrFn LONGX = cpu_addr_long_x;
// IMM follows the accumulator's width, IMMX that of the indexes; LDX, LDY, CPX and CPY need the
// latter.
constexpr AddrFn IMM = cpu_addr_imm_m;
constexpr AddrFn IMMX = cpu_addr_imm_x;

// Position is the opcode, four entries to a line, so dropping one would shift all later
// instructions and leave a null pointer at the end. Stores and read-modify-writes must use wr, or
// an indexed one would pay a cycle its base count already includes.
const CpuOpFn g_cpu_ops[256] = {
    // $00
    cpu_op_brk, rd<INDX, cpu_ora>, cpu_op_cop, rd<SR, cpu_ora>,
    wr<DP, cpu_tsb>, rd<DP, cpu_ora>, wr<DP, cpu_asl>, rd<LIND, cpu_ora>,
    cpu_op_php, rd<IMM, cpu_ora>, op_asl_a, cpu_op_phd,
    wr<ABS, cpu_tsb>, rd<ABS, cpu_ora>, wr<ABS, cpu_asl>, rd<LONG, cpu_ora>,
    // $10
    cpu_op_bpl, rd<INDY, cpu_ora>, rd<IND, cpu_ora>, rd<SRY, cpu_ora>,
    wr<DP, cpu_trb>, rd<DPX, cpu_ora>, wr<DPX, cpu_asl>, rd<LINDY, cpu_ora>,
    cpu_op_clc, rd<ABSY, cpu_ora>, op_inc_a, cpu_op_tcs,
    wr<ABS, cpu_trb>, rd<ABSX, cpu_ora>, wr<ABSX, cpu_asl>, rd<LONGX, cpu_ora>,
    // $20
    cpu_op_jsr, rd<INDX, cpu_and>, cpu_op_jsl, rd<SR, cpu_and>,
    rd<DP, cpu_bit>, rd<DP, cpu_and>, wr<DP, cpu_rol>, rd<LIND, cpu_and>,
    cpu_op_plp, rd<IMM, cpu_and>, op_rol_a, cpu_op_pld,
    rd<ABS, cpu_bit>, rd<ABS, cpu_and>, wr<ABS, cpu_rol>, rd<LONG, cpu_and>,
    // $30
    cpu_op_bmi, rd<INDY, cpu_and>, rd<IND, cpu_and>, rd<SRY, cpu_and>,
    rd<DPX, cpu_bit>, rd<DPX, cpu_and>, wr<DPX, cpu_rol>, rd<LINDY, cpu_and>,
    cpu_op_sec, rd<ABSY, cpu_and>, op_dec_a, cpu_op_tsc,
    rd<ABSX, cpu_bit>, rd<ABSX, cpu_and>, wr<ABSX, cpu_rol>, rd<LONGX, cpu_and>,
    // $40
    cpu_op_rti, rd<INDX, cpu_eor>, cpu_op_wdm, rd<SR, cpu_eor>,
    cpu_op_mvp, rd<DP, cpu_eor>, wr<DP, cpu_lsr>, rd<LIND, cpu_eor>,
    cpu_op_pha, rd<IMM, cpu_eor>, op_lsr_a, cpu_op_phk,
    cpu_op_jmp, rd<ABS, cpu_eor>, wr<ABS, cpu_lsr>, rd<LONG, cpu_eor>,
    // $50
    cpu_op_bvc, rd<INDY, cpu_eor>, rd<IND, cpu_eor>, rd<SRY, cpu_eor>,
    cpu_op_mvn, rd<DPX, cpu_eor>, wr<DPX, cpu_lsr>, rd<LINDY, cpu_eor>,
    cpu_op_cli, rd<ABSY, cpu_eor>, cpu_op_phy, cpu_op_tcd,
    cpu_op_jml, rd<ABSX, cpu_eor>, wr<ABSX, cpu_lsr>, rd<LONGX, cpu_eor>,
    // $60
    cpu_op_rts, rd<INDX, cpu_adc>, cpu_op_per, rd<SR, cpu_adc>,
    wr<DP, cpu_stz>, rd<DP, cpu_adc>, wr<DP, cpu_ror>, rd<LIND, cpu_adc>,
    cpu_op_pla, rd<IMM, cpu_adc>, op_ror_a, cpu_op_rtl,
    cpu_op_jmp_ind, rd<ABS, cpu_adc>, wr<ABS, cpu_ror>, rd<LONG, cpu_adc>,
    // $70
    cpu_op_bvs, rd<INDY, cpu_adc>, rd<IND, cpu_adc>, rd<SRY, cpu_adc>,
    wr<DPX, cpu_stz>, rd<DPX, cpu_adc>, wr<DPX, cpu_ror>, rd<LINDY, cpu_adc>,
    cpu_op_sei, rd<ABSY, cpu_adc>, cpu_op_ply, cpu_op_tdc,
    cpu_op_jmp_ind_x, rd<ABSX, cpu_adc>, wr<ABSX, cpu_ror>, rd<LONGX, cpu_adc>,
    // $80
    cpu_op_bra, wr<INDX, cpu_sta>, cpu_op_brl, wr<SR, cpu_sta>,
    wr<DP, cpu_sty>, wr<DP, cpu_sta>, wr<DP, cpu_stx>, wr<LIND, cpu_sta>,
    cpu_op_dey, rd<IMM, cpu_bit_imm>, cpu_op_txa, cpu_op_phb,
    wr<ABS, cpu_sty>, wr<ABS, cpu_sta>, wr<ABS, cpu_stx>, wr<LONG, cpu_sta>,
    // $90
    cpu_op_bcc, wr<INDY, cpu_sta>, wr<IND, cpu_sta>, wr<SRY, cpu_sta>,
    wr<DPX, cpu_sty>, wr<DPX, cpu_sta>, wr<DPY, cpu_stx>, wr<LINDY, cpu_sta>,
    cpu_op_tya, wr<ABSY, cpu_sta>, cpu_op_txs, cpu_op_txy,
    wr<ABS, cpu_stz>, wr<ABSX, cpu_sta>, wr<ABSX, cpu_stz>, wr<LONGX, cpu_sta>,
    // $A0
    rd<IMMX, cpu_ldy>, rd<INDX, cpu_lda>, rd<IMMX, cpu_ldx>, rd<SR, cpu_lda>,
    rd<DP, cpu_ldy>, rd<DP, cpu_lda>, rd<DP, cpu_ldx>, rd<LIND, cpu_lda>,
    cpu_op_tay, rd<IMM, cpu_lda>, cpu_op_tax, cpu_op_plb,
    rd<ABS, cpu_ldy>, rd<ABS, cpu_lda>, rd<ABS, cpu_ldx>, rd<LONG, cpu_lda>,
    // $B0
    cpu_op_bcs, rd<INDY, cpu_lda>, rd<IND, cpu_lda>, rd<SRY, cpu_lda>,
    rd<DPX, cpu_ldy>, rd<DPX, cpu_lda>, rd<DPY, cpu_ldx>, rd<LINDY, cpu_lda>,
    cpu_op_clv, rd<ABSY, cpu_lda>, cpu_op_tsx, cpu_op_tyx,
    rd<ABSX, cpu_ldy>, rd<ABSX, cpu_lda>, rd<ABSY, cpu_ldx>, rd<LONGX, cpu_lda>,
    // $C0
    rd<IMMX, cpu_cpy>, rd<INDX, cpu_cmp>, cpu_op_rep, rd<SR, cpu_cmp>,
    rd<DP, cpu_cpy>, rd<DP, cpu_cmp>, wr<DP, cpu_dec>, rd<LIND, cpu_cmp>,
    cpu_op_iny, rd<IMM, cpu_cmp>, cpu_op_dex, cpu_op_wai,
    rd<ABS, cpu_cpy>, rd<ABS, cpu_cmp>, wr<ABS, cpu_dec>, rd<LONG, cpu_cmp>,
    // $D0
    cpu_op_bne, rd<INDY, cpu_cmp>, rd<IND, cpu_cmp>, rd<SRY, cpu_cmp>,
    cpu_op_pei, rd<DPX, cpu_cmp>, wr<DPX, cpu_dec>, rd<LINDY, cpu_cmp>,
    cpu_op_cld, rd<ABSY, cpu_cmp>, cpu_op_phx, cpu_op_stp,
    cpu_op_jml_ind, rd<ABSX, cpu_cmp>, wr<ABSX, cpu_dec>, rd<LONGX, cpu_cmp>,
    // $E0
    rd<IMMX, cpu_cpx>, rd<INDX, cpu_sbc>, cpu_op_sep, rd<SR, cpu_sbc>,
    rd<DP, cpu_cpx>, rd<DP, cpu_sbc>, wr<DP, cpu_inc>, rd<LIND, cpu_sbc>,
    cpu_op_inx, rd<IMM, cpu_sbc>, cpu_op_nop, cpu_op_xba,
    rd<ABS, cpu_cpx>, rd<ABS, cpu_sbc>, wr<ABS, cpu_inc>, rd<LONG, cpu_sbc>,
    // $F0
    cpu_op_beq, rd<INDY, cpu_sbc>, rd<IND, cpu_sbc>, rd<SRY, cpu_sbc>,
    cpu_op_pea, rd<DPX, cpu_sbc>, wr<DPX, cpu_inc>, rd<LINDY, cpu_sbc>,
    cpu_op_sed, rd<ABSY, cpu_sbc>, cpu_op_plx, cpu_op_xce,
    cpu_op_jsr_ind_x, rd<ABSX, cpu_sbc>, wr<ABSX, cpu_inc>, rd<LONGX, cpu_sbc>,
};

// Indexed by opcode in step with g_cpu_ops. As an example, $BD starts at 4, gains one for a 16-bit
// accumulator and one for a 16-bit index or a page crossing, and ends at 6; the last two do not
// add up.
const uint8_t g_cpu_base_cycles[256] = {
    7, 6, 7, 4, 5, 3, 5, 6, 3, 2, 2, 4, 6, 4, 6, 5, // $00
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 2, 2, 6, 4, 7, 5, // $10
    6, 6, 8, 4, 3, 3, 5, 6, 4, 2, 2, 5, 4, 4, 6, 5, // $20
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 2, 2, 4, 4, 7, 5, // $30
    6, 6, 2, 4, 7, 3, 5, 6, 3, 2, 2, 3, 3, 4, 6, 5, // $40
    2, 5, 5, 7, 7, 4, 6, 6, 2, 4, 3, 2, 4, 4, 7, 5, // $50
    6, 6, 6, 4, 3, 3, 5, 6, 4, 2, 2, 6, 5, 4, 6, 5, // $60
    2, 5, 5, 7, 4, 4, 6, 6, 2, 4, 4, 2, 6, 4, 7, 5, // $70
    3, 6, 4, 4, 3, 3, 3, 6, 2, 2, 2, 3, 4, 4, 4, 5, // $80
    2, 6, 5, 7, 4, 4, 4, 6, 2, 5, 2, 2, 4, 5, 5, 5, // $90
    2, 6, 2, 4, 3, 3, 3, 6, 2, 2, 2, 4, 4, 4, 4, 5, // $A0
    2, 5, 5, 7, 4, 4, 4, 6, 2, 4, 2, 2, 4, 4, 4, 5, // $B0
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5, // $C0
    2, 5, 5, 7, 6, 4, 6, 6, 2, 4, 3, 3, 6, 4, 7, 5, // $D0
    2, 6, 3, 4, 3, 3, 5, 6, 2, 2, 2, 3, 4, 4, 6, 5, // $E0
    2, 5, 5, 7, 5, 4, 6, 6, 2, 4, 4, 2, 8, 4, 7, 5, // $F0
};

// No range check is needed, since a uint8_t cannot index past 256 entries.
void cpu_execute(Cpu65816 *cpu, uint8_t opcode) { g_cpu_ops[opcode](cpu); }
