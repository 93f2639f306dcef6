// Do-nothing defaults of the diagnostic operations declared in pending_diag.h: capture
// stays off, the call stack keeps no names and the write logs record nothing.
#include "runtime/pending_diag.h"

int g_coverage_enabled;
int coverage_enabled(void) { return 0; }
void coverage_set_descriptor_default(int) {}
void coverage_set_flush_hook(CoverageFlushFn) {}
void coverage_set_reason_provider(CoverageReasonFn) {}
const char *coverage_begin_session(const char *, const char *, const char *, const char *mapper) {
  return mapper;
}
const char *coverage_set_generation_digest(const char *digest) { return digest; }
void coverage_end_session(void) {}
void coverage_checkpoint(const char *) {}
void coverage_tick(void) {}
void coverage_record_cost_cpu(uint32_t, uint32_t, uint32_t, uint32_t) {}
void coverage_record_site(uint32_t, uint32_t, uint32_t, int, int) {}
const char *g_current_recomp_func = "(none)";
void recomp_stack_push_kind0(const char *name) { g_current_recomp_func = name; }
void recomp_stack_pop(void) {}
void recomp_stack_reset(void) {}
bool wlog_enabled(void) { return false; }
void wlog_addr(uint8_t, uint16_t, uint32_t, int, const char *) {}
void wlog_addr_emulator_write(uint32_t, uint8_t, const char *) {}
void audio_stats_apu_sync(int, uint64_t) {}
void audio_trace_set_context_cb(AudioTraceContextFn) {}
uint8_t g_apu_frame_sync_off;
