// Gamepads and raw joysticks in the eight player slots: opening and assigning devices, the
// SDL joystick and game-controller events, button edges through the gamepad bindings and
// the stick and trigger axes. Owns the slots, the gamepad pad words and the virtual
// self-test pad. A slot's held mask and stored commands always agree: a removal releases
// every stored command, so no pad bit or host command outlives its device.
#include "host/input_devices.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/config.h"
#include "host/dumps.h"
#include "host/log.h"
#include "host/loop.h"
#include "host/overlays.h"
#include "host/script.h"
#include "host/text.h"

// Turns SDL device events into pad words and host commands. An event finds its slot by instance
// id; buttons and triggers then pass through pad_button_set, which acts on changes alone, while
// the left stick is kept in the slot as direction bits. Opening a device seats it in an enabled
// slot, and removal runs the stored releases before the slot is cleared. The initialisers already
// mark each slot free and give it its player number, as slot_clear does later.
PlayerSlot g_player_slots[PLAYER_SLOTS] = {
    {0, -1, nullptr, 0, 0, 0, {}, {}}, {0, -1, nullptr, 0, 1, 0, {}, {}}, {0, -1, nullptr, 0, 2, 0, {}, {}},
    {0, -1, nullptr, 0, 3, 0, {}, {}}, {0, -1, nullptr, 0, 4, 0, {}, {}}, {0, -1, nullptr, 0, 5, 0, {}, {}},
    {0, -1, nullptr, 0, 6, 0, {}, {}}, {0, -1, nullptr, 0, 7, 0, {}, {}},
};
HostPadWords g_pad_words;

static SDL_Joystick *s_selftest_pad;
static int s_selftest_frame = -1, s_selftest_failed;

// The gap between the two thresholds stops a trigger resting near one value from chattering.
// Triggers become buttons 15 and 16, after the buttons 0 to 14 taken from SDL events.
enum { TRIGGER_RELEASE_BELOW = 12000, TRIGGER_PRESS_AT = 16000, FIRST_TRIGGER = 15 };

static PlayerSlot *slot_of(SDL_JoystickID id) {
  // The sign test keeps an id of -1, SDL's error value, from matching a free slot.
  for (PlayerSlot &s : g_player_slots)
    if (s.device_id >= 0 && s.device_id == id) return &s;
  return nullptr;
}

// Zero is a valid SDL instance id, so the memset alone would not mark the slot free.
static void slot_clear(PlayerSlot *slot, int player) {
  memset(slot, 0, sizeof *slot);
  slot->device_id = -1;
  slot->player = (uint8_t)player;
}

// Releases every held button that did something at its press, then frees the slot.
static void slot_release(PlayerSlot *slot) {
  // Going through pad_button_set undoes each press by the command stored for it, even if the
  // bindings would now give another.
  for (int b = 0; b < GAMEPAD_BUTTONS; b++)
    if ((slot->held >> b & 1) && slot->commands[b]) pad_button_set(slot, b, 0);
  if (slot->kind == SLOT_RAW_JOYSTICK && slot->joystick) SDL_JoystickClose(slot->joystick);
  slot_clear(slot, slot->player);
}

// Clears without sending releases or closing joystick handles, unlike slot_release.
void host_input_slots_reset(void) {
  for (int p = 0; p < PLAYER_SLOTS; p++) slot_clear(&g_player_slots[p], p);
  memset(&g_pad_words, 0, sizeof g_pad_words);
}

// A device already seated is refused, as the scan and SDL's added events can both report it. While
// the self-test pad is attached, other devices are refused too.
static bool refused(SDL_JoystickID id) {
  if (slot_of(id)) return true;
  return s_selftest_pad && id != SDL_JoystickInstanceID(s_selftest_pad);
}

