// The keyboard key map and the gamepad binding chains. The key map is a hash table from key
// code to command (255 buckets, chains of 1-based entry indices, new keys at the chain's end);
// a gamepad chain per player and button keeps combinations before plain presses. Both are
// capped: a binding beyond the cap is reported once and dropped.
#include "host/keymap.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/log.h"
#include "host/state_file.h"
#include "host/text.h"

// Turns key and gamepad events into command numbers through two growable entry arrays whose chains
// are linked by index. Config lines are parsed first and claim their keys;
// keymap_complete_defaults then fills the groups no line named, and from then on presses and
// releases are looked up. Calls that change a default key or the player count must come before
// that completion, because it binds whatever the defaults hold at that moment. A key stays with
// its first command, except that the save-state menu and rewind displace a save or load slot.
// keymap_reset returns all of this to the start.
enum { KEY_BUCKETS = 255, KEY_GROW = 256, PAD_GROW = 64, HELD_KEYS = 32 };

// next is the 1-based index of the following entry, 0 at the end. Indices rather than pointers
// keep the chains valid when realloc moves the array.
struct KeyEntry {
  uint16_t code, command, next;
};
// mask holds the buttons that must be down as well, 0 for a plain press; the pressed button itself
// is given by the chain the entry hangs on.
struct PadEntry {
  uint32_t mask;
  uint16_t command, next;
};
struct CommandGroup {
  const char *name;
  uint16_t first, count;
};

// The order carries meaning: indices 1 to 8 are players 1 to 8, and indices up to GROUP_SAVE take
// a list with one command per element. A new single-command group therefore belongs after Save.
// Keys listed under Null are stored with command 0, which reserves them: lookups return nothing
// and later bindings are refused.
static const CommandGroup kGroups[] = {
    {"Null", 0, 65535},        {"Controls", 1, 12},       {"ControlsP2", 13, 12},
    {"ControlsP3", 81, 12},    {"ControlsP4", 93, 12},    {"ControlsP5", 105, 12},
    {"ControlsP6", 117, 12},   {"ControlsP7", 129, 12},   {"ControlsP8", 141, 12},
    {"Load", 25, 20},          {"Save", 45, 20},          {"Fullscreen", 65, 1},
    {"Reset", 66, 1},          {"Pause", 67, 1},          {"PauseDimmed", 68, 1},
    {"Turbo", 69, 1},          {"WindowBigger", 70, 1},   {"WindowSmaller", 71, 1},
    {"VolumeUp", 75, 1},       {"VolumeDown", 76, 1},     {"DisplayPerf", 72, 1},
    {"ToggleRenderer", 73, 1}, {"ToggleWidescreen", 74, 1}, {"SaveStateMenu", 77, 1},
    {"Rewind", 78, 1},         {"Screenshot", 79, 1},     {"OpenLauncher", 80, 1},
};
enum { GROUP_COUNT = sizeof kGroups / sizeof kGroups[0], GROUP_NULL = 0, GROUP_LOAD = 9, GROUP_SAVE = 10 };

static uint16_t s_buckets[KEY_BUCKETS];
static KeyEntry *s_keys;
static uint32_t s_key_count, s_key_capacity;
static bool s_keys_full_reported;
static uint16_t s_defaults[kCmd_Last + 1];
static bool s_defaults_ready, s_f7_f8, s_volume_migrated;
static bool s_group_seen[GROUP_COUNT];
static bool s_slot_asked_f7_f8[2]; // load slots 7 and 8 were given F7 and F8 (by a list or by default)

static uint16_t s_pad_heads[MAX_PLAYERS * GAMEPAD_BUTTONS];
static PadEntry *s_pads;
static uint32_t s_pad_count, s_pad_capacity;
static bool s_pads_full_reported;
static bool s_pad_mapped[MAX_PLAYERS];
static int s_player_count = 2;

// The keys now down, stored without modifiers, with the command their press produced; base 0 marks
// a free slot.
static struct {
  uint16_t base, command;
} s_held[HELD_KEYS];

