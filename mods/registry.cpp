// The trusted-plugin registry and the reset-hook list. Function-local statics make both
// ready for a registration from a static initialiser in any translation unit.
#include "mods/registry.h"

#include <algorithm>
#include <map>

#include "mods/dialect.h"

uint32_t g_mods_cart_ram_size;

// Plugin id -> function, byte-wise ordered; entries are only added.
static std::map<std::string, PluginFunction> &plugins(void) {
  static std::map<std::string, PluginFunction> registry;
  return registry;
}

static std::vector<PluginFunction> &reset_hooks(void) {
  static std::vector<PluginFunction> hooks;
  return hooks;
}

const std::vector<PluginFunction> &mods_reset_hooks(void) { return reset_hooks(); }

PluginFunction mods_plugin_function(const std::string &plugin_id) {
  auto it = plugins().find(plugin_id);
  return it == plugins().end() ? nullptr : it->second;
}

int32_t mods_register_trusted_plugin(const char *plugin_id, PluginFunction fn) {
  if (!plugin_id || !fn || !mods_is_valid_id(plugin_id)) return 0;
  auto [it, added] = plugins().try_emplace(plugin_id, fn);
  return added || it->second == fn ? 1 : 0;
}

int32_t mods_register_reset_hook(PluginFunction fn) {
  if (!fn) return 0;
  std::vector<PluginFunction> &hooks = reset_hooks();
  if (std::find(hooks.begin(), hooks.end(), fn) == hooks.end()) hooks.push_back(fn);
  return 1;
}
