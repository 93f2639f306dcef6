// The NEC DSP-1 of board types 5 and 6. The chip is not emulated yet: dsp1_new makes no
// chip, so a DSP-1 cartridge maps its ROM and SRAM without one, and every operation on
// the absent record answers 0 or does nothing.
#include "coprocessors/coproc.h"

Dsp1State *dsp1_new(void) { return nullptr; }
void dsp1_find_firmware(Dsp1State *, const char *) {}
void dsp1_reset(Dsp1State *) {}
void dsp1_free(Dsp1State *) {}
void dsp1_run_until(Dsp1State *, uint64_t) {}
uint8_t dsp1_read(Dsp1State *, int) { return 0; }
void dsp1_write(Dsp1State *, int, uint8_t) {}
void dsp1_serialize(Dsp1State *, StateSerializer *) {}
