// Input devices through SDL's virtual joystick (no display needed): device assignment,
// button combinations whose release undoes their press, sticks and triggers, unplugging
// with buttons held, the keyboard pads and the pad gestures.
#include "host/input_devices.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "host/config.h"
#include "host/keymap.h"

// Bits of a player's word as the pad state holds them. A player takes 12 bits, so player 2's Up is
// PAD_UP << 12, bit 16.
enum : uint32_t { PAD_B = 1u << 0, PAD_SELECT = 1u << 2, PAD_START = 1u << 3, PAD_UP = 1u << 4, PAD_A = 1u << 8 };
// SDL's controller button numbers. They name positions, so BTN_A is the south button, which plays
// the SNES B by default.
enum { BTN_A = 0, BTN_B = 1, BTN_START = 6, BTN_DPAD_UP = 11 };

// Drives the host's input code with a virtual SDL joystick. A test sets a button or axis on the
// device, pump hands the resulting SDL events to host_input_event, and the test then reads the
// global slots, pad words and commands. These globals outlive a test, so SetUp puts them back to a
// known start.
class InputDevices : public testing::Test {
protected:
  SDL_Joystick *pad = nullptr; // the test's handle of the virtual device
  int device_index = -1;

  static void SetUpTestSuite() {
    // The test has no window and so no input focus; without this hint SDL would drop the
    // joystick's events.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  }

  void SetUp() override {
    config_reset();
    g_config.EnableGamepad[0] = g_config.EnableGamepad[1] = 1;
    // Source 1 lets the keyboard play; source 2, set in some tests, asks for a device.
    g_config.SourceP[0] = 1;
    g_config.GamepadDeadzone = 3277;
    keymap_complete_defaults();
    host_input_slots_reset();
    g_host_commands = {};
  }

  void TearDown() override {
    // A test that unplugged its pad has left the pointer null, so the device is not detached
    // twice.
    if (pad) unplug();
    pump();
  }

  // Values set on a virtual joystick take effect only when SDL updates its joysticks, so each
  // change needs a pump before its result can be checked.
  static void pump() {
    SDL_Event ev;
    SDL_PumpEvents();
    while (SDL_PollEvent(&ev)) host_input_event(&ev);
  }

  // Attaches a device and lets the host assign it. With the game controller type SDL supplies a
  // mapping and reports controller events; another type, such as a flight stick, stays a raw
  // joystick. What the host prints meanwhile ends up in log.
  void plug(SDL_JoystickType type = SDL_JOYSTICK_TYPE_GAMECONTROLLER) {
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = (Uint16)type;
    desc.naxes = 6;
    desc.nbuttons = 15;
    desc.name = "test pad";
    testing::internal::CaptureStdout();
    device_index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(device_index, 0) << SDL_GetError();
    // Opened by the test itself, because the virtual buttons and axes are set through a joystick
    // handle.
    pad = SDL_JoystickOpen(device_index);
    ASSERT_TRUE(pad);
    ASSERT_EQ(SDL_IsGameController(device_index), type == SDL_JOYSTICK_TYPE_GAMECONTROLLER);
    pump();
    log = testing::internal::GetCapturedStdout();
  }

  // Closes the test's handle, detaches the device, then pumps so that the host sees the removal
  // event and frees the slot.
  void unplug() {
    SDL_JoystickClose(pad);
    pad = nullptr;
    SDL_JoystickDetachVirtual(device_index);
    pump();
  }

  void button(int b, int down) {
    SDL_JoystickSetVirtualButton(pad, b, (Uint8)down);
    pump();
  }
  void axis(int a, int value) {
    SDL_JoystickSetVirtualAxis(pad, a, (Sint16)value);
    pump();
  }
  std::string log;
};

TEST_F(InputDevices, PlugAssignsPlayerOneAndButtonsFollowTheBindings) {
  plug();
  EXPECT_NE(log.find("Found controller 'test pad' assigning to player 1"), std::string::npos) << log;
  PlayerSlot &slot = g_player_slots[0];
  // The slot keeps SDL's instance id, which stays with a device while it is attached; device
  // indexes can shift.
  ASSERT_EQ(slot.device_id, SDL_JoystickInstanceID(pad));
  button(BTN_DPAD_UP, 1);
  button(BTN_A, 1); // the pad's A (south) plays the SNES B
  EXPECT_EQ(g_pad_words.gamepad_pad, PAD_UP | PAD_B);
  button(BTN_DPAD_UP, 0);
  button(BTN_A, 0);
  EXPECT_EQ(g_pad_words.gamepad_pad, 0u);
  EXPECT_EQ(slot.held, 0u);
}

TEST_F(InputDevices, ReleaseUndoesWhatThePressDid) {
  char turbo[] = "Start+A";
  // A writable array, as the parser takes the value as a non-const char pointer.
  ASSERT_EQ(gamepad_parse_line("Turbo", turbo), 1);
  plug();
  button(BTN_START, 1);
  EXPECT_EQ(g_pad_words.gamepad_pad, PAD_START);
  button(BTN_A, 1); // with Start held: Turbo
  EXPECT_EQ(g_host_commands.turbo, 1);
  EXPECT_EQ(g_pad_words.gamepad_pad & PAD_B, 0u);
  button(BTN_START, 0);
  EXPECT_EQ(g_pad_words.gamepad_pad, 0u);
  // Turbo began with A's press, so letting go of Start clears the Start bit but leaves Turbo on
  // until A comes up.
  EXPECT_EQ(g_host_commands.turbo, 1);
  button(BTN_A, 0); // releases Turbo, not the plain binding of A
  EXPECT_EQ(g_host_commands.turbo, 0);
  button(BTN_A, 1); // alone: the plain binding
  EXPECT_EQ(g_pad_words.gamepad_pad, PAD_B);
  EXPECT_EQ(g_host_commands.turbo, 0);
  button(BTN_A, 0);
  EXPECT_EQ(g_pad_words.gamepad_pad, 0u);
}

TEST_F(InputDevices, UnplugWhileHeldReleasesEverything) {
  char turbo[] = "Start+A";
  ASSERT_EQ(gamepad_parse_line("Turbo", turbo), 1);
  plug();
  button(BTN_START, 1);
  button(BTN_A, 1);
  button(BTN_DPAD_UP, 1);
  ASSERT_EQ(g_host_commands.turbo, 1);
  // A's press went to Turbo, so B is missing from the pad word although the south button is down.
  ASSERT_EQ(g_pad_words.gamepad_pad, PAD_START | PAD_UP);
  unplug();
  EXPECT_EQ(g_host_commands.turbo, 0);
  EXPECT_EQ(g_pad_words.gamepad_pad, 0u);
  EXPECT_EQ(g_player_slots[0].device_id, -1);
  EXPECT_EQ(g_player_slots[0].held, 0u);
  EXPECT_EQ(host_input_source_bits() & (1u << 30), 1u << 30); // SourceP1 = 1: the keyboard still plays
  g_config.SourceP[0] = 2;
  // Player 1 now wants a device and none is left, so no source bit remains.
  EXPECT_EQ(host_input_source_bits(), 0u);
}

TEST_F(InputDevices, StickThroughTheVirtualPad) {
  plug();
  PlayerSlot &slot = g_player_slots[0];
  axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
  EXPECT_EQ(slot.direction, 0x80); // Right
  axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
  // An axis event is combined with the other axis's last value: X is still at 32767, so Right
  // (0x80) joins Up (0x10).
  EXPECT_EQ(slot.direction, 0x90); // Up+Right
  axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
  axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
  EXPECT_EQ(slot.direction, 0);
}

TEST_F(InputDevices, TriggersThroughTheVirtualPad) {
  char turbo[] = "L2";
  ASSERT_EQ(gamepad_parse_line("Turbo", turbo), 1);
  plug();
  axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
  // Triggers are kept in held as if they were buttons: bit 15 is the left one and bit 16 the right
  // one.
  EXPECT_EQ(g_player_slots[0].held, 1u << 15);
  EXPECT_EQ(g_host_commands.turbo, 1);
  // The raw axis runs from -32768 to 32767, and its low end is a released trigger.
  axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
  EXPECT_EQ(g_player_slots[0].held, 0u);
  EXPECT_EQ(g_host_commands.turbo, 0);
}

TEST_F(InputDevices, RawJoystickUsesButtonNumbersAndIsClosedOnRemoval) {
  g_config.EnableGamepad[0] = 0; // player 1 off: the joystick goes to player 2
  plug(SDL_JOYSTICK_TYPE_FLIGHT_STICK);
  EXPECT_NE(log.find("Found unmapped raw joystick 'test pad' assigning to player 2"), std::string::npos) << log;
  PlayerSlot &slot = g_player_slots[1];
  ASSERT_EQ(slot.kind, SLOT_RAW_JOYSTICK);
  // The host holds a joystick handle of its own here, which must be gone after the removal.
  ASSERT_TRUE(slot.joystick);
  button(BTN_DPAD_UP, 1); // player 2's Up, shifted by 12
  EXPECT_EQ(g_pad_words.gamepad_pad, PAD_UP << 12);
  axis(0, -32768);
  EXPECT_EQ(slot.direction, 0x40); // Left
  unplug();
  EXPECT_EQ(g_pad_words.gamepad_pad, 0u);
  EXPECT_EQ(slot.device_id, -1);
  EXPECT_EQ(slot.joystick, nullptr);
}

TEST_F(InputDevices, TriggerHysteresis) {
  // No device is needed, as pad_axis is called directly. The steps share this slot, so their order
  // matters: a trigger goes down at 16000 and comes up below 12000, and between the two it keeps
  // its state. 13000 is held because 16000 came before it, while 15999 after a release is not.
  PlayerSlot &slot = g_player_slots[0];
  const struct {
    int value;
    bool held;
  } steps[] = {{14000, false}, {16000, true}, {13000, true}, {12000, true}, {11999, false}, {15999, false}};
  for (const auto &s : steps) {
    pad_axis(&slot, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, s.value);
    EXPECT_EQ((slot.held >> 16 & 1) != 0, s.held) << s.value;
  }
}

TEST(StickDirection, EightWayWithDeadzone) {
  const int dz = 3277;
  // Turns an angle and a length into an axis pair, rounded to whole axis units.
  auto at = [](double degrees, double length) {
    double r = degrees * M_PI / 180.0;
    return std::pair<int, int>{(int)lround(cos(r) * length), (int)lround(sin(r) * length)};
  };
  const struct {
    double degrees; // clockwise from Right, since SDL's Y grows downward
    // Direction bits are Right 0x80, Left 0x40, Down 0x20 and Up 0x10, and a diagonal is the sum
    // of two. 20 degrees is still Right while 30 is Down+Right (0xA0), as with sectors 45 degrees
    // wide centred on the directions.
    uint8_t want;
  } cases[] = {
      {0, 0x80},   {20, 0x80},  {30, 0xA0},  {45, 0xA0},  {90, 0x20},  {135, 0x60},
      {180, 0x40}, {225, 0x50}, {270, 0x10}, {315, 0x90}, {340, 0x80}, {-30, 0x90},
  };
  for (const auto &c : cases) {
    auto [x, y] = at(c.degrees, 20000);
    EXPECT_EQ(stick_direction(x, y, dz), c.want) << c.degrees << " degrees";
  }
  // The deadzone's edge belongs to the live area: 3276 gives nothing, 3277 gives Right.
  EXPECT_EQ(stick_direction(dz - 1, 0, dz), 0);
  EXPECT_EQ(stick_direction(dz, 0, dz), 0x80);
  // The squares of both axes at their minimum sum to 2147483648, one more than a signed 32-bit int
  // holds; the answer must still be Up+Left.
  EXPECT_EQ(stick_direction(-32768, -32768, dz), 0x50);
  EXPECT_EQ(stick_direction(0, 0, 0), 0x80); // no deadzone: the centre reads as Right
}

TEST_F(InputDevices, SelfTestPadRefusesOtherDevices) {
  // The variable must be set before the attach call; its number comes back from
  // host_selftest_pad_frame.
  setenv("VANTORIX_OVERLAY_SELFTEST_PAD", "5", 1);
  testing::internal::CaptureStderr();
  host_selftest_pad_attach();
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VANTORIX_OVERLAY_SELFTEST_PAD");
  ASSERT_TRUE(host_selftest_pad()) << err;
  EXPECT_NE(err.find("[overlay_selftest_pad] virtual gamepad attached"), std::string::npos);
  EXPECT_EQ(host_selftest_pad_frame(), 5);
  testing::internal::CaptureStdout();
  // The pad gets its slot when its event is pumped; the assignment message is captured and
  // dropped.
  pump();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_player_slots[0].device_id, SDL_JoystickInstanceID(host_selftest_pad()));
  plug(); // another gamepad is closed while the self-test pad exists
  for (const PlayerSlot &s : g_player_slots) EXPECT_NE(s.device_id, SDL_JoystickInstanceID(pad));
  SDL_JoystickSetVirtualButton(host_selftest_pad(), BTN_B, 1);
  pump();
  // The east button plays the SNES A, the mirror of south playing B.
  EXPECT_EQ(g_pad_words.gamepad_pad, PAD_A);
  selftest_pad_release_all();
  pump();
  EXPECT_EQ(g_pad_words.gamepad_pad, 0u);
}

