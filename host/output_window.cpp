// The window's size and position steps, its hit-test and the window events that lose what
// it showed. The window, its frame included, stays inside its display's usable area: the
// start size and the scale step shrink it to what fits (a whole multiple of the title's base
// size, or the largest size of the picture's shape), again once the window manager has told
// the frame it really draws, and a scale step centres it on the mouse pointer before it is
// kept inside. Past the largest whole multiple, one more step up takes the largest size of
// the picture's shape; a step that changes nothing says why in a toast. Leaving fullscreen
// puts the window back as it was before. The scale stays >= 1.
#include "host/output.h"

#include <string.h>

#include "host/config.h"
#include "host/host_state.h"
#include "host/desktop.h"
#include "host/osd.h"
#include "host/runahead.h"
#include "host/state_file.h"

// The window is at the largest size of the picture's shape, past the whole scale g_window_scale.
static bool s_fitted;
// The frame the last fitting counted (left, right, top, bottom); -1: none yet.
static int s_fitted_borders[4] = {-1, -1, -1, -1};
// The window's size and scale when fullscreen began, to come back to.
static struct {
  bool kept;
  int w, h, scale;
  bool fitted;
} s_windowed;

int window_scale_largest(int base_w, int base_h, int usable_w, int usable_h, const int borders[4]) {
  if (usable_w <= 0 || usable_h <= 0) return 10;
  if (base_w < 1) base_w = 1;
  if (base_h < 1) base_h = 1;
  int sx = (usable_w - borders[0] - borders[1]) / base_w;
  int sy = (usable_h - borders[2] - borders[3]) / base_h;
  return sx < sy ? sx : sy;
}

void window_size_fit(int *w, int *h, int room_w, int room_h) {
  if (*w < 1 || *h < 1 || room_w < 1 || room_h < 1 || (*w <= room_w && *h <= room_h)) return;
  if ((long long)*w * room_h > (long long)*h * room_w) {
    *h = (int)((long long)*h * room_w / *w);
    *w = room_w;
  } else {
    *w = (int)((long long)*w * room_h / *h);
    *h = room_h;
  }
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
}

int window_scale_next(int scale, int delta, int largest) {
  int s = scale + delta;
  if (s > largest) s = largest;
  return s < 1 ? 1 : s;
}

void window_keep_inside(int *x, int *y, int w, int h, const int borders[4], const SDL_Rect *usable) {
  if (*x + w + borders[1] > usable->x + usable->w) *x = usable->x + usable->w - w - borders[1];
  if (*y + h + borders[3] > usable->y + usable->h) *y = usable->y + usable->h - h - borders[3];
  if (*x - borders[0] < usable->x) *x = usable->x + borders[0];
  if (*y - borders[2] < usable->y) *y = usable->y + borders[2];
}

// Where a window may go: the usable area of its display and the frame the window manager
// puts around it (left, right, top, bottom); known is false without a usable area.
struct WindowRoom {
  bool known;
  SDL_Rect usable;
  int borders[4];
};

// The room of the window's display (of the first display before there is a window). A frame
// SDL cannot tell counts as a title bar of 31 pixels and sides of 1: so does the frame of a
// window not made yet, and the zeros SDL answers until the window manager has told it.
static void window_borders(int borders[4]) {
  static const int k_guess[4] = {1, 1, 31, 1};
  memcpy(borders, k_guess, sizeof k_guess);
  int top = 0, left = 0, bottom = 0, right = 0;
  if (!g_window || SDL_GetWindowBordersSize(g_window, &top, &left, &bottom, &right) != 0) return;
  bool framed = !(SDL_GetWindowFlags(g_window) & SDL_WINDOW_BORDERLESS);
  if (framed && !top && !left && !bottom && !right) return;
  borders[0] = left;
  borders[1] = right;
  borders[2] = top;
  borders[3] = bottom;
}

static WindowRoom window_room(void) {
  WindowRoom room = {false, {0, 0, 0, 0}, {0, 0, 0, 0}};
  int display = g_window ? SDL_GetWindowDisplayIndex(g_window) : 0;
  room.known = display >= 0 && SDL_GetDisplayUsableBounds(display, &room.usable) == 0 && room.usable.w > 0 &&
               room.usable.h > 0;
  window_borders(room.borders);
  return room;
}

