// Input devices: eight player slots holding gamepads (SDL game controllers) or raw
// joysticks, their events mapped through the gamepad bindings (a release always undoes what
// its press did), the left stick as an eight-way pad with a circular deadzone, the triggers
// as buttons with hysteresis, the keyboard pads from keybinds.ini, the hand-over of players
// 3 to 8 to the multitap seats, the controller-present bits, pad gestures and the virtual
// self-test pad. Main thread only; SDL delivers the events there.
#pragma once
#include <SDL.h>
#include <stdint.h>

#include "host/keymap.h"

enum { PLAYER_SLOTS = 8, SLOT_GAMEPAD = 0, SLOT_RAW_JOYSTICK = 1 };

struct PlayerSlot {
  uint32_t held;              // bit n: button n of GAMEPAD_BUTTONS
  int32_t device_id;          // SDL joystick instance id, -1 free
  SDL_Joystick *joystick;     // a raw joystick's handle, else null
  uint8_t kind;               // SLOT_GAMEPAD or SLOT_RAW_JOYSTICK
  uint8_t player;             // 0-7, selects the binding table
  uint8_t direction;          // left stick's SnesPadWord direction bits
  uint16_t commands[GAMEPAD_BUTTONS]; // command each held button was bound to at its press
  int16_t stick[2];           // left stick's last X and Y
};
extern PlayerSlot g_player_slots[PLAYER_SLOTS];

// The pad words the devices write (besides g_host_commands' keyboard pad words).
struct HostPadWords {
  uint32_t gamepad_pad;          // players 1 and 2: player 1 bits 0-11, player 2 bits 12-23
  uint16_t keyboard[6];          // players 3 to 8 from keybinds.ini
  uint16_t gamepad[6];           // players 3 to 8 from their devices
};
extern HostPadWords g_pad_words;

struct PadGesture {
  uint32_t pad_mask;    // SnesPadWord bits
  uint32_t button_mask; // gamepad buttons
  uint8_t enabled, latched;
};
extern PadGesture g_rewind_gesture, g_launcher_gesture;

// Frees all eight slots (start-up, tests).
void host_input_slots_reset(void);
void host_gamepads_scan(void);
void host_gamepad_open(int device_index);
void host_joystick_open_raw(int device_index);
// 1 when the event was a joystick or gamepad event (consumed), else 0.
int host_input_event(const SDL_Event *event);
void pad_button_set(PlayerSlot *slot, int button, int pressed);
void pad_axis(PlayerSlot *slot, int axis, int value);
// SnesPadWord direction bits of a stick position (SDL's Y grows downward).
uint8_t stick_direction(int x, int y, int deadzone);

void host_keyboard_pads(const uint8_t *keyboard_state);
// A key event as the window saw it, with the command the key map gave its press (0 none): a
// press a hotkey took, or one made with a hotkey's modifier held, keeps that key away from
// the keyboard pads until its release.
void host_keyboard_key(int scancode, int down, int command, uint16_t sdl_modifiers);
uint16_t keybinds_pad_from_keyboard(const uint8_t *keyboard_state, int player);
void host_multitap_latch(void);
uint32_t host_input_source_bits(void);

void gesture_setup(PadGesture *gesture, const char *configured, const char *default_text, const char *label,
                   const char *key);
int gesture_parse(const char *text, PadGesture *gesture, const char *label, const char *key);

void host_selftest_pad_attach(void);
void selftest_pad_release_all(void);
// The virtual self-test pad (null when absent), its start frame (-1 off), its failure flag.
SDL_Joystick *host_selftest_pad(void);
int host_selftest_pad_frame(void);
int host_selftest_pad_failed(void);