TEST_F(InputDevices, KeyboardPadsFollowTheSources) {
  uint8_t keys[SDL_NUM_SCANCODES] = {};
  memset(g_keybinds.scancode, 0, sizeof g_keybinds.scancode); // these two keys alone
  // The key table has its own order, a first and up at index 8, which is not the order of the pad
  // bits: index 0 sets bit 8 and index 8 sets bit 4.
  g_keybinds.scancode[0][0] = SDL_SCANCODE_X;  // player 1 a
  g_keybinds.scancode[1][8] = SDL_SCANCODE_UP; // player 2 up
  keys[SDL_SCANCODE_X] = keys[SDL_SCANCODE_UP] = 1;
  g_config.SourceP[0] = 1;
  g_config.SourceP[1] = 1;
  host_keyboard_pads(keys);
  EXPECT_EQ(g_host_commands.kbd_pad, PAD_A | PAD_UP << 12);
  g_config.SourceP[0] = 2; // player 1 plays a device: the keyboard does not play it
  host_keyboard_pads(keys);
  EXPECT_EQ(g_host_commands.kbd_pad, PAD_UP << 12);
  EXPECT_EQ(keybinds_pad_from_keyboard(keys, 9), PAD_A); // out of range reads player 1
}

// Keys that a hotkey took, or that went down with a hotkey's modifier held, play no pad
// button until they are released; a modifier that is itself a pad key is a button, no modifier.
TEST_F(InputDevices, HotkeyKeysStayAwayFromTheKeyboardPad) {
  // One step of a typed sequence. The steps of a case run in order and share the key state.
  struct Key {
    SDL_Scancode scancode;
    uint16_t mods; // held while it goes down
    bool down;
  };
  const struct {
    const char *name;
    std::vector<Key> keys;
    uint32_t pad;
  } cases[] = {
      {"Return plays Start", {{SDL_SCANCODE_RETURN, 0, true}}, PAD_START},
      {"Alt+Return stays Fullscreen", {{SDL_SCANCODE_RETURN, KMOD_LALT, true}}, 0},
      {"Return held on after Alt is up", {{SDL_SCANCODE_RETURN, KMOD_LALT, true}, {SDL_SCANCODE_LALT, 0, false}}, 0},
      {"Ctrl+x with nothing bound to it", {{SDL_SCANCODE_X, KMOD_RCTRL, true}}, 0},
      {"pressed again after its release",
       {{SDL_SCANCODE_RETURN, KMOD_LALT, true}, {SDL_SCANCODE_RETURN, 0, false}, {SDL_SCANCODE_RETURN, 0, true}},
       PAD_START},
      {"Select on right Shift with Start", {{SDL_SCANCODE_RSHIFT, 0, true}, {SDL_SCANCODE_RETURN, KMOD_RSHIFT, true}},
       PAD_START | PAD_SELECT},
      {"held before Alt+Return", {{SDL_SCANCODE_X, 0, true}, {SDL_SCANCODE_RETURN, KMOD_LALT, true}}, PAD_A},
  };
  g_keybinds.scancode[0][0] = SDL_SCANCODE_X;      // a
  g_keybinds.scancode[0][6] = SDL_SCANCODE_RETURN; // start
  g_keybinds.scancode[0][7] = SDL_SCANCODE_RSHIFT; // select
  for (const auto &c : cases) {
    uint8_t state[SDL_NUM_SCANCODES] = {};
    // The keymap works on key codes and the pad table on scancodes, so a key goes through both.
    // The keymap comes first, because host_keyboard_key needs its command to tell whether a hotkey
    // took the key.
    for (const Key &k : c.keys) {
      SDL_Keycode code = SDL_GetKeyFromScancode(k.scancode);
      state[k.scancode] = k.down;
      int command = k.down ? keymap_press(code, k.mods) : keymap_release(code);
      host_keyboard_key(k.scancode, k.down, command, k.mods);
    }
    host_keyboard_pads(state);
    EXPECT_EQ(g_host_commands.kbd_pad, c.pad) << c.name;
    for (const Key &k : c.keys) { // every key up again for the next case
      host_keyboard_key(k.scancode, 0, keymap_release(SDL_GetKeyFromScancode(k.scancode)), 0);
    }
  }
}

