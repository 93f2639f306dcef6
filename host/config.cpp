// config.ini: the line reader with sections and includes, the per-key handlers that fill
// g_config, the built-in defaults, the migrations of old settings and the default file.
// Numbers are read wide and checked against their field before they are stored, so a value
// out of range never wraps. Every file text read stays allocated until config_reset.
#include "host/config.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/cli.h"
#include "host/dirs.h"
#include "host/keymap.h"
#include "host/log.h"
#include "host/desktop.h"
#include "host/runahead.h"
#include "host/state_file.h"
#include "host/temp_file.h"
#include "host/text.h"

enum Section {
  SEC_NONE = -2,    // before the first header
  SEC_INVALID = -1, // lines skipped until the next header
  SEC_KEYMAP = 0,
  SEC_GRAPHICS,
  SEC_SOUND,
  SEC_GENERAL,
  SEC_FEATURES,
  SEC_GAMEPADMAP,
  SEC_NETPLAY,
  SEC_CONTROLLER,
  SEC_VIDEO,
  SEC_REWIND,
  SEC_DIAGNOSTICS,
  SEC_CONTROLLER_SUB,
};

enum { INCLUDE_DEPTH_MAX = 10, INCLUDE_FILES_MAX = 64 };
static const size_t kIncludedBytesMax = (size_t)16 << 20; // all the included text of one read

// The files being read, from the top file down to the current include, and what one read has
// included so far: a file is never read inside itself, and the included files are bounded in
// number and in bytes, however their includes branch.
static struct {
  dev_t dev;
  ino_t ino;
} s_reading[INCLUDE_DEPTH_MAX + 2];
static int s_reading_count;
static int s_included;
static size_t s_included_bytes;

HostConfig g_config;

static bool s_defaults_set;
static bool s_rewind_keys;
static bool s_deadzone_migrated;
static int s_player_count = 2;
static char **s_texts;
static size_t s_text_count;
static const char *s_file = ""; // where the key being handled comes from, for messages
static int s_line;

static const struct {
  const char *header;
  int section;
} kSections[] = {
    {"[KeyMap]", SEC_KEYMAP},         {"[Graphics]", SEC_GRAPHICS},       {"[Sound]", SEC_SOUND},
    {"[General]", SEC_GENERAL},       {"[Features]", SEC_FEATURES},       {"[GamepadMap]", SEC_GAMEPADMAP},
    {"[Netplay]", SEC_NETPLAY},       {"[Controller]", SEC_CONTROLLER},   {"[Video]", SEC_VIDEO},
    {"[Emulation]", SEC_VIDEO},       {"[Rewind]", SEC_REWIND},           {"[Diagnostics]", SEC_DIAGNOSTICS},
};

static void set_defaults(void) {
  HostConfig &c = g_config;
  c.EnableAudio = 1;
  c.AudioFreq = 32040;
  c.AudioChannels = 2;
  c.AudioSamples = 512;
  c.CoverageCapture = -1;
  c.VSync = 1;
  c.RewindEnabled = 1;
  c.RewindDepth = 60;
  c.RewindInterval = 6;
  c.Volume = 100;
  c.EnableReferenceOracle = 1;
  c.EnableGamepad[0] = c.EnableGamepad[1] = 1;
  c.SourceP[0] = 1;
  c.GamepadDeadzone = 3277;
}

// The value's leading decimal number as strtol reads it, brought into lo..hi; a value
// outside is reported and replaced by the nearer bound.
static long number(const char *key, const char *value, long lo, long hi) {
  errno = 0;
  long v = strtol(value, nullptr, 10);
  if (v >= lo && v <= hi && errno != ERANGE) return v;
  long bound = v < lo ? lo : hi;
  fprintf(stderr, "%s:%d: Value of '%s' out of range %ld to %ld, using %ld\n", s_file, s_line, key, lo, hi, bound);
  return bound;
}

// A value that is one whole decimal number (blanks around it allowed).
static bool is_number(const char *value, long *out) {
  char *end;
  errno = 0;
  long v = strtol(value, &end, 10);
  if (end == value) return false;
  while (*end == ' ' || *end == '\t') end++;
  if (*end) return false;
  *out = errno == ERANGE ? (v < 0 ? LONG_MIN : LONG_MAX) : v;
  return true;
}