void host_gamepads_scan(void) {
  int n = SDL_NumJoysticks();
  if (n < 0) n = 0;
  const uint8_t *e = g_config.EnableGamepad;
  printf("[Gamepad] SDL reports %d joystick(s). enable_gamepad=[%d,%d,%d,%d,%d]\n", n, e[0], e[1], e[2], e[3], e[4]);
  for (int i = 0; i < n; i++) {
    const char *name = SDL_JoystickNameForIndex(i);
    printf("[Gamepad]   #%d name=%s is_game_controller=%d\n", i, name ? name : "(null)", SDL_IsGameController(i) ? 1 : 0);
    host_gamepad_open(i);
  }
  if (n == 0)
    printf("[Gamepad] No joysticks detected; a gamepad plugged in while the game runs is taken up then.\n");
}

void host_gamepad_open(int device_index) {
  if (!SDL_IsGameController(device_index)) {
    host_joystick_open_raw(device_index);
    return;
  }
  SDL_GameController *pad = SDL_GameControllerOpen(device_index);
  if (!pad) {
    fprintf(stderr, "Could not open gamepad %d: %s\n", device_index, SDL_GetError());
    return;
  }
  SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
  if (refused(id)) {
    // SDL counts opens, so for a pad already seated this drops just the extra reference.
    SDL_GameControllerClose(pad);
    return;
  }
  // SDL gives -1 for no player index; the cast makes it 255, which fails the range test below and
  // leads to the search.
  int preferred = (uint8_t)SDL_GameControllerGetPlayerIndex(pad);
  if (s_selftest_pad) preferred = 0;
  int count = config_player_count();
  int player = -1;
  // The preferred slot is taken with any nonzero setting, even when occupied. The search below
  // wants a setting of exactly 1 and a free slot.
  if (preferred < count && g_config.EnableGamepad[preferred]) {
    player = preferred;
  } else {
    for (int p = 0; p < count && player < 0; p++)
      if (g_config.EnableGamepad[p] == 1 && g_player_slots[p].device_id == -1) player = p;
  }
  const char *name = SDL_GameControllerName(pad);
  host_say("Found controller '%s' assigning to player %d", name ? name : "(null)", player + 1);
  if (player < 0) return;
  PlayerSlot *slot = &g_player_slots[player];
  // A device pushed out of its slot must not leave its buttons held.
  if (slot->device_id != -1) slot_release(slot);
  slot_clear(slot, player);
  slot->device_id = id;
}

void host_joystick_open_raw(int device_index) {
  // SDL also announces game controllers as joysticks; those are left to the controller event.
  if (SDL_IsGameController(device_index)) return;
  SDL_Joystick *joystick = SDL_JoystickOpen(device_index);
  if (!joystick) {
    fprintf(stderr, "Could not open raw joystick %d: %s\n", device_index, SDL_GetError());
    return;
  }
  SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
  int count = config_player_count();
  int player = -1;
  if (!refused(id))
    for (int p = 0; p < count && player < 0; p++)
      if (g_config.EnableGamepad[p] == 1 && g_player_slots[p].device_id == -1) player = p;
  // With no free slot, or a refused device, the handle is closed here; otherwise the slot owns it
  // until slot_release.
  if (player < 0) {
    SDL_JoystickClose(joystick);
    return;
  }
  PlayerSlot *slot = &g_player_slots[player];
  slot_clear(slot, player);
  slot->joystick = joystick;
  slot->kind = SLOT_RAW_JOYSTICK;
  slot->device_id = id;
  const char *name = SDL_JoystickName(joystick);
  host_say("Found unmapped raw joystick '%s' assigning to player %d", name ? name : "(null)", player + 1);
}

