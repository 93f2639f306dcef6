// The display settings and what turns them into sizes and rates: the setters, the
// environment overrides, the guest picture width and the window width the host asks for,
// the presentation rate, the race-scene flag with the overclock that follows it, and the
// shader presets behind the filter choice. Static storage, main thread.
#include "title/display.h"

#include <stdlib.h>
#include <string.h>

#include "host/config.h"
#include "host/pacer.h"
#include "ppu/ppu.h"
#include "ppu/ppu_widescreen.h"
#include "runtime/bridge.h"

// Keeps the display settings and derives from them the guest picture size, window width,
// presentation rate and CPU speed. Setters store clamped values; the environment is read at the
// first size or window query after a reset and goes through the same setters, replacing what was
// set earlier. kvlo_internal_size stores the width that kvlo_guest_width and kvlo_widescreen_extra
// report, so it has to run before they reflect a new setting. kvlo_display_frame detects the race
// scene from PPU registers and switches the overclock with it.
uint32_t g_kvlo_widescreen_mode;
int g_kvlo_lerp_enabled;
uint32_t g_kvlo_overclock_percent = 100;
int g_kvlo_race;

// Set once a mode has been chosen through the setter; until then kvlo_window_width follows the
// mod's mode.
static int s_widescreen_explicit;
static int s_present_rate;
static int s_tile_cache = 1;
static int s_env_read;
static int s_guest_width = 256;
// The speed last written to g_cpu_speed_percent. kvlo_display_reset leaves it alone, so the next
// frame still notices that a raised speed must go back to 100.
static uint32_t s_published_speed = 100;

enum { GUEST_MIN = 256, GUEST_MAX = 448, GUEST_HEIGHT = 224 };

// The order must match the indices that kvlo_filter_index returns.
static const char *const k_presets[KVLO_FILTER_PRESETS] = {
    "assets/shaders/kvlo-suavizada.glslp",
    "assets/shaders/kvlo-nitida.glslp",
    "assets/shaders/crt-soft.glslp",
    "assets/shaders/ntsc-svideo.glslp",
};

// Clamped to 100 to 400: 50 becomes 100 and 500 becomes 400. The CPU speed itself changes only in
// kvlo_display_frame.
void kvlo_set_overclock(unsigned percent) {
  g_kvlo_overclock_percent = percent < 100 ? 100 : percent > 400 ? 400 : percent;
}

void kvlo_set_widescreen_mode(unsigned mode) {
  g_kvlo_widescreen_mode = mode <= KVLO_WS_FIT ? mode : KVLO_WS_4_3;
  s_widescreen_explicit = 1;
}

unsigned kvlo_widescreen_mode(void) { return g_kvlo_widescreen_mode; }

// An unsupported rate is stored as 0 and reported as false, but the on/off choice still takes
// effect.
bool kvlo_set_presentation_fps(int on, int rate) {
  g_kvlo_lerp_enabled = on != 0;
  bool accepted = is_supported_present_hz(rate);
  s_present_rate = accepted ? rate : 0;
  return accepted;
}

int kvlo_presentation_fps_enabled(void) { return g_kvlo_lerp_enabled; }
int kvlo_presentation_fps_rate(void) { return s_present_rate; }
int kvlo_tile_cache_enabled(void) { return s_tile_cache; }
int kvlo_guest_width(void) { return s_guest_width; }
// Columns added on each side: a width of 342 gives 43.
int kvlo_widescreen_extra(void) { return (s_guest_width - GUEST_MIN) / 2; }

static const char *env_value(const char *name) {
  const char *v = getenv(name);
  return v && *v ? v : nullptr;
}

// Clears only what belongs to a run. Widescreen mode, rate and overclock stay, though the
// environment overrides are applied again at the next query.
void kvlo_display_reset(void) {
  s_env_read = 0;
  s_tile_cache = 1;
  s_guest_width = GUEST_MIN;
  g_kvlo_race = 0;
}

void kvlo_read_env(void) {
  s_env_read = 1;
  // Any non-empty value also switches interpolation on.
  if (const char *v = env_value("KVLO_PRESENT_FPS")) kvlo_set_presentation_fps(1, (int)strtoul(v, nullptr, 10));
  if (const char *v = env_value("KVLO_WIDESCREEN")) {
    int mode = atoi(v);
    kvlo_set_widescreen_mode(mode >= 0 && mode <= KVLO_WS_FIT ? (unsigned)mode : KVLO_WS_4_3);
  }
  if (const char *v = env_value("KVLO_WS_TILECACHE")) s_tile_cache = atoi(v) != 0;
  if (const char *v = env_value("KVLO_OVERCLOCK")) kvlo_set_overclock((unsigned)strtoul(v, nullptr, 10));
}

