// keybinds.ini (or a program's own layout file): the keyboard keys of the twelve SNES buttons
// of players 1 to 8, one [playerN] section per player, values in SDL scancode names. A missing file is written
// from the built-in defaults; a file that exists but cannot be read is never overwritten,
// and a file that cannot be written leaves the defaults in force. A key name SDL does not
// know is reported with its line and leaves the button on its default key.
#include <SDL.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "host/keymap.h"
#include "host/temp_file.h"
#include "host/text.h"

// Keeps one global table of keyboard scancodes and moves it to and from an ini text. A read first
// resets the whole table to the built-in keys and then lets single lines replace entries, so the
// table is usable even when the file cannot be read. Writing the defaults takes its keys from that
// same table, so a read has to come first, as it does in the load path. A peek overwrites the
// table just as a load does.
KeybindTable g_keybinds;

// The position is the column in the scancode table and is shared with kDefaults and k_labels, so
// the three must be reordered together. The names are lowercase because apply_line lowercases the
// file's name before comparing.
static const char *const kButtonNames[KEYBIND_BUTTONS] = {"a",     "b",      "x",  "y",    "l",    "r",
                                                          "start", "select", "up", "down", "left", "right"};

static const uint16_t kDefaults[KEYBIND_BUTTONS] = {
    SDL_SCANCODE_X,      SDL_SCANCODE_Z,      SDL_SCANCODE_S,      SDL_SCANCODE_A,
    SDL_SCANCODE_C,      SDL_SCANCODE_V,      SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT,
    SDL_SCANCODE_UP,     SDL_SCANCODE_DOWN,   SDL_SCANCODE_LEFT,   SDL_SCANCODE_RIGHT,
};

// Consulted after SDL's own name lookup has failed, for spellings such as "lshift", which SDL
// calls "Left Shift". The names must stay lowercase, since they are compared with lowercased text.
static const struct {
  const char *name;
  uint16_t scancode;
} kAliases[] = {
    {"enter", 40}, {"return", 40}, {"tab", 43},       {"space", 44}, {"lshift", 225},    {"rshift", 229},
    {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"esc", 41},   {"escape", 41},     {"backspace", 42},
};

void keybinds_describe(int player, char *out, size_t size) {
  static const char *const k_labels[KEYBIND_BUTTONS] = {"A", "B", "X", "Y", "L", "R", "Start", "Select",
                                                        "Up", "Down", "Left", "Right"};
  static const int k_order[KEYBIND_BUTTONS] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
  const uint16_t *keys = g_keybinds.scancode[player < 0 || player >= MAX_PLAYERS ? 0 : player];
  size_t used = 0;
  if (size) out[0] = '\0';
  // snprintf returns the length it wanted, so a cut-off write can push used past size; the loop
  // test then stops before size - used wraps around.
  for (int i = 0; i < KEYBIND_BUTTONS && used < size; i++) {
    int b = k_order[i];
    const char *name = keys[b] ? SDL_GetScancodeName((SDL_Scancode)keys[b]) : "";
    used += (size_t)snprintf(out + used, size - used, "%s%s %s", i ? ", " : "", k_labels[b],
                             name && *name ? name : "None");
  }
}

