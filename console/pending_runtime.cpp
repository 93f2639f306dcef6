// Do-nothing defaults of the runtime and host operations the console core calls, kept
// until runtime/ and host/ define them. The port-read hook hands the byte back
// unchanged, as the runtime's empty hook list does.
#include "console/pending_runtime.h"

// Owned by runtime/bridge.
int g_ibr_active;
// Owned by runtime/apu_sync.
void apu_sync_to_cpu(void) {}
// Owned by runtime/apu_sync.
void apu_port_write(uint32_t, uint8_t) {}
// Owned by runtime/runtime.
uint8_t apu_port_read_hooks(uint32_t, uint8_t value) { return value; }
// Owned by runtime/audio_trace.
void audio_trace_set_mode(int) {}
// Owned by runtime/audio_trace.
void audio_trace_cpu_port_read(uint8_t, uint8_t) {}
// Owned by host/audio_out.
void host_audio_lock(void) {}
// Owned by host/audio_out.
void host_audio_unlock(void) {}