// The first key bound twice (which command keeps it, which does not get it) and how many.
static char s_conflict[192];
static int s_conflicts;

HostCommandState g_host_commands;

// Indexed in command order (Up first, R last), giving the pad word's bit: index 7, B, is bit 0.
// The index passed in must not be negative.
static const uint8_t kPadBits[12] = {4, 5, 6, 7, 2, 3, 8, 0, 9, 1, 10, 11};

int host_command_pad_bit(int index) { return kPadBits[index % 12]; }

uint16_t keymap_code(int32_t keycode, uint16_t modifier_bits) {
  uint32_t k = (uint32_t)keycode;
  // A keycode with other bits set is refused, since cutting it to nine bits would make it collide
  // with another key. SDLK_F1 is 0x4000003A: the low bits give 0x3A, the scancode flag makes it
  // 0x23A, and Shift makes it 0xA3A.
  if (k & ~((uint32_t)SDLK_SCANCODE_MASK | 0x1FFu)) return 0;
  uint16_t code = (uint16_t)(k & 0x1FF);
  if (k & SDLK_SCANCODE_MASK) code |= 0x200;
  if (!code) return 0;
  return (uint16_t)(code | (modifier_bits & 0x1C00));
}

// A modifier key does not count as modifying itself. Without this, pressing Right Shift, the
// default Select key, would be looked up as Shift+Right Shift and find nothing.
static uint16_t modifier_bits_for(int32_t keycode, uint16_t mods) {
  uint16_t bits = 0;
  if ((mods & KMOD_CTRL) && keycode != SDLK_LCTRL && keycode != SDLK_RCTRL) bits |= 0x1000;
  if ((mods & KMOD_ALT) && keycode != SDLK_LALT && keycode != SDLK_RALT) bits |= 0x400;
  if ((mods & KMOD_SHIFT) && keycode != SDLK_LSHIFT && keycode != SDLK_RSHIFT) bits |= 0x800;
  return bits;
}

static KeyEntry *key_find(uint16_t code) {
  for (uint16_t i = s_buckets[code % KEY_BUCKETS]; i; i = s_keys[i - 1].next)
    if (s_keys[i - 1].code == code) return &s_keys[i - 1];
  return nullptr;
}

int keymap_lookup(int32_t keycode, uint16_t sdl_modifiers) {
  uint16_t code = keymap_code(keycode, modifier_bits_for(keycode, sdl_modifiers));
  if (!code) return 0;
  KeyEntry *e = key_find(code);
  return e ? e->command : 0;
}

static bool is_slot(int command) { return command >= kCmd_Load && command < kCmd_Fullscreen; }
static bool is_menu(int command) { return command == kCmd_SaveStateMenu || command == kCmd_Rewind; }

// Returns 1 when the key is bound or when a slot quietly yields to a menu command, 0 when the key
// is refused. The menu wins in either order: if F7 holds load command 31, adding command 77
// rewrites that entry, and if 77 came first, adding 31 changes nothing yet still returns 1, so no
// duplicate is reported.
int keymap_add(uint16_t code, int command) {
  if (!code) return 0;
  KeyEntry *present = key_find(code);
  if (present) {
    if (is_menu(command) && is_slot(present->command)) {
      present->command = (uint16_t)command;
      return 1;
    }
    return is_menu(present->command) && is_slot(command);
  }
  if (s_key_count == s_key_capacity) {
    if (s_key_capacity + KEY_GROW > KEYMAP_MAX_ENTRIES) {
      if (!s_keys_full_reported) fprintf(stderr, "Too many keys; further key bindings are ignored\n");
      s_keys_full_reported = true;
      return 0;
    }
    KeyEntry *grown = static_cast<KeyEntry *>(realloc(s_keys, (s_key_capacity + KEY_GROW) * sizeof *grown));
    if (!grown) host_fatal("realloc failure");
    s_keys = grown;
    s_key_capacity += KEY_GROW;
  }
  KeyEntry *e = &s_keys[s_key_count++];
  e->code = code;
  e->command = (uint16_t)command;
  e->next = 0;
  // Taken after the array may have grown, because the links followed from here lie inside s_keys.
  uint16_t *link = &s_buckets[code % KEY_BUCKETS];
  while (*link) link = &s_keys[*link - 1].next;
  *link = (uint16_t)s_key_count;
  return 1;
}

