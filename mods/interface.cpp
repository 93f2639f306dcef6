// The mods_* functions the engine calls. The cart-RAM size is the one value the mod
// manager keeps for the cartridge loader; nothing writes it but activation, which sets 0.
// The rest of the mod manager's interface joins this file with the manager itself.
#include "mods/interface.h"

static uint32_t s_cart_ram_size;

uint32_t mods_cart_ram_size(void) { return s_cart_ram_size; }

int32_t mods_filter_apu_port_write(uint32_t, uint32_t) { return 0; }

void mods_run_frame_hooks(void) {}

void ppuwatch_on_register_write(uint32_t) {}
