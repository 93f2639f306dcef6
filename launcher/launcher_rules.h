// Two rules of the launcher run kept apart from SDL: the window's size and display scale on
// a given display, and quitting during an update (a quit that comes while the updater
// installs is held until the install has ended, so the program folder is never left half
// replaced).
#pragma once
#include <stdint.h>

struct LauncherWindowGeometry {
  float s;           // the display scale every length of the screen is multiplied by
  int width, height; // the window's size in pixels
};

// 1100 x 680 logical pixels at the display's content scale (below 1 or above 4: 1), shrunk
// with the scale to fit 92 % of the usable area when one is known (usable_w, usable_h > 0).
LauncherWindowGeometry launcher_window_geometry(float content_scale, int usable_w, int usable_h);

// The frame's result after the rule: -1 (go on) while a quit is held, the held quit once the
// state has left installing, else result unchanged. *waiting remembers a held quit.
int launcher_hold_quit(int result, int32_t update_state, bool *waiting);