static uint16_t base_code(int32_t keycode) { return keymap_code(keycode, 0); }

int keymap_press(int32_t keycode, uint16_t sdl_modifiers) {
  uint16_t base = base_code(keycode);
  if (!base) return 0;
  int command = keymap_lookup(keycode, sdl_modifiers);
  int free_slot = -1;
  for (int i = 0; i < HELD_KEYS; i++) {
    // A repeat of a held key gets the command of its first press, even if the modifiers have
    // changed since. The scan continues past a free slot because the key may be held in a later
    // one.
    if (s_held[i].base == base) return command == s_held[i].command ? command : s_held[i].command;
    if (!s_held[i].base && free_slot < 0) free_slot = i;
  }
  if (command && free_slot >= 0) {
    s_held[free_slot].base = base;
    s_held[free_slot].command = (uint16_t)command;
  }
  return command;
}

// Needs no modifiers: with the default keys, Shift+F1 presses command 45, and letting go of Shift
// first still makes the release of F1 return 45 rather than load command 25.
int keymap_release(int32_t keycode) {
  uint16_t base = base_code(keycode);
  for (int i = 0; base && i < HELD_KEYS; i++) {
    if (s_held[i].base != base) continue;
    int command = s_held[i].command;
    s_held[i].base = 0;
    s_held[i].command = 0;
    return command;
  }
  return 0;
}

// "Ctrl+Alt+Shift+<SDL key name>" of a key code, with only the modifiers it has.
static int key_code_name(uint16_t code, char *out, size_t size) {
  int32_t keycode = (int32_t)(code & 0x1FF) | ((code & 0x200) ? SDLK_SCANCODE_MASK : 0);
  return snprintf(out, size, "%s%s%s%s", code & 0x1000 ? "Ctrl+" : "", code & 0x400 ? "Alt+" : "",
                  code & 0x800 ? "Shift+" : "", SDL_GetKeyName(keycode));
}

void keymap_key_names(int command, char *out, size_t size) {
  if (!size) return;
  out[0] = '\0';
  size_t used = 0;
  for (uint32_t i = 0; i < s_key_count && used < size; i++) {
    if (s_keys[i].command != command) continue;
    // The separator may itself be cut off and push used past size, hence the second test before
    // the name is added.
    if (used) used += (size_t)snprintf(out + used, size - used, " or ");
    if (used < size) used += (size_t)key_code_name(s_keys[i].code, out + used, size - used);
  }
}

// The group index of a command (from Controls on), -1 for none.
static int group_of(int command) {
  // Starts after Null, whose range of 65535 commands would otherwise match first.
  for (int g = 1; g < GROUP_COUNT; g++)
    if (command >= kGroups[g].first && command < kGroups[g].first + kGroups[g].count) return g;
  return -1;
}

const char *keymap_command_name(int command) {
  int g = group_of(command);
  return g < 0 ? nullptr : kGroups[g].name;
}

// A command as the player reads it: "Pause", "Load slot 1", "Save quick slot", "Controls B".
static void command_label(int command, char *out, size_t size) {
  static const char *const kButtons[12] = {"Up", "Down", "Left", "Right", "Select", "Start",
                                           "A",  "B",    "X",    "Y",     "L",      "R"};
  int g = group_of(command);
  if (g < 0) {
    snprintf(out, size, "?");
    return;
  }
  const char *group = kGroups[g].name;
  int first = kGroups[g].first;
  if (is_slot(command)) {
    int slot = command - first;
    if (slot == STATE_QUICK_SLOT) snprintf(out, size, "%s quick slot", group);
    else snprintf(out, size, "%s slot %d", group, slot + 1);
  } else if (host_command_is_pad(command)) {
    snprintf(out, size, "%s %s", group, kButtons[(command - first) % 12]);
  } else {
    snprintf(out, size, "%s", group);
  }
}

