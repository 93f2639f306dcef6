// The keyboard side of the input devices and the words handed on: keybinds.ini sampling into
// the keyboard pad words, the multitap hand-over of players 3 to 8, the controller-present
// bits of ports 1 and 2, and the pad gestures read from [Controller]. Owns the two gestures
// and the keys held away from the pad: a press a hotkey took, or one made while a hotkey's
// modifier was held, plays no button until the key is up again.
#include <stdio.h>
#include <string.h>

#include "host/config.h"
#include "host/input_devices.h"
#include "host/dumps.h"
#include "host/loop.h"
#include "host/overlays.h"
#include "host/script.h"
#include "runtime/runtime.h"

PadGesture g_rewind_gesture, g_launcher_gesture;

static uint8_t s_held_away[SDL_NUM_SCANCODES];

static bool is_pad_key(int scancode) {
  for (int p = 0; p < MAX_PLAYERS; p++)
    for (int b = 0; b < KEYBIND_BUTTONS; b++)
      if (g_keybinds.scancode[p][b] == scancode) return true;
  return false;
}

// The hotkey modifier bits (Alt 0x400, Shift 0x800, Ctrl 0x1000) of the modifier keys held in
// sdl_modifiers; a modifier key that is itself a pad button does not count.
static uint16_t held_hotkey_modifiers(uint16_t sdl_modifiers) {
  static const struct {
    uint16_t mod, scancode, bit;
  } k_keys[] = {{KMOD_LALT, SDL_SCANCODE_LALT, 0x400},    {KMOD_RALT, SDL_SCANCODE_RALT, 0x400},
                {KMOD_LSHIFT, SDL_SCANCODE_LSHIFT, 0x800}, {KMOD_RSHIFT, SDL_SCANCODE_RSHIFT, 0x800},
                {KMOD_LCTRL, SDL_SCANCODE_LCTRL, 0x1000},  {KMOD_RCTRL, SDL_SCANCODE_RCTRL, 0x1000}};
  uint16_t bits = 0;
  for (const auto &k : k_keys)
    if ((sdl_modifiers & k.mod) && !is_pad_key(k.scancode)) bits |= k.bit;
  return (uint16_t)(bits & keymap_hotkey_modifiers());
}

void host_keyboard_key(int scancode, int down, int command, uint16_t sdl_modifiers) {
  if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return;
  if (!down) {
    s_held_away[scancode] = 0;
    return;
  }
  bool hotkey = command && !host_command_is_pad(command);
  if (hotkey || held_hotkey_modifiers(sdl_modifiers)) s_held_away[scancode] = 1;
}

uint16_t keybinds_pad_from_keyboard(const uint8_t *keyboard_state, int player) {
  // keybinds.ini order: a b x y l r start select up down left right
  static const uint8_t k_bits[KEYBIND_BUTTONS] = {8, 0, 9, 1, 10, 11, 3, 2, 4, 5, 6, 7};
  if (player < 1 || player > MAX_PLAYERS) player = 1;
  uint16_t word = 0;
  if (!keyboard_state) return 0;
  for (int i = 0; i < KEYBIND_BUTTONS; i++) {
    uint16_t sc = g_keybinds.scancode[player - 1][i];
    if (!sc || sc >= SDL_NUM_SCANCODES) continue;
    if (!keyboard_state[sc]) s_held_away[sc] = 0; // its release went to another window
    else if (!s_held_away[sc]) word |= (uint16_t)(1u << k_bits[i]);
  }
  return word;
}

void host_keyboard_pads(const uint8_t *keyboard_state) {
  uint32_t pads = 0;
  if (g_config.SourceP[0] == 1) pads |= keybinds_pad_from_keyboard(keyboard_state, 1);
  if (g_config.SourceP[1] == 1) pads |= (uint32_t)keybinds_pad_from_keyboard(keyboard_state, 2) << 12;
  g_host_commands.kbd_pad = pads;
  for (int p = 3; p <= MAX_PLAYERS; p++)
    g_pad_words.keyboard[p - 3] = g_config.SourceP[p - 1] == 1 ? keybinds_pad_from_keyboard(keyboard_state, p) : 0;
}

