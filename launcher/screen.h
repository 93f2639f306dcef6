// The launcher's one screen, drawn once per frame between ImGui::NewFrame and ImGui::Render:
// a backdrop, the left column (name, ROM panel, play, controls and quit), the right column
// (picture, motion and sound options, the update banner or a tip) and the controls overlay.
// The screen changes the settings and its own flags and leaves every other effect to the
// run as a request, so it can be drawn without a dialog helper or an updater behind it.
#pragma once
#include <stdint.h>

#include <string>

#include "launcher/art_generator.h"
#include "launcher/look.h"
#include "launcher/rom_install.h"
#include "launcher/settings.h"

// What the screen shows of the updater, read once per frame.
struct LauncherUpdateView {
  int32_t state = 0; // an UpdateState number
  float progress = 0;
  std::string version, error;
  bool supported = true;
};

struct LauncherScreen {
  float s = 1;
  const LauncherFonts *fonts = nullptr;
  const LauncherTextures *textures = nullptr;
  const LauncherRom *rom = nullptr;
  const ArtGenerator *art = nullptr;
  LauncherUpdateView update;
  LauncherSettings *settings = nullptr;
  bool controls_open = false, quit_requested = false, focus_request = true;
  int result = -1; // 1 once the play button was pressed
  std::string settings_unsaved; // why the settings could not be kept, shown under the ROM panel
  // Requests for the run, set by this frame's clicks.
  bool pick_requested = false, download_requested = false, release_page_requested = false;
};

// Whether play is possible: a supported ROM and no update on its way in.
bool launcher_can_play(const LauncherScreen &screen);
void launcher_draw_screen(LauncherScreen &screen);