// A setting that takes a number: one that is not a number is reported and the current
// value kept; one outside lo..hi is reported and replaced by fallback (the nearer bound
// when fallback is outside lo..hi too).
static long checked(const char *key, const char *value, long lo, long hi, long current, long fallback) {
  long v;
  if (!is_number(value, &v)) {
    fprintf(stderr, "%s:%d: Value of '%s' is not a number ('%s'), keeping %ld\n", s_file, s_line, key, value,
            current);
    return current;
  }
  if (v >= lo && v <= hi) return v;
  long taken = fallback >= lo && fallback <= hi ? fallback : v < lo ? lo : hi;
  fprintf(stderr, "%s:%d: Value of '%s' out of range %ld to %ld, using %ld\n", s_file, s_line, key, lo, hi, taken);
  return taken;
}

static void copy_text(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src); }

static int boolean(const char *value, uint8_t *field) { return parse_bool(value, field); }

int display_aspect_parse(const char *value) {
  static const char *const names[3][3] = {{"4:3", "CRT", "0"}, {"8:7", "SquarePixels", "1"}, {"1:1", "SquareFrame", "2"}};
  for (int v = 0; v < 3; v++)
    for (int n = 0; n < 3; n++)
      if (str_ieq(value, names[v][n])) {
        g_config.DisplayAspect = (uint8_t)v;
        return 1;
      }
  return 0;
}

// "SDL", "SDL-Software" or "OpenGL" in any case; another word is said and the method kept.
static void output_method_parse(const char *value) {
  static const char *const names[3] = {"SDL", "SDL-Software", "OpenGL"};
  for (int m = 0; m < 3; m++)
    if (str_ieq(value, names[m])) {
      g_config.OutputMethod = (uint8_t)m;
      return;
    }
  fprintf(stderr, "%s:%d: Value of 'OutputMethod' is not SDL, SDL-Software or OpenGL ('%s'), keeping %s\n", s_file,
          s_line, value, names[g_config.OutputMethod < 3 ? g_config.OutputMethod : 0]);
}

static int vsync_parse(const char *value) {
  if (str_ieq(value, "adaptive") || strcmp(value, "2") == 0) {
    g_config.VSync = 2;
    return 1;
  }
  return boolean(value, &g_config.VSync);
}

static int window_size_parse(const char *key, char *value) {
  if (str_ieq(value, "Auto")) {
    g_config.WindowSize[0] = g_config.WindowSize[1] = 0;
    return 1;
  }
  char *cursor = value;
  char *width = str_next_field(&cursor, 'x');
  g_config.WindowSize[0] = (uint32_t)number(key, width, 0, INT32_MAX);
  if (!cursor) return 0;
  char *height = str_next_field(&cursor, 'x');
  g_config.WindowSize[1] = (uint32_t)number(key, height, 0, INT32_MAX);
  return 1;
}

// "prefix" followed by exactly one digit 1 to 8: the player index 0-7, else -1.
static int player_suffix(const char *key, const char *prefix) {
  const char *rest = str_iprefix(key, prefix);
  if (!rest || rest[0] < '1' || rest[0] > '8' || rest[1]) return -1;
  return rest[0] - '1';
}

static int graphics_key(const char *key, char *value) {
  HostConfig &c = g_config;
  if (str_ieq(key, "WindowSize")) return window_size_parse(key, value);
  if (str_ieq(key, "Fullscreen")) return c.Fullscreen = (uint8_t)checked(key, value, 0, 255, c.Fullscreen, -1), 1;
  if (str_ieq(key, "WindowScale")) return c.WindowScale = (uint8_t)checked(key, value, 0, 255, c.WindowScale, -1), 1;
  if (str_ieq(key, "NewRenderer")) return boolean(value, &c.NewRenderer);
  if (str_ieq(key, "IgnoreAspectRatio")) return boolean(value, &c.IgnoreAspectRatio);
  if (str_ieq(key, "DisplayAspect")) return display_aspect_parse(value);
  if (str_ieq(key, "OutputMethod")) return output_method_parse(value), 1;
  if (str_ieq(key, "LinearFiltering")) return boolean(value, &c.LinearFiltering);
  if (str_ieq(key, "NoSpriteLimits")) return boolean(value, &c.NoSpriteLimits);
  if (str_ieq(key, "Widescreen")) return boolean(value, &c.Widescreen);
  if (str_ieq(key, "Shader")) return c.Shader = *value ? value : nullptr, 1;
  if (str_ieq(key, "FrameBlend")) return boolean(value, &c.FrameBlend);
  if (str_ieq(key, "VSync")) return vsync_parse(value);
  if (str_ieq(key, "Renderer")) return copy_text(c.Renderer, sizeof c.Renderer, value), 1;
  return 0;
}