// An index out of range gives the first preset.
const char *kvlo_filter_preset(unsigned index) { return k_presets[index < KVLO_FILTER_PRESETS ? index : 0]; }

// Matches parts of the path, so a preset in another folder is still recognised; null or an unknown
// path gives 0.
int kvlo_filter_index(const char *preset_path) {
  if (!preset_path) return 0;
  if (strstr(preset_path, "kvlo-nitida")) return 1;
  if (strstr(preset_path, "crt")) return 2;
  if (strstr(preset_path, "ntsc")) return 3;
  return 0;
}

// The height at which the 224 guest lines show, in guest pixel widths, per DisplayAspect.
static double aspect_factor(void) {
  switch (g_config.DisplayAspect) {
  case 1: return 224;
  case 2: return 256;
  default: return 192;
  }
}

// Width is the ratio times the aspect factor, rounded to equal whole columns on both sides. At
// 16:9 with factor 192, 341.3 leaves 42.7 a side, rounded to 43, so 342. At 32:9, 682.7 is first
// clamped to 448.
static int widescreen_width(int window_width, int window_height) {
  int extra_env = ppu_ws_extra_env();
  // A value of 0 or more from the environment outranks the mode, 0 giving the plain 256.
  if (extra_env >= 0) return GUEST_MIN + 2 * extra_env;
  double ratio;
  switch (g_kvlo_widescreen_mode) {
  case KVLO_WS_16_9: ratio = 16.0 / 9; break;
  case KVLO_WS_21_9: ratio = 21.0 / 9; break;
  case KVLO_WS_32_9: ratio = 32.0 / 9; break;
  // A window without a usable size falls back to 16:9, which also avoids a division by zero.
  case KVLO_WS_FIT: ratio = window_width > 0 && window_height > 0 ? (double)window_width / window_height : 16.0 / 9; break;
  default: return GUEST_MIN;
  }
  double wanted = ratio * aspect_factor();
  wanted = wanted < GUEST_MIN ? GUEST_MIN : wanted > GUEST_MAX ? GUEST_MAX : wanted;
  int extra = (int)((wanted - GUEST_MIN) / 2 + 0.5);
  return extra > 0 ? GUEST_MIN + 2 * extra : GUEST_MIN;
}

void kvlo_internal_size(int window_width, int window_height, int *out_width, int *out_height) {
  if (!s_env_read) kvlo_read_env();
  int width = widescreen_width(window_width, window_height);
  // The environment's extra has not been clamped yet: 120 a side would give 496, cut here to 448.
  width = (width > GUEST_MAX ? GUEST_MAX : width) & ~1;
  s_guest_width = width;
  if (out_width) *out_width = width;
  if (out_height) *out_height = GUEST_HEIGHT;
}

int kvlo_window_width(int guest_width) {
  if (!s_env_read) kvlo_read_env();
  unsigned mode = s_widescreen_explicit ? g_kvlo_widescreen_mode : kvlo_mod_widescreen_mode();
  switch (mode) {
  case KVLO_WS_32_9: return 853;
  case KVLO_WS_21_9: return 560;
  case KVLO_WS_16_9:
  case KVLO_WS_FIT: return 427;
  // Widens by a quarter: 256 gives 320.
  default: return (guest_width * 5 + 2) / 4;
  }
}

// Returns 0 while interpolation is off; otherwise the host settles the rate from the stored choice
// and the display's.
double kvlo_presentation_rate(double display_hz) {
  return g_kvlo_lerp_enabled ? host_present_rate(s_present_rate, display_hz) : 0;
}

void kvlo_display_frame(void) {
  // The scene counts as a race when the third background's tilemap register and the main-screen
  // layer mask hold exactly these values; without a PPU it is 0.
  g_kvlo_race = g_ppu && g_ppu->regs.bgsc[2] == 0x3D && g_ppu->regs.tm == 0x17;
  uint32_t speed = g_kvlo_race ? g_kvlo_overclock_percent : 100;
  // Written only on a change, so a speed set elsewhere is not overwritten on every frame.
  if (speed != s_published_speed) {
    g_cpu_speed_percent = speed;
    s_published_speed = speed;
  }
}
