// 65816 control flow, software interrupts, stack, mode, transfer and block-move
// instructions. Branches and jumps never leave the program bank except JML, JSL, RTL and
// the interrupt paths; in emulation mode BRK, COP and RTI use the three-byte 6502 frame
// and the emulation vectors, in native mode the four-byte frame with PB. In emulation mode
// the 6502's stack instructions stay in page 1, the 65816's own ones do not.
#include "console/cpu65816_flow.h"

#include <stdio.h>

#include "console/cpu65816_ops.h"

static int g_brk_reports; // architectural-BRK messages printed by this process

// ---- the 65816's own stack accesses --------------------------------------------------

// PEA, PEI, PER, PHD, PLD, PLB, JSL, RTL and JSR (a,x) push and pull on the whole 16-bit S
// in emulation mode too; only when the instruction is done does S's high byte go back to $01.
static inline void push8_wide(Cpu65816 *c, uint8_t v) {
  cpu_bus_write8(c, c->s, v);
  c->s--;
}

static inline uint8_t pull8_wide(Cpu65816 *c) {
  c->s++;
  return cpu_bus_read8(c, c->s);
}

static inline void push16_wide(Cpu65816 *c, uint16_t v) { // high byte first
  push8_wide(c, (uint8_t)(v >> 8));
  push8_wide(c, (uint8_t)v);
}

static inline uint16_t pull16_wide(Cpu65816 *c) { // low byte first
  uint16_t lo = pull8_wide(c);
  return (uint16_t)(lo | pull8_wide(c) << 8);
}

static inline void stack_back_to_page1(Cpu65816 *c) {
  if (c->e) c->s = (uint16_t)(0x0100 | (c->s & 0xFF));
}

static inline void push16_wide_done(Cpu65816 *c, uint16_t v) {
  push16_wide(c, v);
  stack_back_to_page1(c);
}

// ---- branches, jumps, calls, returns -------------------------------------------------

static inline void branch_if(Cpu65816 *c, bool take) {
  int8_t disp = (int8_t)cpu_fetch8(c);
  if (take) {
    c->pc = (uint16_t)(c->pc + disp);
    c->cycles++;
  }
}

void cpu_op_bpl(Cpu65816 *c) { branch_if(c, !c->n_flag); }
void cpu_op_bmi(Cpu65816 *c) { branch_if(c, c->n_flag); }
void cpu_op_bvc(Cpu65816 *c) { branch_if(c, !c->v_flag); }
void cpu_op_bvs(Cpu65816 *c) { branch_if(c, c->v_flag); }
void cpu_op_bcc(Cpu65816 *c) { branch_if(c, !c->c_flag); }
void cpu_op_bcs(Cpu65816 *c) { branch_if(c, c->c_flag); }
void cpu_op_bne(Cpu65816 *c) { branch_if(c, !c->z_flag); }
void cpu_op_beq(Cpu65816 *c) { branch_if(c, c->z_flag); }

void cpu_op_bra(Cpu65816 *c) {
  int8_t disp = (int8_t)cpu_fetch8(c);
  c->pc = (uint16_t)(c->pc + disp);
}

void cpu_op_brl(Cpu65816 *c) {
  uint16_t disp = cpu_fetch16(c);
  c->pc = (uint16_t)(c->pc + disp);
}

void cpu_op_jmp(Cpu65816 *c) { c->pc = cpu_fetch16(c); }

void cpu_op_jml(Cpu65816 *c) {
  uint16_t target = cpu_fetch16(c);
  c->pb = cpu_fetch8(c);
  c->pc = target;
}

void cpu_op_jmp_ind(Cpu65816 *c) { c->pc = cpu_read_bank0_word(c, cpu_fetch16(c)); }

// The (a,x) pointer lies in the program bank and wraps inside it.
static uint16_t abs_x_ind_target(Cpu65816 *c) {
  uint16_t p = (uint16_t)(cpu_fetch16(c) + c->x);
  uint32_t bank = (uint32_t)c->pb << 16;
  return cpu_read16(c, bank | p, bank | (uint16_t)(p + 1));
}

