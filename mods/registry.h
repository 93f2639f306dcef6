// The process-wide registries of the program's own code that the mod manager may run: the
// trusted plugins by id and the reset hooks in registration order. Both are created on
// first use (a static initialiser may register before main) and live until exit. The
// per-frame and APU-port hook lists of the engine's extension points are never filled, so
// they exist only as the fixed answers of their functions.
#pragma once
#include <string>
#include <vector>

#include "mods/interface.h"

// Reset hooks in registration order, without duplicates.
const std::vector<PluginFunction> &mods_reset_hooks(void);
// The cart-RAM size the cartridge loader falls back to; only activation writes it (0).
extern uint32_t g_mods_cart_ram_size;

// The registered function of a plugin id, null when none.
PluginFunction mods_plugin_function(const std::string &plugin_id);
