// Output size, picture rectangle, renderer list and vsync rules of the presentation. Owns
// the active backend table, the last good output size, the widescreen extra and the vsync
// override. The guest size always lies within 1..1024 x 1..240, the widescreen extra within
// 0..272, and the pitch handed to the PPU is the guest width x 4 bytes.
#include "host/output.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "host/config.h"
#include "host/host_state.h"
#include "host/log.h"
#include "host/desktop.h"
#include "host/runahead.h"
#include "host/state_file.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_widescreen.h"

OutputBackend g_active_backend;

// The last size in which both sides were positive, used when neither the backend nor the window
// can give one.
static int s_last_w, s_last_h;
static int s_ws_extra;
static void (*s_viewport_hook)(int, int, int, int, int rect[4]);
// A separate flag is needed because 0 is itself a valid mode.
static int s_vsync_override, s_vsync_override_set;
static char s_renderers[RENDERER_MAX][RENDERER_NAME];
static int s_renderer_count;

PictureRect picture_rect_fit(int w, int h, int W, int H, int display_aspect, int ignore_aspect) {
  // Factors on the width of a guest pixel, set for a 256 x 224 frame: 256 x 7/6 over 224 is 4:3,
  // 256 over 224 is 8:7, and 256 x 7/8 over 224 is 1:1.
  static const double k_aspect[3] = {7.0 / 6.0, 1.0, 7.0 / 8.0};
  PictureRect r = {0, 0, W > 1 ? W : 1, H > 1 ? H : 1};
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return r;
  if (!ignore_aspect) {
    double g = w * k_aspect[display_aspect >= 0 && display_aspect <= 2 ? display_aspect : 0];
    // The smaller scale keeps both sides inside. For 256 x 224 at 4:3 in 1920 x 1080 the height
    // decides, 1080 / 224, which gives 1440 x 1080 with x = 240.
    double s = fmin(W / g, (double)H / h);
    r.width = (int)lround(s * g);
    r.height = (int)lround(s * h);
  }
  // A gap no larger than one guest pixel, rounded up, is closed by stretching to the edge instead
  // of leaving a thin border. At 1920 over 256 that is up to 8 pixels.
  if (W - r.width <= (int)ceil((double)W / w)) r.width = W;
  int gap = H - r.height;
  if (gap > 0 && gap <= (int)ceil((double)H / h)) r.height = H;
  r.x = (W - r.width) / 2;
  r.y = (H - r.height) / 2;
  return r;
}

// The hook changes the rectangle in place and its result is used as it stands, so it has the last
// word over the settings.
PictureRect output_picture_rect(int w, int h, int W, int H) {
  PictureRect r = picture_rect_fit(w, h, W, H, g_config.DisplayAspect, g_config.IgnoreAspectRatio);
  if (s_viewport_hook) {
    int rect[4] = {r.x, r.y, r.width, r.height};
    s_viewport_hook(w, h, W, H, rect);
    r = {rect[0], rect[1], rect[2], rect[3]};
  }
  return r;
}

void gl_set_viewport_hook(void (*hook)(int, int, int, int, int rect[4])) { s_viewport_hook = hook; }

void host_update_output_size(void) {
  int W = 0, H = 0;
  if (g_active_backend.get_output_size) g_active_backend.get_output_size(&W, &H);
  // The window's own size is asked only when the backend has no answer; after that the last good
  // size stands in.
  if ((W <= 0 || H <= 0) && g_window) SDL_GetWindowSize(g_window, &W, &H);
  if (W <= 0 || H <= 0) {
    W = s_last_w;
    H = s_last_h;
  } else {
    s_last_w = W;
    s_last_h = H;
  }
  const TitleDescriptor *d = g_title_descriptor;
  int ws = d && d->widescreen_capable;
  int gw = d && d->guest_width ? d->guest_width : 256;
  int gh = d && d->guest_height ? d->guest_height : 224;
  if (d && d->query_output_size) d->query_output_size(W, H, &gw, &gh);
  // Checked after the title's query, which may have changed both values. A size out of range falls
  // back to the default and is not clamped. 800 is 256 plus two margins of 272.
  if (gw < 1 || gw > (ws ? 800 : HOST_FB_MAX_WIDTH)) gw = 256;
  if (gh < 1 || gh > HOST_FB_MAX_HEIGHT) gh = 224;
  g_guest_width = gw;
  g_guest_height = gh;
  // A picture narrower than the SNES's has no margin: the extra never goes negative.
  int extra = ws && gw > 256 ? (gw - 256) / 2 : 0;
  if (extra > PPU_WS_MAX) extra = PPU_WS_MAX;
  s_ws_extra = extra;
  // Replaces only the sprite limit bit, so a changed setting takes effect on the next call and the
  // other flags keep their state.
  g_render_flags = (g_render_flags & ~(uint32_t)PPU_RENDER_NO_LIMITS) |
                   (g_config.NoSpriteLimits ? (uint32_t)PPU_RENDER_NO_LIMITS : 0u);
  // Without a PPU the sizes and flags above are still updated; only handing them over is skipped.
  if (!g_ppu) return;
  // A margin forces the optimised renderer for this set-up only. g_render_flags is left alone, so
  // the toggle's choice returns once the margin is gone.
  uint32_t flags = g_render_flags | (extra ? (uint32_t)PPU_RENDER_OPTIMIZED : 0u);
  ppu_set_output(g_ppu, g_guest_framebuffer, (uint32_t)gw * 4, flags);
  ppu_set_ws_extra(g_ppu, (uint16_t)extra);
}

