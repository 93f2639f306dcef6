// The mod manager's plain functions: what the host, the title, the runtime and the console
// call. Texts are NUL-terminated UTF-8; every refusal or failure is a 0 result, never an
// exception. The registries behind the registration functions are created on first use,
// so a title may register its plugins and its reset hook from a static initialiser.
#pragma once
#include <stdint.h>

// A trusted plugin or a reset hook: no arguments, no result.
typedef void (*PluginFunction)(void);

// Host: the catalog under root (null: "mods") for the title and the stock ROM's SHA-256
// text (null: empty); 1 when it loaded, else 0 with the reason in mods_last_error.
int32_t mods_open(const char *root, const char *title_id, const char *expected_sha256);
// Where the next mods_open reads the player's selection and mods_commit writes it: path, or
// state.toml in the root when path is null or empty (the default).
void mods_set_state_file(const char *path);
// Checks the chosen ROM file and commits the plan for it; 0 when the plan is rejected.
int32_t mods_commit(const char *rom_path);
// After the machine is built: every reset hook, then every plugin of the committed plan.
void mods_activate(void);
// The last error's text, empty when none; valid until the next catalog operation.
const char *mods_last_error(void);
// Conflict number index of the last resolution, written into out as snprintf "%s" would:
// "<package>/<feature>: <message>", with " (and <package>/<feature>)" for the feature it
// clashes with. 1 when written (also when cut), 0 past the last conflict.
int32_t mods_conflict_text(uint32_t index, char *out, uint32_t size);

// Title: 1 when the plugin id (identifier rule) now names fn; 0 for a bad id, a null
// function or an id already taken by another function.
int32_t mods_register_trusted_plugin(const char *plugin_id, PluginFunction fn);
// 1 when fn is in the reset-hook list (appended once); 0 for a null function.
int32_t mods_register_reset_hook(PluginFunction fn);
// 1 when the feature of the selected version of the package is on; 0 before a successful open.
int32_t mods_feature_enabled(const char *package_id, const char *feature_id);
// Writes the option's current value (the stored one, else its default) into out as
// snprintf "%s" would; 1 when written (also when cut), 0 when there is no value.
int32_t mods_option_value(const char *package_id, const char *feature_id, const char *option_id, char *out,
                          uint32_t size);

// Runtime and console extension points; nothing adds hooks, so they cost a call.
void mods_run_frame_hooks(void);
// 1 when a port-write hook takes the CPU write to $2140-$217F (it is then dropped), else 0.
int32_t mods_filter_apu_port_write(uint32_t address, uint32_t value);
// The cart-RAM size (bytes) the loader falls back to; activation sets it to 0.
uint32_t mods_cart_ram_size(void);
// Offered each VRAM word write of the PPU (word index 0-0x7FFF).
void ppuwatch_on_register_write(uint32_t index);
