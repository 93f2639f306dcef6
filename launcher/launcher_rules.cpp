// The launcher run's window geometry and its quit-during-install rule.
#include "launcher/launcher_rules.h"

#include <algorithm>

#include "launcher/launcher.h"
#include "launcher/update_state.h"

// Works out the window's size and scale, and decides each frame whether a quit may end the run; a
// held quit lives in the caller's flag, since nothing is stored here.
LauncherWindowGeometry launcher_window_geometry(float content_scale, int usable_w, int usable_h) {
  float s = content_scale > 4 || content_scale < 1 ? 1 : content_scale;
  int w = (int)(1100 * s), h = (int)(680 * s);
  if (usable_w > 0 && usable_h > 0) {
    float uw = 0.92f * (float)usable_w, uh = 0.92f * (float)usable_h;
    if ((float)w > uw || (float)h > uh) {
      float f = std::min(uw / (float)w, uh / (float)h);
      // On a 1000 x 700 usable area f is min(920 / 1100, 644 / 680) = 0.836, so the scale shrinks
      // with the window and the layout still fits.
      s *= f;
      w = (int)((float)w * f);
      h = (int)((float)h * f);
    }
  }
  return {s, w, h};
}

int launcher_hold_quit(int result, int32_t update_state, bool *waiting) {
  bool installing = update_state == (int32_t)UpdateState::installing;
  if (result == LAUNCHER_QUIT && installing) {
    *waiting = true;
    return -1;
  }
  // A held quit comes out only in a frame with no result of its own; LAUNCHER_PLAY passes
  // unchanged.
  if (*waiting && !installing && result == -1) return LAUNCHER_QUIT;
  return result;
}
