// Write logs and the call-stack tracker. The tracker keeps the names of the running guest
// routines, innermost last (64 deep; pushes beyond are counted and popped first so names stay
// in step). The call capture logs every write made during the first calls of routines whose
// names begin with a prefix (VANTORIX_WLOG); the address-range log logs every write into a
// 16-bit window (VANTORIX_WLOG_ADDR), optionally with register state, and can halt the
// program (status 42) when a chosen work-RAM byte receives a large enough value.
#pragma once
#include <stdint.h>
#include <stdio.h>

enum { RECOMP_STACK_DEPTH = 64, WLOG_HALT_STATUS = 42 };

struct RecompCallStack {
  const char *names[RECOMP_STACK_DEPTH];
  int32_t depth;      // 0..64
  uint32_t overflow;  // pushes refused while full, not yet popped
};

extern RecompCallStack g_recomp_stack;
extern const char *g_current_recomp_func;

void recomp_stack_push(const char *name);
void recomp_stack_push_kind0(const char *name);
void recomp_stack_pop(void);
void recomp_stack_clear(void);
void recomp_stack_print(void);

bool wlog_enabled(void);
bool wlog_watches_writes(void); // a call capture or the address-range log takes writes now
void wlog_call_begin(const char *name);
void wlog_call_end(void);
// One CPU write while a capture is active (cpu_write8 and cpu_write16 call it).
void wlog_call_write(uint8_t bank, uint16_t address, uint16_t value, int width);

void wlog_addr_init(void);
// Closes both logs and forgets their switches, which the next use reads again (tests).
void wlog_reread_switches(void);
void wlog_addr(uint8_t bank, uint16_t address, uint16_t value, int width, const char *via);
void wlog_addr_emulator_write(uint32_t offset, uint8_t value, const char *tag);

void report_write_unresolved_abandons(FILE *f);
void report_write_stack_balance(FILE *f);
void report_write_dispatch_log_stub(FILE *f);
