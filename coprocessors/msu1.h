// The MSU-1 data and streamed-audio extension: one process-wide state, switched on and
// given its pack by VANTORIX_MSU1, with its registers at $2000-$2007 and the mix of the
// playing track into the host's output. The emulation thread owns the pack's files and
// reads ahead of the mix; the mix (audio thread, host lock held) reads memory only.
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
// Adds the playing track into count interleaved stereo frames at the audio output rate.
void msu1_mix(int16_t *frames, int count);
// Tops up the playing track's read-ahead from its file (emulation thread, once a frame).
void msu1_prefetch(void);
// The MSU-1's block of the save state (tagged; see coproc_tagged_block).
void msu1_serialize(StateSerializer *s);
// When the base names a directory, makes it the pack found inside (the track-file prefix
// with the most tracks).
void msu1_autodetect_base(void);
// The pack in dir: writes "dir/prefix" to base and returns the prefix's track count, or 0
// (base untouched) when dir holds no "prefix-N.pcm" file.
int msu1_find_pack(const char *dir, char *base, size_t capacity);
