// The SA-1 of board type 7. The chip is not emulated yet: sa1_new makes no chip, so an
// SA-1 cartridge has no mapper and reads as 0; every operation on the absent record
// answers 0, null, or does nothing.
#include "coprocessors/coproc.h"

Sa1State *sa1_new(uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
void sa1_reset(Sa1State *) {}
void sa1_free(Sa1State *) {}
void sa1_note_snes_access(Sa1State *, uint32_t) {}
void sa1_run_until(Sa1State *, uint64_t) {}
uint8_t sa1_read(Sa1State *, uint8_t, uint16_t, uint8_t) { return 0; }
void sa1_write(Sa1State *, uint8_t, uint16_t, uint8_t) {}
uint8_t *sa1_map_ptr(Sa1State *, uint8_t, uint16_t) { return nullptr; }
void sa1_serialize(Sa1State *, StateSerializer *) {}
bool sa1_irq_to_snes(const Sa1State *) { return false; }