TEST(PadGesture, Parsing) {
  const struct {
    const char *text;
    // pad holds SNES bits (Select 2, Start 3); buttons holds SDL button bits (L3 7, R3 8) for
    // buttons the SNES pad lacks.
    uint32_t pad, buttons;
  } cases[] = {
      {"Select+R3", 1u << 2, 1u << 8},
      {"select + r3", 1u << 2, 1u << 8},
      {"Select R3", 1u << 2, 1u << 8},       // Select only: not usable, the default is used
      {"Back+Start+L3", 1u << 2 | 1u << 3, 1u << 7},
      {"Select+Turbo", 1u << 2, 1u << 8},    // unknown token: the default
      {"", 1u << 2, 1u << 8},
  };
  for (const auto &c : cases) {
    PadGesture g;
    testing::internal::CaptureStderr();
    // A text that cannot be used gives way to the default gesture and leaves the gesture enabled,
    // unlike an explicit None, which turns it off.
    gesture_setup(&g, c.text, "Select+R3", "rewind", "RewindGesture");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g.pad_mask, c.pad) << c.text;
    EXPECT_EQ(g.button_mask, c.buttons) << c.text;
    EXPECT_EQ(g.enabled, 1) << c.text;
  }
  PadGesture g;
  testing::internal::CaptureStderr();
  gesture_setup(&g, "None", "Select+R3", "rewind", "RewindGesture");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g.enabled, 0);
  EXPECT_NE(err.find("[rewind] pad gesture disabled ([Controller] RewindGesture = none)"), std::string::npos);
}