// A key asked for by a command that another one holds: said on stderr, the first kept for
// the screen. Keys reserved by "Null" and the save-state menu's and rewind's claim on a slot's
// key are no conflict.
static void note_conflict(uint16_t code, int command) {
  const KeyEntry *present = key_find(code);
  // A refused binding with no holder means the entry cap was reached, which is no conflict. A key
  // repeated for the same command is none either.
  if (!present || !present->command || present->command == command) return;
  if ((is_menu(present->command) && is_slot(command)) || (is_menu(command) && is_slot(present->command))) return;
  char key[64], keeper[48], loser[48], text[sizeof s_conflict];
  key_code_name(code, key, sizeof key);
  command_label(present->command, keeper, sizeof keeper);
  command_label(command, loser, sizeof loser);
  snprintf(text, sizeof text, "%s is bound twice: %s keeps it, not %s", key, keeper, loser);
  fprintf(stderr, "[KeyMap] %s\n", text);
  if (s_conflicts++ == 0) snprintf(s_conflict, sizeof s_conflict, "%s", text);
}

const char *keymap_conflict_note(void) {
  // With several conflicts the text lives in this static buffer and is rewritten by the next call;
  // three conflicts read as the first one "(and 2 more on stderr)".
  static char note[sizeof s_conflict + 48];
  if (!s_conflicts) return nullptr;
  if (s_conflicts == 1) return s_conflict;
  snprintf(note, sizeof note, "%s (and %d more on stderr)", s_conflict, s_conflicts - 1);
  return note;
}

uint16_t keymap_hotkey_modifiers(void) {
  uint16_t bits = 0;
  for (uint32_t i = 0; i < s_key_count; i++) {
    int command = s_keys[i].command;
    if (command && !host_command_is_pad(command)) bits |= s_keys[i].code & 0x1C00;
  }
  return bits;
}

static void set_default_key(int command, int32_t keycode, uint16_t bits) {
  s_defaults[command] = keymap_code(keycode, bits);
}

static void defaults_prepare(void) {
  // A second run would put back the keys that config_use_f7_f8_keys and
  // config_launcher_key_default have replaced.
  if (s_defaults_ready) return;
  s_defaults_ready = true;
  static const int32_t pad_keys[12] = {SDLK_UP, SDLK_DOWN, SDLK_LEFT, SDLK_RIGHT, SDLK_RSHIFT, SDLK_RETURN,
                                       SDLK_x,  SDLK_z,    SDLK_s,    SDLK_a,     SDLK_c,      SDLK_v};
  for (int i = 0; i < 12; i++) set_default_key(kCmd_Controls + i, pad_keys[i], 0);
  // Slots 0 to 9 get F1 to F10, plain to load and with Shift to save; slots 10 to 19 have no
  // default key.
  for (int i = 0; i < 10; i++) {
    set_default_key(kCmd_Load + i, SDLK_F1 + i, 0);
    set_default_key(kCmd_Save + i, SDLK_F1 + i, 0x800);
  }
  set_default_key(kCmd_Fullscreen, SDLK_RETURN, 0x400);
  set_default_key(kCmd_Reset, SDLK_r, 0x1000);
  set_default_key(kCmd_Pause, SDLK_p, 0x800);
  set_default_key(kCmd_PauseDimmed, SDLK_p, 0);
  set_default_key(kCmd_Turbo, SDLK_TAB, 0);
  set_default_key(kCmd_DisplayPerf, SDLK_f, 0);
  set_default_key(kCmd_ToggleRenderer, SDLK_r, 0);
  set_default_key(kCmd_ToggleWidescreen, SDLK_w, 0x400);
  set_default_key(kCmd_VolumeUp, SDLK_KP_PLUS, 0);
  set_default_key(kCmd_VolumeDown, SDLK_KP_MINUS, 0);
  set_default_key(kCmd_SaveStateMenu, SDLK_F11, 0);
  set_default_key(kCmd_Rewind, SDLK_F12, 0);
}

