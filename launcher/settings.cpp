// Loading and saving of LauncherSettings. config.ini is edited key by key so the player's
// other settings survive; keybinds.ini is replaced only while it is missing or still the
// engine's generic layout; state.toml is the title's to write.
#include "launcher/settings.h"

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>

#include "host/cli.h"
#include "host/dirs.h"
#include "launcher/files.h"
#include "title/display.h"

// Gathers the launcher's settings from config.ini, the title's display state and engine.cfg into
// one LauncherSettings, and spreads them over the same files again. Loading starts from the
// struct's defaults and lets each source overwrite only what it holds, so missing files or keys do
// no harm. Saving attempts each write even after one has failed and reports success only when all
// of them worked. Both directions clamp, which keeps the indexes within the option tables and the
// filter presets.
void launcher_clamp_settings(LauncherSettings &s) {
  s.aspect = std::clamp(s.aspect, 0, 3);
  s.filter = std::clamp(s.filter, 0, 3);
  s.volume = std::clamp(s.volume, 0, 100);
  s.interpreter = std::clamp(s.interpreter, 0, 1);
}

static void read_config(LauncherSettings &s, const std::string &text) {
  bool found = false;
  std::string v = launcher_ini_get(text, "Graphics", "Fullscreen", &found);
  // A missing key leaves the default in place; any non-zero number means full screen.
  if (found) s.fullscreen = atoi(v.c_str()) != 0;
  v = launcher_ini_get(text, "Graphics", "Shader", &found);
  if (found) s.filter = kvlo_filter_index(v.c_str());
  v = launcher_ini_get(text, "Sound", "Volume", &found);
  if (found) s.volume = std::clamp(atoi(v.c_str()), 0, 100);
  v = launcher_ini_get(text, "Sound", "EnableAudio", &found);
  // Read after Volume so that it wins: EnableAudio = 0 with Volume = 100 loads as volume 0, which
  // is how launcher_save_settings stores silence.
  if (found && (v == "0" || strcasecmp(v.c_str(), "false") == 0)) s.volume = 0;
}

// The display part of state.toml: the presentation-fps and widescreen features.
static void read_display_state(LauncherSettings &s, const std::string &text) {
  std::string feature;
  // widescreen turns false once that feature is found disabled, so an aspect key after it cannot
  // undo the 4:3. An aspect key before it is simply overwritten.
  bool in_feature = false, widescreen = true;
  for (const std::string &raw : launcher_split_lines(text)) {
    std::string line = launcher_trim(raw);
    if (line == "[[feature]]") {
      // Forgets the previous id, so keys are not credited to the feature before until the new id
      // has been read.
      feature.clear();
      in_feature = true;
      continue;
    }
    if (line.rfind("[[", 0) == 0) {
      in_feature = false;
      continue;
    }
    size_t eq = line.find('=');
    if (!in_feature || eq == std::string::npos) continue;
    std::string key = launcher_trim(line.substr(0, eq)), value = launcher_trim(line.substr(eq + 1));
    // Drops the first and last character of a quoted value, so "fit" with quotes becomes fit; true
    // and false have none and pass unchanged.
    if (value.size() >= 2 && value[0] == '"') value = value.substr(1, value.size() - 2);
    if (key == "id") {
      feature = value;
    } else if (key == "enabled" && feature == "presentation-fps") {
      s.motion = value == "true";
    } else if (key == "enabled" && feature == "widescreen" && value == "false") {
      s.aspect = 0;
      widescreen = false;
    } else if (key == "aspect" && feature == "widescreen" && widescreen) {
      // A value other than fit and 21:9 counts as 1, which is 16:9.
      s.aspect = value == "fit" ? 3 : value == "21:9" ? 2 : 1;
    }
  }
}

// The player's selection file, where the title keeps the display state.
static std::string display_state_path() {
  char path[CLI_PATH_MAX];
  return dirs_mod_state_path("karvelo", path, sizeof path) ? path : launcher_exe_path_string("mods/preloaded/state.toml");
}

LauncherSettings launcher_load_settings(const std::string &default_config_text) {
  LauncherSettings s;
  std::string text;
  // The default text stands in for a config.ini that cannot be read and goes through the same
  // parser.
  if (!launcher_read_file(launcher_config_path_string("config.ini"), text)) text = default_config_text;
  read_config(s, text);
  if (launcher_read_file(display_state_path(), text)) read_display_state(s, text);
  if (launcher_read_file(launcher_config_path_string("engine.cfg"), text) && launcher_trim(text) == "interpreter")
    s.interpreter = 1;
  if (const char *test = getenv("KVLO_LAUNCHER_SAVE_TEST")) {
    int a, f, fi, m, v;
    // The variable needs all five numbers, in the order aspect, full screen, filter, motion,
    // volume. "2,1,0,1,80" selects 21:9, full screen, filter 0, motion on and volume 80, and saves
    // them at once; with fewer numbers it is ignored.
    if (sscanf(test, "%d,%d,%d,%d,%d", &a, &f, &fi, &m, &v) == 5) {
      s.aspect = a;
      s.fullscreen = f != 0;
      s.filter = fi;
      s.motion = m != 0;
      s.volume = v;
      launcher_clamp_settings(s);
      launcher_save_settings(s, default_config_text);
    }
  }
  // Covers the usual path, where the values come from the files.
  launcher_clamp_settings(s);
  return s;
}

