// The mod side of the display settings: the reset hook and the three trusted plugins of the
// package "kvlo.display", the mode its "widescreen" choice gives, and their registration
// with the mod manager, which runs from a static initialiser before main.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mods/interface.h"
#include "title/descriptor.h"
#include "title/display.h"

static const char k_package[] = "kvlo.display";

// The option's value in a 32-byte buffer; empty when it cannot be read.
static void option(const char *feature, const char *name, char out[32]) {
  if (!mods_option_value(k_package, feature, name, out, 32)) out[0] = '\0';
}

static bool debug_on(void) { return getenv("KVLO_DEBUG") != nullptr; }

// The "aspect" texts, compared whole: any other non-empty text (and an empty one) is 16:9.
static unsigned aspect_mode(const char *aspect) {
  if (!strcmp(aspect, "21:9")) return KVLO_WS_21_9;
  if (!strcmp(aspect, "32:9")) return KVLO_WS_32_9;
  if (!strcmp(aspect, "fit")) return KVLO_WS_FIT;
  return KVLO_WS_16_9;
}

unsigned kvlo_mod_widescreen_mode(void) {
  if (!mods_feature_enabled(k_package, "widescreen")) return KVLO_WS_4_3;
  char aspect[32];
  option("widescreen", "aspect", aspect);
  return aspect_mode(aspect);
}

void kvlo_plugin_mods_reset(void) {
  if (debug_on()) fprintf(stderr, "[kvlo] mods reset\n");
  kvlo_title_reset();
  kvlo_set_widescreen_mode(KVLO_WS_4_3);
  kvlo_set_presentation_fps(0, 0);
  kvlo_set_overclock(100);
  kvlo_read_env();
}

void kvlo_plugin_widescreen(void) {
  char aspect[32];
  option("widescreen", "aspect", aspect);
  unsigned mode = aspect_mode(aspect);
  kvlo_set_widescreen_mode(mode);
  if (debug_on()) fprintf(stderr, "[kvlo] widescreen plugin: aspect=%s mode=%d\n", aspect, (int)mode);
}

void kvlo_plugin_presentation_fps(void) {
  char rate[32];
  option("presentation-fps", "rate", rate);
  kvlo_set_presentation_fps(1, rate[0] && strcmp(rate, "auto") ? (int)strtoul(rate, nullptr, 10) : 0);
}

void kvlo_plugin_overclock(void) {
  if (getenv("KVLO_OVERCLOCK")) return;
  char percent[32];
  option("overclock", "percent", percent);
  unsigned value = percent[0] && strcmp(percent, "auto") ? (unsigned)strtoul(percent, nullptr, 10) : 0;
  if (value == 0) value = 100;
  if (debug_on()) fprintf(stderr, "[kvlo] overclock plugin: %u%%\n", value);
  kvlo_set_overclock(value);
}

void kvlo_register_plugins(void) {
  mods_register_reset_hook(kvlo_plugin_mods_reset);
  mods_register_trusted_plugin("kvlo.widescreen", kvlo_plugin_widescreen);
  mods_register_trusted_plugin("kvlo.presentation-fps", kvlo_plugin_presentation_fps);
  mods_register_trusted_plugin("kvlo.overclock", kvlo_plugin_overclock);
}

// Runs before main; this file is always linked, since the window-width hook reads the
// mode above.
static const int s_registered = (kvlo_register_plugins(), 1);