// Moves the window to (x, y). Window managers differ in what a position names (the window or
// its frame): when the window moved but landed up to a frame's width away, the move is made
// again that much further, so the window itself ends at (x, y).
static void window_move_to(int x, int y) {
  int from_x = 0, from_y = 0, at_x = 0, at_y = 0;
  SDL_GetWindowPosition(g_window, &from_x, &from_y);
  SDL_SetWindowPosition(g_window, x, y);
  SDL_GetWindowPosition(g_window, &at_x, &at_y);
  int dx = x - at_x, dy = y - at_y;
  bool moved = at_x != from_x || at_y != from_y;
  if (moved && (dx || dy) && dx >= -64 && dx <= 64 && dy >= -64 && dy <= 64)
    SDL_SetWindowPosition(g_window, x + dx, y + dy);
}

// The window's size at scale 1.
static void window_base_size(int *w, int *h) {
  const TitleDescriptor *d = g_title_descriptor;
  *w = d && d->window_width_for ? d->window_width_for(g_guest_width) : (g_guest_width * 5 + 2) / 4;
  *h = d && d->window_height_for ? d->window_height_for() : 240;
  if (*w < 1) *w = 1;
  if (*h < 1) *h = 1;
}

static bool window_size_configured(void) { return g_config.WindowSize[0] && g_config.WindowSize[1]; }

static void room_inner(const WindowRoom &room, int *room_w, int *room_h) {
  *room_w = room.usable.w - room.borders[0] - room.borders[1];
  *room_h = room.usable.h - room.borders[2] - room.borders[3];
}

// The largest window of the picture's shape (the base size's) that fits the room.
static void window_largest_of_shape(const WindowRoom &room, int *w, int *h) {
  int base_w, base_h, room_w, room_h;
  window_base_size(&base_w, &base_h);
  room_inner(room, &room_w, &room_h);
  int k = 1 + (room_w > room_h ? room_w : room_h);
  *w = base_w * k;
  *h = base_h * k;
  window_size_fit(w, h, room_w, room_h);
}

// The size the window may have in the room: one that fits keeps its size; else a WindowSize
// or a window at the largest size becomes the largest size of the picture's shape, and a
// whole scale is lowered to the largest that fits.
static void window_fit_room(const WindowRoom &room, int *w, int *h) {
  if (!room.known) return;
  int room_w, room_h;
  room_inner(room, &room_w, &room_h);
  if (*w <= room_w && *h <= room_h) return;
  if (window_size_configured() || s_fitted) {
    window_largest_of_shape(room, w, h);
    return;
  }
  int base_w, base_h;
  window_base_size(&base_w, &base_h);
  g_window_scale = window_scale_next(g_window_scale, 0,
                                     window_scale_largest(base_w, base_h, room.usable.w, room.usable.h, room.borders));
  *w = g_window_scale * base_w;
  *h = g_window_scale * base_h;
}

void host_window_start_size(int *width, int *height) {
  if (window_size_configured()) {
    *width = (int)g_config.WindowSize[0];
    *height = (int)g_config.WindowSize[1];
  } else {
    window_base_size(width, height);
    *width *= g_window_scale;
    *height *= g_window_scale;
  }
  window_fit_room(window_room(), width, height);
}