int host_widescreen_extra(void) { return s_ws_extra; }

// Changes the stored flag only; host_update_output_size passes it to the PPU, and with a
// widescreen margin it passes the bit set whatever was chosen here.
uint32_t host_toggle_new_renderer(void) {
  g_render_flags ^= PPU_RENDER_OPTIMIZED;
  return g_render_flags & PPU_RENDER_OPTIMIZED;
}

static void renderer_add(const char *name) {
  // Entries past RENDERER_MAX are dropped, and a name is cut to 31 characters.
  if (s_renderer_count >= RENDERER_MAX) return;
  snprintf(s_renderers[s_renderer_count++], RENDERER_NAME, "%s", name);
}

// Built once; later calls return at once. "auto" must stay at index 0, the index that
// renderer_config_index and renderer_apply_request fall back to.
void renderer_list_build(void) {
  if (s_renderer_count) return;
  renderer_add("auto");
  renderer_add("opengl");
  int n = SDL_GetNumRenderDrivers();
  for (int i = 0; i < n; i++) {
    SDL_RendererInfo info;
    if (SDL_GetRenderDriverInfo(i, &info) != 0 || !info.name) continue;
    // SDL's OpenGL drivers are left out: "opengl" is already listed, and renderer_find would never
    // reach a second entry of that name.
    if (!strcmp(info.name, "opengl") || !strcmp(info.name, "opengles2") || !strcmp(info.name, "opengles")) continue;
    renderer_add(info.name);
  }
}

int renderer_list_count(void) {
  renderer_list_build();
  return s_renderer_count;
}

const char *renderer_list_name(int index) {
  renderer_list_build();
  return index >= 0 && index < s_renderer_count ? s_renderers[index] : nullptr;
}

// Searches the list as it is, so the caller must have built it. Case is ignored, and -1 means not
// found.
static int renderer_find(const char *name) {
  for (int i = 0; i < s_renderer_count; i++)
    if (!strcasecmp(s_renderers[i], name)) return i;
  return -1;
}

// One setting decides the backend: a Renderer that names one (not empty, not "auto"), else
// OutputMethod; renderer_apply_request then brings the other in line with it.
int renderer_config_index(void) {
  renderer_list_build();
  const char *method = g_config.OutputMethod == 2 ? "opengl" : g_config.OutputMethod == 1 ? "software" : "auto";
  bool named = g_config.Renderer[0] && strcasecmp(g_config.Renderer, "auto") != 0;
  int index = renderer_find(named ? g_config.Renderer : method);
  if (index >= 0) return index;
  // A name that is not listed gives way to OutputMethod: with OutputMethod 1 the result is the
  // index of "software" if that is listed, else 0 for "auto".
  index = renderer_find(method);
  fprintf(stderr, "[video] Renderer '%s' is not available in this build; using %s\n", named ? g_config.Renderer : method,
          index > 0 ? s_renderers[index] : "Auto");
  return index > 0 ? index : 0;
}

void renderer_apply_request(int index) {
  renderer_list_build();
  if (index < 0 || index >= s_renderer_count) index = 0;
  const char *name = s_renderers[index];
  static_assert(sizeof g_config.Renderer == RENDERER_NAME, "renderer names fit the setting");
  // Copies the whole fixed-size entry, terminator included; the assertion above keeps the two
  // sizes equal.
  memcpy(g_config.Renderer, name, RENDERER_NAME);
  g_config.OutputMethod = !strcmp(name, "opengl") ? 2 : !strcmp(name, "software") ? 1 : 0;
  // "auto" is not an SDL driver name, so it sets no hint and leaves an earlier one in place.
  if (strcmp(name, "auto") != 0) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, name);
    host_log("renderer request: %s ([Graphics] Renderer)", name);
  }
}

// A title that paces its own presentation, or DisableFrameDelay, turns vsync off whatever the
// setting says. Otherwise 0 is off, 2 becomes -1, SDL's value for adaptive vsync, and other values
// are plain vsync.
int host_vsync_mode(void) {
  const TitleDescriptor *d = g_title_descriptor;
  if ((d && d->presentation_fps && d->presentation_fps(0) > 0) || g_config.DisableFrameDelay) return 0;
  return g_config.VSync == 0 ? 0 : g_config.VSync == 2 ? -1 : 1;
}

void host_set_vsync_override(int mode) {
  s_vsync_override = mode;
  s_vsync_override_set = 1;
}

int host_vsync_override(int *mode) {
  if (mode) *mode = s_vsync_override;
  return s_vsync_override_set;
}

void host_apply_vsync(void) {
  int mode = host_vsync_mode();
  // Stored before apply_settings runs, so a backend that reads the override there sees the new
  // mode.
  host_set_vsync_override(mode);
  if (g_active_backend.apply_settings) g_active_backend.apply_settings(mode);
}
