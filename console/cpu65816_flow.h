// 65816 instructions without a memory operand mode: control flow, software interrupts,
// stack, flag and mode changes, transfers and block moves. Each is one table entry
// that runs after cpu_step has fetched the opcode and set the base cycles.
#pragma once
#include "console/cpu65816.h"

// Branches, jumps, calls and returns
void cpu_op_bpl(Cpu65816 *cpu);
void cpu_op_bmi(Cpu65816 *cpu);
void cpu_op_bvc(Cpu65816 *cpu);
void cpu_op_bvs(Cpu65816 *cpu);
void cpu_op_bcc(Cpu65816 *cpu);
void cpu_op_bcs(Cpu65816 *cpu);
void cpu_op_bne(Cpu65816 *cpu);
void cpu_op_beq(Cpu65816 *cpu);
void cpu_op_bra(Cpu65816 *cpu);
void cpu_op_brl(Cpu65816 *cpu);
void cpu_op_jmp(Cpu65816 *cpu);
void cpu_op_jml(Cpu65816 *cpu);
void cpu_op_jmp_ind(Cpu65816 *cpu);
void cpu_op_jmp_ind_x(Cpu65816 *cpu);
void cpu_op_jml_ind(Cpu65816 *cpu);
void cpu_op_jsr(Cpu65816 *cpu);
void cpu_op_jsl(Cpu65816 *cpu);
void cpu_op_jsr_ind_x(Cpu65816 *cpu);
void cpu_op_rts(Cpu65816 *cpu);
void cpu_op_rtl(Cpu65816 *cpu);
void cpu_op_rti(Cpu65816 *cpu);

// Software interrupts, waiting and no-ops
void cpu_op_brk(Cpu65816 *cpu);
void cpu_op_cop(Cpu65816 *cpu);
void cpu_op_wai(Cpu65816 *cpu);
void cpu_op_stp(Cpu65816 *cpu);
void cpu_op_wdm(Cpu65816 *cpu);
void cpu_op_nop(Cpu65816 *cpu);

// Stack
void cpu_op_pha(Cpu65816 *cpu);
void cpu_op_phx(Cpu65816 *cpu);
void cpu_op_phy(Cpu65816 *cpu);
void cpu_op_php(Cpu65816 *cpu);
void cpu_op_phb(Cpu65816 *cpu);
void cpu_op_phk(Cpu65816 *cpu);
void cpu_op_phd(Cpu65816 *cpu);
void cpu_op_pla(Cpu65816 *cpu);
void cpu_op_plx(Cpu65816 *cpu);
void cpu_op_ply(Cpu65816 *cpu);
void cpu_op_plp(Cpu65816 *cpu);
void cpu_op_plb(Cpu65816 *cpu);
void cpu_op_pld(Cpu65816 *cpu);
void cpu_op_pea(Cpu65816 *cpu);
void cpu_op_pei(Cpu65816 *cpu);
void cpu_op_per(Cpu65816 *cpu);

// Flags and modes
void cpu_op_clc(Cpu65816 *cpu);
void cpu_op_sec(Cpu65816 *cpu);
void cpu_op_cli(Cpu65816 *cpu);
void cpu_op_sei(Cpu65816 *cpu);
void cpu_op_cld(Cpu65816 *cpu);
void cpu_op_sed(Cpu65816 *cpu);
void cpu_op_clv(Cpu65816 *cpu);
void cpu_op_rep(Cpu65816 *cpu);
void cpu_op_sep(Cpu65816 *cpu);
void cpu_op_xce(Cpu65816 *cpu);

// Transfers and index steps
void cpu_op_tax(Cpu65816 *cpu);
void cpu_op_tay(Cpu65816 *cpu);
void cpu_op_txa(Cpu65816 *cpu);
void cpu_op_tya(Cpu65816 *cpu);
void cpu_op_txy(Cpu65816 *cpu);
void cpu_op_tyx(Cpu65816 *cpu);
void cpu_op_tsx(Cpu65816 *cpu);
void cpu_op_txs(Cpu65816 *cpu);
void cpu_op_tcs(Cpu65816 *cpu);
void cpu_op_tsc(Cpu65816 *cpu);
void cpu_op_tcd(Cpu65816 *cpu);
void cpu_op_tdc(Cpu65816 *cpu);
void cpu_op_xba(Cpu65816 *cpu);
void cpu_op_inx(Cpu65816 *cpu);
void cpu_op_iny(Cpu65816 *cpu);
void cpu_op_dex(Cpu65816 *cpu);
void cpu_op_dey(Cpu65816 *cpu);

// Block moves
void cpu_op_mvn(Cpu65816 *cpu);
void cpu_op_mvp(Cpu65816 *cpu);
