// The title's display settings: the widescreen mode, frame interpolation with its
// presentation rate and the race overclock, with their setters, the environment overrides,
// the mod plugins of the package "kvlo.display" that carry the player's choice, the
// descriptor hooks that turn the settings into picture and window sizes and a presentation
// rate, the race-scene flag, the shader presets behind the filter choice, and the writer of
// the display part of mods/preloaded/state.toml. Main thread only.
#pragma once
#include <stdint.h>

enum {
  KVLO_WS_4_3 = 0,
  KVLO_WS_16_9 = 1,
  KVLO_WS_21_9 = 2,
  KVLO_WS_32_9 = 3,
  KVLO_WS_FIT = 4,
  KVLO_FILTER_PRESETS = 4,
};

extern uint32_t g_kvlo_widescreen_mode;    // KVLO_WS_*
extern int g_kvlo_lerp_enabled;            // frame interpolation on (1) or off (0)
extern uint32_t g_kvlo_overclock_percent;  // 100 to 400, applied during races
extern int g_kvlo_race;                    // 1 while the picture shows a race scene

// Setters and getters.
void kvlo_set_overclock(unsigned percent);       // clamped to 100..400
void kvlo_set_widescreen_mode(unsigned mode);    // 5 and above: 0; marks the mode explicit
unsigned kvlo_widescreen_mode(void);
// Interpolation on when on is non-zero; the rate is kept when it is a supported
// presentation rate, else 0 (follow the display). Returns whether the rate was accepted.
bool kvlo_set_presentation_fps(int on, int rate);
int kvlo_presentation_fps_enabled(void);
int kvlo_presentation_fps_rate(void);
int kvlo_tile_cache_enabled(void);
// The guest width kvlo_internal_size last reported and its extra columns per side.
int kvlo_guest_width(void);
int kvlo_widescreen_extra(void);
// KVLO_PRESENT_FPS, KVLO_WIDESCREEN, KVLO_WS_TILECACHE and KVLO_OVERCLOCK.
void kvlo_read_env(void);
// A new run or a console reset: the environment unread, the tile cache on, no race and the
// plain guest width until the host asks again; the player's settings stay.
void kvlo_display_reset(void);
// The mode that the mod manager's current choice of "widescreen" gives.
unsigned kvlo_mod_widescreen_mode(void);

// Shader presets: index 4 and above give index 0's path; null text gives 0.
const char *kvlo_filter_preset(unsigned index);
int kvlo_filter_index(const char *preset_path);

// Writes the package "kvlo.display" into the player's selection (mods/preloaded/state.toml
// beside the executable, or state.toml in the configuration folder when the program's folder
// is read-only), keeping every other package's selection. format: 0 4:3, 1 16:9, 2 21:9, 3 fit; motion
// non-zero for frame interpolation. False when nothing was written.
bool kvlo_write_display_state(int format, int motion);
// The same into the state file at path (its folder is made when missing).
bool kvlo_write_display_state_to(const char *path, int format, int motion);

// Descriptor hooks.
void kvlo_internal_size(int window_width, int window_height, int *out_width, int *out_height);
int kvlo_window_width(int guest_width);
double kvlo_presentation_rate(double display_hz);
// Once per produced frame: the race-scene flag and the CPU speed that follows it.
void kvlo_display_frame(void);

// The mod manager's reset hook and the three trusted plugins; kvlo_register_plugins runs
// from a static initialiser before main.
void kvlo_register_plugins(void);
void kvlo_plugin_mods_reset(void);
void kvlo_plugin_widescreen(void);
void kvlo_plugin_presentation_fps(void);
void kvlo_plugin_overclock(void);
