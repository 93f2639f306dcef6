// Do-nothing defaults of the outside operations in outcalls.h whose owners are not built
// yet: no MSU-1 pack, no mod hooks, title hooks that observe nothing, no sound player.
// The host library supplies sha256.
#include "runtime/outcalls.h"

void msu1_init(void) {}
bool msu1_active(void) { return false; }
uint8_t msu1_read(uint16_t) { return 0; }
void msu1_write(uint16_t, uint8_t) {}
int32_t mods_filter_apu_port_write(uint32_t, uint32_t) { return 0; }
void mods_run_frame_hooks(void) {}
void kvlo_hook_pc(uint32_t, uint16_t, uint16_t, uint16_t) {}
void kvlo_hook_wram_write16(uint32_t, uint16_t, uint16_t) {}
void sfx_stop_all(void) {}
void audio_pull_restart(void) {}
