// BRR decoding: one 9-byte block (header, then eight bytes of two 4-bit samples each,
// high nibble first) becomes sixteen samples through one of four prediction filters. After
// a block with the end flag the next comes from the loop address and ENDX gets the voice's
// bit; a header that ends without loop silences the voice as its block is decoded. The
// pages that hold the voices' headers are kept for the audio unit's stores. The block after
// the current one can be decoded aside, for a key-on's filter history (dsp_voice.cpp).
// Every address, including the sample directory entry, wraps at 16 bits; decoded samples
// are kept at half scale (15 significant bits).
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

// The sixteen samples of the eight bytes from address on, high nibble first.
template <int FILTER>
static void decode_samples(const uint8_t *ram, uint16_t address, int shift, DspVoice *voice) {
  int32_t p1 = voice->p1, p2 = voice->p2;
  int16_t *out = &voice->buffer[3];
  for (int k = 0; k < 8; k++) {
    uint8_t byte = ram[(uint16_t)(address + k)];
    int32_t s = sample<FILTER>((int8_t)byte >> 4, shift, p1, p2); // the nibbles sign-extended
    *out++ = (int16_t)s;
    p2 = p1;
    p1 = s;
    s = sample<FILTER>((int8_t)(byte << 4) >> 4, shift, p1, p2);
    *out++ = (int16_t)s;
    p2 = p1;
    p1 = s;
  }
  voice->p1 = (int16_t)p1;
  voice->p2 = (int16_t)p2;
}

void dsp_headers_track(DspState *dsp) {
  for (int p = 0; p < 256; p++) dsp->header_pages[p] = 0;
  for (int v = 0; v < DSP_VOICES; v++)
    dsp->header_pages[dsp_header_address(&dsp->voices[v]) >> 8] |= (uint8_t)(1 << v);
  dsp->step_events |= DSP_EVENT_HEADERS;
}

// The address of the block after the voice's decoded one.
static uint16_t next_block(const DspState *dsp, const DspVoice *voice) {
  if (!voice->ahead && (voice->block_flags & 1))
    return dir_word(dsp, (uint16_t)(dsp->dir_base + voice->srcn * 4 + 2));
  return voice->brr_addr;
}

void dsp_move_ahead(DspState *dsp, int v) {
  DspVoice *voice = &dsp->voices[v];
  const uint16_t before = dsp_header_address(voice);
  if (voice->block_flags & 1) dsp->regs[0x7C] |= (uint8_t)(1 << v);
  voice->brr_addr = next_block(dsp, voice);
  voice->ahead = 1;
  voice->mark = 0x10000;
  dsp_header_moved(dsp, v, before);
  if ((dsp->ram[voice->brr_addr] & 3) == 1) dsp->fresh_ends |= (uint8_t)(1 << v);
}

// The block at address into the voice's buffer, through its history; returns its header.
static uint8_t decode_at(const uint8_t *ram, uint16_t address, DspVoice *voice) {
  uint8_t header = ram[address];
  uint16_t bytes = (uint16_t)(address + 1);
  switch ((header >> 2) & 3) {
  case 0: decode_samples<0>(ram, bytes, header >> 4, voice); break;
  case 1: decode_samples<1>(ram, bytes, header >> 4, voice); break;
  case 2: decode_samples<2>(ram, bytes, header >> 4, voice); break;
  default: decode_samples<3>(ram, bytes, header >> 4, voice); break;
  }
  return header;
}

void dsp_decode_block(DspState *dsp, int v) {
  DspVoice *voice = &dsp->voices[v];
  if (!voice->ahead) dsp_move_ahead(dsp, v);
  for (int i = 0; i < 3; i++) voice->buffer[i] = voice->buffer[16 + i];
  uint8_t header = decode_at(dsp->ram, voice->brr_addr, voice);
  voice->block_flags = header & 3;
  voice->brr_addr = (uint16_t)(voice->brr_addr + 9);
  voice->ahead = 0;
  voice->mark = 0x7000;
  voice->block_phase = voice->block_phase == 2 ? 0 : (uint8_t)(voice->block_phase + 1);
  if ((header & 3) == 1) dsp_end_of_sample(dsp, v);
}

void dsp_peek_next_block(const DspState *dsp, int v, int16_t out[16]) {
  DspVoice copy = dsp->voices[v];
  decode_at(dsp->ram, next_block(dsp, &copy), &copy);
  for (int i = 0; i < 16; i++) out[i] = copy.buffer[3 + i];
}
