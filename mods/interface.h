// The mod manager's plain functions for the engine. Only the cart-RAM query exists so far;
// it answers the stored size, which mod activation sets to 0, so the cartridge loader
// gives ROM-only boards no battery RAM.
#pragma once
#include <stdint.h>

uint32_t mods_cart_ram_size(void);
