// The narrow operations the console core calls in modules it must not include: the title
// module, the mod manager, the runtime (audio-port synchronisation, the audio trace, the
// bridge's activity flag) and the host lock. The owners define them; several are called
// on the bus path, so they must stay cheap.
#pragma once
#include <stdint.h>

// The mod manager's cart-RAM size (bytes) for boards whose header gives none.
uint32_t mods_cart_ram_size(void);
// The title's observer of every byte the system bus writes to work RAM.
void kvlo_hook_wram_write(uint32_t offset, uint8_t old_value, uint8_t new_value);

// runtime/bridge
extern int g_ibr_active;
// The main CPU's clocks at the bus access in progress (at the last instruction's end
// between instructions): master cycles, the instruction's part of them at the CPU's
// speed and behind the refresh halt of a refresh point it passed, and CPU cycles.
void ibr_access_clocks(uint64_t *master, uint64_t *cycles);
// runtime/apu_sync
void apu_sync_to_cpu(void);
void apu_port_write(uint32_t address, uint8_t value);
// runtime/runtime
uint8_t apu_port_read_hooks(uint32_t addr, uint8_t value);
// runtime/audio_trace
void audio_trace_set_mode(int mode);
void audio_trace_cpu_port_read(uint8_t port, uint8_t value);
void audio_trace_frame(int16_t left, int16_t right, bool dropped, uint32_t occupancy);
void audio_trace_dsp_write(uint8_t reg, uint8_t value);
void audio_trace_port_deliver(uint8_t port, uint8_t value);
void audio_trace_spc_port_read(uint8_t port, uint8_t value);
void audio_trace_spc_port_write(uint8_t port, uint8_t value);
void audio_stats_consume(uint32_t taken, uint32_t left);
// host/audio_out: the lock between emulation and the audio callback
void host_audio_lock(void);
void host_audio_unlock(void);
