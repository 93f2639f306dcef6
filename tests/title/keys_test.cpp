// The karvelo program's keys as a player is told them: every key that its config.ini names,
// and every key of the launcher's "Controles" card (with the keyboard layout the launcher
// writes), does what it is said to do, and does nothing else.
#include <SDL.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/config.h"
#include "host/desktop.h"
#include "host/dirs.h"
#include "host/input_devices.h"
#include "host/keymap.h"
#include "host/temp_tree.h"
#include "launcher/controls.h"
#include "launcher/settings.h"
#include "title/descriptor.h"

namespace {

struct Key {
  SDL_Keycode key;
  uint16_t mods; // SDL modifier flags
  int command;   // a HostCommand, or for a pad key the SnesPadWord bit it sets
};

enum { PAD = 1000 }; // PAD + bit: the key presses that pad button of player 1

class TitleKeys : public testing::Test {
protected:
  void SetUp() override {
    tree.enter();
    config_reset();
    desktop_prepare_keys(&g_kvlo_descriptor);
    tree.write("config.ini", g_kvlo_default_config);
    testing::internal::CaptureStderr();
    config_read("config.ini");
    said = testing::internal::GetCapturedStderr();
    tree.write("keybinds.ini", launcher_title_keybinds());
    char layout[64];
    dirs_keybinds_name(&g_kvlo_descriptor, layout, sizeof layout);
    testing::internal::CaptureStdout();
    keybinds_load(tree.path("karvelo").c_str(), layout);
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override { config_reset(); }

  // The pad word the keyboard gives players 1 and 2 with only the key of keycode held.
  static uint32_t pad_with(SDL_Keycode keycode) {
    static uint8_t state[SDL_NUM_SCANCODES];
    memset(state, 0, sizeof state);
    state[SDL_GetScancodeFromName(SDL_GetKeyName(keycode))] = 1;
    host_keyboard_pads(state);
    return g_host_commands.kbd_pad;
  }
  // Checks that the key does exactly what it is said to do: a hotkey is its command's only
  // key and (unmodified) presses no pad button; a pad key presses its button and is no hotkey.
  static void expect_does(const Key &k, const std::string &named_by) {
    char name[64];
    snprintf(name, sizeof name, "%s%s%s%s", k.mods & KMOD_CTRL ? "Ctrl+" : "", k.mods & KMOD_ALT ? "Alt+" : "",
             k.mods & KMOD_SHIFT ? "Shift+" : "", SDL_GetKeyName(k.key));
    int hotkey = keymap_lookup(k.key, k.mods);
    if (k.command >= PAD) {
      EXPECT_EQ(pad_with(k.key), 1u << (k.command - PAD)) << named_by << ": " << name;
      EXPECT_TRUE(hotkey == 0 || host_command_is_pad(hotkey)) << named_by << ": " << name << " is a hotkey too";
      return;
    }
    EXPECT_EQ(hotkey, k.command) << named_by << ": " << name;
    char keys[128];
    keymap_key_names(k.command, keys, sizeof keys);
    EXPECT_STREQ(keys, name) << named_by << ": the command's keys";
    if (!k.mods) EXPECT_EQ(pad_with(k.key), 0u) << named_by << ": " << name << " presses a pad button too";
  }
  TempTree tree;
  std::string said;
};

std::vector<Key> slots(int first, uint16_t mods) {
  std::vector<Key> keys;
  for (int i = 0; i < 10; i++) keys.push_back({SDLK_F1 + i, mods, first + i});
  return keys;
}

TEST_F(TitleKeys, EveryKeyOfConfigIniDoesItsCommandAlone) {
  EXPECT_EQ(said, "");
  std::vector<Key> keys = {
      {SDLK_RETURN, KMOD_LALT, kCmd_Fullscreen}, {SDLK_r, KMOD_LCTRL, kCmd_Reset},
      {SDLK_p, KMOD_LSHIFT, kCmd_Pause},         {SDLK_p, 0, kCmd_PauseDimmed},
      {SDLK_TAB, 0, kCmd_Turbo},                 {SDLK_UP, KMOD_LCTRL, kCmd_WindowBigger},
      {SDLK_DOWN, KMOD_LCTRL, kCmd_WindowSmaller}, {SDLK_KP_PLUS, 0, kCmd_VolumeUp},
      {SDLK_KP_MINUS, 0, kCmd_VolumeDown},       {SDLK_f, 0, kCmd_DisplayPerf},
      {SDLK_r, 0, kCmd_ToggleRenderer},          {SDLK_F11, 0, kCmd_SaveStateMenu},
      {SDLK_F12, 0, kCmd_Rewind},
  };
  for (const auto &list : {slots(kCmd_Load, 0), slots(kCmd_Save, KMOD_LSHIFT)}) keys.insert(keys.end(), list.begin(), list.end());
  for (const Key &k : keys) expect_does(k, "config.ini");
}

TEST_F(TitleKeys, EveryKeyOfTheControlsCardDoesWhatItSays) {
  const struct {
    LauncherControlsGroup group;
    const char *what, *keys;
    std::vector<Key> does;
  } rows[] = {
      {LAUNCHER_CONTROLS_PLAY, "Dirección", "W  A  S  D",
       {{SDLK_w, 0, PAD + 4}, {SDLK_a, 0, PAD + 6}, {SDLK_s, 0, PAD + 5}, {SDLK_d, 0, PAD + 7}}},
      {LAUNCHER_CONTROLS_PLAY, "Botones SNES  B · A", "K · L", {{SDLK_k, 0, PAD + 0}, {SDLK_l, 0, PAD + 8}}},
      {LAUNCHER_CONTROLS_PLAY, "Botones SNES  Y · X", "J · I", {{SDLK_j, 0, PAD + 1}, {SDLK_i, 0, PAD + 9}}},
      {LAUNCHER_CONTROLS_PLAY, "L · R", "Q · O", {{SDLK_q, 0, PAD + 10}, {SDLK_o, 0, PAD + 11}}},
      {LAUNCHER_CONTROLS_PLAY, "Start · Select", "Enter · Mayús derecha",
       {{SDLK_RETURN, 0, PAD + 3}, {SDLK_RSHIFT, 0, PAD + 2}}},
      {LAUNCHER_CONTROLS_SAVES, "Menú de partidas", "F11", {{SDLK_F11, 0, kCmd_SaveStateMenu}}},
      {LAUNCHER_CONTROLS_SAVES, "Rebobinar", "F12", {{SDLK_F12, 0, kCmd_Rewind}}},
      {LAUNCHER_CONTROLS_SAVES, "Carga / guardado rápido", "F1-F10 / Mayús+F1-F10", {}},
  };
  for (const auto &row : rows) {
    int count = 0;
    const LauncherControlsRow *card = launcher_controls_rows(row.group, &count);
    const LauncherControlsRow *found = nullptr;
    for (int i = 0; i < count; i++)
      if (std::string(card[i].what) == row.what) found = &card[i];
    ASSERT_NE(found, nullptr) << row.what;
    EXPECT_STREQ(found->keys, row.keys) << row.what;
    std::vector<Key> does = row.does;
    if (does.empty())
      for (const auto &list : {slots(kCmd_Load, 0), slots(kCmd_Save, KMOD_LSHIFT)}) does.insert(does.end(), list.begin(), list.end());
    for (const Key &k : does) expect_does(k, row.what);
  }
}

// The karvelo program keeps the player's keybinds.ini: it is the file the launcher writes.
TEST_F(TitleKeys, TheLayoutIsTheOneTheLauncherWrites) {
  char layout[64];
  dirs_keybinds_name(&g_kvlo_descriptor, layout, sizeof layout);
  EXPECT_STREQ(layout, "keybinds.ini");
  EXPECT_EQ(g_config.SourceP[0], 1); // the keyboard plays player 1
}

} // namespace
