// WriteConfigFile: a fixed table of rows {section, key, value, written} filled from g_config,
// a walk over the existing text that replaces or keeps each line, then the rows no line took.
// The result goes to a temporary file (temp_file.h) renamed over the file only when every
// write worked, so a failed write never leaves a cut or emptied configuration behind.
#include "host/config_writer.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "host/config.h"
#include "host/desktop.h"
#include "host/log.h"
#include "host/temp_file.h"
#include "host/text.h"

// Merges the current settings into the text of a settings file, line by line, without parsing what
// the user's values mean. WriteConfigFile has rows_fill build the table, cuts the old text into
// lines and hands each to rewrite_line, which copies it, swaps it for a row or drops it. The
// written flags and the current section name are the state these steps share, so the table must be
// filled before the walk and the leftover rows come after it. Output gathers in one memory buffer
// and reaches the disk only at the end.
enum { ROW_COUNT = 38, ROW_VALUE = 600, SECTION_NAME = 64 };

// One setting to store. section and key point at string literals in the static tables of
// rows_layout; value is a copy owned by the row.
struct ConfigRow {
  const char *section;
  const char *key;
  char value[ROW_VALUE];
  // True once the row is output, or set beforehand to hold it back: either way the row is passed
  // over, and a user's line for that key is copied unchanged.
  bool written;
};