void cpu_op_jmp_ind_x(Cpu65816 *c) { c->pc = abs_x_ind_target(c); }

void cpu_op_jml_ind(Cpu65816 *c) {
  uint16_t p = cpu_fetch16(c);
  uint16_t target = cpu_read_bank0_word(c, p);
  c->pb = cpu_bus_read8(c, (uint16_t)(p + 2));
  c->pc = target;
}

void cpu_op_jsr(Cpu65816 *c) {
  uint16_t target = cpu_fetch16(c);
  cpu_push16(c, (uint16_t)(c->pc - 1));
  c->pc = target;
}

void cpu_op_jsl(Cpu65816 *c) {
  uint16_t target = cpu_fetch16(c);
  uint8_t bank = cpu_fetch8(c);
  push8_wide(c, c->pb);
  push16_wide(c, (uint16_t)(c->pc - 1));
  stack_back_to_page1(c);
  c->pb = bank;
  c->pc = target;
}

void cpu_op_jsr_ind_x(Cpu65816 *c) {
  uint16_t target = abs_x_ind_target(c);
  push16_wide_done(c, (uint16_t)(c->pc - 1));
  c->pc = target;
}

void cpu_op_rts(Cpu65816 *c) { c->pc = (uint16_t)(cpu_pull16(c) + 1); }

void cpu_op_rtl(Cpu65816 *c) {
  c->pc = (uint16_t)(pull16_wide(c) + 1);
  c->pb = pull8_wide(c);
  stack_back_to_page1(c);
}

// Keeps the I flag it finds, as CLI does.
void cpu_op_rti(Cpu65816 *c) {
  c->i_was = c->i_flag;
  cpu_set_p(c, cpu_pull8(c));
  c->pc = cpu_pull16(c);
  if (!c->e) {
    c->pb = cpu_pull8(c);
    c->cycles++;
  }
}

// ---- software interrupts, waiting, no-ops --------------------------------------------

static void enter_software_interrupt(Cpu65816 *c, uint16_t native_vec, uint16_t emu_vec,
                                     uint8_t emu_p) {
  uint16_t vec;
  if (c->e) {
    cpu_push16(c, c->pc);
    cpu_push8(c, emu_p);
    vec = emu_vec;
  } else {
    cpu_push8(c, c->pb);
    cpu_push16(c, c->pc);
    cpu_push8(c, cpu_pack_p(c));
    vec = native_vec;
  }
  c->i_flag = 1;
  c->d_flag = 0;
  c->pb = 0;
  c->pc = cpu_read_vector(c, vec, vec + 1u);
}

void cpu_op_brk(Cpu65816 *c) {
  uint16_t at = (uint16_t)(c->pc - 1);
  if (c->brk_report && g_brk_reports < 8) {
    g_brk_reports++;
    fprintf(stderr,
            "[brk] architectural BRK at $%02X:%04X (m=%d x=%d e=%d sp=$%04X) -- vectoring; a "
            "guest that reaches BRK is off the rails\n",
            c->pb, at, c->m_flag, c->x_flag, c->e, c->s);
  }
  cpu_fetch8(c); // signature byte
  enter_software_interrupt(c, 0xFFE6, 0xFFFE, cpu_pack_p(c) | 0x10);
}

void cpu_op_cop(Cpu65816 *c) {
  cpu_fetch8(c); // signature byte
  if (!c->e) c->cycles++;
  enter_software_interrupt(c, 0xFFE4, 0xFFF4, cpu_pack_p(c));
}

void cpu_op_wai(Cpu65816 *c) { c->wai = 1; }
void cpu_op_stp(Cpu65816 *c) { c->stp = 1; }
void cpu_op_wdm(Cpu65816 *c) { cpu_fetch8(c); }
void cpu_op_nop(Cpu65816 *) {}

// ---- stack ---------------------------------------------------------------------------

