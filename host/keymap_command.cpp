// The command dispatcher: what each HostCommand does when its key or button goes down or up.
// Pad buttons (1-24, 81-152) follow press and release, turbo holds while pressed, every other
// command acts on a press only. Requests are flags in g_host_commands for the main loop.

#include "host/keymap.h"

#include <stdio.h>

#include "host/audio_out.h"
#include "host/config.h"
#include "host/loop.h"
#include "host/osd.h"
#include "host/output.h"
#include "host/output_gl.h"
#include "host/desktop.h"
#include "host/log.h"
#include "host/runahead.h"
#include "host/savebrowser.h"
#include "host/state_file.h"

static void pad_bit(int command, int pressed) {
  if (command >= kCmd_Controls && command < kCmd_Load) {
    int index = command - kCmd_Controls;
    uint32_t bit = 1u << (host_command_pad_bit(index) + (index >= 12 ? 12 : 0));
    g_host_commands.kbd_pad = pressed ? (g_host_commands.kbd_pad | bit) : (g_host_commands.kbd_pad & ~bit);
    return;
  }
  int index = command - kCmd_ControlsP3;
  uint16_t *word = &g_host_commands.kbd_command_pad[index / 12];
  uint16_t bit = (uint16_t)(1u << host_command_pad_bit(index % 12));
  *word = pressed ? (uint16_t)(*word | bit) : (uint16_t)(*word & ~bit);
}

// The renderer switch, said on stdout and in a toast: the renderer now drawing the picture,
// which stays the optimized one while a widescreen picture needs it.
static void renderer_switched(uint32_t optimized) {
  host_say("New renderer = %x", (unsigned)optimized);
  if (optimized) osd_toast("Renderer: optimized", 2000);
  else if (host_widescreen_extra() > 0) osd_toast("Renderer: optimized (widescreen needs it)", 2000);
  else osd_toast("Renderer: per-pixel", 2000);
}

// The volume after a volume key, on the screen as well as in the volume panel; without a
// sound device the change waits for a run with sound.
static void volume_stepped(int delta) {
  host_volume_step(delta);
  char text[64];
  snprintf(text, sizeof text, "Volume: %d%%%s", g_config.Volume, host_audio_is_open() ? "" : " (no sound in this run)");
  osd_toast(text, 1500);
}

// What the widescreen key does here, said on stdout and in a toast.
static void widescreen_key(const TitleDescriptor *title) {
  const char *text = title && title->widescreen_capable
                         ? "Widescreen is a per-title presentation setting: the title's own picture options choose it."
                         : "Widescreen: this program has no widescreen picture.";
  host_say("%s", text);
  osd_toast(text, 3000);
}

void host_command(int command, int pressed) {
  if (host_command_is_pad(command)) {
    pad_bit(command, pressed);
    return;
  }
  if (command == kCmd_Turbo) {
    g_host_commands.turbo = pressed ? 1 : 0;
    return;
  }
  if (!pressed) return;
  const TitleDescriptor *title = g_title_descriptor;
  if (command >= kCmd_Load && command < kCmd_Save) {
    savebrowser_hotkey(0, command - kCmd_Load);
    if (title && title->on_state_jump) title->on_state_jump();
    host_request_resync();
    return;
  }
  if (command >= kCmd_Save && command < kCmd_Fullscreen) {
    savebrowser_hotkey(1, command - kCmd_Save);
    return;
  }
  switch (command) {
  case kCmd_Fullscreen: host_toggle_fullscreen(); break;
  case kCmd_Reset:
    host_console_reset();
    osd_toast("Console reset", 2000);
    break;
  case kCmd_Pause:
  case kCmd_PauseDimmed:
    g_host_commands.paused ^= 1;
    g_host_commands.dimmed = g_host_commands.paused && command == kCmd_PauseDimmed;
    break;
  case kCmd_WindowBigger: host_window_scale_step(1); break;
  case kCmd_WindowSmaller: host_window_scale_step(-1); break;
  case kCmd_DisplayPerf: osd_toggle_fps(); break;
  case kCmd_ToggleRenderer: renderer_switched(host_toggle_new_renderer()); break;
  case kCmd_ToggleWidescreen: widescreen_key(title); break;
  case kCmd_VolumeUp: volume_stepped(1); break;
  case kCmd_VolumeDown: volume_stepped(-1); break;
  case kCmd_SaveStateMenu: g_host_commands.state_menu_request = 1; break;
  case kCmd_Rewind: g_host_commands.rewind_request = 1; break;
  case kCmd_Screenshot: host_screenshot_command(); break;
  case kCmd_OpenLauncher:
    if (title && title->has_ingame_launcher) g_host_commands.launcher_request = 1;
    break;
  default: break;
  }
}