// SDL sends joystick events for game controllers as well. The slot kind checks stop a gamepad's
// input or removal from being handled twice.
int host_input_event(const SDL_Event *ev) {
  PlayerSlot *slot;
  switch (ev->type) {
  case SDL_JOYAXISMOTION:
    slot = slot_of(ev->jaxis.which);
    if (slot && slot->kind == SLOT_RAW_JOYSTICK) pad_axis(slot, ev->jaxis.axis, ev->jaxis.value);
    return 1;
  case SDL_JOYBUTTONDOWN:
  case SDL_JOYBUTTONUP:
    slot = slot_of(ev->jbutton.which);
    // Buttons from 15 up are dropped, since those numbers belong to the triggers.
    if (slot && slot->kind == SLOT_RAW_JOYSTICK && ev->jbutton.button < 15)
      pad_button_set(slot, ev->jbutton.button, ev->type == SDL_JOYBUTTONDOWN);
    return 1;
  case SDL_JOYDEVICEADDED:
    // For added events, which is a device index; for removed events it is an instance id.
    host_joystick_open_raw(ev->jdevice.which);
    return 1;
  case SDL_JOYDEVICEREMOVED:
    slot = slot_of(ev->jdevice.which);
    if (slot && slot->kind == SLOT_RAW_JOYSTICK) slot_release(slot);
    return 1;
  case SDL_CONTROLLERDEVICEADDED:
    host_gamepad_open(ev->cdevice.which);
    return 1;
  case SDL_CONTROLLERDEVICEREMOVED: {
    slot = slot_of(ev->cdevice.which);
    if (slot && slot->kind == SLOT_GAMEPAD) slot_release(slot);
    SDL_GameController *pad = SDL_GameControllerFromInstanceID(ev->cdevice.which);
    // Runs whether or not the pad held a slot, so an unseated one is closed too.
    if (pad) SDL_GameControllerClose(pad);
    return 1;
  }
  case SDL_CONTROLLERAXISMOTION:
    slot = slot_of(ev->caxis.which);
    if (slot) pad_axis(slot, ev->caxis.axis, ev->caxis.value);
    return 1;
  case SDL_CONTROLLERBUTTONDOWN:
  case SDL_CONTROLLERBUTTONUP:
    slot = slot_of(ev->cbutton.which);
    if (slot && ev->cbutton.button < 15) pad_button_set(slot, ev->cbutton.button, ev->type == SDL_CONTROLLERBUTTONDOWN);
    return 1;
  case SDL_JOYBALLMOTION:
  case SDL_JOYHATMOTION:
  case SDL_JOYBATTERYUPDATED:
  case SDL_CONTROLLERDEVICEREMAPPED:
  case SDL_CONTROLLERTOUCHPADDOWN:
  case SDL_CONTROLLERTOUCHPADMOTION:
  case SDL_CONTROLLERTOUCHPADUP:
  case SDL_CONTROLLERSENSORUPDATE:
    return 1;
  default:
    return 0;
  }
}

static void word_bit(uint32_t *word, int bit, int on) { *word = on ? (*word | 1u << bit) : (*word & ~(1u << bit)); }

void pad_button_set(PlayerSlot *slot, int button, int pressed) {
  if (!slot || button < 0 || button >= GAMEPAD_BUTTONS) return;
  uint32_t bit = 1u << button;
  // A repeated state is ignored, so a command is pressed and released once per edge.
  if (((slot->held & bit) != 0) == (pressed != 0)) return;
  slot->held ^= bit;
  int command;
  if (pressed) {
    // The lookup sees held with the new button already set. Player 1 (the second slot) with button
    // 3 looks up entry GAMEPAD_BUTTONS + 3.
    command = gamepad_binding_lookup(slot->player * GAMEPAD_BUTTONS + button, slot->held);
    slot->commands[button] = (uint16_t)command;
  } else {
    command = slot->commands[button];
    slot->commands[button] = 0;
  }
  if (command == kCmd_None) return;
  // These tests rely on the order of the command enum: player 1's controls, player 2's, then
  // kCmd_Load.
  if (command < kCmd_ControlsP2) {
    word_bit(&g_pad_words.gamepad_pad, host_command_pad_bit(command - kCmd_Controls), pressed);
  } else if (command < kCmd_Load) {
    word_bit(&g_pad_words.gamepad_pad, host_command_pad_bit(command - kCmd_ControlsP2) + 12, pressed);
  } else if (command >= kCmd_ControlsP3 && command <= kCmd_Last) {
    // Twelve commands per player: index 14 is bit command 2 of gamepad[1], which is player 4.
    int index = command - kCmd_ControlsP3;
    uint32_t word = g_pad_words.gamepad[index / 12];
    word_bit(&word, host_command_pad_bit(index % 12), pressed);
    g_pad_words.gamepad[index / 12] = (uint16_t)word;
  } else if (!host_modal_active()) {
    host_command(command, pressed);
  }
}