void host_multitap_latch(void) {
  int count = config_player_count(), seats = input_seat_count();
  if (seats < 2) seats = 2;
  int limit = count <= seats ? count : seats;
  if (limit > MAX_PLAYERS) limit = MAX_PLAYERS;
  for (int seat = 2; seat < limit; seat++) {
    uint16_t word = (uint16_t)(g_host_commands.kbd_command_pad[seat - 2] | g_pad_words.keyboard[seat - 2] |
                               g_pad_words.gamepad[seat - 2] | g_player_slots[seat].direction);
    input_set_seat(seat, word);
  }
}

uint32_t host_input_source_bits(void) {
  uint32_t bits = 0;
  for (int p = 0; p < 2; p++)
    if (g_config.SourceP[p] == 1 || script_drives_player(p + 1) || g_player_slots[p].device_id != -1)
      bits |= 1u << (30 + p);
  return bits;
}

int gesture_parse(const char *text, PadGesture *gesture, const char *label, const char *key) {
  static const struct {
    const char *name;
    int8_t pad_bit, button;
  } k_tokens[] = {
      {"b", 0, -1},    {"y", 1, -1},     {"select", 2, -1}, {"back", 2, -1}, {"start", 3, -1},
      {"up", 4, -1},   {"down", 5, -1},  {"left", 6, -1},   {"right", 7, -1}, {"a", 8, -1},
      {"x", 9, -1},    {"l", 10, -1},    {"r", 11, -1},     {"l3", -1, 7},    {"r3", -1, 8},
  };
  int count = 0, unknown = 0;
  const char *p = text;
  while (*p) {
    while (*p == ' ') p++;
    char token[24];
    int n = 0;
    while (*p && *p != ' ' && *p != '+') {
      if (n < 23) token[n++] = *p;
      p++;
    }
    token[n] = '\0';
    while (*p && *p != '+') p++;
    if (*p == '+') p++;
    if (!n) continue;
    int found = 0;
    for (const auto &t : k_tokens) {
      if (strcmp(t.name, token) != 0) continue;
      if (t.pad_bit >= 0) gesture->pad_mask |= 1u << t.pad_bit;
      else gesture->button_mask |= 1u << t.button;
      found = 1;
      break;
    }
    if (found) {
      count++;
    } else {
      fprintf(stderr, "[%s] unknown button \"%s\" in [Controller] %s\n", label, token, key);
      unknown = 1;
    }
  }
  return unknown ? -1 : count;
}

static void lower_copy(char *out, size_t size, const char *text) {
  size_t n = 0;
  for (; text && text[n] && n + 1 < size; n++) out[n] = (char)(text[n] >= 'A' && text[n] <= 'Z' ? text[n] + 32 : text[n]);
  out[n] = '\0';
}

void gesture_setup(PadGesture *gesture, const char *configured, const char *default_text, const char *label,
                   const char *key) {
  memset(gesture, 0, sizeof *gesture);
  char text[64];
  lower_copy(text, sizeof text, configured && *configured ? configured : default_text);
  if (!strcmp(text, "none")) {
    fprintf(stderr, "[%s] pad gesture disabled ([Controller] %s = none)\n", label, key);
    return;
  }
  if (gesture_parse(text, gesture, label, key) <= 1) {
    fprintf(stderr, "[%s] \"%s\" is not a usable gesture; using %s\n", label, text, default_text);
    char fallback[64];
    lower_copy(fallback, sizeof fallback, default_text);
    memset(gesture, 0, sizeof *gesture);
    gesture_parse(fallback, gesture, label, key);
  }
  gesture->enabled = 1;
}