static int video_key(const char *key, char *value) {
  HostConfig &c = g_config;
  if (str_ieq(key, "FrameBlend")) return boolean(value, &c.FrameBlend);
  if (str_ieq(key, "Vsync")) return vsync_parse(value);
  if (str_ieq(key, "Renderer")) return copy_text(c.Renderer, sizeof c.Renderer, value), 1;
  if (str_ieq(key, "LinearFilter")) return boolean(value, &c.LinearFiltering);
  if (str_ieq(key, "RunAhead")) c.RunAhead = (int32_t)checked(key, value, INT32_MIN, INT32_MAX, c.RunAhead, INT32_MIN - 1L);
  return 1;
}

static int sound_key(const char *key, char *value) {
  HostConfig &c = g_config;
  if (str_ieq(key, "Volume")) return c.Volume = (int32_t)checked(key, value, 0, 100, c.Volume, -1), 1;
  if (str_ieq(key, "EnableAudio")) return boolean(value, &c.EnableAudio);
  // The output opens at 11025-48000 Hz; anything else at 44100.
  if (str_ieq(key, "AudioFreq"))
    return c.AudioFreq = (uint16_t)checked(key, value, 11025, 48000, c.AudioFreq, 44100), 1;
  if (str_ieq(key, "AudioChannels")) return c.AudioChannels = (uint8_t)number(key, value, 0, 255), 1;
  if (str_ieq(key, "AudioSamples")) return c.AudioSamples = (uint16_t)number(key, value, 0, 65535), 1;
  return 0;
}

static int general_key(const char *key, char *value) {
  HostConfig &c = g_config;
  if (str_ieq(key, "RunAhead"))
    return c.RunAhead = (int32_t)checked(key, value, INT32_MIN, INT32_MAX, c.RunAhead, INT32_MIN - 1L), 1;
  if (str_ieq(key, "Autosave")) {
    long v;
    if (is_number(value, &v)) c.Autosave = v != 0 ? 1 : 0;
    else fprintf(stderr, "%s:%d: Value of '%s' is not a number ('%s'), keeping %d\n", s_file, s_line, key, value, c.Autosave);
    return 1;
  }
  if (str_ieq(key, "DisplayPerfInTitle")) return boolean(value, &c.DisplayPerfInTitle);
  if (str_ieq(key, "DisableFrameDelay")) return boolean(value, &c.DisableFrameDelay);
  if (str_ieq(key, "EnableReferenceOracle")) return boolean(value, &c.EnableReferenceOracle);
  if (str_ieq(key, "SkipLauncher")) return boolean(value, &c.SkipLauncher);
  return 0;
}

static int gamepad_key(const char *key, char *value) {
  int player = player_suffix(key, "EnableGamepad");
  if (player >= 0) return boolean(value, &g_config.EnableGamepad[player]);
  if (str_ieq(key, "GamepadDeadzone")) {
    int32_t zone = (int32_t)number(key, value, INT32_MIN, INT32_MAX);
    if (zone == 10000) {
      zone = 3277;
      s_deadzone_migrated = true;
    }
    g_config.GamepadDeadzone = zone;
    return 1;
  }
  return gamepad_parse_line(key, value);
}

static int controller_key(const char *key, char *value) {
  HostConfig &c = g_config;
  if (str_ieq(key, "RewindGesture")) copy_text(c.RewindGesture, sizeof c.RewindGesture, value);
  else if (str_ieq(key, "LauncherGesture")) copy_text(c.LauncherGesture, sizeof c.LauncherGesture, value);
  else {
    int player = player_suffix(key, "SourceP");
    if (player >= 0) {
      errno = 0;
      long v = strtol(value, nullptr, 10);
      if (errno != ERANGE && v >= 0 && v <= 2) c.SourceP[player] = (int32_t)v;
    }
  }
  return 1;
}

static int rewind_key(const char *key, char *value) {
  HostConfig &c = g_config;
  if (str_ieq(key, "Enabled")) return boolean(value, &c.RewindEnabled);
  if (str_ieq(key, "Depth")) c.RewindDepth = (int32_t)number(key, value, INT32_MIN, INT32_MAX);
  else if (str_ieq(key, "Interval")) c.RewindInterval = (int32_t)number(key, value, INT32_MIN, INT32_MAX);
  return 1;
}

