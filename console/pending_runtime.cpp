// Do-nothing defaults of the runtime and host operations the console core calls, kept
// until runtime/ and host/ define them. The port-read hook hands the byte back
// unchanged, as the runtime's empty hook list does, and a port write
// reaches the audio unit at once.
#include "console/pending_runtime.h"

#include "console/apu.h"
#include "console/snes.h"

void apu_sync_to_cpu(void) {}
void apu_port_write(uint32_t address, uint8_t value) {
  if (g_snes && g_snes->apu) apu_port_write_now(g_snes->apu, (uint8_t)(address & 3), value);
}
void audio_trace_set_mode(int) {}
void audio_trace_cpu_port_read(uint8_t, uint8_t) {}
void audio_trace_frame(int16_t, int16_t, bool, uint32_t) {}
void audio_trace_dsp_write(uint8_t, uint8_t) {}
void audio_trace_port_deliver(uint8_t, uint8_t) {}
void audio_trace_spc_port_read(uint8_t, uint8_t) {}
void audio_trace_spc_port_write(uint8_t, uint8_t) {}
void audio_stats_consume(uint32_t, uint32_t) {}
