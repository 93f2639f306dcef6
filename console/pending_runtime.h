// Operations of the runtime and the host that the console core calls: the audio-port
// synchronisation, the audio trace, the bridge's activity flag and the host lock. Their
// owners define them; the defaults beside this header do nothing.
#pragma once
#include <stdint.h>

extern int g_ibr_active;
void apu_sync_to_cpu(void);
void apu_port_write(uint32_t address, uint8_t value);
uint8_t apu_port_read_hooks(uint32_t addr, uint8_t value);
void audio_trace_set_mode(int mode);
void audio_trace_cpu_port_read(uint8_t port, uint8_t value);
void host_audio_lock(void);
void host_audio_unlock(void);