uint8_t stick_direction(int x, int y, int deadzone) {
  static const uint8_t k_sectors[8] = {0x10, 0x90, 0x80, 0xA0, 0x20, 0x60, 0x40, 0x50};
  // Unsigned, because two squares of -32768 add up to 2^31, which overflows a signed int.
  uint32_t ux = (uint32_t)x, uy = (uint32_t)y, dz = (uint32_t)deadzone;
  if (ux * ux + uy * uy < dz * dz) return 0;
  float fx = (float)x, fy = (float)y;
  float h = fabsf(0.596227f * fx * fy);
  // Approximates the angle within a quadrant as 0 to 1 without atan2; the tiny constant keeps the
  // division defined at the centre.
  float r = (fy * fy + h) / (fx * fx + h + fy * fy + h + 0.000001f);
  if ((x < 0) != (y < 0)) r = -r;
  // Sign and quadrant offset together give 0 to 4 quarter turns, clockwise from right as Y grows
  // downward.
  int q = x >= 0 && y >= 0 ? 0 : x < 0 ? 2 : 4;
  int a = (int)((r + (float)q) * 64.0f + 0.5f);
  // A turn is 256 units and a sector 32; adding 80 centres the sectors (16) and starts the table
  // at up (64). Full right gives a = 0, index 2, 0x80; full down gives a = 64, index 4, 0x20.
  return k_sectors[((a + 80) / 32) % 8];
}

void pad_axis(PlayerSlot *slot, int axis, int value) {
  if (!slot) return;
  if (axis == SDL_CONTROLLER_AXIS_LEFTX || axis == SDL_CONTROLLER_AXIS_LEFTY) {
    slot->stick[axis] = (int16_t)(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
    // An event carries one axis, so the direction is rebuilt from both stored values.
    slot->direction = stick_direction(slot->stick[0], slot->stick[1], g_config.GamepadDeadzone);
  } else if (axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT) {
    // From 12000 to 15999 the trigger keeps its state, so the comparison below is true only from
    // 16000 up.
    if (value >= TRIGGER_RELEASE_BELOW && value < TRIGGER_PRESS_AT) return;
    pad_button_set(slot, FIRST_TRIGGER + axis - SDL_CONTROLLER_AXIS_TRIGGERLEFT, value >= TRIGGER_RELEASE_BELOW);
  }
}

void host_selftest_pad_attach(void) {
  const char *v = host_env("OVERLAY_SELFTEST_PAD");
  s_selftest_frame = v ? (int)strtol(v, nullptr, 0) : -1;
  // A negative or unset frame turns the self-test off, and a second call does not attach another
  // pad.
  if (s_selftest_frame < 0 || s_selftest_pad) return;
  SDL_VirtualJoystickDesc desc;
  SDL_zero(desc);
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = 6;
  desc.nbuttons = 15;
  desc.name = "vantorix self-test pad";
  int index = SDL_JoystickAttachVirtualEx(&desc);
  s_selftest_pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  fprintf(stderr, "[overlay_selftest_pad] virtual gamepad %s\n", s_selftest_pad ? "attached" : "FAILED to attach");
  if (!s_selftest_pad) s_selftest_failed = 1;
}

void selftest_pad_release_all(void) {
  for (int b = 0; b < 15; b++) {
    if (!s_selftest_pad || !SDL_JoystickGetAttached(s_selftest_pad)) return;
    // This sets the virtual device's state; the release events follow when SDL next updates its
    // joysticks.
    SDL_JoystickSetVirtualButton(s_selftest_pad, b, 0);
  }
}

SDL_Joystick *host_selftest_pad(void) { return s_selftest_pad; }
int host_selftest_pad_frame(void) { return s_selftest_frame; }
int host_selftest_pad_failed(void) { return s_selftest_failed; }
