// Self-test drills of the modal overlays, steered by diagnostic switches read once: the pad
// drill (a virtual gamepad opens and closes the browser and the filmstrip by their gestures)
// and the browser drills (open by the combination, present, save and load by pad bits).
// Frame numbers are the main loop's frame counter.
#include <SDL.h>
#include <stdlib.h>

#include "host/input_devices.h"
#include "host/keymap.h"
#include "host/desktop.h"
#include "host/runahead.h"
#include "host/state_file.h"
#include "host/overlays.h"
#include "host/loop.h"
#include "host/rewind.h"
#include "host/savebrowser.h"
#include "host/text.h"

// Plays scripted input against the overlays and reports on stderr. The pad drill has two halves
// sharing s_pad: the main-loop half presses each opening gesture and gives the verdict, while the
// half called from inside the modal loops records that the overlay opened, moves in it and presses
// A to close it. The browser drills bypass the modal loop and hand pad bits and timestamps
// straight to the browser, drawing passes themselves where needed.
enum { TARGET_BROWSER = 1, TARGET_REWIND = 2 };

static struct {
  // target is the overlay the latest gesture should open; opened collects the TARGET bits of those
  // that did.
  int target, opened, failed;
  // Starts at -1 so that frame 0 counts as new.
  long last_frame;
} s_pad = {0, 0, 0, -1};

// -1 when unset, which switches a drill off. Base 0 accepts hex, so 0x10 is frame 16; text without
// a number gives 0.
static long env_number(const char *name) {
  const char *v = host_env(name);
  return v ? strtol(v, nullptr, 0) : -1;
}

static void hold(int button, int pressed) {
  SDL_Joystick *pad = host_selftest_pad();
  if (pad) SDL_JoystickSetVirtualButton(pad, button, (Uint8)pressed);
}

int overlay_selftest_pad_failed(void) { return s_pad.failed; }

void overlay_selftest_pad(uint32_t frame) {
  long start = host_selftest_pad_frame();
  // A frame number seen twice in a row is ignored, so a step is not played twice.
  if (start < 0 || !host_selftest_pad() || (long)frame == s_pad.last_frame) return;
  s_pad.last_frame = (long)frame;
  if ((long)frame == start) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R on the pad\n", frame);
    s_pad.target = TARGET_BROWSER;
    hold(SDL_CONTROLLER_BUTTON_BACK, 1);
    hold(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
  } else if ((long)frame == start + 60) {
    fprintf(stderr, "[overlay_selftest_pad] frame %u: holding Select+R3 on the pad\n", frame);
    s_pad.target = TARGET_REWIND;
    hold(SDL_CONTROLLER_BUTTON_BACK, 1);
    hold(SDL_CONTROLLER_BUTTON_RIGHTSTICK, 1);
  } else if ((long)frame == start + 120) {
    // If neither opened, the message names only the browser.
    if (s_pad.opened != (TARGET_BROWSER | TARGET_REWIND)) {
      fprintf(stderr, "[overlay_selftest_pad] FAIL: %s never opened from the pad gesture\n",
              (s_pad.opened & TARGET_BROWSER) ? "rewind" : "the save-state browser");
      s_pad.failed = 1;
    }
    fprintf(stderr, "[overlay_selftest_pad] %s\n",
            s_pad.failed ? "FAIL" : "ok: browser and rewind both opened and closed from the pad");
  } else {
    selftest_pad_release_all();
  }
}

