// The SDL renderer backend: owns the renderer and its streaming texture. The texture always
// has the size of the last frame begun; begin_frame locks it and end_frame unlocks, clears
// the output to black and draws the whole texture into the picture rectangle.
#include "host/output_sdl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/config.h"
#include "host/host_state.h"
#include "host/log.h"
#include "host/output_gl.h"
#include "host/text.h"

// sdl_backend_begin makes the texture match the frame, works out the picture rectangle and locks
// the texture for the caller to fill. sdl_backend_end unlocks it, draws it into that rectangle,
// serves a pending screenshot and presents. The renderer pointer doubles as the "initialised"
// flag: calls that need it return early or report a size of 0 while it is null. s_locked pairs
// each unlock with a lock that succeeded.
static SDL_Renderer *s_renderer;
static SDL_Texture *s_texture;
static int s_tex_w, s_tex_h;
static int s_software, s_locked, s_shot_pending;
static SDL_Rect s_rect;

static void set_vsync(int mode) {
  if (s_software) return;
  // Mode -1 is adaptive sync; where the renderer refuses it, ordinary vsync is tried.
  if (SDL_RenderSetVSync(s_renderer, mode) != 0 && mode == -1) SDL_RenderSetVSync(s_renderer, 1);
}

// These settings belong to the texture object, so they are applied after each creation and again
// when the configuration changes. No blending means the picture's alpha byte has no effect.
static void texture_settings(void) {
  SDL_SetTextureBlendMode(s_texture, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(s_texture, g_config.LinearFiltering ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

// The picture is 0xAARRGGBB with the alpha byte unused: as RGB888 the texture has the
// window surface's format, so a software renderer copies it instead of converting each pixel.
static bool texture_create(int w, int h) {
  s_texture = SDL_CreateTexture(s_renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!s_texture) return false;
  s_tex_w = w;
  s_tex_h = h;
  texture_settings();
  return true;
}

bool sdl_backend_init(SDL_Window *window) {
  if (g_config.Shader && *g_config.Shader)
    fprintf(stderr, "Warning: Shaders are supported only with the OpenGL backend\n");
  s_renderer = SDL_CreateRenderer(window, -1, g_config.OutputMethod == 1 ? SDL_RENDERER_SOFTWARE : 0);
  if (!s_renderer) {
    printf("Failed to create renderer: %s\n", SDL_GetError());
    return false;
  }
  SDL_RendererInfo info;
  int have_info = SDL_GetRendererInfo(s_renderer, &info) == 0;
  // Checked by name because SDL may also choose the software renderer when no flag asks for it.
  // This has to precede set_vsync, which tests the result.
  s_software = have_info && info.name && !strcmp(info.name, "software");
  set_vsync(host_vsync_mode());
  if (host_env("HOST_PROFILE") || host_env("FRAME_TIMING")) {
    // Read again because set_vsync may have changed the flags; -2 is printed when they cannot be
    // read.
    have_info = SDL_GetRendererInfo(s_renderer, &info) == 0;
    SDL_DisplayMode mode;
    int display = SDL_GetWindowDisplayIndex(window);
    double hz = display >= 0 && SDL_GetCurrentDisplayMode(display, &mode) == 0 ? mode.refresh_rate : 0.0;
    printf("Renderer: %s (vsync=%d display_hz=%.3f simulation_hz=%.6f)\n",
           have_info && info.name ? info.name : "(unknown)",
           have_info ? (info.flags & SDL_RENDERER_PRESENTVSYNC ? 1 : 0) : -2, hz, g_title_fps);
  }
  if (!texture_create(g_guest_width, g_guest_height)) {
    printf("Failed to create texture: %s\n", SDL_GetError());
    // Clearing the pointer as well makes later calls to this backend return early.
    SDL_DestroyRenderer(s_renderer);
    s_renderer = nullptr;
    return false;
  }
  return true;
}

void sdl_backend_destroy(void) {
  // The texture goes first: destroying the renderer frees its textures too, which would leave this
  // pointer dangling.
  if (s_texture) SDL_DestroyTexture(s_texture);
  if (s_renderer) SDL_DestroyRenderer(s_renderer);
  s_texture = nullptr;
  s_renderer = nullptr;
  s_tex_w = s_tex_h = 0;
  s_locked = 0;
}

void sdl_backend_output_size(int *width, int *height) {
  *width = *height = 0;
  if (!s_renderer || SDL_GetRendererOutputSize(s_renderer, width, height) != 0) *width = *height = 0;
}

void sdl_backend_begin(int width, int height, uint32_t **pixels, int *pitch) {
  *pixels = nullptr;
  *pitch = 0;
  if (!s_renderer) return;
  // A streaming texture cannot be resized, so a new frame size means a new texture.
  if (!s_texture || s_tex_w != width || s_tex_h != height) {
    if (s_texture) SDL_DestroyTexture(s_texture);
    s_texture = nullptr;
    if (!texture_create(width, height)) host_fatal("SDL texture allocation failed");
  }
  int W, H;
  sdl_backend_output_size(&W, &H);
  PictureRect r = output_picture_rect(width, height, W, H);
  s_rect = {r.x, r.y, r.width, r.height};
  void *p = nullptr;
  // Locked memory is write-only and need not hold the previous frame, so the caller has to fill
  // all of it. SDL sets the pitch, which can exceed width * 4. After a failed lock *pixels stays
  // null and sdl_backend_end skips the unlock.
  if (SDL_LockTexture(s_texture, nullptr, &p, pitch) != 0) {
    printf("Failed to lock texture: %s\n", SDL_GetError());
    *pitch = 0;
    return;
  }
  s_locked = 1;
  *pixels = (uint32_t *)p;
}

void sdl_request_screenshot(void) { s_shot_pending = 1; }
int sdl_screenshot_requested(void) { return s_shot_pending; }

// The renderer's target read back (top row first) and stored bottom-up as the BMP wants.
static void take_screenshot(void) {
  int W = 0, H = 0;
  if (SDL_GetRendererOutputSize(s_renderer, &W, &H) != 0 || W < 1 || H < 1) return;
  size_t pitch = (size_t)W * 4;
  uint8_t *top_down = (uint8_t *)malloc(pitch * (size_t)H), *bottom_up = (uint8_t *)malloc(pitch * (size_t)H);
  if (top_down && bottom_up &&
      SDL_RenderReadPixels(s_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, top_down, (int)pitch) == 0) {
    // With H = 3, row 0 goes to row 2, row 1 stays and row 2 goes to row 0.
    for (int y = 0; y < H; y++) memcpy(bottom_up + pitch * (size_t)(H - 1 - y), top_down + pitch * (size_t)y, pitch);
    screenshot_save(bottom_up, W, H);
  } else if (top_down && bottom_up) {
    fprintf(stderr, "Screenshot: the renderer could not be read back: %s\n", SDL_GetError());
  }
  free(top_down);
  free(bottom_up);
}

void sdl_backend_end(void) {
  if (!s_renderer) return;
  // Unlocking makes the written pixels available to the renderer, so it has to come before the
  // copy.
  if (s_locked) SDL_UnlockTexture(s_texture);
  s_locked = 0;
  SDL_SetRenderDrawColor(s_renderer, 0, 0, 0, 255);
  SDL_RenderClear(s_renderer);
  if (s_texture) SDL_RenderCopy(s_renderer, s_texture, nullptr, &s_rect);
  // Read before presenting, because the back buffer's content is not defined afterwards. The flag
  // is cleared first, so a failed attempt is not repeated.
  if (s_shot_pending) {
    s_shot_pending = 0;
    take_screenshot();
  }
  SDL_RenderPresent(s_renderer);
}

void sdl_backend_apply(int vsync_mode) {
  if (!s_renderer) return;
  set_vsync(vsync_mode);
  // A change of LinearFiltering thus takes effect without creating the texture again.
  if (s_texture) texture_settings();
}

void sdl_backend_install(OutputBackend *table) {
  *table = {sdl_backend_init, sdl_backend_destroy, sdl_backend_output_size,
            sdl_backend_begin, sdl_backend_end,     sdl_backend_apply};
}
