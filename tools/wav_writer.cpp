// WAV output of the tools: a 44-byte RIFF header, then interleaved little-endian 16-bit
// samples. The two size fields are written at close, capped at the format's 4 GB.
#include "tools/wav_writer.h"

#include <string.h>
#include <unistd.h>

// Streams stereo samples into a temporary file and gives it its final name on a successful close.
// Opening writes a header for zero frames to reserve its 44 bytes, appending counts frames, and
// closing overwrites the header with the real sizes. A failed write sticks in the writer: later
// appends do nothing and closing abandons the file.
static void put16(uint8_t *p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
static void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static void header(uint8_t *h, uint32_t rate, uint64_t frames) {
  uint64_t data = frames * 4;
  // The RIFF size is 36 + data, so this cap makes it at most 0xFFFFFFFF instead of wrapping.
  if (data > 0xFFFFFFFFull - 36) data = 0xFFFFFFFFull - 36;
  memcpy(h, "RIFF", 4);
  put32(h + 4, (uint32_t)(36 + data));
  memcpy(h + 8, "WAVEfmt ", 8);
  put32(h + 16, 16);
  put16(h + 20, 1);
  put16(h + 22, 2);
  put32(h + 24, rate);
  put32(h + 28, rate * 4);
  put16(h + 32, 4);
  put16(h + 34, 16);
  memcpy(h + 36, "data", 4);
  put32(h + 40, (uint32_t)data);
}

bool wav_open(WavWriter *w, const char *path, uint32_t rate) {
  w->rate = rate;
  w->frames = 0;
  w->failed = false;
  w->open = temp_file_begin(&w->file, path);
  if (!w->open) return false;
  uint8_t h[44];
  header(h, rate, 0);
  w->failed = !temp_file_write(&w->file, h, sizeof h);
  return !w->failed;
}

void wav_append(WavWriter *w, const int16_t *stereo, uint32_t frames) {
  if (!w->open || w->failed) return;
  uint8_t buf[4 * 256];
  // Converts in blocks that fit buf: 600 frames go out as 256, 256 and 88.
  while (frames && !w->failed) {
    uint32_t n = frames < 256 ? frames : 256;
    for (uint32_t i = 0; i < 2 * n; i++) put16(buf + 2 * i, (uint16_t)stereo[i]);
    w->failed = !temp_file_write(&w->file, buf, 4 * n);
    stereo += 2 * n;
    frames -= n;
    w->frames += n;
  }
}

bool wav_close(WavWriter *w) {
  if (!w->open) return false;
  // Cleared first, so a second close returns false without touching the file.
  w->open = false;
  uint8_t h[44];
  header(h, w->rate, w->frames);
  if (w->failed || pwrite(w->file.fd, h, sizeof h, 0) != (ssize_t)sizeof h) {
    temp_file_abandon(&w->file);
    return false;
  }
  return temp_file_commit(&w->file);
}