static int diagnostics_key(const char *key, char *value) {
  uint8_t on;
  if (!parse_bool(value, &on)) return 0;
  if (str_ieq(key, "ExposeCoverageMod")) return g_config.ExposeCoverageMod = on, 1;
  if (str_ieq(key, "CoverageCapture")) return g_config.CoverageCapture = on, 1;
  return 0;
}

int config_parse_key(int section, const char *key, char *value) {
  switch (section) {
  case SEC_KEYMAP: return keymap_parse_line(key, value);
  case SEC_GRAPHICS: return graphics_key(key, value);
  case SEC_SOUND: return sound_key(key, value);
  case SEC_GENERAL: return general_key(key, value);
  case SEC_FEATURES: return 0;
  case SEC_GAMEPADMAP: return gamepad_key(key, value);
  case SEC_NETPLAY:
    if (!str_ieq(key, "PlayerName")) return 0;
    copy_text(g_config.PlayerName, sizeof g_config.PlayerName, value);
    return 1;
  case SEC_CONTROLLER: return controller_key(key, value);
  case SEC_VIDEO: return video_key(key, value);
  case SEC_REWIND: return rewind_key(key, value);
  case SEC_DIAGNOSTICS: return diagnostics_key(key, value);
  case SEC_CONTROLLER_SUB: return 1;
  default: return 0;
  }
}

static void keep_text(char *text) {
  char **grown = static_cast<char **>(realloc(s_texts, (s_text_count + 1) * sizeof *grown));
  if (!grown) host_fatal("malloc failed");
  s_texts = grown;
  s_texts[s_text_count++] = text;
  g_config.file_text = text;
}

static bool is_absolute(const char *path) {
  if (path[0] == '/' || path[0] == '\\') return true;
  return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':' &&
         (path[2] == '/' || path[2] == '\\');
}

// Whether path is one of the files being read (the same file, whatever name leads to it).
static bool being_read(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  for (int i = 0; i < s_reading_count; i++)
    if (s_reading[i].dev == st.st_dev && s_reading[i].ino == st.st_ino) return true;
  return false;
}

// Reads an included file (within what is left of the bytes one read may include); a file
// that cannot be read whole is a warning like a missing one, and the reading goes on.
static void include_file(const char *from, int depth, char *rest) {
  char *name = str_next_token(&rest);
  char *joined = is_absolute(name) ? strdup(name) : path_sibling(from, name);
  if (!joined) host_fatal("malloc failed");
  if (depth > INCLUDE_DEPTH_MAX) {
    fprintf(stderr, "Warning: Unable to read %s\n", joined);
  } else if (being_read(joined)) {
    fprintf(stderr, "Warning: Unable to read %s: it is being read already (it includes itself)\n", joined);
  } else if (s_included >= INCLUDE_FILES_MAX) {
    fprintf(stderr, "Warning: Unable to read %s: more than %d files are included\n", joined, INCLUDE_FILES_MAX);
  } else {
    s_included++;
    FileReadError error;
    size_t length = 0;
    char *text = file_read_all_max(joined, kIncludedBytesMax - s_included_bytes, &length, &error);
    if (text) {
      s_included_bytes += length;
      config_parse_text(joined, text, depth + 1);
    } else if (error == FILE_READ_NO_MEMORY) {
      host_fatal("malloc failed");
    } else if (error == FILE_READ_SHORT) {
      fprintf(stderr, "Warning: Unable to read %s: it could not be read whole\n", joined);
    } else if (error == FILE_READ_TOO_LARGE) {
      fprintf(stderr, "Warning: Unable to read %s: the included files pass %zu MiB\n", joined,
              kIncludedBytesMax >> 20);
    } else {
      fprintf(stderr, "Warning: Unable to read %s\n", joined);
    }
  }
  free(joined);
}

static int section_of(const char *header) {
  for (const auto &s : kSections)
    if (str_ieq(header, s.header)) return s.section;
  if (str_iprefix(header, "[Controller.")) return SEC_CONTROLLER_SUB;
  return SEC_INVALID;
}

