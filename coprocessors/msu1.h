// The MSU-1 data and streamed-audio extension: one process-wide state, switched on and
// given its pack by VANTORIX_MSU1, with its registers at $2000-$2007 and the playing track
// mixed into the console's own sound, on the console's clock. Emulation thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "console/serialize.h"

// Clears the state (closing any open file), sets volume 255 and reads VANTORIX_MSU1.
void msu1_init(void);
// Derives a waiting pack base from the ROM path (its extension removed).
void msu1_set_rom_path(const char *path);
bool msu1_active(void);
uint8_t msu1_read(uint16_t address);
void msu1_write(uint16_t address, uint8_t value);
// Adds the playing track into count interleaved stereo frames of the S-DSP's output, each
// one S-DSP step (32 audio ticks) of console time; the track's place moves on with them.
void msu1_mix(int16_t *frames, int count);
// Moves the playing track's window of frames in memory on from its file (once a frame).
void msu1_prefetch(void);
// The MSU-1's block of the save state (tagged; see coproc_tagged_block).
void msu1_serialize(StateSerializer *s);
// When the base names a directory, makes it the pack found inside (the track-file prefix
// with the most tracks).
void msu1_autodetect_base(void);
// The pack in dir: writes "dir/prefix" to base and returns the prefix's track count, or 0
// (base untouched) when dir holds no "prefix-N.pcm" file.
int msu1_find_pack(const char *dir, char *base, size_t capacity);
