// Bindings of keys and gamepad buttons to host commands: the HostCommand numbers and their
// dispatcher, the keyboard key map filled from config.ini [KeyMap] and its defaults, the
// per-player gamepad chains from [GamepadMap], and keybinds.ini's table of keyboard keys
// for the twelve SNES buttons of each player. Main thread only; nothing is ever unbound.
#pragma once
#include <stdint.h>
#include <stdio.h>

enum HostCommand : uint16_t {
  kCmd_None = 0,
  kCmd_Controls = 1,       // 1-12: player 1 Up Down Left Right Select Start A B X Y L R
  kCmd_ControlsP2 = 13,    // 13-24: player 2, same order
  kCmd_Load = 25,          // 25-44: load slot 0-19
  kCmd_Save = 45,          // 45-64: save slot 0-19
  kCmd_Fullscreen = 65,
  kCmd_Reset = 66,
  kCmd_Pause = 67,
  kCmd_PauseDimmed = 68,
  kCmd_Turbo = 69,
  kCmd_WindowBigger = 70,
  kCmd_WindowSmaller = 71,
  kCmd_DisplayPerf = 72,
  kCmd_ToggleRenderer = 73,
  kCmd_ToggleWidescreen = 74,
  kCmd_VolumeUp = 75,
  kCmd_VolumeDown = 76,
  kCmd_SaveStateMenu = 77,
  kCmd_Rewind = 78,
  kCmd_Screenshot = 79,
  kCmd_OpenLauncher = 80,
  kCmd_ControlsP3 = 81,    // 81-152: players 3-8, twelve each
  kCmd_Last = 152,
};

enum {
  GAMEPAD_BUTTONS = 17, // SDL's 15 gamepad buttons, then the left and right trigger
  KEYBIND_BUTTONS = 12, // keybinds.ini order: a b x y l r start select up down left right
  MAX_PLAYERS = 8,
  KEYMAP_MAX_ENTRIES = 10240,
  GAMEPAD_MAX_ENTRIES = 1024,
};

// The flags and pad words the dispatcher raises for the main loop and the input devices.
struct HostCommandState {
  uint32_t kbd_pad;              // players 1 and 2: player 1 bits 0-11, player 2 bits 12-23
  uint16_t kbd_command_pad[6];   // players 3 to 8, SnesPadWord bits
  uint8_t paused, turbo;
  uint8_t dimmed;                // the pause came from PauseDimmed: the picture shows darkened
  uint8_t state_menu_request, rewind_request, launcher_request, resync_request;
};
extern HostCommandState g_host_commands;

struct KeybindTable {
  uint16_t scancode[MAX_PLAYERS][KEYBIND_BUTTONS]; // SDL scancodes, 0 unbound
  uint8_t section_mask;                            // bit p-3: the file had [playerP], P 3-8
};
extern KeybindTable g_keybinds;

// SnesPadWord bit of button i (0-11) of a command group.
int host_command_pad_bit(int index);
// True for the commands that press a pad button (players 1-2, then 3-8), not hotkeys.
static inline bool host_command_is_pad(int command) {
  return (command >= kCmd_Controls && command < kCmd_Load) || (command >= kCmd_ControlsP3 && command <= kCmd_Last);
}
void host_command(int command, int pressed);

// The key code of an SDL keycode with Alt 0x400, Shift 0x800, Ctrl 0x1000; 0 for none.
uint16_t keymap_code(int32_t keycode, uint16_t modifier_bits);
int keymap_lookup(int32_t keycode, uint16_t sdl_modifiers);
int keymap_add(uint16_t code, int command);
// Key events: a press remembers its command so that the release undoes exactly it, whatever
// modifiers are held by then. Both return the command to hand to host_command (0 none).
int keymap_press(int32_t keycode, uint16_t sdl_modifiers);
int keymap_release(int32_t keycode);
// The names of the keys bound to command, joined by " or " in the order they were bound
// ("Shift+F1", "Keypad +"); an empty text when none is.
void keymap_key_names(int command, char *out, size_t size);
// The [KeyMap] name of the group a command belongs to ("Rewind", "Load"); null for none.
const char *keymap_command_name(int command);
// The modifier bits (Alt 0x400, Shift 0x800, Ctrl 0x1000) that some bound command other than
// a pad button needs.
uint16_t keymap_hotkey_modifiers(void);

int gamepad_binding_lookup(int player_button, uint32_t held);
void gamepad_binding_parse(int player, char *list, int first_command, int count);
void gamepad_defaults(void);

// config.ini lines of [KeyMap] and of [GamepadMap] binding keys; 1 when the name was known.
int keymap_parse_line(const char *name, char *value);
int gamepad_parse_line(const char *name, char *value);
// Fills the built-in keys of every group no [KeyMap] line named, then the gamepad defaults.
// A key two commands ask for stays with the first, and stderr says which ("[KeyMap] F1 is
// bound twice: Pause keeps it, not Load slot 1").
void keymap_complete_defaults(void);
// The first such line's text for the screen (with the count when there were more), or null.
const char *keymap_conflict_note(void);
void config_use_f7_f8_keys(void);
void config_launcher_key_default(void);
void keymap_set_player_count(int count);
int keymap_volume_keys_migrated(void);
// Forgets every binding and flag (a fresh run; tests and the fuzz target).
void keymap_reset(void);

// The keyboard layout file_name (keybinds.ini or the program's own) beside the program path,
// else in the working directory; a missing file is written with the built-in keys.
void keybinds_load(const char *program_path, const char *file_name);
// The layout a run would read from path, over the built-in keys; nothing is written.
void keybinds_peek(const char *path);
int keybinds_write_defaults(const char *path);
// The keys in force for one player's (0-7) twelve buttons as "Up Up, ..., Select Right Shift".
void keybinds_describe(int player, char *out, size_t size);
void keybinds_write_section(FILE *file, const char *section, const uint16_t scancodes[KEYBIND_BUTTONS]);
