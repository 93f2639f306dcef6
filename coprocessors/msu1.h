// The MSU-1 data and streamed-audio extension, as the rest of the engine sees it: whether it
// is active, its registers at $2000-$2007, and the mix of its audio track into the host's
// output. No pack support is built yet, so the extension is never active: its registers are
// not routed and its mix leaves the output unchanged.
#pragma once
#include <stdint.h>

void msu1_init(void);
void msu1_set_rom_path(const char *path);
bool msu1_active(void);
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
// Adds the playing track into frames interleaved stereo frames (none without a pack).
void msu1_mix(int16_t *frames, int count);
