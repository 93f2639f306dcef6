// The mouse as Dear ImGui sees it, frame by frame, from the events the launcher takes. ImGui
// 1.86 learns a button's state once a frame: a press and its release in one frame make a
// click, but a second press before ImGui has had a frame with the button up would join two
// clicks into one hold and lose the second, and a press taken in the same frame as a later
// move would land where the mouse went. So the launcher leaves such events for the next frame,
// and each frame gets the buttons and the position the events taken so far give.
#pragma once
#include <SDL.h>

struct ImGuiIO;

struct LauncherMouse {
  bool held[3] = {};    // left, right, middle: down as of the last event taken
  bool pressed[3] = {}; // pressed since the last frame
  bool shown[3] = {};   // held in the last frame ImGui had
  bool pressed_any = false;
  bool placed = false; // a mouse event has given a position
  float x = 0, y = 0;
};

// Whether the event is to wait for the next frame (it is only looked at).
bool launcher_mouse_waits(const LauncherMouse &mouse, const SDL_Event &e);
// The event taken.
void launcher_mouse_take(LauncherMouse &mouse, const SDL_Event &e);
// After the backend's new frame: the buttons and position ImGui is to see in it.
void launcher_mouse_frame(LauncherMouse &mouse, ImGuiIO &io);
