// The CX4 of board type 4. The chip is not emulated yet: cx4_new makes no chip, so a CX4
// cartridge maps as LoROM without one, and every operation on the absent record answers
// 0, reports idle, or does nothing.
#include "coprocessors/coproc.h"

Cx4State *cx4_new(uint8_t *, uint32_t, uint8_t *, uint32_t) { return nullptr; }
void cx4_load_firmware(Cx4State *, const char *) {}
void cx4_reset(Cx4State *) {}
void cx4_free(Cx4State *) {}
void cx4_run_until(Cx4State *, uint64_t) {}
uint8_t cx4_read(Cx4State *, uint16_t) { return 0; }
void cx4_write(Cx4State *, uint16_t, uint8_t) {}
bool cx4_busy(const Cx4State *) { return false; }
uint8_t cx4_read_vector(Cx4State *, uint16_t) { return 0; }
void cx4_serialize(Cx4State *, StateSerializer *) {}
bool cx4_irq_pending(const Cx4State *) { return false; }
uint8_t *cx4_ram_ptr(Cx4State *, uint32_t) { return nullptr; }
