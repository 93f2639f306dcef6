// Do-nothing defaults of the runtime and host operations the console core calls, kept
// until their owners define them. The port-read hook hands the byte back
// unchanged, as the runtime's empty hook list does.
#include "console/pending_runtime.h"

int g_ibr_active;
uint8_t apu_port_read_hooks(uint32_t, uint8_t value) { return value; }
void host_audio_lock(void) {}
void host_audio_unlock(void) {}
