// BRR decoding: one 9-byte block (header, then eight bytes of two 4-bit samples each,
// high nibble first) becomes sixteen samples through one of four prediction filters.
// Every address, including the sample directory entry, wraps at 16 bits; decoded samples
// are kept at half scale (15 significant bits).
#include "console/dsp.h"

static inline int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

static inline uint16_t dir_word(const DspState *dsp, uint16_t address) {
  return (uint16_t)(dsp->ram[address] | dsp->ram[(uint16_t)(address + 1)] << 8);
}

void dsp_decode_block(DspState *dsp, int v) {
  DspVoice *voice = &dsp->voices[v];
  for (int i = 0; i < 3; i++) voice->buffer[i] = voice->buffer[16 + i];
  if (voice->block_flags & 1) {
    voice->brr_addr = dir_word(dsp, (uint16_t)(dsp->dir_base + voice->srcn * 4 + 2));
    dsp->regs[0x7C] |= (uint8_t)(1 << v);
    if (voice->block_flags == 1) {
      dsp->held_left[v] = dsp->last_left[v];
      dsp->held_right[v] = dsp->last_right[v];
      dsp->ramp_count[v] = 32;
      voice->env_mode = DSP_ENV_RELEASE;
      voice->envelope = 0;
    }
  }
  const uint8_t *ram = dsp->ram;
  uint8_t header = ram[voice->brr_addr];
  voice->brr_addr++;
  voice->block_flags = header & 3;
  int shift = header >> 4;
  int filter = (header >> 2) & 3;
  int32_t p1 = voice->p1, p2 = voice->p2;
  for (int k = 0; k < 16; k++) {
    uint8_t byte = ram[voice->brr_addr];
    if (k & 1) voice->brr_addr++;
    int32_t n = (k & 1) ? (byte & 0x0F) : (byte >> 4);
    n = n >= 8 ? n - 16 : n;
    int32_t s = shift <= 12 ? (n * (1 << shift)) >> 1 : (n < 0 ? -2048 : 0);
    switch (filter) {
    case 1: s += p1 + ((-p1) >> 4); break;
    case 2: s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4); break;
    case 3: s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4); break;
    default: break;
    }
    s = (int16_t)(clamp16(s) << 1) >> 1;
    voice->buffer[3 + k] = (int16_t)s;
    p2 = p1;
    p1 = s;
  }
  voice->p1 = (int16_t)p1;
  voice->p2 = (int16_t)p2;
}