static char *trim(char *s) {
  while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') s++;
  size_t n = strlen(s);
  while (n && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = '\0';
  return s;
}

static void lower(char *s) {
  for (; *s; s++)
    if (*s >= 'A' && *s <= 'Z') *s = (char)(*s - 'A' + 'a');
}

// The scancode of a key name; 0 for "None", -1 for a name no table knows.
static int scancode_of(const char *value) {
  SDL_Scancode sc = SDL_GetScancodeFromName(value);
  if (sc != SDL_SCANCODE_UNKNOWN) return (uint16_t)sc;
  char low[32];
  snprintf(low, sizeof low, "%s", value);
  lower(low);
  for (const auto &a : kAliases)
    if (strcmp(low, a.name) == 0) return a.scancode;
  return strcmp(low, "none") == 0 ? 0 : -1;
}

static void keybinds_path(const char *program_path, const char *file_name, char *out, size_t size) {
  const char *sep = program_path ? strrchr(program_path, '/') : nullptr;
  const char *back = program_path ? strrchr(program_path, '\\') : nullptr;
  if (back && (!sep || back > sep)) sep = back;
  size_t dir = sep ? (size_t)(sep - program_path) + 1 : 0;
  // A directory of 498 characters or more falls back to the working directory. With the longest
  // one accepted, 497, "keybinds.ini" and its terminator bring the path to 510 of the 512 bytes
  // keybinds_load provides.
  if (dir && dir < 498) snprintf(out, size, "%.*s%s", (int)dir, program_path, file_name);
  else snprintf(out, size, "%s", file_name);
}

static void apply_line(char *line, int player, const char *path, int line_number) {
  char *value = strchr(line, '=');
  // A line without '=' is skipped silently, as is an unknown button name below. The split is at
  // the first '=', so "a = =" binds the equals key.
  if (!value) return;
  *value++ = '\0';
  char *name = trim(line);
  value = trim(value);
  lower(name);
  for (int b = 0; b < KEYBIND_BUTTONS; b++) {
    if (strcmp(name, kButtonNames[b]) != 0) continue;
    int code = *value ? scancode_of(value) : 0;
    if (code < 0) {
      // This is the entry now in the table, which may come from an earlier line of the file rather
      // than from the defaults.
      uint16_t kept = g_keybinds.scancode[player][b];
      const char *kept_name = kept ? SDL_GetScancodeName((SDL_Scancode)kept) : "";
      fprintf(stderr, "%s:%d: unknown key name '%s' for player%d %s; keeping %s\n", path, line_number, value,
              player + 1, name, kept_name && *kept_name ? kept_name : "it unbound");
      return;
    }
    g_keybinds.scancode[player][b] = (uint16_t)code;
    return;
  }
}

// The built-in keys, then path over them; false when the file could not be read.
static bool keybinds_read(const char *path) {
  memset(&g_keybinds, 0, sizeof g_keybinds);
  memcpy(g_keybinds.scancode[0], kDefaults, sizeof kDefaults);
  memcpy(g_keybinds.scancode[1], kDefaults, sizeof kDefaults);
  FileReadError error = FILE_READ_OK;
  char *text = file_read_all_max(path, FILE_READ_DEFAULT_CAP, nullptr, &error);
  if (!text) return false;
  int player = -1, line_number = 0;
  for (char *cursor = text; cursor;) {
    line_number++;
    char *line = cursor;
    char *nl = strchr(line, '\n');
    if (nl) *nl = '\0';
    cursor = nl ? nl + 1 : nullptr;
    line = trim(line);
    if (!*line || *line == '#' || *line == ';') continue;
    if (*line == '[') {
      char *end = strchr(line, ']');
      if (end) *end = '\0';
      player = -1;
      // The ']' is already a terminator here, so line[8] must be the end: "[player3]" gives player
      // 2 and mask bit 0, while "[player10]" is refused. The lines of a refused section are
      // skipped because player was set back to -1.
      if (strncmp(line + 1, "player", 6) == 0 && line[7] >= '1' && line[7] <= '8' && !line[8]) {
        player = line[7] - '1';
        if (player >= 2) g_keybinds.section_mask |= (uint8_t)(1u << (player - 2));
      }
      continue;
    }
    if (player >= 0) apply_line(line, player, path, line_number);
  }
  free(text);
  return true;
}

void keybinds_load(const char *program_path, const char *file_name) {
  char path[512];
  keybinds_path(program_path, file_name, path, sizeof path);
  if (keybinds_read(path)) {
    printf("[Keybinds] Loaded %s\n", path);
    return;
  }
  struct stat st;
  if (lstat(path, &st) != 0) keybinds_write_defaults(path); // never over anything at the name
}

// The result can be ignored because the table holds the built-in keys when the read fails.
void keybinds_peek(const char *path) { keybinds_read(path); }

void keybinds_write_section(FILE *file, const char *section, const uint16_t scancodes[KEYBIND_BUTTONS]) {
  fprintf(file, "[%s]\n", section);
  for (int b = 0; b < KEYBIND_BUTTONS; b++) {
    const char *name = scancodes[b] ? SDL_GetScancodeName((SDL_Scancode)scancodes[b]) : "";
    fprintf(file, "%-7s = %s\n", kButtonNames[b], name && *name ? name : "None");
  }
  fprintf(file, "\n");
}

int keybinds_write_defaults(const char *path) {
  char *text = nullptr;
  size_t length = 0;
  FILE *file = open_memstream(&text, &length);
  if (!file) return 0;
  fputs("# SNES Controller Keybinds\n"
        "# Edit values to customize. Restart the game to apply.\n"
        "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
        "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
        "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
        "#\n"
        "# Both players default to the same keys. Only a player whose Input\n"
        "# source is Keyboard reads them, so this is not a conflict unless you\n"
        "# put BOTH players on the keyboard -- rebind one if you do.\n"
        "\n",
        file);
  for (int p = 0; p < MAX_PLAYERS; p++) {
    bool any = false;
    for (int b = 0; b < KEYBIND_BUTTONS; b++) any = any || g_keybinds.scancode[p][b];
    // Players 1 and 2 are written even when unbound. A later player needs a bound key or a section
    // seen in the file, so a section with every button on "None" is kept.
    if (p >= 2 && !(g_keybinds.section_mask & (1u << (p - 2))) && !any) continue;
    char section[16];
    snprintf(section, sizeof section, "player%d", p + 1);
    keybinds_write_section(file, section, g_keybinds.scancode[p]);
  }
  bool ok = !ferror(file);
  // The stream must be closed before text and length are used, since open_memstream settles them
  // on flush or close. fclose stands first in the test so that it runs even after a write error.
  ok = fclose(file) == 0 && ok;
  ok = ok && temp_file_create_new(path, text, length) > 0;
  free(text);
  if (ok) printf("[Keybinds] Wrote %s\n", path);
  return ok;
}