const std::string &launcher_title_keybinds() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid.
  static const std::string text = [] {
    static const char *const header =
        "# Controller Keybinds\n"
        "# Edit values to customize. Restart the game to apply.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Keypad 0-9, Keypad Enter. \"None\" leaves a button unbound.\n"
        "#\n"
        "# Karvelo layout: WASD steer, J I K L are the SNES Y X B A\n"
        "# diamond, Q and O are L and R, Enter is Start, Right Shift is Select.\n"
        "# Player 2 is only read when its input source is the keyboard.\n";
    struct Row {
      // The key's name in the file, then player 1's binding and player 2's.
      const char *key, *one, *two;
    };
    static const Row rows[] = {
        {"a", "L", "Keypad 6"},          {"b", "K", "Keypad 2"},         {"x", "I", "Keypad 8"},
        {"y", "J", "Keypad 4"},          {"l", "Q", "Keypad 7"},         {"r", "O", "Keypad 9"},
        {"start", "Return", "Keypad Enter"}, {"select", "Right Shift", "Keypad 0"}, {"up", "W", "Up"},
        {"down", "S", "Down"},           {"left", "A", "Left"},          {"right", "D", "Right"},
        {"l2", "None", "None"},          {"r2", "None", "None"},         {"l3", "None", "None"},
        {"r3", "None", "None"},
    };
    std::string out = header;
    for (int player = 1; player <= 2; player++) {
      out += player == 1 ? "\n[player1]\n" : "\n[player2]\n";
      for (const Row &row : rows) {
        // The longest line is 23 characters: the name padded to 8, "= ", the 12 of "Keypad Enter"
        // and the line end.
        char line[64];
        snprintf(line, sizeof line, "%-8s= %s\n", row.key, player == 1 ? row.one : row.two);
        out += line;
      }
    }
    return out;
  }();
  return text;
}

// The engine's generic layout (a = X, b = Z, up = Up) or no file at all.
static bool keybinds_replaceable() {
  std::string text;
  if (!launcher_read_file(launcher_config_path_string("keybinds.ini"), text)) return true;
  // All three keys must still match, so a change to any of them protects the file. The launcher's
  // own layout has a = L and is therefore not replaced again.
  return launcher_ini_get(text, "player1", "a") == "X" && launcher_ini_get(text, "player1", "b") == "Z" &&
         launcher_ini_get(text, "player1", "up") == "Up";
}

bool launcher_save_settings(const LauncherSettings &settings, const std::string &default_config_text) {
  // Clamps a copy; the caller's settings stay as they are.
  LauncherSettings s = settings;
  launcher_clamp_settings(s);
  bool kept = true;
  if (keybinds_replaceable())
    kept = launcher_write_file_atomic(launcher_config_path_string("keybinds.ini"), launcher_title_keybinds());

  std::string path = launcher_config_path_string("config.ini"), text;
  if (!launcher_read_file(path, text)) text = default_config_text;
  text = launcher_ini_set(text, "Graphics", "Fullscreen", s.fullscreen ? "1" : "0");
  text = launcher_ini_set(text, "Graphics", "Shader", kvlo_filter_preset((unsigned)s.filter));
  // These three keys get fixed values on every save, whatever the file held. The chosen aspect
  // goes to the display state at the end instead.
  text = launcher_ini_set(text, "Graphics", "LinearFiltering", "0");
  text = launcher_ini_set(text, "Graphics", "DisplayAspect", "4:3");
  text = launcher_ini_set(text, "Graphics", "IgnoreAspectRatio", "0");
  text = launcher_ini_set(text, "Sound", "EnableAudio", s.volume > 0 ? "1" : "0");
  // Silence is stored as audio off with Volume 100, while 40 is stored as audio on with 40.
  text = launcher_ini_set(text, "Sound", "Volume", s.volume > 0 ? std::to_string(s.volume) : "100");
  // The write comes before && kept, so an earlier failure cannot skip it. The two writes below
  // keep the same order.
  kept = launcher_write_file_atomic(path, text) && kept;
  kept = launcher_write_file_atomic(launcher_config_path_string("engine.cfg"), s.interpreter ? "interpreter\n" : "native\n") &&
         kept;
  return kvlo_write_display_state(s.aspect, s.motion ? 1 : 0) && kept;
}

std::string launcher_settings_unsaved_text() {
  std::string dir = launcher_config_path_string("");
  // Removes the closing slash so that the folder reads well in the message.
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (launcher_files_fall_back())
    return "No se pueden guardar tus opciones: ni la carpeta del programa ni " + dir +
           " admiten archivos nuevos. Pulsa JUGAR otra vez para jugar sin ellas.";
  return "No se pueden guardar tus opciones en la carpeta del programa (" + dir +
         "). Pulsa JUGAR otra vez para jugar sin ellas.";
}
