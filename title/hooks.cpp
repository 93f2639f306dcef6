// The title's direct engine hooks. This title observes nothing: each body is empty, which
// keeps the work-RAM write path at the cost of one call. Nothing here may touch the
// machine: the hooks run inside bus accesses.
#include "title/hooks.h"

void kvlo_hook_pc(uint32_t, uint16_t, uint16_t, uint16_t) {}
void kvlo_hook_wram_write(uint32_t, uint8_t, uint8_t) {}
void kvlo_hook_wram_write16(uint32_t, uint16_t, uint16_t) {}
