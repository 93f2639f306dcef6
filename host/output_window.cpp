// The window's size and position steps, its hit-test and the window events that lose what
// it showed: the window scale step sizes the window to a whole multiple of the title's base
// size (largest: what fits the display's usable area) and keeps it on screen, centred on
// the mouse pointer. The scale stays >= 1.
#include "host/output.h"

#include "host/host_state.h"
#include "host/desktop.h"
#include "host/runahead.h"
#include "host/state_file.h"

int window_scale_largest(int base_w, int base_h, int usable_w, int usable_h, const int borders[4]) {
  if (usable_w <= 0 || usable_h <= 0) return 10;
  if (base_w < 1) base_w = 1;
  if (base_h < 1) base_h = 1;
  int sx = (base_w / 4 + usable_w - borders[0] - borders[1]) / base_w;
  int sy = (base_h / 4 + usable_h - borders[2] - borders[3]) / base_h;
  return sx < sy ? sx : sy;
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

void host_window_scale_step(int delta) {
  if (!g_window) return;
  if (SDL_GetWindowFlags(g_window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) return;
  const TitleDescriptor *d = g_title_descriptor;
  int base_w = d && d->window_width_for ? d->window_width_for(g_guest_width) : (g_guest_width * 5 + 2) / 4;
  int base_h = d && d->window_height_for ? d->window_height_for() : 240;
  if (base_w < 1) base_w = 1;
  if (base_h < 1) base_h = 1;
  int display = SDL_GetWindowDisplayIndex(g_window);
  SDL_Rect usable = {0, 0, 0, 0};
  bool known = display >= 0 && SDL_GetDisplayUsableBounds(display, &usable) == 0 && usable.w > 0 && usable.h > 0;
  int top = 31, left = 1, bottom = 1, right = 1;
  if (SDL_GetWindowBordersSize(g_window, &top, &left, &bottom, &right) != 0) {
    top = 31;
    left = bottom = right = 1;
  }
  const int borders[4] = {left, right, top, bottom};
  int largest = known ? window_scale_largest(base_w, base_h, usable.w, usable.h, borders) : 10;
  g_window_scale = window_scale_next(g_window_scale, delta, largest);
  int w = g_window_scale * base_w, h = g_window_scale * base_h;
  SDL_SetWindowSize(g_window, w, h);
  int x, y;
  if (known) {
    SDL_GetGlobalMouseState(&x, &y);
    x -= w / 2;
    y -= h / 2;
    window_keep_inside(&x, &y, w, h, borders, &usable);
  } else {
    x = y = (int)SDL_WINDOWPOS_CENTERED_DISPLAY(display < 0 ? 0 : display);
  }
  SDL_SetWindowPosition(g_window, x, y);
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
