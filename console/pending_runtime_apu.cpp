// Do-nothing stand-ins for the audio trace and the host lock until their modules exist.
#include "console/pending_runtime_apu.h"

// Owned by runtime/audio_trace.
void audio_trace_frame(int16_t, int16_t, bool, uint32_t) {}
// Owned by runtime/audio_trace.
void audio_trace_dsp_write(uint8_t, uint8_t) {}
// Owned by runtime/audio_trace.
void audio_trace_port_deliver(uint8_t, uint8_t) {}
// Owned by runtime/audio_trace.
void audio_trace_spc_port_read(uint8_t, uint8_t) {}
// Owned by runtime/audio_trace.
void audio_trace_spc_port_write(uint8_t, uint8_t) {}
// Owned by runtime/audio_trace.
void audio_stats_consume(uint32_t, uint32_t) {}
// Owned by host/audio_out.
void host_audio_lock(void) {}
// Owned by host/audio_out.
void host_audio_unlock(void) {}
