// Host state that the desktop entry sets at start-up and the other host modules read: the
// window, the guest picture's rate and size, the window flags and scale, the configuration
// path and the guest framebuffer. The entry fills them before the main loop; the output
// module recomputes the guest size before every presentation. Main thread only.
#pragma once
#include <stdint.h>

struct SDL_Window;

enum {
  HOST_FB_MAX_WIDTH = 1024,  // widest guest picture accepted
  HOST_FB_MAX_HEIGHT = 240,  // tallest guest picture accepted
};

extern SDL_Window *g_window;
extern double g_title_fps;            // guest frames per second
extern int g_guest_width, g_guest_height;
extern uint32_t g_window_flags;       // SDL window flags of the window
extern int g_window_scale;            // 1 to 10
extern const char *g_config_path;     // "--config" path, null for the default config.ini
extern uint32_t *g_guest_framebuffer; // at least HOST_FB_MAX_WIDTH x HOST_FB_MAX_HEIGHT pixels
extern uint32_t g_render_flags;       // PpuRenderFlags as configured (ToggleRenderer flips bit 0)