int config_parse_file(const char *path, int depth) {
  FileReadError error;
  char *text = file_read_all_max(path, FILE_READ_DEFAULT_CAP, nullptr, &error);
  if (!text) {
    if (error == FILE_READ_NO_MEMORY) host_fatal("malloc failed");
    if (error == FILE_READ_SHORT) host_fatal("fread failed");
    return 0;
  }
  config_parse_text(path, text, depth);
  return 1;
}

void config_parse_text(const char *path, char *text, int depth) {
  keep_text(text);
  if (depth == 0) s_reading_count = s_included = 0, s_included_bytes = 0;
  struct stat st;
  bool known = s_reading_count < INCLUDE_DEPTH_MAX + 2 && stat(path, &st) == 0;
  if (known) s_reading[s_reading_count++] = {st.st_dev, st.st_ino};
  int section = SEC_NONE;
  int line_number = 0;
  for (char *cursor = text; cursor;) {
    char *line = str_next_line(&cursor);
    line_number++;
    if (!*line) continue;
    const char *include = str_prefix(line, "!include ");
    if (include) {
      include_file(path, depth, const_cast<char *>(include));
      continue;
    }
    if (line[0] == '[') {
      section = section_of(line);
      if (section == SEC_INVALID) fprintf(stderr, "%s:%d: Invalid .ini section %s\n", path, line_number, line);
      continue;
    }
    if (section == SEC_INVALID) continue;
    if (section == SEC_NONE) {
      fprintf(stderr, "%s:%d: Expecting [section]\n", path, line_number);
      continue;
    }
    char *value = str_split_kv(line);
    if (!value) {
      fprintf(stderr, "%s:%d: Expecting 'key=value'\n", path, line_number);
      continue;
    }
    s_file = path;
    s_line = line_number;
    if (!config_parse_key(section, line, value)) fprintf(stderr, "%s:%d: Can't parse '%s'\n", path, line_number, line);
  }
  if (known) s_reading_count--;
  s_file = "";
}

static void read_begin(void) {
  if (!s_defaults_set) {
    s_defaults_set = true;
    set_defaults();
  }
  keymap_set_player_count(s_player_count);
}

void config_read(const char *path) {
  if (!path) path = "config.ini";
  read_begin();
  if (!config_parse_file(path, 0)) fprintf(stderr, "Warning: Unable to read config file %s\n", path);
  keymap_complete_defaults();
}

void config_read_text(const char *path, char *text) {
  read_begin();
  config_parse_text(path, text, 0);
  keymap_complete_defaults();
}

void config_set_player_count(int count) {
  s_player_count = count < 3 ? 2 : count > 8 ? 8 : count;
  keymap_set_player_count(s_player_count);
}

int config_player_count(void) { return s_player_count; }
void config_enable_rewind_keys(void) { s_rewind_keys = true; }
int config_rewind_keys_enabled(void) { return s_rewind_keys; }
int config_volume_keys_migrated(void) { return keymap_volume_keys_migrated(); }
int config_deadzone_migrated(void) { return s_deadzone_migrated; }

void config_reset(void) {
  for (size_t i = 0; i < s_text_count; i++) free(s_texts[i]);
  free(s_texts);
  s_texts = nullptr;
  s_text_count = 0;
  memset(&g_config, 0, sizeof g_config);
  s_defaults_set = s_rewind_keys = s_deadzone_migrated = false;
  s_player_count = 2;
  keymap_reset();
}

static const char kStateKeysEngine[] = "SaveStateMenu = F11\nRewind = F12\nLoad = F1,F2,F3,F4,F5,F6,F7,F8,F9,F10\n";
static const char kStateKeysF7F8[] = "SaveStateMenu = F7\nRewind = F8\nLoad = F1,F2,F3,F4,F5,F6,F11,F12,F9,F10\n";

// A first run's file, made whole beside its name and given the name only while nothing is
// there (a link counts, even one to nothing, and is never written through): 1 written, 0
// something is at the name, -1 not written.
static int write_text(const char *path, const char *text) {
  return temp_file_create_new(path, text, strlen(text));
}

// text with its first what replaced by with (malloc'd); a copy of text when what is absent.
static char *replace_once(const char *text, const char *what, const char *with) {
  const char *at = strstr(text, what);
  size_t head = at ? (size_t)(at - text) : strlen(text), cut = at ? strlen(what) : 0;
  size_t size = strlen(text) - cut + (at ? strlen(with) : 0) + 1;
  char *out = static_cast<char *>(malloc(size));
  if (!out) host_fatal("malloc failed");
  snprintf(out, size, "%.*s%s%s", (int)head, text, at ? with : "", text + head + cut);
  return out;
}

