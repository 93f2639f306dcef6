// Presentation of the guest picture: the output backend table (SDL renderer or OpenGL,
// chosen once at start-up), the guest output size and the PPU's output set-up, the picture
// rectangle, one presentation (compose, OSD, dumps, screenshots, presentation log), the
// renderer list, the vsync rules, the window scale step and the window hit-test.
// Main thread only. The guest framebuffer's pitch is always g_guest_width x 4 bytes.
#pragma once
#include <SDL.h>
#include <stdint.h>

struct OutputBackend {
  bool (*init)(SDL_Window *window);
  void (*destroy)(void);
  void (*get_output_size)(int *width, int *height);
  // A null *pixels means the frame cannot be drawn; end_frame still runs.
  void (*begin_frame)(int width, int height, uint32_t **pixels, int *pitch);
  void (*end_frame)(void);
  void (*apply_settings)(int vsync_mode);
};
extern OutputBackend g_active_backend;

struct PictureRect {
  int x, y, width, height;
};
// The rectangle of a w x h frame in a W x H output: aspect from display_aspect (0 4:3,
// 1 8:7, 2 1:1, above 2 as 0), or the whole output when ignore_aspect is set.
PictureRect picture_rect_fit(int w, int h, int W, int H, int display_aspect, int ignore_aspect);
// The same from [Graphics] settings, then the title's viewport hook.
PictureRect output_picture_rect(int w, int h, int W, int H);
void gl_set_viewport_hook(void (*hook)(int, int, int, int, int rect[4]));

// Window scale: the largest step whose window, with the borders (left, right, top, bottom),
// fits a usable area; 10 when the area is unknown (usable_w or usable_h 0).
int window_scale_largest(int base_w, int base_h, int usable_w, int usable_h, const int borders[4]);
int window_scale_next(int scale, int delta, int largest);
// Shrinks a w x h size that does not fit room_w x room_h to the largest of its shape that does.
void window_size_fit(int *w, int *h, int room_w, int room_h);
// Keeps a window of w x h (borders included as above) inside the usable area; in/out x, y.
void window_keep_inside(int *x, int *y, int w, int h, const int borders[4], const SDL_Rect *usable);
// The size to create the window with: [Graphics] WindowSize, else g_window_scale times the
// base size, shrunk (the scale lowered) to the first display's usable area.
void host_window_start_size(int *width, int *height);
// Shrinks the shown window to what fits its display's usable area with its frame, and moves
// it back inside that area; nothing while it is fullscreen, minimised or maximised.
void host_window_keep_inside(void);
// Once per loop iteration: when the window manager has told a frame other than the one the
// window was last fitted with (the window's first frame among them), the window is kept
// inside again with it.
void host_window_watch_frame(void);
// One step of the window's size: +1 the next whole scale, and past the largest whole scale
// that fits the largest size of the picture's shape; -1 back; 0 re-fits the current scale.
// A step that cannot change the size (fullscreen, maximised, no larger or smaller size) is
// said in a toast.
void host_window_scale_step(int delta);
// The window's size and scale, kept when fullscreen begins; restore puts them back where the
// window manager brings the window back, keeping it inside (false when nothing was kept: the
// run started fullscreen).
void host_window_remember(void);
bool host_window_restore(void);
SDL_HitTestResult host_window_hit_test(SDL_Window *window, const SDL_Point *point, void *data);
// Whether the event leaves the window without its picture (shown, exposed, resized, restored):
// a loop that presents only on change draws again after one.
bool host_window_event_needs_redraw(const SDL_Event *e);

void host_update_output_size(void);
int host_widescreen_extra(void);
// The last presented picture, rows packed (for the overlays); 0 when none was kept.
int host_last_frame(const uint32_t **pixels, int *width, int *height);
void host_present(void);
// ToggleRenderer: flips bit 0 of the configured render flags; returns the new bit.
uint32_t host_toggle_new_renderer(void);

void osd_blit(uint32_t *pixels, int pitch, int width, int height, int divisor);
// The same with the status panel (and its toast) in the bottom left corner when at_bottom.
void osd_blit_placed(uint32_t *pixels, int pitch, int width, int height, int divisor, bool at_bottom);
// P6 picture; false when the file could not be written.
bool write_ppm(const char *path, const uint32_t *pixels, int pitch, int width, int height, uint32_t frame, int log);

enum { RENDERER_MAX = 12, RENDERER_NAME = 32 };
void renderer_list_build(void);
int renderer_list_count(void);
const char *renderer_list_name(int index);
int renderer_config_index(void);
void renderer_apply_request(int index);

int host_vsync_mode(void);
void host_set_vsync_override(int mode);
// The override and whether one was set (the OpenGL backend reads it).
int host_vsync_override(int *mode);
void host_apply_vsync(void);