void host_window_keep_inside(void) {
  if (!g_window) return;
  if (SDL_GetWindowFlags(g_window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;
  WindowRoom room = window_room();
  memcpy(s_fitted_borders, room.borders, sizeof s_fitted_borders);
  if (!room.known) return;
  int w = 0, h = 0, x = 0, y = 0;
  SDL_GetWindowSize(g_window, &w, &h);
  int fitted_w = w, fitted_h = h;
  window_fit_room(room, &fitted_w, &fitted_h);
  if (fitted_w != w || fitted_h != h) SDL_SetWindowSize(g_window, fitted_w, fitted_h);
  SDL_GetWindowPosition(g_window, &x, &y);
  int inside_x = x, inside_y = y;
  window_keep_inside(&inside_x, &inside_y, fitted_w, fitted_h, room.borders, &room.usable);
  if (inside_x != x || inside_y != y) window_move_to(inside_x, inside_y);
}

void host_window_watch_frame(void) {
  if (!g_window) return;
  if (SDL_GetWindowFlags(g_window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;
  int borders[4];
  window_borders(borders);
  if (memcmp(borders, s_fitted_borders, sizeof borders) != 0) host_window_keep_inside();
}

// Why a step of the window's size changes nothing, when it does not.
static bool window_step_refused(uint32_t flags, int delta) {
  if (flags & SDL_WINDOW_MINIMIZED) return true;
  const char *why = flags & SDL_WINDOW_FULLSCREEN ? "Window size: not in fullscreen"
                    : flags & SDL_WINDOW_MAXIMIZED ? "Window size: not while maximized"
                                                   : nullptr;
  if (why && delta) osd_toast(why, 2000);
  return why != nullptr;
}

void host_window_scale_step(int delta) {
  if (!g_window) return;
  if (window_step_refused(SDL_GetWindowFlags(g_window), delta)) return;
  int base_w, base_h;
  window_base_size(&base_w, &base_h);
  WindowRoom room = window_room();
  int largest = room.known ? window_scale_largest(base_w, base_h, room.usable.w, room.usable.h, room.borders) : 10;
  if (room.known) memcpy(s_fitted_borders, room.borders, sizeof s_fitted_borders);
  int scale = window_scale_next(g_window_scale, delta, largest);
  int fit_w = 0, fit_h = 0;
  if (room.known) window_largest_of_shape(room, &fit_w, &fit_h);
  bool fit_larger = fit_w > largest * base_w && fit_h > largest * base_h;
  if (delta < 0 && s_fitted) {
    s_fitted = false;
    scale = g_window_scale < largest ? g_window_scale : largest;
  } else if (scale != g_window_scale) {
    s_fitted = false;
  } else if (delta > 0 && fit_larger) {
    s_fitted = true; // past the largest whole scale: the largest size of the picture's shape
  } else if (delta == 0) {
    s_fitted = s_fitted && fit_larger;
  }
  g_window_scale = scale;
  int w = s_fitted ? fit_w : scale * base_w, h = s_fitted ? fit_h : scale * base_h;
  int now_w = 0, now_h = 0;
  SDL_GetWindowSize(g_window, &now_w, &now_h);
  if (delta && w == now_w && h == now_h) { // nothing to change: the window stays where it is
    osd_toast(delta > 0 ? "Window size: as large as this screen allows" : "Window size: as small as it goes", 2000);
    return;
  }
  SDL_SetWindowSize(g_window, w, h);
  int x, y;
  if (room.known) {
    SDL_GetGlobalMouseState(&x, &y);
    x -= w / 2;
    y -= h / 2;
    window_keep_inside(&x, &y, w, h, room.borders, &room.usable);
    window_move_to(x, y);
  } else {
    int display = SDL_GetWindowDisplayIndex(g_window);
    x = y = (int)SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display);
    SDL_SetWindowPosition(g_window, x, y);
  }
}

void host_window_remember(void) {
  if (!g_window) return;
  if (SDL_GetWindowFlags(g_window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;
  SDL_GetWindowSize(g_window, &s_windowed.w, &s_windowed.h);
  s_windowed.scale = g_window_scale;
  s_windowed.fitted = s_fitted;
  s_windowed.kept = s_windowed.w > 0 && s_windowed.h > 0;
}

bool host_window_restore(void) {
  if (!g_window || !s_windowed.kept) return false;
  s_windowed.kept = false;
  g_window_scale = s_windowed.scale;
  s_fitted = s_windowed.fitted;
  // The window manager puts the window back where it was; only a size it did not bring back
  // is set again.
  int w = 0, h = 0;
  SDL_GetWindowSize(g_window, &w, &h);
  if (w != s_windowed.w || h != s_windowed.h) SDL_SetWindowSize(g_window, s_windowed.w, s_windowed.h);
  host_window_keep_inside();
  return true;
}

SDL_HitTestResult host_window_hit_test(SDL_Window *window, const SDL_Point *point, void *) {
  if (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) return SDL_HITTEST_NORMAL;
  if (SDL_GetModState() & KMOD_CTRL) return SDL_HITTEST_DRAGGABLE;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  int left = point->x < 20, right = point->x >= w - 20;
  if (point->y < 20)
    return left ? SDL_HITTEST_RESIZE_TOPLEFT : right ? SDL_HITTEST_RESIZE_TOPRIGHT : SDL_HITTEST_RESIZE_TOP;
  if (point->y >= h - 20)
    return left ? SDL_HITTEST_RESIZE_BOTTOMLEFT : right ? SDL_HITTEST_RESIZE_BOTTOMRIGHT : SDL_HITTEST_RESIZE_BOTTOM;
  if (left) return SDL_HITTEST_RESIZE_LEFT;
  if (right) return SDL_HITTEST_RESIZE_RIGHT;
  return SDL_HITTEST_NORMAL;
}

bool host_window_event_needs_redraw(const SDL_Event *e) {
  if (e->type != SDL_WINDOWEVENT) return false;
  switch (e->window.event) {
  case SDL_WINDOWEVENT_SHOWN:
  case SDL_WINDOWEVENT_EXPOSED:
  case SDL_WINDOWEVENT_SIZE_CHANGED:
  case SDL_WINDOWEVENT_MAXIMIZED:
  case SDL_WINDOWEVENT_RESTORED: return true;
  default: return false;
  }
}