// GCC accepts this trailing attribute on a declaration but not on a definition, hence the separate
// prototype. Argument 4 is the format and 5 the first value, so the compiler can check the calls.
static void config_kvs_add(ConfigRow *rows, const char *section, const char *key, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Finds the row by section and key, ignoring case, and formats its value; text beyond 599
// characters is cut. The written flag is left alone.
static void config_kvs_add(ConfigRow *rows, const char *section, const char *key, const char *format, ...) {
  for (int i = 0; i < ROW_COUNT; i++) {
    if (!str_ieq(rows[i].section, section) || !str_ieq(rows[i].key, key)) continue;
    va_list args;
    va_start(args, format);
    vsnprintf(rows[i].value, sizeof rows[i].value, format, args);
    va_end(args);
    return;
  }
  host_fatal("WriteConfigFile: no kvs row for the requested key");
}

// An empty value, such as an unset Shader, arrives with count 0 and is skipped, giving the line
// "Shader = ".
static void append(TextBuffer *out, const char *bytes, size_t count) {
  if (count) buf_append(out, bytes, count);
}

static void text_append(TextBuffer *out, const ConfigRow *row) {
  append(out, row->key, strlen(row->key));
  append(out, " = ", 3);
  append(out, row->value, strlen(row->value));
  append(out, "\n", 1);
}

// The order here matters twice: rows_fill addresses some rows by number, and missing keys and
// sections are output in table order. The parts must add up to ROW_COUNT: 21 + 12 + 5 = 38.
static void rows_layout(ConfigRow *rows) {
  static const char *const fixed[21][2] = {
      {"Graphics", "WindowScale"},  {"Graphics", "Fullscreen"},     {"Graphics", "DisplayAspect"},
      {"Graphics", "OutputMethod"}, {"Graphics", "LinearFiltering"}, {"Graphics", "Shader"},
      {"Graphics", "Widescreen"},   {"Sound", "EnableAudio"},       {"Sound", "AudioFreq"},
      {"GamepadMap", "EnableGamepad1"}, {"GamepadMap", "EnableGamepad2"}, {"General", "SkipLauncher"},
      {"GamepadMap", "GamepadDeadzone"}, {"Netplay", "PlayerName"}, {"Graphics", "FrameBlend"},
      {"Graphics", "VSync"},        {"Graphics", "Renderer"},       {"General", "RunAhead"},
      {"Sound", "Volume"},          {"Controller", "SourceP1"},     {"Controller", "SourceP2"},
  };
  static const char *const players[12] = {"EnableGamepad3", "SourceP3", "EnableGamepad4", "SourceP4",
                                          "EnableGamepad5", "SourceP5", "EnableGamepad6", "SourceP6",
                                          "EnableGamepad7", "SourceP7", "EnableGamepad8", "SourceP8"};
  static const char *const tail[5][2] = {
      {"Rewind", "Enabled"}, {"Rewind", "Depth"}, {"Rewind", "Interval"}, {"KeyMap", "VolumeUp"}, {"KeyMap", "VolumeDown"}};
  memset(rows, 0, sizeof(ConfigRow) * ROW_COUNT);
  for (int i = 0; i < 21; i++) rows[i].section = fixed[i][0], rows[i].key = fixed[i][1];
  // Even i is a GamepadMap row, odd i a Controller row: i = 0 puts EnableGamepad3 in row 21, i = 1
  // puts SourceP3 in row 22.
  for (int i = 0; i < 12; i++) rows[21 + i].section = (i & 1) ? "Controller" : "GamepadMap", rows[21 + i].key = players[i];
  for (int i = 0; i < 5; i++) rows[33 + i].section = tail[i][0], rows[33 + i].key = tail[i][1];
}

static void rows_fill(ConfigRow *rows) {
  const HostConfig &c = g_config;
  static const char *const aspects[3] = {"4:3", "8:7", "1:1"};
  rows_layout(rows);
  config_kvs_add(rows, "Graphics", "WindowScale", "%d", c.WindowScale ? c.WindowScale : 3);
  config_kvs_add(rows, "Graphics", "Fullscreen", "%d", c.Fullscreen);
  // The range test comes before the lookup because aspects has only three entries.
  config_kvs_add(rows, "Graphics", "DisplayAspect", "%s", c.DisplayAspect < 3 ? aspects[c.DisplayAspect] : "4:3");
  config_kvs_add(rows, "Graphics", "OutputMethod", "%s",
                 c.OutputMethod == 1 ? "SDL-Software" : c.OutputMethod == 2 ? "OpenGL" : "SDL");
  config_kvs_add(rows, "Graphics", "LinearFiltering", "%d", c.LinearFiltering);
  config_kvs_add(rows, "Graphics", "Shader", "%s", c.Shader ? c.Shader : "");
  config_kvs_add(rows, "Graphics", "Widescreen", "%d", c.Widescreen);
  config_kvs_add(rows, "Sound", "EnableAudio", "%d", c.EnableAudio);
  config_kvs_add(rows, "Sound", "AudioFreq", "%d", c.AudioFreq);
  config_kvs_add(rows, "GamepadMap", "EnableGamepad1", "%s", c.EnableGamepad[0] ? "true" : "false");
  config_kvs_add(rows, "GamepadMap", "EnableGamepad2", "%s", c.EnableGamepad[1] ? "true" : "false");
  config_kvs_add(rows, "General", "SkipLauncher", "%d", c.SkipLauncher);
  // A program without a launcher has nothing for SkipLauncher to skip.
  const TitleDescriptor *title = g_title_descriptor;
  rows[11].written = title && !(title->launcher_title && *title->launcher_title);
  config_kvs_add(rows, "GamepadMap", "GamepadDeadzone", "%d", c.GamepadDeadzone);
  config_kvs_add(rows, "Netplay", "PlayerName", "%s", c.PlayerName);
  config_kvs_add(rows, "Graphics", "FrameBlend", "%d", c.FrameBlend);
  config_kvs_add(rows, "Graphics", "VSync", "%s", c.VSync == 2 ? "adaptive" : c.VSync ? "1" : "0");
  config_kvs_add(rows, "Graphics", "Renderer", "%s", c.Renderer[0] ? c.Renderer : "auto");
  config_kvs_add(rows, "General", "RunAhead", "%d", c.RunAhead);
  config_kvs_add(rows, "Sound", "Volume", "%d", c.Volume);
  config_kvs_add(rows, "Controller", "SourceP1", "%d", c.SourceP[0]);
  config_kvs_add(rows, "Controller", "SourceP2", "%d", c.SourceP[1]);
  int players = config_player_count();
  for (int p = 2; p < 8; p++) {
    char key[32];
    snprintf(key, sizeof key, "EnableGamepad%d", p + 1);
    config_kvs_add(rows, "GamepadMap", key, "%s", c.EnableGamepad[p] ? "true" : "false");
    // Holds back the rows of players beyond the count. With 4 players, p = 3 leaves rows 23 and 24
    // live, while p = 4 marks rows 25 and 26.
    rows[21 + (p - 2) * 2].written = p >= players;
    snprintf(key, sizeof key, "SourceP%d", p + 1);
    config_kvs_add(rows, "Controller", key, "%d", c.SourceP[p]);
    rows[22 + (p - 2) * 2].written = p >= players;
  }
  config_kvs_add(rows, "Rewind", "Enabled", "%d", c.RewindEnabled);
  config_kvs_add(rows, "Rewind", "Depth", "%d", c.RewindDepth);
  config_kvs_add(rows, "Rewind", "Interval", "%d", c.RewindInterval);
  // Rows 33 to 35 are the three Rewind settings, output only when the rewind keys are enabled.
  for (int i = 33; i < 36; i++) rows[i].written = !config_rewind_keys_enabled();
  config_kvs_add(rows, "KeyMap", "VolumeUp", "Keypad +");
  config_kvs_add(rows, "KeyMap", "VolumeDown", "Keypad -");
  // The volume keys carry fixed text, not values from g_config, and go out only after their
  // migration.
  rows[36].written = rows[37].written = !config_volume_keys_migrated();
}

static const char *skip_blanks(const char *p) {
  while (*p == ' ' || *p == '\t') p++;
  return p;
}

// Whether the line (blanks skipped) is "key =" or "# key =", any case, blanks before "=".
static bool line_sets(const char *line, const char *key) {
  if (*line == '#') line = skip_blanks(line + 1);
  const char *rest = str_iprefix(line, key);
  if (!rest) return false;
  // Requiring "=" keeps a longer key or a prose comment from matching: for Volume, "VolumeUp = x"
  // leaves "Up = x" and fails.
  return *skip_blanks(rest) == '=';
}

// Marking each row as it goes out keeps a section that appears again from receiving it twice.
static void emit_section_rows(TextBuffer *out, ConfigRow *rows, const char *section) {
  for (int i = 0; i < ROW_COUNT; i++) {
    if (rows[i].written || !str_ieq(rows[i].section, section)) continue;
    text_append(out, &rows[i]);
    rows[i].written = true;
  }
}

// section is both input and output: a heading line replaces it for the lines that follow. Lines
// before the first heading are copied as they are.
static void rewrite_line(TextBuffer *out, ConfigRow *rows, char *section, const char *line, size_t length) {
  const char *body = skip_blanks(line);
  if (*body == '[') {
    // The section being left gets its missing keys now, before the new heading is copied below.
    if (*section) emit_section_rows(out, rows, section);
    const char *end = strchr(body, ']');
    // Without a closing bracket the rest of the line is the name; names are cut to 63 characters
    // to fit the buffer.
    size_t n = end ? (size_t)(end - body - 1) : strlen(body + 1);
    if (n > SECTION_NAME - 1) n = SECTION_NAME - 1;
    memcpy(section, body + 1, n);
    section[n] = '\0';
  } else if (*section) {
    for (int i = 0; i < ROW_COUNT; i++) {
      if (rows[i].written || !str_ieq(rows[i].section, section) || !line_sets(body, rows[i].key)) continue;
      // The whole line is replaced, including its indentation and anything after the old value.
      text_append(out, &rows[i]);
      rows[i].written = true;
      return;
    }
    // Returning without an append drops the line, commented out or not.
    if (str_ieq(section, "Sound") && (line_sets(body, "Msu1Enabled") || line_sets(body, "Msu1Dir"))) return;
  }
  append(out, line, length);
  append(out, "\n", 1);
}

// The existing text: an empty one for a missing file; null when the file exists but could
// not be read whole (then nothing may be written over it).
static char *read_existing(const char *path) {
  FileReadError error = FILE_READ_OK;
  char *text = file_read_all_max(path, FILE_READ_DEFAULT_CAP, nullptr, &error);
  if (text) return text;
  struct stat st;
  // Only a file that does not exist counts as empty. strdup lets the caller free the result in
  // both cases.
  if (error == FILE_READ_OPEN && stat(path, &st) != 0 && errno == ENOENT) return strdup("");
  fprintf(stderr, "Warning: unable to read config file %s (%s); leaving it unchanged\n", path,
          file_read_error_text(error));
  return nullptr;
}

static bool write_file(const char *path, const TextBuffer *out) {
  return temp_file_replace(path, out->data ? out->data : "", out->length);
}

void WriteConfigFile(const char *path) {
  if (!path) path = "config.ini";
  ConfigRow rows[ROW_COUNT];
  rows_fill(rows);
  char *text = read_existing(path);
  if (!text) return;
  TextBuffer out = {nullptr, 0, 0};
  char section[SECTION_NAME] = "";
  for (char *cursor = text; *cursor;) {
    char *nl = strchr(cursor, '\n');
    size_t length = nl ? (size_t)(nl - cursor) : strlen(cursor);
    char *next = nl ? nl + 1 : cursor + length;
    // Drops the CR of a CRLF ending, so output lines end in LF alone. For "Volume = 50\r\n" length
    // goes from 12 to 11, while next, already computed, still points past the newline.
    if (length && cursor[length - 1] == '\r') length--;
    cursor[length] = '\0';
    rewrite_line(&out, rows, section, cursor, length);
    cursor = next;
  }
  // The last section has no following heading to trigger its missing keys.
  if (*section) emit_section_rows(&out, rows, section);
  for (int i = 0; i < ROW_COUNT; i++) {
    if (rows[i].written) continue;
    append(&out, "\n[", 2);
    append(&out, rows[i].section, strlen(rows[i].section));
    append(&out, "]\n", 2);
    // Takes every remaining row of that section, so each new heading appears once. With an empty
    // file, row 0 opens [Graphics] and brings VSync along, then row 7 opens [Sound].
    emit_section_rows(&out, rows, rows[i].section);
  }
  if (!write_file(path, &out)) fprintf(stderr, "Warning: unable to write config file %s\n", path);
  free(out.data);
  free(text);
}