// The engine's text names the program's own overrides and keyboard layout files and, for the
// F7/F8 layout, its state keys; a title's own text is written as it stands.
char *config_first_run_text(const TitleDescriptor *title) {
  if (title && title->default_config_text) {
    char *copy = strdup(title->default_config_text);
    if (!copy) host_fatal("malloc failed");
    return copy;
  }
  char local[CLI_PATH_MAX], layout[CLI_PATH_MAX];
  dirs_settings_local(title, local, sizeof local);
  dirs_keybinds_name(title, layout, sizeof layout);
  char *named = replace_once(config_default_text(), "config.local.ini", local);
  char *text = replace_once(named, "keybinds.ini", layout);
  free(named);
  if (!title || !title->state_keys_f7_f8) return text;
  char *moved = replace_once(text, kStateKeysEngine, kStateKeysF7F8);
  free(text);
  return moved;
}

// Whether a settings file gives the reader nothing: it reads, and none of its lines opens a
// section the reader knows or includes another file (empty, only comments, or garbage).
static bool holds_no_settings(const char *path) {
  char *text = file_read_all_max(path, FILE_READ_DEFAULT_CAP, nullptr, nullptr);
  if (!text) return false;
  bool settings = false;
  for (char *cursor = text; cursor && !settings;) {
    char *line = str_next_line(&cursor);
    settings = str_prefix(line, "!include ") || (line[0] == '[' && section_of(line) != SEC_INVALID);
  }
  free(text);
  return !settings;
}

static char s_broken_notice[CLI_PATH_MAX + 160];

// A settings file that holds no settings is kept aside under a name that says so
// ("<name>.broken", else "<name>.broken.2" up to .9), and the name is free for a fresh one;
// false when it stays (then it is the player's, as it stands).
static bool put_broken_aside(const char *name) {
  char aside[CLI_PATH_MAX];
  for (int n = 1; n <= 9; n++) {
    if (n == 1) snprintf(aside, sizeof aside, "%s.broken", name);
    else snprintf(aside, sizeof aside, "%s.broken.%d", name, n);
    if (temp_file_rename_new(name, aside)) {
      snprintf(s_broken_notice, sizeof s_broken_notice, "%s held no settings: kept as %s", name, aside);
      fprintf(stderr, "[%s] %s holds no settings; it is kept as %s and a fresh one is written\n", name, name, aside);
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

const char *config_broken_notice(void) { return s_broken_notice[0] ? s_broken_notice : nullptr; }

void config_write_default(const char *program_path) {
  const char *name = host_settings_file(g_title_descriptor);
  struct stat st;
  // Whatever it is, it is the player's; but a file that holds no settings stands for none.
  if (lstat(name, &st) == 0 && !(S_ISREG(st.st_mode) && holds_no_settings(name) && put_broken_aside(name))) return;
  char *owned = config_first_run_text(g_title_descriptor);
  const char *text = owned;
  int written = write_text(name, text);
  if (written >= 0) {
    // In the player's settings folder (the program's own is read-only) the file is named
    // where it is.
    if (written > 0 && dirs_fallback_active()) host_say("[%s] Generated %s/%s", name, dirs_config_dir(), name);
    else if (written > 0) host_say("[%s] Generated %s in the anchored directory", name, name);
    free(owned);
    return;
  }
  const char *sep = program_path ? strrchr(program_path, '/') : nullptr;
  const char *back = program_path ? strrchr(program_path, '\\') : nullptr;
  if (back && (!sep || back > sep)) sep = back;
  size_t dir_length = sep ? (size_t)(sep - program_path) : 0;
  if (sep && dir_length < 1012) {
    char dir[1024], path[1040];
    snprintf(dir, sizeof dir, "%.*s", (int)dir_length, program_path);
    snprintf(path, sizeof path, "%s/%s", dir, name);
    int done = write_text(path, text);
    if (done < 0) {
      fprintf(stderr, "Warning: could not write default %s to %s\n", name, path);
    } else if (done > 0) {
      host_say("[%s] Generated %s", name, path);
      if (chdir(dir) != 0) fprintf(stderr, "Warning: could not chdir to %s\n", dir);
    }
  }
  free(owned);
}
