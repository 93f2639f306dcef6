// Calls the audio unit makes into the runtime's audio trace and the host's audio lock.
// The owners define them; until they exist, do-nothing defaults live beside this header.
#pragma once
#include <stdint.h>

// runtime/audio_trace
void audio_trace_frame(int16_t left, int16_t right, bool dropped, uint32_t occupancy);
void audio_trace_dsp_write(uint8_t reg, uint8_t value);
void audio_trace_port_deliver(uint8_t port, uint8_t value);
void audio_trace_spc_port_read(uint8_t port, uint8_t value);
void audio_trace_spc_port_write(uint8_t port, uint8_t value);
void audio_stats_consume(uint32_t taken, uint32_t left);
// host/audio_out
void host_audio_lock(void);
void host_audio_unlock(void);