void config_use_f7_f8_keys(void) {
  defaults_prepare();
  s_f7_f8 = true;
  set_default_key(kCmd_SaveStateMenu, SDLK_F7, 0);
  set_default_key(kCmd_Rewind, SDLK_F8, 0);
}

void config_launcher_key_default(void) {
  defaults_prepare();
  set_default_key(kCmd_OpenLauncher, SDLK_l, 0x1000);
}

void keymap_set_player_count(int count) { s_player_count = count < 3 ? 2 : count > 8 ? 8 : count; }

int keymap_volume_keys_migrated(void) { return s_volume_migrated; }

static int group_find(const char *name) {
  for (int i = 0; i < GROUP_COUNT; i++)
    if (str_ieq(name, kGroups[i].name)) return i;
  return -1;
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One [KeyMap] element bound to command.
static void key_element(char *element, int command) {
  while (is_blank(*element)) element++;
  if (!*element || str_ieq(element, "None") || str_ieq(element, "(unbound)")) return;
  uint16_t bits = 0;
  for (;;) {
    const char *rest;
    if ((rest = str_iprefix(element, "Shift+"))) bits |= 0x800;
    else if ((rest = str_iprefix(element, "Ctrl+"))) bits |= 0x1000;
    else if ((rest = str_iprefix(element, "Alt+"))) bits |= 0x400;
    else break;
    element = const_cast<char *>(rest);
  }
  int32_t keycode = SDL_GetKeyFromName(element);
  // Noted before the binding is tried, because keymap_add reports success even when the menu or
  // rewind keeps the key.
  if (!bits && keycode == SDLK_F7 && command == kCmd_Load + 6) s_slot_asked_f7_f8[0] = true;
  if (!bits && keycode == SDLK_F8 && command == kCmd_Load + 7) s_slot_asked_f7_f8[1] = true;
  // Applies to exactly Shift with = or - on the matching volume command; the keypad key is bound
  // in its place, without Shift.
  if (bits == 0x800 && ((keycode == SDLK_EQUALS && command == kCmd_VolumeUp) ||
                        (keycode == SDLK_MINUS && command == kCmd_VolumeDown))) {
    keycode = command == kCmd_VolumeUp ? SDLK_KP_PLUS : SDLK_KP_MINUS;
    bits = 0;
    s_volume_migrated = true;
  }
  uint16_t code = keycode == SDLK_UNKNOWN ? 0 : keymap_code(keycode, bits);
  if (!code) {
    fprintf(stderr, "Unknown key: '%s'\n", element);
    return;
  }
  if (!keymap_add(code, command)) {
    fprintf(stderr, "Duplicate key: '%s'\n", element);
    note_conflict(code, command);
  }
}

int keymap_parse_line(const char *name, char *value) {
  defaults_prepare();
  int g = group_find(name);
  if (g < 0) return 0;
  // Set even for an empty or "None" list, so naming a group drops its built-in keys as a whole:
  // "Load = F1" leaves the other load slots without defaults.
  s_group_seen[g] = true;
  const CommandGroup &group = kGroups[g];
  bool is_group = g <= GROUP_SAVE;
  char *cursor = value;
  // In a list group the position picks the command and an empty element keeps its place: "Load =
  // F1,,F3" binds F3 to 25 + 2 = 27. In a single-command group each element is a further key for
  // the same command.
  for (int n = 0; cursor && (!is_group || n < group.count); n++) {
    char *element = str_next_field(&cursor, ',');
    int command = g == GROUP_NULL ? 0 : is_group ? group.first + n : group.first;
    key_element(element, command);
  }
  return 1;
}

static bool has_key(int command) {
  for (uint32_t i = 0; i < s_key_count; i++)
    if (s_keys[i].command == command) return true;
  return false;
}

// The F7/F8 layout: a load slot that asked for F7 or F8 where the browser or rewind took that
// key loads from F11 or F12 instead, so neither slot is left without a key. Where F7 and F8
// still load (the browser and rewind bound elsewhere), nothing moves.
static void f7_f8_settle(void) {
  static const int32_t kAsked[2] = {SDLK_F7, SDLK_F8}, kMoved[2] = {SDLK_F11, SDLK_F12};
  for (int i = 0; i < 2 && s_f7_f8; i++) {
    // With untouched defaults, F7 is first bound to load command 31, then taken over by the
    // save-state menu. Command 31 now has no key and the holder of F7 is a menu command, so F11 is
    // added for 31; F8 and command 32 go to F12 the same way.
    int slot = kCmd_Load + 6 + i;
    if (!s_slot_asked_f7_f8[i] || has_key(slot)) continue;
    const KeyEntry *holder = key_find(keymap_code(kAsked[i], 0));
    if (holder && is_menu(holder->command)) keymap_add(keymap_code(kMoved[i], 0), slot);
  }
}

void keymap_complete_defaults(void) {
  defaults_prepare();
  // Default load keys bypass key_element, which sets these flags for listed keys, so they are set
  // here.
  if (!s_group_seen[GROUP_LOAD]) s_slot_asked_f7_f8[0] = s_slot_asked_f7_f8[1] = true;
  for (int g = 1; g < GROUP_COUNT; g++) {
    if (s_group_seen[g]) continue;
    for (int i = 0; i < kGroups[g].count; i++) {
      int command = kGroups[g].first + i;
      if (s_defaults[command] && !keymap_add(s_defaults[command], command)) note_conflict(s_defaults[command], command);
    }
  }
  // Has to follow the loop, since the menu and rewind may take over slot keys while it runs.
  f7_f8_settle();
  gamepad_defaults();
}

// Gamepad buttons in the order their names are tried as prefixes.
static const struct {
  const char *name;
  uint8_t button;
} kButtonNames[] = {
    {"Back", 4},       {"Guide", 5},     {"Start", 6},      {"L3", 7},         {"R3", 8},
    {"L1", 9},         {"R1", 10},       {"DpadUp", 11},    {"DpadDown", 12},  {"DpadLeft", 13},
    {"DpadRight", 14}, {"L2", 15},       {"R2", 16},        {"Lb", 9},         {"Rb", 10},
    {"A", 0},          {"B", 1},         {"X", 2},          {"Y", 3},
};

static int popcount(uint32_t v) { return __builtin_popcount(v); }

static void pad_insert(int player, int button, uint32_t mask, int command, bool before_plain) {
  if (s_pad_count == s_pad_capacity) {
    if (s_pad_capacity + PAD_GROW > GAMEPAD_MAX_ENTRIES) {
      if (!s_pads_full_reported) fprintf(stderr, "Too many joypad keys; further gamepad bindings are ignored\n");
      s_pads_full_reported = true;
      return;
    }
    PadEntry *grown = static_cast<PadEntry *>(realloc(s_pads, (s_pad_capacity + PAD_GROW) * sizeof *grown));
    if (!grown) host_fatal("realloc failure");
    s_pads = grown;
    s_pad_capacity += PAD_GROW;
  }
  PadEntry *e = &s_pads[s_pad_count++];
  e->mask = mask;
  e->command = (uint16_t)command;
  uint16_t *link = &s_pad_heads[player * GAMEPAD_BUTTONS + button];
  while (*link) {
    const PadEntry &at = s_pads[*link - 1];
    // Lookup takes the first entry that fits, so combinations with more buttons must come first,
    // or L1+A would hide L1+R1+A. On equal counts the newer entry goes in front and wins. Defaults
    // pass before_plain: they go behind the combinations but ahead of plain entries already bound.
    if (before_plain ? at.mask == 0 : popcount(at.mask) <= popcount(mask)) break;
    link = &s_pads[*link - 1].next;
  }
  e->next = *link;
  *link = (uint16_t)s_pad_count;
}

// A "+"-joined chain of button names; the held mask of all but the last, the last in button.
static bool pad_chain(const char *text, uint32_t *mask, int *button) {
  *mask = 0;
  for (;;) {
    int found = -1;
    const char *rest = nullptr;
    for (const auto &b : kButtonNames) {
      rest = str_iprefix(text, b.name);
      if (rest && (!*rest || is_blank(*rest) || *rest == '+')) {
        found = b.button;
        break;
      }
    }
    if (found < 0) return false;
    while (is_blank(*rest)) rest++;
    if (!*rest) {
      *button = found;
      return true;
    }
    if (*rest != '+') return false;
    *mask |= 1u << found;
    // "L1+R1+A" ends with mask 0x600, bits 9 and 10, and button 0.
    text = rest + 1;
  }
}

int gamepad_binding_lookup(int player_button, uint32_t held) {
  if (player_button < 0 || player_button >= MAX_PLAYERS * GAMEPAD_BUTTONS) return 0;
  // Extra held buttons do no harm: a mask of 0x200 fits held 0x600, as no required bit is missing.
  // An entry with command 0 also ends the search.
  for (uint16_t i = s_pad_heads[player_button]; i; i = s_pads[i - 1].next)
    if ((s_pads[i - 1].mask & ~held) == 0) return s_pads[i - 1].command;
  return 0;
}

void gamepad_binding_parse(int player, char *list, int first_command, int count) {
  char *cursor = list;
  for (int n = 0; cursor && n < count; n++) {
    char *element = str_next_field(&cursor, ',');
    int command = first_command ? first_command + n : 0;
    if (!*element) continue;
    uint32_t mask;
    int button;
    if (!pad_chain(element, &mask, &button)) {
      fprintf(stderr, "Unknown gamepad button: '%s'\n", element);
      continue;
    }
    pad_insert(player, button, mask, command, false);
  }
}

static int player_first_command(int player) {
  return player == 0 ? kCmd_Controls : player == 1 ? kCmd_ControlsP2 : kCmd_ControlsP3 + (player - 2) * 12;
}

void gamepad_defaults(void) {
  // In command order, so A, B, X and Y land on the pad's B, A, Y and X (1, 0, 3, 2).
  static const uint8_t buttons[12] = {11, 12, 13, 14, 4, 6, 1, 0, 3, 2, 9, 10};
  for (int p = 0; p < s_player_count; p++) {
    if (s_pad_mapped[p]) continue;
    // Marking the player makes a repeated call add nothing for them.
    s_pad_mapped[p] = true;
    for (int i = 0; i < 12; i++) pad_insert(p, buttons[i], 0, player_first_command(p) + i, true);
  }
}

int gamepad_parse_line(const char *name, char *value) {
  int g = group_find(name);
  if (g < 0) return 0;
  int player = 0;
  // The other groups, hotkeys and Null among them, are bound on player 1's pad and do not suppress
  // that player's default buttons.
  if (g >= 1 && g <= 8) {
    player = g - 1;
    s_pad_mapped[player] = true;
  }
  const CommandGroup &group = kGroups[g];
  gamepad_binding_parse(player, value, group.first, g <= GROUP_SAVE ? group.count : 1);
  return 1;
}

void keymap_reset(void) {
  free(s_keys);
  free(s_pads);
  s_keys = nullptr;
  s_pads = nullptr;
  s_key_count = s_key_capacity = s_pad_count = s_pad_capacity = 0;
  // The heads must be cleared together with the arrays, since they hold indices into the freed
  // entries.
  memset(s_buckets, 0, sizeof s_buckets);
  memset(s_pad_heads, 0, sizeof s_pad_heads);
  memset(s_group_seen, 0, sizeof s_group_seen);
  memset(s_slot_asked_f7_f8, 0, sizeof s_slot_asked_f7_f8);
  memset(s_pad_mapped, 0, sizeof s_pad_mapped);
  memset(s_defaults, 0, sizeof s_defaults);
  memset(s_held, 0, sizeof s_held);
  memset(&g_host_commands, 0, sizeof g_host_commands);
  s_defaults_ready = s_f7_f8 = s_volume_migrated = false;
  s_conflict[0] = '\0';
  s_conflicts = 0;
  s_keys_full_reported = s_pads_full_reported = false;
  s_player_count = 2;
}
