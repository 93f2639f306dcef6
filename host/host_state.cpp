// Storage of the host state the desktop entry sets; see host/host_state.h. Defaults are what
// a run without the entry (tests, tools) needs: the SNES picture size at 60.1 frames per
// second, scale 2, no window and no framebuffer.
#include "host/host_state.h"

SDL_Window *g_window;
double g_title_fps = 60.098811862;
int g_guest_width = 256, g_guest_height = 224;
uint32_t g_window_flags;
int g_window_scale = 2;
const char *g_config_path;
uint32_t *g_guest_framebuffer;
uint32_t g_render_flags;
