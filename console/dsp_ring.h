// The S-DSP output ring: 8192 stereo frames handed from the S-DSP to the host's audio pull.
// Frame k lives at index k AND 8191; waiting = written - read (32-bit), 0..8192. The
// writer never overwrites a waiting frame: a full ring drops the new frame. Counting and
// appending are in line, for the S-DSP's step.
#pragma once
#include <stdint.h>

#include "console/dsp.h"

enum { DSP_RING_SNAPSHOT_SIZE = 32776 };

struct DspRingSnapshot {
  uint8_t bytes[DSP_RING_SNAPSHOT_SIZE];
};

static inline uint32_t dsp_ring_count(const DspState *dsp) { return dsp->ring_written - dsp->ring_read; }
void dsp_ring_peek(const DspState *dsp, uint32_t i, int16_t *left, int16_t *right);
void dsp_ring_consume(DspState *dsp, uint32_t n);
uint32_t dsp_ring_written(const DspState *dsp);
void dsp_ring_set_written(DspState *dsp, uint32_t count);
void dsp_ring_save(const DspState *dsp, DspRingSnapshot *snapshot);
void dsp_ring_load(DspState *dsp, const DspRingSnapshot *snapshot);
// Appends one frame unless the ring is full; returns false when the frame was dropped.
static inline bool dsp_ring_append(DspState *dsp, int16_t left, int16_t right) {
  if (dsp_ring_count(dsp) >= DSP_RING_FRAMES) return false;
  int16_t *frame = dsp->ring[dsp->ring_written & (DSP_RING_FRAMES - 1)];
  frame[0] = left;
  frame[1] = right;
  dsp->ring_written++;
  return true;
}
