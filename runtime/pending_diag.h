// Operations of the runtime's diagnostic modules (coverage capture, write logs and call
// stack, audio statistics, APU frame-sync switch) that the rest of the runtime calls.
// Their owners define them; until then do-nothing defaults live beside this header.
#pragma once
#include <stdint.h>
#include <stdio.h>

typedef const char *(*CoverageReasonFn)(uint32_t address, uint32_t entry_mode);
typedef void (*CoverageFlushFn)(void);
typedef void (*AudioTraceContextFn)(int *line, int *dot);

// runtime/coverage + coverage_files
extern int g_coverage_enabled;
int coverage_enabled(void);
void coverage_set_descriptor_default(int flag);
void coverage_set_flush_hook(CoverageFlushFn fn);
void coverage_set_reason_provider(CoverageReasonFn fn);
const char *coverage_begin_session(const char *rom_sha256, const char *module_id,
                                   const char *program_digest, const char *mapper);
const char *coverage_set_generation_digest(const char *digest);
void coverage_end_session(void);
void coverage_checkpoint(const char *label);
void coverage_tick(void);
void coverage_record_cost_cpu(uint32_t pc, uint32_t mx, uint32_t emulation, uint32_t cycles);
void coverage_record_site(uint32_t site, uint32_t target, uint32_t entry_mode, int kind,
                          int event);
// runtime/writelog
extern const char *g_current_recomp_func;
void recomp_stack_push_kind0(const char *name);
void recomp_stack_pop(void);
void recomp_stack_reset(void);
bool wlog_enabled(void);
void wlog_addr(uint8_t bank, uint16_t address, uint32_t value, int width, const char *via);
void wlog_addr_emulator_write(uint32_t offset, uint8_t value, const char *tag);
// runtime/audio_trace
void audio_stats_apu_sync(int at_frame_end, uint64_t ticks);
void audio_trace_set_context_cb(AudioTraceContextFn fn);
// runtime/apu_sync
extern uint8_t g_apu_frame_sync_off;
