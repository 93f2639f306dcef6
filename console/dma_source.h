// Direct reads for the A-bus side of DMA and HDMA: work RAM and the ROM and RAM of boards
// whose reads have no side effects, as a pointer that holds for the rest of a 256-byte page.
#pragma once
#include <stdint.h>

struct SnesState;

// The byte snes_read gives at bank:address and the ones after it up to the end of its page
// (or back to the page's start), or null where a read must go through the bus.
const uint8_t *dma_source_ptr(SnesState *snes, uint8_t bank, uint16_t address);
