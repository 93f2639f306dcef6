// The battery RAM file's write counter block (see sram_generation.h), little-endian.
#include "host/sram_generation.h"

#include <string.h>

#include "console/serialize.h"

static const uint8_t kMagic[8] = {'V', 'X', 'S', 'R', 'G', 'E', 'N', 0x01};

// The present flag is not stored; finding the magic on reading sets it.
void sram_generation_put(const SramGeneration *g, uint8_t out[SRAM_GENERATION_BLOCK]) {
  le_put64(out, g->gen);
  le_put64(out + 8, g->state_gen);
  le_put32(out + 16, g->state_crc);
  memcpy(out + 20, kMagic, sizeof kMagic);
}

bool sram_generation_get(const uint8_t *data, size_t size, SramGeneration *g) {
  *g = SramGeneration{};
  // Without this check the subtraction below would wrap for short input; g stays reset.
  if (size < SRAM_GENERATION_BLOCK) return false;
  // The block is sought at the very end of data, so size must leave out the identity trailer that
  // write_bytes puts after it.
  const uint8_t *block = data + size - SRAM_GENERATION_BLOCK;
  if (memcmp(block + 20, kMagic, sizeof kMagic) != 0) return false;
  g->present = true;
  g->gen = le_get64(block);
  g->state_gen = le_get64(block + 8);
  g->state_crc = le_get32(block + 16);
  return true;
}
