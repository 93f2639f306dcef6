// The narrow operations the console core calls in the title module and the mod manager.
// The console never includes their headers; the owners define these functions, and
// both are called on the work-RAM write path, so they must stay cheap.
#pragma once
#include <stdint.h>

// The mod manager's cart-RAM size (bytes) for boards whose header gives none.
uint32_t mods_cart_ram_size(void);
// The title's observer of every byte the system bus writes to work RAM.
void kvlo_hook_wram_write(uint32_t offset, uint8_t old_value, uint8_t new_value);