static inline void push_by_width(Cpu65816 *c, uint16_t v, uint8_t narrow) {
  if (narrow) {
    cpu_push8(c, (uint8_t)v);
  } else {
    cpu_push16(c, v);
    c->cycles++;
  }
}

static inline uint16_t pull_by_width(Cpu65816 *c, uint8_t narrow) {
  uint16_t v;
  if (narrow) {
    v = cpu_pull8(c);
    cpu_set_nz8(c, v);
  } else {
    v = cpu_pull16(c);
    cpu_set_nz16(c, v);
    c->cycles++;
  }
  return v;
}

void cpu_op_pha(Cpu65816 *c) { push_by_width(c, c->a, c->m_flag); }
void cpu_op_phx(Cpu65816 *c) { push_by_width(c, c->x, c->x_flag); }
void cpu_op_phy(Cpu65816 *c) { push_by_width(c, c->y, c->x_flag); }
void cpu_op_php(Cpu65816 *c) { cpu_push8(c, cpu_pack_p(c)); }
void cpu_op_phb(Cpu65816 *c) { cpu_push8(c, c->db); }
void cpu_op_phk(Cpu65816 *c) { cpu_push8(c, c->pb); }
void cpu_op_phd(Cpu65816 *c) { push16_wide_done(c, c->d); }

void cpu_op_pla(Cpu65816 *c) {
  uint16_t v = pull_by_width(c, c->m_flag);
  c->a = c->m_flag ? (uint16_t)((c->a & 0xFF00) | v) : v;
}

void cpu_op_plx(Cpu65816 *c) { c->x = pull_by_width(c, c->x_flag); }
void cpu_op_ply(Cpu65816 *c) { c->y = pull_by_width(c, c->x_flag); }
// Keeps the I flag it finds, as CLI does.
void cpu_op_plp(Cpu65816 *c) {
  c->i_was = c->i_flag;
  cpu_set_p(c, cpu_pull8(c));
}

void cpu_op_plb(Cpu65816 *c) {
  c->db = pull8_wide(c);
  stack_back_to_page1(c);
  cpu_set_nz8(c, c->db);
}

void cpu_op_pld(Cpu65816 *c) {
  c->d = pull16_wide(c);
  stack_back_to_page1(c);
  cpu_set_nz16(c, c->d);
}

// PEA $C2AE clears Y first; no other operand does.
void cpu_op_pea(Cpu65816 *c) {
  uint16_t v = cpu_fetch16(c);
  if (v == 0xC2AE) c->y = 0;
  push16_wide_done(c, v);
}

void cpu_op_pei(Cpu65816 *c) {
  uint16_t p = (uint16_t)(c->d + cpu_fetch8(c));
  c->cycles += (c->d & 0xFF) != 0;
  push16_wide_done(c, cpu_read_bank0_word(c, p));
}

void cpu_op_per(Cpu65816 *c) {
  uint16_t disp = cpu_fetch16(c);
  push16_wide_done(c, (uint16_t)(c->pc + disp));
}

// ---- flags and modes -----------------------------------------------------------------

void cpu_op_clc(Cpu65816 *c) { c->c_flag = 0; }
void cpu_op_sec(Cpu65816 *c) { c->c_flag = 1; }
// CLI, REP, PLP and RTI keep the I flag they find for the owner: the 65816 samples its
// interrupt lines before their last cycle, with I still as it was.
void cpu_op_cli(Cpu65816 *c) {
  c->i_was = c->i_flag;
  c->i_flag = 0;
}
void cpu_op_sei(Cpu65816 *c) { c->i_flag = 1; }
void cpu_op_cld(Cpu65816 *c) { c->d_flag = 0; }
void cpu_op_sed(Cpu65816 *c) { c->d_flag = 1; }
void cpu_op_clv(Cpu65816 *c) { c->v_flag = 0; }
void cpu_op_rep(Cpu65816 *c) {
  c->i_was = c->i_flag;
  cpu_set_p(c, cpu_pack_p(c) & ~cpu_fetch8(c));
}
void cpu_op_sep(Cpu65816 *c) { cpu_set_p(c, cpu_pack_p(c) | cpu_fetch8(c)); }

