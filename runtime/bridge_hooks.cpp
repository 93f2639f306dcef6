// The bridge's step hooks: the pre-step hook and the table of PC hooks that a run consults
// before every instruction, and the hand-over of the registers to them (and back when they
// changed any) around the title's PC hook.
#include <stddef.h>
#include <string.h>

#include "console/cpu65816.h"
#include "runtime/bridge.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"

static IbrStepHook s_prestep_hook;
static struct {
  uint32_t pc24;
  IbrStepHook hook;
} s_pc_hooks[IBR_PC_HOOKS];
static int s_pc_hook_count;
static bool s_hooked; // a pre-step hook or a PC hook is installed

void ibr_set_prestep_hook(IbrStepHook hook) {
  s_prestep_hook = hook;
  s_hooked = s_prestep_hook || s_pc_hook_count;
}

bool ibr_add_pc_hook(uint32_t pc24, IbrStepHook hook) {
  if (!hook || s_pc_hook_count == IBR_PC_HOOKS) return false;
  s_pc_hooks[s_pc_hook_count++] = {pc24 & 0xFFFFFF, hook};
  s_hooked = true;
  return true;
}

void ibr_clear_pc_hooks(void) {
  s_pc_hook_count = 0;
  s_hooked = s_prestep_hook != nullptr;
}

// The register part of CpuState as the step hooks see it, built from the interpreter record
// in a few words and stored and read back at the same widths (so no load waits on several
// narrow stores): A, X, Y, S; D; DB and PB; the flag bytes M X E N V Z C I; D.
struct HookRegs {
  uint64_t axys;
  uint16_t d, dbpb;
  uint64_t flags;
  uint8_t decimal;
};

static_assert(offsetof(CpuState, x) == 2 && offsetof(CpuState, s) == 6 && offsetof(CpuState, d) == 8 &&
                  offsetof(CpuState, db) == 10 && offsetof(CpuState, pb) == 11 && offsetof(CpuState, m) == 14 &&
                  offsetof(CpuState, i) == 21 && offsetof(CpuState, d_flag) == 22,
              "the hooks' register words follow CpuState's field order");
static_assert(offsetof(Cpu65816, s) == offsetof(Cpu65816, a) + 6 &&
                  offsetof(Cpu65816, m_flag) == offsetof(Cpu65816, c_flag) + 7,
              "A to S and the eight flag bytes lie together in the interpreter record");

static inline HookRegs hook_regs(const Cpu65816 *c) {
  HookRegs r;
  memcpy(&r.axys, &c->a, 8);
  r.d = c->d;
  r.dbpb = (uint16_t)(c->db | c->pb << 8);
  uint64_t f; // C Z V N I D X M, one byte each
  memcpy(&f, &c->c_flag, 8);
  r.flags = (f >> 56) | (f >> 48 & 0xFF) << 8 | (uint64_t)c->e << 16 | (f >> 24 & 0xFF) << 24 |
            (f >> 16 & 0xFF) << 32 | (f >> 8 & 0xFF) << 40 | (f & 0xFF) << 48 | (f >> 32 & 0xFF) << 56;
  r.decimal = c->d_flag;
  return r;
}

static inline void hook_regs_store(CpuState *st, const HookRegs &r, uint8_t p) {
  memcpy(&st->a, &r.axys, 8);
  st->d = r.d;
  memcpy(&st->db, &r.dbpb, 2);
  st->p = p;
  memcpy(&st->m, &r.flags, 8);
  st->d_flag = r.decimal;
}

static inline bool hook_regs_changed(const CpuState *st, const HookRegs &r) {
  uint64_t axys, flags;
  uint16_t dbpb;
  memcpy(&axys, &st->a, 8);
  memcpy(&dbpb, &st->db, 2);
  memcpy(&flags, &st->m, 8);
  return ((axys ^ r.axys) | (flags ^ r.flags) | (uint64_t)(dbpb ^ r.dbpb) | (uint64_t)(st->d ^ r.d) |
          (uint64_t)(st->d_flag ^ r.decimal)) != 0;
}

// The title's PC hook sees the registers by value; the installed hooks see them in the
// state, so they are handed over (and taken back) only when one is installed.
void ibr_call_step_hooks(CpuState *st, Cpu65816 *cpu, uint32_t pc24) {
  const HookRegs regs = hook_regs(cpu);
  hook_regs_store(st, regs, cpu_pack_p(cpu));
  kvlo_hook_pc(pc24, cpu->a, cpu->x, cpu->y);
  if (s_prestep_hook) s_prestep_hook(st, pc24);
  for (int i = 0; i < s_pc_hook_count; i++)
    if (s_pc_hooks[i].pc24 == pc24) s_pc_hooks[i].hook(st, pc24);
  if (hook_regs_changed(st, regs)) ibr_state_to_cpu(st, cpu);
}

bool ibr_step_hooked(void) { return s_hooked; }
