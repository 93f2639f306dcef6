// Which mouse events wait for the next frame, and what each frame shows ImGui of the mouse.
#include "launcher/mouse_frames.h"

#include <imgui.h>

namespace {

// ImGui's index of an SDL button: 0 left, 1 right, 2 middle; -1 for the others.
int index_of(uint8_t button) {
  switch (button) {
  case SDL_BUTTON_LEFT: return 0;
  case SDL_BUTTON_RIGHT: return 1;
  case SDL_BUTTON_MIDDLE: return 2;
  default: return -1;
  }
}

} // namespace

bool launcher_mouse_waits(const LauncherMouse &mouse, const SDL_Event &e) {
  if (e.type == SDL_MOUSEMOTION) return mouse.pressed_any;
  if (e.type != SDL_MOUSEBUTTONDOWN) return false;
  if (mouse.pressed_any) return true;
  const int i = index_of(e.button.button);
  // ImGui last saw it held and has yet to see it up.
  return i >= 0 && mouse.shown[i] && !mouse.held[i];
}

void launcher_mouse_take(LauncherMouse &mouse, const SDL_Event &e) {
  if (e.type == SDL_MOUSEMOTION) {
    mouse.x = (float)e.motion.x;
    mouse.y = (float)e.motion.y;
    mouse.placed = true;
    return;
  }
  if (e.type != SDL_MOUSEBUTTONDOWN && e.type != SDL_MOUSEBUTTONUP) return;
  mouse.x = (float)e.button.x;
  mouse.y = (float)e.button.y;
  mouse.placed = true;
  const int i = index_of(e.button.button);
  if (i < 0) return;
  const bool down = e.type == SDL_MOUSEBUTTONDOWN;
  mouse.held[i] = down;
  if (down) mouse.pressed[i] = mouse.pressed_any = true;
}

void launcher_mouse_frame(LauncherMouse &mouse, ImGuiIO &io) {
  for (int i = 0; i < 3; i++) {
    io.MouseDown[i] = mouse.pressed[i] || mouse.held[i];
    mouse.shown[i] = io.MouseDown[i];
    mouse.pressed[i] = false;
  }
  mouse.pressed_any = false;
  // Where the backend finds the mouse over the window, it is where the events taken left it.
  if (mouse.placed && io.MousePos.x > -FLT_MAX) io.MousePos = ImVec2(mouse.x, mouse.y);
}
