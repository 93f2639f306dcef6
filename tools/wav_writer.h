// A minimal WAV writer for the tools: 16-bit PCM stereo at a fixed rate, frames appended
// as they come and the header sizes patched when the file is closed. The file is written
// beside its name (host/temp_file) and takes the name only once closed whole.
#pragma once
#include <stdint.h>

#include "host/temp_file.h"

struct WavWriter {
  TempFile file;
  bool open, failed;
  uint32_t rate;
  uint64_t frames;
};

bool wav_open(WavWriter *w, const char *path, uint32_t rate); // false: cannot create
void wav_append(WavWriter *w, const int16_t *stereo, uint32_t frames);
bool wav_close(WavWriter *w); // false when a write failed
