// The mods_* functions for the host and the engine. The catalog holds no packages yet: it
// opens empty, its plan accepts any ROM and activation runs the reset hooks only. The
// cart-RAM size is the one value the manager keeps for the cartridge loader; nothing
// writes it but activation, which sets 0.
#include "mods/interface.h"

#include "mods/registry.h"

static uint32_t s_cart_ram_size;
static const char *s_last_error = "";

int32_t mods_open(const char *, const char *, const char *) {
  s_last_error = "";
  return 1;
}

int32_t mods_commit(const char *rom_path) {
  if (!rom_path || !*rom_path) {
    s_last_error = "no ROM path for the plan";
    return 0;
  }
  s_last_error = "";
  return 1;
}

void mods_activate(void) {
  s_cart_ram_size = 0;
  for (PluginFunction hook : mods_reset_hooks()) hook();
}

const char *mods_last_error(void) { return s_last_error; }

int32_t mods_feature_enabled(const char *, const char *) { return 0; }

int32_t mods_option_value(const char *, const char *, const char *, char *, uint32_t) { return 0; }

uint32_t mods_cart_ram_size(void) { return s_cart_ram_size; }

int32_t mods_filter_apu_port_write(uint32_t, uint32_t) { return 0; }

void mods_run_frame_hooks(void) {}

void ppuwatch_on_register_write(uint32_t) {}
