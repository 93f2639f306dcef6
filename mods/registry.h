// The process-wide registries of the program's own code that the mod manager may run: the
// trusted plugins by id and the reset hooks in registration order. Both are created on
// first use (a static initialiser may register before main) and live until exit.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "mods/interface.h"

// Plugin id -> function, byte-wise ordered; entries are only added.
const std::map<std::string, PluginFunction, std::less<>> &mods_plugins(void);
// Reset hooks in registration order, without duplicates.
const std::vector<PluginFunction> &mods_reset_hooks(void);
// The registered function of a plugin id, null when none.
PluginFunction mods_plugin_function(const std::string &plugin_id);
