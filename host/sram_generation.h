// The write counter of a battery RAM file, which tells which of two copies of the battery RAM
// is the newer without asking the clock. The autosave state holds a copy of the battery RAM
// too; a file that knows of such a state carries, between its bytes and the identity
// trailer, a block of 28 bytes: the file's generation (counted up by every write that changes
// it), the generation that state's copy had and its CRC-32, and the magic "VXSRGEN" 0x01.
// A file without the block (an older one, or one of runs without an autosave state) reads as
// before; readers that know nothing of it read the bytes and the trailer as they always did.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { SRAM_GENERATION_BLOCK = 28 };

struct SramGeneration {
  bool present;       // the file has the block (the state fields below are known)
  uint64_t gen;       // the file's generation
  uint64_t state_gen; // the generation of the autosave state's battery RAM the file knows
  uint32_t state_crc; // and that battery RAM's CRC-32
};

void sram_generation_put(const SramGeneration *g, uint8_t out[SRAM_GENERATION_BLOCK]);
// The block that ends the size bytes at data, when they end with one.
bool sram_generation_get(const uint8_t *data, size_t size, SramGeneration *g);
