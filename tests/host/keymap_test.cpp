/*
 * Checks how binding text becomes commands and how commands change the host's state. Text is
 * written to an ini file and read through config_read, which fills what the file left open with
 * defaults; tests then look up keys or gamepad buttons, or carry out commands and inspect
 * g_host_commands. A separate group covers keybinds.ini, which maps pad buttons to scancodes. The
 * tables are global and the first binding of a key wins, so config_reset has to run before another
 * text is read, also between the cases of a loop.
 */
#include "host/keymap.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "host/config.h"
#include "host/temp_tree.h"

namespace {

enum { BTN_A = 0, BTN_B = 1, BTN_START = 6, BTN_DPAD_UP = 11 };

// Gives a test a fresh configuration and a temporary tree for its ini files. read returns what was
// printed to stderr, and tests compare that text whole, so an unexpected warning fails them too.
class Bindings : public testing::Test {
 protected:
  void SetUp() override {
    config_reset();
    tree.enter();
  }
  void TearDown() override { config_reset(); }
  // Reads config.ini holding text (and config.local.ini when given); returns stderr.
  std::string read(const std::string &text, const char *local = nullptr) {
    tree.write("config.ini", text);
    testing::internal::CaptureStderr();
    // This call also completes the default bindings, so layout options and the player count must
    // be set before it. The overlay comes afterwards and meets a table that already holds the
    // defaults.
    config_read(nullptr);
    if (local) {
      tree.write("config.local.ini", local);
      config_read("config.local.ini");
    }
    return testing::internal::GetCapturedStderr();
  }
  TempTree tree;
};

TEST_F(Bindings, DefaultKeys) {
  read("");
  EXPECT_EQ(keymap_lookup(SDLK_F1, 0), kCmd_Load);
  EXPECT_EQ(keymap_lookup(SDLK_F1, KMOD_LSHIFT), kCmd_Save);
  EXPECT_EQ(keymap_lookup(SDLK_F1, KMOD_LCTRL), 0);
  // Slot commands are consecutive: F1 is kCmd_Load, so F10 is kCmd_Load + 9, slot 10.
  EXPECT_EQ(keymap_lookup(SDLK_F10, 0), kCmd_Load + 9);
  // Left and right modifiers count as the same one.
  EXPECT_EQ(keymap_lookup(SDLK_RETURN, KMOD_RALT), kCmd_Fullscreen);
  // Num Lock and Caps Lock are ignored in a lookup; with them on, Tab is still plain Tab.
  EXPECT_EQ(keymap_lookup(SDLK_TAB, KMOD_NUM | KMOD_CAPS), kCmd_Turbo);
  EXPECT_EQ(keymap_lookup(SDLK_F11, 0), kCmd_SaveStateMenu);
  EXPECT_EQ(keymap_lookup(SDLK_l, KMOD_LCTRL), 0);
  // A Shift key looks up its own code without the Shift bit.
  EXPECT_EQ(keymap_lookup(SDLK_RSHIFT, KMOD_RSHIFT), kCmd_Controls + 4);
  EXPECT_EQ(keymap_lookup(SDLK_LSHIFT, KMOD_LSHIFT), 0);
}

TEST_F(Bindings, AlternativeDefaultLayouts) {
  // Both layout options come before read, which is where the defaults are filled in.
  config_use_f7_f8_keys();
  config_launcher_key_default();
  read("");
  EXPECT_EQ(keymap_lookup(SDLK_F7, 0), kCmd_SaveStateMenu);
  EXPECT_EQ(keymap_lookup(SDLK_F8, 0), kCmd_Rewind);
  EXPECT_EQ(keymap_lookup(SDLK_F11, 0), kCmd_Load + 6);
  EXPECT_EQ(keymap_lookup(SDLK_F12, 0), kCmd_Load + 7);
  EXPECT_EQ(keymap_lookup(SDLK_l, KMOD_LCTRL), kCmd_OpenLauncher);
}

TEST_F(Bindings, F7F8LayoutMovesOldLoadKeys) {
  config_use_f7_f8_keys();
  EXPECT_EQ(read("[KeyMap]\nLoad = F1,F2,F3,F4,F5,F6,F7,F8\n"), "");
  // Slot 7 (kCmd_Load + 6) was written as F7, which the state browser takes in this layout, so the
  // slot moves to F11 without a warning.
  EXPECT_EQ(keymap_lookup(SDLK_F11, 0), kCmd_Load + 6);
  EXPECT_EQ(keymap_lookup(SDLK_F7, 0), kCmd_SaveStateMenu);
}

// With the F7/F8 layout a load slot moves off F7 or F8 only where the browser or rewind
// really took that key, whichever order the lines come in and whether the keys come from
// the file or from the defaults: every key does one thing and no slot is left without one.
TEST_F(Bindings, F7F8LayoutMovesASlotOnlyOffAKeyTheBrowserOrRewindTook) {
  const struct {
    const char *text;
    // The command expected on each of the four keys, 0 for none. In the last case F7 is reserved
    // by Null, so F7 and F11 give nothing, while rewind on F8 still pushes slot 8 to F12.
    int f7, f8, f11, f12;
  } cases[] = {
      {"[KeyMap]\nSaveStateMenu = F11\nRewind = F12\nLoad = F1,F2,F3,F4,F5,F6,F7,F8,F9,F10\n", kCmd_Load + 6,
       kCmd_Load + 7, kCmd_SaveStateMenu, kCmd_Rewind},
      {"[KeyMap]\nLoad = F1,F2,F3,F4,F5,F6,F7,F8,F9,F10\nRewind = F12\nSaveStateMenu = F11\n", kCmd_Load + 6,
       kCmd_Load + 7, kCmd_SaveStateMenu, kCmd_Rewind},
      {"[KeyMap]\nSaveStateMenu = F11\nRewind = F12\n", kCmd_Load + 6, kCmd_Load + 7, kCmd_SaveStateMenu,
       kCmd_Rewind},
      {"[KeyMap]\nLoad = F1,F2,F3,F4,F5,F6,F7,F8\nSaveStateMenu = F7\n", kCmd_SaveStateMenu, kCmd_Rewind,
       kCmd_Load + 6, kCmd_Load + 7},
      {"[KeyMap]\nSaveStateMenu = F7\nRewind = F12\n", kCmd_SaveStateMenu, kCmd_Load + 7, kCmd_Load + 6, kCmd_Rewind},
      {"[KeyMap]\nSaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n", kCmd_SaveStateMenu,
       kCmd_Rewind, kCmd_Load + 6, kCmd_Load + 7},
      {"[KeyMap]\nNull = F7\n", 0, kCmd_Rewind, 0, kCmd_Load + 7},
  };
  for (const auto &c : cases) {
    // The reset drops the previous case's bindings; the layout is then chosen again for this one.
    config_reset();
    config_use_f7_f8_keys();
    EXPECT_EQ(read(c.text), "") << c.text;
    EXPECT_EQ(keymap_lookup(SDLK_F7, 0), c.f7) << c.text;
    EXPECT_EQ(keymap_lookup(SDLK_F8, 0), c.f8) << c.text;
    EXPECT_EQ(keymap_lookup(SDLK_F11, 0), c.f11) << c.text;
    EXPECT_EQ(keymap_lookup(SDLK_F12, 0), c.f12) << c.text;
  }
}

TEST_F(Bindings, ListsWithUnboundElements) {
  EXPECT_EQ(read("[KeyMap]\nLoad = F1, None, F3\n"), "");
  EXPECT_EQ(keymap_lookup(SDLK_F1, 0), kCmd_Load);
  // None uses up its place in the list: slot 2 has no key, and F3 still means slot 3.
  EXPECT_EQ(keymap_lookup(SDLK_F2, 0), 0);
  EXPECT_EQ(keymap_lookup(SDLK_F3, 0), kCmd_Load + 2);
  EXPECT_EQ(keymap_lookup(SDLK_F4, 0), 0); // the group was seen: no default fills it
  // Save is a group of its own, so a Load line does not stop its defaults.
  EXPECT_EQ(keymap_lookup(SDLK_F1, KMOD_SHIFT), kCmd_Save);
}

// SaveStateMenu wins F7 from a load slot whichever line comes first, and no conflict is reported;
// a plain first-come rule would fail the second text.
TEST_F(Bindings, StateMenuTakesAKeyFromASlotInEitherOrder) {
  for (const char *text : {"[KeyMap]\nSaveStateMenu = F7\nLoad = F1,F2,F3,F4,F5,F6,F7\n",
                           "[KeyMap]\nLoad = F1,F2,F3,F4,F5,F6,F7\nSaveStateMenu = F7\n"}) {
    config_reset();
    EXPECT_EQ(read(text), "");
    EXPECT_EQ(keymap_lookup(SDLK_F7, 0), kCmd_SaveStateMenu) << text;
  }
}

TEST_F(Bindings, NullReservesKeys) {
  // A reserved key that a default loses is not reported as bound twice, hence the empty stderr.
  EXPECT_EQ(read("[KeyMap]\nNull = F1, Tab\n"), "");
  EXPECT_EQ(keymap_lookup(SDLK_F1, 0), 0);
  EXPECT_EQ(keymap_lookup(SDLK_F2, 0), kCmd_Load + 1);
  EXPECT_EQ(keymap_lookup(SDLK_TAB, 0), 0);
}

// A key asked for twice keeps its first binding; stderr says which binding holds it and which
// one lost it, a default among them, and the first such line is kept for the screen.
TEST_F(Bindings, AKeyBoundTwiceSaysWhichBindingKeepsIt) {
  // The file's bindings are entered before the defaults, so Pause already has Tab when the default
  // Turbo asks for it. Losing a default gives one line; a repeat inside the files also prints
  // "Duplicate key", as below.
  EXPECT_EQ(read("[KeyMap]\nPause = Tab\n"), "[KeyMap] Tab is bound twice: Pause keeps it, not Turbo\n");
  EXPECT_EQ(keymap_lookup(SDLK_TAB, 0), kCmd_Pause);
  EXPECT_STREQ(keymap_conflict_note(), "Tab is bound twice: Pause keeps it, not Turbo");

  config_reset();
  EXPECT_EQ(read("[KeyMap]\nPause = F1\n"), "[KeyMap] F1 is bound twice: Pause keeps it, not Load slot 1\n");
  EXPECT_EQ(keymap_lookup(SDLK_F1, 0), kCmd_Pause);
  EXPECT_EQ(keymap_lookup(SDLK_F2, 0), kCmd_Load + 1);

  config_reset();
  // q and Q name the same key, as letter case does not make a Shift.
  EXPECT_EQ(read("[KeyMap]\nPause = q\nReset = Q\n"),
            "Duplicate key: 'Q'\n[KeyMap] Q is bound twice: Pause keeps it, not Reset\n");
  EXPECT_EQ(keymap_lookup(SDLK_q, 0), kCmd_Pause);

  // The defaults were completed after the main file, so the overlay's Tab is a duplicate.
  config_reset();
  EXPECT_EQ(read("[Sound]\n", "[KeyMap]\nPause = Tab\n"),
            "Duplicate key: 'Tab'\n[KeyMap] Tab is bound twice: Turbo keeps it, not Pause\n");
  EXPECT_EQ(keymap_lookup(SDLK_TAB, 0), kCmd_Turbo);

  // Past the first, the note for the screen counts the others.
  config_reset();
  read("[KeyMap]\nPause = q\nReset = Q\nTurbo = q\n");
  // Reset and Turbo both lose Q to Pause: the note keeps the first loss and counts 1 more.
  EXPECT_STREQ(keymap_conflict_note(), "Q is bound twice: Pause keeps it, not Reset (and 1 more on stderr)");

  config_reset();
  EXPECT_EQ(read("[KeyMap]\nPause = Shift+p\n"), "");
  // Without a conflict the note is a null pointer, not an empty string.
  EXPECT_EQ(keymap_conflict_note(), nullptr);
}

TEST_F(Bindings, ModifiersAndUnknownKeys) {
  // Modifiers may come in either case and order. A blank after a key name is kept, so "Tab " is
  // unknown, and Turbo is left with x, which it takes from the default Controls A.
  EXPECT_EQ(read("[KeyMap]\nScreenshot = ctrl+ALT+s, Shift+Ctrl+F9\nTurbo = Tab ,x\nRewind = NoSuchKey\n"),
            "Unknown key: 'Tab '\nUnknown key: 'NoSuchKey'\n[KeyMap] X is bound twice: Turbo keeps it, not Controls A\n");
  EXPECT_EQ(keymap_lookup(SDLK_s, KMOD_LCTRL | KMOD_RALT), kCmd_Screenshot);
  EXPECT_EQ(keymap_lookup(SDLK_F9, KMOD_LCTRL | KMOD_LSHIFT), kCmd_Screenshot);
  EXPECT_EQ(keymap_lookup(SDLK_x, 0), kCmd_Turbo);
  EXPECT_EQ(keymap_lookup(SDLK_s, KMOD_LCTRL), 0);
}

TEST_F(Bindings, TooManyKeysWarnsOnceAndStops) {
  testing::internal::CaptureStderr();
  int added = 0;
  // keymap_add returns 1 for a stored key and 0 for a refused one, so the sum is the number of
  // entries that fitted. The codes all differ, which keeps duplicates out of the count.
  for (int code = 1; code <= 12000; code++) added += keymap_add((uint16_t)code, kCmd_Pause);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many keys; further key bindings are ignored\n");
  EXPECT_EQ(added, KEYMAP_MAX_ENTRIES);
  EXPECT_EQ(keymap_add(0, kCmd_Pause), 0);
}

TEST_F(Bindings, ReleaseUndoesWhatThePressStarted) {
  read("");
  int press = keymap_press(SDLK_TAB, 0);
  host_command(press, 1);
  EXPECT_EQ(g_host_commands.turbo, 1);
  // The release takes no modifiers: it returns the command remembered from the press of this key.
  int release = keymap_release(SDLK_TAB); // Shift went down meanwhile: no matter
  EXPECT_EQ(release, kCmd_Turbo);
  host_command(release, 0);
  EXPECT_EQ(g_host_commands.turbo, 0);

  host_command(keymap_press(SDLK_x, KMOD_NONE), 1);
  EXPECT_EQ(g_host_commands.kbd_pad, 1u << 8); // player 1 A
  host_command(keymap_release(SDLK_x), 0);
  EXPECT_EQ(g_host_commands.kbd_pad, 0u);
  // The first release used up the remembered press, so a second one finds nothing.
  EXPECT_EQ(keymap_release(SDLK_x), 0);
}

TEST_F(Bindings, PadCommandsSetTheirPlayersBits) {
  host_command(kCmd_ControlsP2, 1);  // player 2 Up
  host_command(kCmd_Controls + 7, 1); // player 1 B
  // Commands run in the order Up, Down, Left, Right, Select, Start, A, B, while the pad bits have
  // another. Up is command 0 but bit 4, plus 12 for player 2, which is bit 16; command 7 is B, bit
  // 0.
  EXPECT_EQ(g_host_commands.kbd_pad, (1u << (4 + 12)) | 1u);
  // Player 4's twelve commands follow player 3's, so 12 + 11 is the last one, R. It lands
  // unshifted in a word apart from that of players 1 and 2.
  host_command(kCmd_ControlsP3 + 12 + 11, 1); // player 4 R
  EXPECT_EQ(g_host_commands.kbd_command_pad[1], 1u << 11);
  host_command(kCmd_Pause, 1);
  host_command(kCmd_Pause, 0);
  // Pause toggles on the press and its release does nothing, unlike the pad commands.
  EXPECT_EQ(g_host_commands.paused, 1);
  host_command(kCmd_Rewind, 1);
  EXPECT_EQ(g_host_commands.rewind_request, 1);
  host_command(kCmd_Load + 3, 1);
  EXPECT_EQ(g_host_commands.resync_request, 1);
}

TEST_F(Bindings, GamepadChainsAndCombinations) {
  // The list is read by position: the sixth element, Start+A, is Start, and the eighth, plain A,
  // is B.
  EXPECT_EQ(read("[GamepadMap]\nControls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start+A, B, A\n"), "");
  EXPECT_EQ(gamepad_binding_lookup(BTN_A, 1u << BTN_START), kCmd_Controls + 5);
  EXPECT_EQ(gamepad_binding_lookup(BTN_A, 0), kCmd_Controls + 7);
  EXPECT_EQ(gamepad_binding_lookup(BTN_B, 0), kCmd_Controls + 6);
  // Start serves here only as a modifier, so pressed alone it has no command.
  EXPECT_EQ(gamepad_binding_lookup(BTN_START, 0), 0);
}

TEST_F(Bindings, CombinationsComeBeforePlainPressesWhateverTheOrder) {
  for (const char *text : {"[GamepadMap]\nControls = DpadUp\nPause = A\nReset = Start +A\n",
                           "[GamepadMap]\nControls = DpadUp\nReset = start+a\nPause = a\n"}) {
    config_reset();
    EXPECT_EQ(read(text), "") << text;
    // B is held as well: a combination needs its own modifiers down and does not mind others.
    // Reset must win over plain A even when Pause was bound first.
    EXPECT_EQ(gamepad_binding_lookup(BTN_A, (1u << BTN_START) | (1u << BTN_B)), kCmd_Reset) << text;
    EXPECT_EQ(gamepad_binding_lookup(BTN_A, 0), kCmd_Pause) << text;
  }
}

TEST_F(Bindings, GamepadNamesAndErrors) {
  // A blank before the plus is accepted, one after it is not. Bad and empty elements still use up
  // their places, so R2 is the fifth element and gets kCmd_ControlsP2 + 4.
  EXPECT_EQ(read("[GamepadMap]\nControls = DpadUp\nControlsP2 = Lb, Start+ A, Bogus, , R2\nTurbo = Rb, L1\n"
                 "BogusGroup = A\n"),
            "Unknown gamepad button: 'Start+ A'\nUnknown gamepad button: 'Bogus'\n"
            "config.ini:5: Can't parse 'BogusGroup'\n");
  // Button codes come 17 to a player, so player 2's left shoulder is 17 + 9 = 26, and R2, number
  // 16, is 33.
  EXPECT_EQ(gamepad_binding_lookup(17 + 9, 0), kCmd_ControlsP2);
  EXPECT_EQ(gamepad_binding_lookup(17 + 16, 0), kCmd_ControlsP2 + 4);
  EXPECT_EQ(gamepad_binding_lookup(10, 0), kCmd_Turbo); // a single command takes the first element
  EXPECT_EQ(gamepad_binding_lookup(9, 0), 0);
}

TEST_F(Bindings, GamepadDefaultsFollowThePlayerCount) {
  read("");
  EXPECT_EQ(gamepad_binding_lookup(BTN_DPAD_UP, 0), kCmd_Controls);
  EXPECT_EQ(gamepad_binding_lookup(17 + BTN_A, 0), kCmd_ControlsP2 + 7);
  // The default count gives players 1 and 2 their bindings; player 3's Up, 2 * 17 + 11 = 45, stays
  // empty until the count is raised.
  EXPECT_EQ(gamepad_binding_lookup(2 * 17 + BTN_DPAD_UP, 0), 0);
  config_reset();
  config_set_player_count(3);
  read("");
  EXPECT_EQ(gamepad_binding_lookup(2 * 17 + BTN_DPAD_UP, 0), kCmd_ControlsP3);
  EXPECT_EQ(gamepad_binding_lookup(3 * 17 + BTN_DPAD_UP, 0), 0);
}

TEST_F(Bindings, TooManyJoypadKeysWarnsOnceAndStops) {
  char list[] = "A";
  testing::internal::CaptureStderr();
  // The same button is bound again and again and each repeat still takes an entry, so the table
  // fills up; lookups keep working afterwards.
  for (int i = 0; i < 1100; i++) gamepad_binding_parse(0, list, kCmd_Pause, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Too many joypad keys; further gamepad bindings are ignored\n");
  EXPECT_EQ(gamepad_binding_lookup(BTN_A, 0), kCmd_Pause);
}

// Builds one section of the expected file. Names are padded to seven characters so that the equals
// signs line up, and their order is that of the scancode table; a blank line ends the section.
std::string section(const char *name, const char *const values[12]) {
  static const char *const buttons[12] = {"a      ", "b      ", "x      ", "y      ", "l      ", "r      ",
                                          "start  ", "select ", "up     ", "down   ", "left   ", "right  "};
  std::string s = std::string("[") + name + "]\n";
  for (int i = 0; i < 12; i++) s += std::string(buttons[i]) + " = " + values[i] + "\n";
  return s + "\n";
}

TEST_F(Bindings, MissingKeybindsIniIsWrittenExactly) {
  static const char *const defaults[12] = {"X", "Z", "S", "A", "C", "V", "Return", "Right Shift", "Up", "Down", "Left", "Right"};
  std::string expected =
      "# SNES Controller Keybinds\n"
      "# Edit values to customize. Restart the game to apply.\n"
      "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
      "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
      "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
      "#\n"
      "# Both players default to the same keys. Only a player whose Input\n"
      "# source is Keyboard reads them, so this is not a conflict unless you\n"
      "# put BOTH players on the keyboard -- rebind one if you do.\n"
      "\n" +
      section("player1", defaults) + section("player2", defaults);
  // The program need not exist: its path just tells where keybinds.ini goes, here into bin.
  std::string program = tree.path("bin/game");
  tree.mkdir("bin");
  testing::internal::CaptureStdout();
  keybinds_load(program.c_str(), "keybinds.ini");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + tree.path("bin/keybinds.ini") + "\n");
  EXPECT_EQ(TempTree::read(tree.path("bin/keybinds.ini")), expected);
}

TEST_F(Bindings, UnreadableKeybindsIniIsNotOverwritten) {
  // A directory in the file's place exists but cannot be read as text. It must survive, and the
  // default keys apply.
  tree.mkdir("keybinds.ini");
  keybinds_load("game", "keybinds.ini");
  EXPECT_TRUE(std::filesystem::is_directory(tree.path("keybinds.ini")));
  EXPECT_EQ(g_keybinds.scancode[1][0], SDL_SCANCODE_X);
}

TEST_F(Bindings, KeybindsIniValues) {
  // Button names may be indented and in capitals, and "enter" means Return. Section names, by
  // contrast, must match in case.
  tree.write("keybinds.ini",
             "; comment\n[player1]\n  A = enter\nB = None\nX =\nStart = Space\nbogus = Tab\n"
             "[Player2]\na = Tab\n[player3]\nup = I\nleft = rctrl\n");
  testing::internal::CaptureStdout();
  keybinds_load("game", "keybinds.ini");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded keybinds.ini\n");
  EXPECT_EQ(g_keybinds.scancode[0][0], SDL_SCANCODE_RETURN);
  EXPECT_EQ(g_keybinds.scancode[0][1], 0);
  // An empty value unbinds the button just as None does.
  EXPECT_EQ(g_keybinds.scancode[0][2], 0);
  EXPECT_EQ(g_keybinds.scancode[0][6], SDL_SCANCODE_SPACE);
  EXPECT_EQ(g_keybinds.scancode[1][0], SDL_SCANCODE_X); // [Player2] is not a player section
  EXPECT_EQ(g_keybinds.scancode[2][8], SDL_SCANCODE_I);
  EXPECT_EQ(g_keybinds.scancode[2][10], SDL_SCANCODE_RCTRL);
  // Bit 0 stands for [player1]; reading [player3] added no bit.
  EXPECT_EQ(g_keybinds.section_mask, 1u);
}

} // namespace
