// BRR decoding: a 9-byte block (header, then eight bytes of two 4-bit samples each, high
// nibble first) gives sixteen samples through one of four prediction filters. The chip
// decodes a block four samples (two bytes) at a time into a voice's ring of twelve, each
// group through the two samples decoded before it, and leaves the block as its last group is
// decoded: for the next block, or for the loop address after a block with the end flag.
// Every address wraps at 16 bits; decoded samples are kept at half scale (15 significant
// bits).
#include "console/dsp.h"

static inline uint16_t dir_word(const DspState *dsp, uint16_t address) {
  return (uint16_t)(dsp->ram[address] | dsp->ram[(uint16_t)(address + 1)] << 8);
}

// A nibble's sample through the header's shift (13-15 give -2048 or 0) and the filter.
template <int FILTER>
static inline int32_t sample(int32_t n, int shift, int32_t p1, int32_t p2) {
  int32_t s = shift <= 12 ? (n * (1 << shift)) >> 1 : (n < 0 ? -2048 : 0);
  if (FILTER == 1) s += p1 + ((-p1) >> 4);
  if (FILTER == 2) s += 2 * p1 + ((-3 * p1) >> 5) - p2 + (p2 >> 4);
  if (FILTER == 3) s += 2 * p1 + ((-13 * p1) >> 6) - p2 + ((3 * p2) >> 4);
  return (int16_t)(dsp_clamp16(s) << 1) >> 1;
}

// The four nibbles of the two bytes, high first, into the ring from entry at on (and its
// copy twelve entries on).
template <int FILTER>
static void decode_four(DspVoice *voice, uint16_t bytes, int shift, int at) {
  int16_t *ring = voice->decoded;
  int32_t p1 = ring[at + 11], p2 = ring[at + 10]; // the two entries before at, in the ring
  for (int k = 0; k < 4; k++) {
    const int32_t n = (int16_t)(bytes << (4 * k)) >> 12; // sign-extended
    const int32_t s = sample<FILTER>(n, shift, p1, p2);
    ring[at + k] = ring[at + k + 12] = (int16_t)s;
    p2 = p1;
    p1 = s;
  }
}

bool dsp_decode_group(DspState *dsp, int v, uint8_t header, uint8_t first) {
  DspVoice *voice = &dsp->voices[v];
  const uint16_t bytes = (uint16_t)(first << 8 | dsp->ram[(uint16_t)(voice->brr_addr + voice->brr_offset + 1)]);
  const int at = voice->oldest, shift = header >> 4;
  switch ((header >> 2) & 3) {
  case 0: decode_four<0>(voice, bytes, shift, at); break;
  case 1: decode_four<1>(voice, bytes, shift, at); break;
  case 2: decode_four<2>(voice, bytes, shift, at); break;
  default: decode_four<3>(voice, bytes, shift, at); break;
  }
  voice->oldest = (uint8_t)(at == 8 ? 0 : at + 4);
  voice->brr_offset = (uint8_t)(voice->brr_offset + 2);
  if (voice->brr_offset < 9) return false;
  voice->brr_offset = 1;
  if (!(header & 1)) {
    voice->brr_addr = (uint16_t)(voice->brr_addr + 9);
    return false;
  }
  voice->brr_addr = dir_word(dsp, (uint16_t)(dsp->dir_base + voice->srcn * 4 + 2));
  return true;
}