void overlay_selftest_pad_pump(int browser, uint32_t pumps) {
  int target = browser ? TARGET_BROWSER : TARGET_REWIND;
  // An overlay other than the one the drill is aiming at is left alone.
  if (!host_selftest_pad() || s_pad.target != target) return;
  if (pumps == 0) s_pad.opened |= target;
  else if (pumps == 2) selftest_pad_release_all();
  else if (pumps == 6 || pumps == 9)
    hold(browser ? SDL_CONTROLLER_BUTTON_DPAD_DOWN : SDL_CONTROLLER_BUTTON_DPAD_LEFT, pumps == 6);
  else if (pumps == 14) hold(SDL_CONTROLLER_BUTTON_A, 1);
  else if (pumps == 40) {
    fprintf(stderr, "[overlay_selftest_pad] FAIL: %s did not close from the pad within 40 pumps\n",
            browser ? "save-state browser" : "rewind");
    s_pad.failed = 1;
    // Forces the overlay shut so that the modal loop ends and the run can reach its verdict.
    if (browser) savebrowser_close();
    else snes_rewind_cancel();
  }
}

void overlay_selftest_load_at(long frame) {
  static long at = -2;
  if (at == -2) at = env_number("OVERLAY_SELFTEST_LOADAT");
  if (at < 0 || frame != at) return;
  fprintf(stderr, "[overlay_selftest] loading the state saved earlier, at frame %ld\n", frame);
  // Reports nothing held first, so that 0x804 arrives as a fresh press.
  savebrowser_open_on_combo(0);
  if (!savebrowser_open_on_combo(0x804)) return;
  uint32_t t = SDL_GetTicks();
  savebrowser_pad_input(0x100, t);
  // The release is stamped 1 ms later instead of waiting for the clock.
  savebrowser_pad_input(0, t + 1);
  savebrowser_close();
  host_on_state_jump();
  host_request_resync();
  fprintf(stderr, "[overlay_selftest] load issued\n");
}

void overlay_selftest_browser(long frame) {
  // at is -2 until the switches are read and -1 when the drill is off.
  static long at = -2, save_only, save_load;
  if (at == -2) {
    at = env_number("OVERLAY_SELFTEST");
    save_only = host_env("OVERLAY_SELFTEST_SAVEONLY") != nullptr;
    save_load = host_env("OVERLAY_SELFTEST_SAVELOAD") != nullptr;
  }
  if (at < 0 || frame != at) return;
  fprintf(stderr, "[overlay_selftest] opening save-state browser at frame %ld\n", frame);
  savebrowser_open_on_combo(0);
  if (!savebrowser_open_on_combo(0x804)) {
    fprintf(stderr, "[overlay_selftest] FAILED: gesture did not open it\n");
    return;
  }
  // Drawn directly, without the check for changes, so all 30 passes run.
  for (int i = 0; i < 30; i++) overlay_present_pass();
  uint32_t t = SDL_GetTicks();
  // Wins when both switches are set, so no load follows.
  if (save_only) {
    fprintf(stderr, "[overlay_selftest] pad X (save) only\n");
    savebrowser_pad_input(0x200, t);
    savebrowser_pad_input(0, t + 1);
  } else if (save_load) {
    fprintf(stderr, "[overlay_selftest] pad X (save)...\n");
    savebrowser_pad_input(0x200, t);
    savebrowser_pad_input(0, t + 1);
    overlay_present_pass();
    fprintf(stderr, "[overlay_selftest] pad A (load)...\n");
    savebrowser_pad_input(0x100, t + 2);
    savebrowser_pad_input(0, t + 3);
    fprintf(stderr, "[overlay_selftest] after load, menu is %s\n", savebrowser_is_open() ? "open" : "closed");
  }
  savebrowser_close();
  fprintf(stderr, "[overlay_selftest] pumped 30 present passes, closed: %s\n",
          savebrowser_is_open() ? "STILL OPEN" : "ok");
  host_on_state_jump();
  host_request_resync();
}

void overlay_selftest_ingame_launcher(long frame) {
  static long at = -2;
  if (at == -2) at = env_number("INGAME_LAUNCHER_SELFTEST");
  if (at < 0 || frame != at || !g_title_descriptor || !g_title_descriptor->has_ingame_launcher) return;
  fprintf(stderr, "[ingame_launcher_selftest] opening the launcher at frame %ld\n", frame);
  // Disarms the drill, so the request is not raised again if the frame number comes back.
  at = -1;
  g_host_commands.launcher_request = 1;
}
