// The launcher's six settings and where they live: config.ini (full screen, filter, volume),
// the title's display state in mods/preloaded/state.toml (format, motion) and engine.cfg
// (engine choice), all in the player's configuration folder instead when the program's folder
// is read-only. Loaded once at start, written only when the player presses play.
// Every value is kept inside its range, whatever a file or a switch says.
#pragma once
#include <stdint.h>

#include <string>

struct LauncherSettings {
  int32_t aspect = 1;      // 0 4:3, 1 16:9, 2 21:9, 3 fit the monitor
  bool fullscreen = true;
  int32_t filter = 0;      // the title's shader-preset index: smooth, sharp, CRT, TV
  bool motion = true;      // frame interpolation of the race scenes
  int32_t volume = 100;    // percent, 0 is sound off
  int32_t interpreter = 0; // engine.cfg: 1 "interpreter", 0 "native"
};

// Brings every field into its range.
void launcher_clamp_settings(LauncherSettings &settings);
// Defaults, then config.ini (or the default text), state.toml, engine.cfg, and last
// KVLO_LAUNCHER_SAVE_TEST, which also saves at once.
LauncherSettings launcher_load_settings(const std::string &default_config_text);
// Writes keybinds.ini (when missing or generic), config.ini, engine.cfg and state.toml; false
// when one of them could not be written (the others are written all the same).
bool launcher_save_settings(const LauncherSettings &settings, const std::string &default_config_text);
// What the screen says when the settings could not be kept: where they were to go.
std::string launcher_settings_unsaved_text();
// The title's keyboard layout for players 1 and 2, as written to keybinds.ini.
const std::string &launcher_title_keybinds();
