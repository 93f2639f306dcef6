// The S-DD1 decompressor: one compressed stream into a given number of output bytes in one
// call (Golomb-coded runs, eight bit generators, a 33-state probability estimator and a
// context model over the bits decoded before). A decoder is prepared by sdd1_decoder_start
// and used for one call; any input gives exactly the requested bytes.
#pragma once
#include <stdint.h>

// The byte at a 24-bit input address (reads outside the ROM give 0).
typedef uint8_t (*Sdd1ByteFn)(void *context, uint32_t addr24);

struct Sdd1Decoder {
  Sdd1ByteFn read;
  void *context;
  uint32_t byte_ptr;    // input address, 24-bit
  uint8_t bit_count;    // 0-7 within the byte at byte_ptr
  uint8_t bitplane_type;  // first byte & $C0
  uint8_t context_bits;   // first byte & $30
  uint8_t curr_bitplane;
  uint16_t bit_number;
  uint16_t length;      // output bytes, 0 meaning 65536
  uint64_t mps_counts;   // MPScount of bit generator (code number) k in bits 8k to 8k + 7
  uint8_t lps_ind;       // LPSind of bit generator k in bit k
  uint16_t contexts[32]; // per context: code number << 8 | evolution state (0-32) << 1 | MPS
  uint16_t prev[8];      // per bitplane: the bits decoded before
};

// Prepares a decoder for the stream at addr24 (reads its header byte) giving length bytes
// (1 to 65536).
void sdd1_decoder_start(Sdd1Decoder *d, Sdd1ByteFn read, void *context, uint32_t addr24, uint32_t length);
// Fills out with the decoder's length in bytes; byte_ptr then is where the input ended.
void sdd1_decompress(Sdd1Decoder *d, uint8_t *out);
// One decoded bit (0 or 1).
int sdd1_bit_generator(Sdd1Decoder *d);