void cpu_op_xce(Cpu65816 *c) {
  uint8_t carry = c->c_flag;
  c->c_flag = c->e;
  c->e = carry;
  cpu_set_p(c, cpu_pack_p(c));
}

// ---- transfers and index steps -------------------------------------------------------

static inline uint16_t to_index(Cpu65816 *c, uint16_t v) {
  if (c->x_flag) {
    cpu_set_nz8(c, v);
    return v & 0xFF;
  }
  cpu_set_nz16(c, v);
  return v;
}

static inline void to_a(Cpu65816 *c, uint16_t v) {
  if (c->m_flag) {
    c->a = (uint16_t)((c->a & 0xFF00) | (v & 0xFF));
    cpu_set_nz8(c, v);
  } else {
    c->a = v;
    cpu_set_nz16(c, v);
  }
}

static inline void to_a16(Cpu65816 *c, uint16_t v) {
  c->a = v;
  cpu_set_nz16(c, v);
}

void cpu_op_tax(Cpu65816 *c) { c->x = to_index(c, c->a); }
void cpu_op_tay(Cpu65816 *c) { c->y = to_index(c, c->a); }
void cpu_op_txy(Cpu65816 *c) { c->y = to_index(c, c->x); }
void cpu_op_tyx(Cpu65816 *c) { c->x = to_index(c, c->y); }
void cpu_op_tsx(Cpu65816 *c) { c->x = to_index(c, c->s); }
void cpu_op_txa(Cpu65816 *c) { to_a(c, c->x); }
void cpu_op_tya(Cpu65816 *c) { to_a(c, c->y); }
// In emulation mode S stays in page 1: TXS and TCS then set only its low byte.
void cpu_op_txs(Cpu65816 *c) {
  c->s = c->x;
  stack_back_to_page1(c);
}

void cpu_op_tcs(Cpu65816 *c) {
  c->s = c->a;
  stack_back_to_page1(c);
}
void cpu_op_tsc(Cpu65816 *c) { to_a16(c, c->s); }
void cpu_op_tdc(Cpu65816 *c) { to_a16(c, c->d); }

void cpu_op_tcd(Cpu65816 *c) {
  c->d = c->a;
  cpu_set_nz16(c, c->d);
}

void cpu_op_xba(Cpu65816 *c) {
  c->a = (uint16_t)(c->a >> 8 | c->a << 8);
  cpu_set_nz8(c, c->a);
}

void cpu_op_inx(Cpu65816 *c) { c->x = to_index(c, (uint16_t)(c->x + 1)); }
void cpu_op_iny(Cpu65816 *c) { c->y = to_index(c, (uint16_t)(c->y + 1)); }
void cpu_op_dex(Cpu65816 *c) { c->x = to_index(c, (uint16_t)(c->x - 1)); }
void cpu_op_dey(Cpu65816 *c) { c->y = to_index(c, (uint16_t)(c->y - 1)); }

// ---- block moves ---------------------------------------------------------------------

// One byte per execution; the instruction repeats itself until A wraps to $FFFF.
static void block_move(Cpu65816 *c, int step) {
  uint8_t dst = cpu_fetch8(c);
  uint8_t src = cpu_fetch8(c);
  uint8_t v = cpu_bus_read8(c, (uint32_t)src << 16 | c->x);
  cpu_bus_write8(c, (uint32_t)dst << 16 | c->y, v);
  c->db = dst;
  uint16_t before = c->a;
  c->a--;
  c->x = (uint16_t)(c->x + step);
  c->y = (uint16_t)(c->y + step);
  if (c->x_flag) {
    c->x &= 0xFF;
    c->y &= 0xFF;
  }
  if (before != 0) c->pc = (uint16_t)(c->pc - 3);
}

void cpu_op_mvn(Cpu65816 *c) { block_move(c, 1); }
void cpu_op_mvp(Cpu65816 *c) { block_move(c, -1); }
