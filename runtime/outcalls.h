// Narrow operations the runtime calls in modules it must not include: the MSU-1, the mod
// manager, the title's hooks and the host (hash, sound effects, the audio pull). Each
// owner defines its own. All may run on the bus path, so they stay cheap.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// coprocessors/msu1
void msu1_init(void);
bool msu1_active(void);
void msu1_prefetch(void);
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
// mods/interface
int32_t mods_filter_apu_port_write(uint32_t address, uint32_t value);
void mods_run_frame_hooks(void);
// title/hooks
void kvlo_hook_pc(uint32_t pc24, uint16_t a, uint16_t x, uint16_t y);
void kvlo_hook_wram_write(uint32_t offset, uint8_t old_value, uint8_t new_value);
void kvlo_hook_wram_write16(uint32_t offset, uint16_t old_value, uint16_t new_value);
// host/hash and host/audio_out
void sha256(const void *data, size_t length, uint8_t out[32]);
void sfx_stop_all(void);
// host/platform: the running executable's path (length, or -1)
int platform_exe_path(char *out, size_t size);
// host/temp_file: a fresh temporary file for writing, or null; a whole file written through
// this process's temporary and renamed over final
FILE *temp_file_open(const char *path);
bool temp_file_replace(const char *final, const void *data, size_t size);
// host/runahead: frames run ahead (0 when run-ahead is off)
int runahead_frame_count(void);
void audio_pull_restart(void);
