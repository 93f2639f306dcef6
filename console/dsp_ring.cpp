// The S-DSP output ring: the hand-over of stereo frames from the S-DSP to the audio pull.
// Both sides run under the host lock, so the counts are plain integers; the waiting count
// is written - read in 32-bit arithmetic and the writer never overwrites a waiting frame.
#include "console/dsp_ring.h"

#include <string.h>

#include "console/dsp.h"
#include "console/outcalls.h"

void dsp_ring_peek(const DspState *dsp, uint32_t i, int16_t *left, int16_t *right) {
  const int16_t *frame = dsp->ring[(dsp->ring_read + i) & (DSP_RING_FRAMES - 1)];
  *left = frame[0];
  *right = frame[1];
}

void dsp_ring_consume(DspState *dsp, uint32_t n) {
  uint32_t waiting = dsp_ring_count(dsp);
  uint32_t taken = n < waiting ? n : waiting;
  if (taken == 0) return;
  dsp->ring_read += taken;
  audio_stats_consume(taken, waiting - taken);
}

uint32_t dsp_ring_written(const DspState *dsp) { return dsp ? dsp->ring_written : 0; }

void dsp_ring_set_written(DspState *dsp, uint32_t count) {
  if (!dsp) return;
  dsp->ring_written = (int32_t)(count - dsp->ring_read) < 0 ? dsp->ring_read : count;
}

void dsp_ring_save(const DspState *dsp, DspRingSnapshot *snapshot) {
  if (!dsp || !snapshot) return;
  uint8_t *b = snapshot->bytes;
  for (int i = 0; i < DSP_RING_FRAMES; i++) {
    for (int c = 0; c < 2; c++) {
      uint16_t s = (uint16_t)dsp->ring[i][c];
      b[4 * i + 2 * c] = (uint8_t)s;
      b[4 * i + 2 * c + 1] = (uint8_t)(s >> 8);
    }
  }
  uint32_t counts[2] = {dsp->ring_written, dsp->ring_read};
  for (int k = 0; k < 2; k++)
    for (int i = 0; i < 4; i++) b[32768 + 4 * k + i] = (uint8_t)(counts[k] >> (8 * i));
}

void dsp_ring_load(DspState *dsp, const DspRingSnapshot *snapshot) {
  if (!dsp || !snapshot) return;
  const uint8_t *b = snapshot->bytes;
  for (int i = 0; i < DSP_RING_FRAMES; i++)
    for (int c = 0; c < 2; c++)
      dsp->ring[i][c] = (int16_t)(b[4 * i + 2 * c] | b[4 * i + 2 * c + 1] << 8);
  uint32_t counts[2] = {0, 0};
  for (int k = 0; k < 2; k++)
    for (int i = 3; i >= 0; i--) counts[k] = counts[k] << 8 | b[32768 + 4 * k + i];
  dsp->ring_written = counts[0];
  dsp->ring_read = counts[1];
  if (dsp->ring_written - dsp->ring_read > DSP_RING_FRAMES) dsp->ring_read = dsp->ring_written;
}
