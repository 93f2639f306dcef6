// The ROM choice: the given path (command line or the title's file), else rom.cfg, else the
// open-file dialog until a file with the expected SHA-256 is chosen, the dialog is cancelled
// or a quit is asked for (which closes the dialog); a path in rom.cfg that is no longer a
// file is named and the dialog opens; a system without a file chooser is told so in a box,
// with how to give the ROM. Only a file whose digest was verified (or with no
// digest expected) is remembered in rom.cfg, and only once it has loaded
// (launcher_remember_rom); a given file that does not match is played but not remembered.
// rom_read_for_play says why a file cannot be played.
#include <SDL.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "console/cart.h"
#include "console/cart_header.h"
#include "host/cli.h"
#include "host/hash.h"
#include "host/log.h"
#include "host/desktop.h"
#include "host/dirs.h"
#include "host/runahead.h"
#include "host/state_file.h"
#include "host/platform.h"
#include "host/quit_watch.h"
#include "host/temp_file.h"
#include "host/text.h"

static char s_accepted[CLI_PATH_MAX];
static int s_accepted_verdict;

static void romcfg_path(char *out, size_t size) {
  char name[CLI_PATH_MAX];
  dirs_rom_cfg_name(g_title_descriptor, name, sizeof name);
  if (dirs_fallback_active()) dirs_config_join(name, out, size);
  else if (!exe_dir_join(name, out, size)) snprintf(out, size, "%s", name);
}

int romcfg_read(char *out, size_t size) {
  char path[CLI_PATH_MAX];
  romcfg_path(path, sizeof path);
  out[0] = '\0';
  FILE *file = host_file_open(path, nullptr);
  if (!file) return 0;
  char line[CLI_PATH_MAX];
  if (!fgets(line, sizeof line, file)) line[0] = '\0';
  fclose(file);
  size_t n = strcspn(line, "\r\n");
  line[n] = '\0';
  snprintf(out, size, "%s", line);
  return out[0] != '\0';
}

// rom.cfg keeps one path on one line: a path with a line break in it is not remembered, as the
// next start would read another file's name.
int romcfg_write(const char *rom_path) {
  if (!rom_path || !*rom_path) return 0;
  char path[CLI_PATH_MAX];
  romcfg_path(path, sizeof path);
  if (strpbrk(rom_path, "\r\n")) {
    fprintf(stderr, "[Launcher] %s does not remember this ROM: its path holds a line break, which the file cannot "
                    "keep\n", path);
    return 0;
  }
  char text[CLI_PATH_MAX + 2];
  int n = snprintf(text, sizeof text, "%s\n", rom_path);
  return n > 0 && n < (int)sizeof text && temp_file_replace(path, text, (size_t)n);
}

// A quit asked for (SIGTERM, SIGINT) closes the file chooser, which the program then ends with.
static bool quit_asked(void) { return quit_watch_requested() >= 0; }

// The chooser names the editions the title plays, when it says which.
int launcher_open_rom_dialog(char *out, size_t size) {
  out[0] = '\0';
  const TitleDescriptor *d = g_title_descriptor;
  char title[256] = "Select SNES ROM";
  if (d && d->rom_editions && *d->rom_editions) snprintf(title, sizeof title, "Select SNES ROM: %s", d->rom_editions);
  return platform_open_file_dialog(title, out, size, quit_asked);
}

static bool opens(const char *path) {
  FILE *file = host_file_open(path, nullptr);
  if (!file) return false;
  fclose(file);
  return true;
}

void default_rom_path(char out[CLI_PATH_MAX]) {
  const TitleDescriptor *title = g_title_descriptor;
  if (!title || !title->rom_file_name || !*title->rom_file_name) return;
  char beside[CLI_PATH_MAX];
  if (exe_dir_join(title->rom_file_name, beside, sizeof beside) && opens(beside))
    snprintf(out, CLI_PATH_MAX, "%s", beside);
  else if (opens(title->rom_file_name))
    snprintf(out, CLI_PATH_MAX, "%s", title->rom_file_name);
  else
    out[0] = '\0';
}

int rom_file_read(const char *path, RomImage *image) {
  size_t length = 0;
  FileReadError error = FILE_READ_OK;
  uint8_t *buffer = reinterpret_cast<uint8_t *>(file_read_all_max(path, ROM_FILE_MAX, &length, &error));
  if (!buffer) {
    if (error == FILE_READ_OPEN) fprintf(stderr, "[Launcher] Cannot open '%s'\n", path);
    else fprintf(stderr, "[Launcher] Refusing '%s': %s\n", path, file_read_error_text(error));
    return 0;
  }
  if (!length) {
    free(buffer);
    return 0;
  }
  image->buffer = buffer;
  image->data = buffer;
  image->size = length;
  if (length % 1024 == 512 && !g_keep_rom_header) {
    image->data = buffer + 512;
    image->size = length - 512;
  }
  return 1;
}

static void hex(const uint8_t digest[32], char out[65]) {
  for (int i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

int rom_file_sha256(const char *path, uint8_t out[32]) {
  RomImage image;
  if (!rom_file_read(path, &image)) return 0;
  sha256(image.data, image.size, out);
  free(image.buffer);
  return 1;
}

int rom_check_sha256(const char *path, const uint8_t *expected) {
  if (!expected) return 1;
  uint8_t actual[32];
  if (!rom_file_sha256(path, actual)) return 0;
  if (memcmp(actual, expected, 32) == 0) return 1;
  char want[65], got[65], message[512];
  hex(expected, want);
  hex(actual, got);
  snprintf(message, sizeof message,
           "ROM SHA-256 mismatch.\n\nExpected:\n%s\n\nGot:\n%s\n\nPlease select the correct ROM file.", want, got);
  fprintf(stderr, "[Launcher] %s\n", message);
  if (platform_dialog_can_be_answered())
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, "Wrong ROM", message, nullptr);
  return 0;
}

int launcher_rom_check_cb(const char *path, int given, void *expected) {
  if (rom_check_sha256(path, static_cast<const uint8_t *>(expected))) return ROM_CHECK_VERIFIED;
  if (!given) return ROM_CHECK_REFUSED;
  fprintf(stderr, "[Launcher] Warning: SHA-256 mismatch for '%s' - continuing anyway\n", path);
  return ROM_CHECK_UNVERIFIED;
}

static int accept(const char *path, int verdict) {
  snprintf(s_accepted, sizeof s_accepted, "%s", path);
  s_accepted_verdict = verdict;
  return 1;
}

int launcher_remember_rom(void) {
  if (!s_accepted[0]) return 0;
  host_say("[Launcher] ROM: %s", s_accepted);
  if (s_accepted_verdict != ROM_CHECK_VERIFIED) return 0;
  return romcfg_write(s_accepted);
}

// Whether any of the loader's header positions scores like a cartridge header (a file of
// zeros or text scores below 0 everywhere: no reset vector into ROM, no header fields).
static bool has_cartridge_header(const uint8_t *data, size_t size) {
  static const uint32_t kWhere[4] = {0x7FC0, 0x81C0, 0xFFC0, 0x101C0};
  for (uint32_t at : kWhere) {
    RomHeaderInfo info;
    cart_header_parse(data, (uint32_t)size, at, &info);
    if (info.score >= 0) return true;
  }
  return false;
}

int rom_read_for_play(const char *path, uint8_t **out, size_t *out_size, char *reason, size_t reason_size) {
  *out = nullptr;
  *out_size = 0;
  struct stat st;
  if (stat(path, &st) != 0) {
    snprintf(reason, reason_size, "%s", errno == ENOENT ? "no such file" : strerror(errno));
    return 0;
  }
  if (!S_ISREG(st.st_mode)) {
    snprintf(reason, reason_size, "not a regular file");
    return 0;
  }
  if (st.st_size < CART_ROM_MIN) {
    snprintf(reason, reason_size, "too small (%lld bytes; a ROM image holds at least %d)", (long long)st.st_size,
             (int)CART_ROM_MIN);
    return 0;
  }
  if ((uint64_t)st.st_size > ROM_FILE_MAX) {
    snprintf(reason, reason_size, "too large (%lld bytes; at most %d)", (long long)st.st_size, (int)ROM_FILE_MAX);
    return 0;
  }
  GuestFileStatus opened;
  FILE *file = host_file_open(path, &opened);
  if (!file) {
    snprintf(reason, reason_size, "unreadable (%s)", opened.error ? strerror(opened.error) : opened.reason);
    return 0;
  }
  size_t size = (size_t)st.st_size;
  uint8_t *data = static_cast<uint8_t *>(malloc(size));
  size_t got = data ? fread(data, 1, size, file) : 0;
  int read_error = ferror(file) ? errno : 0;
  fclose(file);
  if (!data || got != size) {
    free(data);
    snprintf(reason, reason_size, "unreadable (%s)", !data ? "out of memory" : read_error ? strerror(read_error) : "file changed while read");
    return 0;
  }
  if (!has_cartridge_header(data, size)) {
    free(data);
    snprintf(reason, reason_size, "not a ROM image (no SNES cartridge header)");
    return 0;
  }
  *out = data;
  *out_size = size;
  return 1;
}

// A remembered ROM that is no longer a file (moved, renamed, deleted) is said by name, and the
// choice goes on to the file chooser as on a first start.
static bool remembered_rom_missing(const char *path) {
  struct stat st;
  const char *why;
  if (stat(path, &st) != 0) why = errno == ENOENT || errno == ENOTDIR ? "no such file" : strerror(errno);
  else if (S_ISREG(st.st_mode)) return false;
  else why = S_ISDIR(st.st_mode) ? "a folder" : "not a regular file";
  char message[CLI_PATH_MAX + 200];
  snprintf(message, sizeof message, "The ROM played last time, '%s', is missing (%s). Choose the ROM file.", path, why);
  fprintf(stderr, "[Launcher] %s\n", message);
  fflush(stderr);
  host_error_box(message);
  return true;
}

// The file chooser; where none is installed, that is said, with how to give the ROM instead,
// and out stays empty.
static void choose_rom(const char *program, char *out, size_t size) {
  if (launcher_open_rom_dialog(out, size) != PLATFORM_DIALOG_MISSING) return;
  static const char kMissing[] = "No file chooser is installed (zenity or kdialog) to choose a ROM with.";
  fprintf(stderr, "[Launcher] %s\n", kMissing);
  fflush(stderr);
  char message[CLI_PATH_MAX + 200];
  snprintf(message, sizeof message, "%s\n\n%s", kMissing, cli_rom_hint(program));
  host_error_box(message);
}

const char *cli_rom_hint(const char *program) {
  static char hint[CLI_PATH_MAX + 100];
  snprintf(hint, sizeof hint, "Give the ROM file on the command line: %s <rom> (--help lists the options).",
           program && *program ? program : "<game>");
  return hint;
}

int launcher_pick_rom(int count, const char *const *values, char *out, size_t size, RomCheckFn check, void *context) {
  const char *program = count > 0 ? values[0] : nullptr;
  out[0] = '\0';
  for (int i = 1; i < count; i++) {
    const char *value = values[i];
    if (!value || !*value || *value == '-') continue;
    if (!path_make_absolute(value, out, size)) snprintf(out, size, "%s", value);
    int verdict = check(out, 1, context);
    if (!verdict) return 0;
    return accept(out, verdict);
  }
  if (romcfg_read(out, size) && remembered_rom_missing(out)) out[0] = '\0';
  if (!out[0]) choose_rom(program, out, size);
  while (out[0]) {
    int verdict = check(out, 0, context);
    if (verdict) return accept(out, verdict);
    out[0] = '\0';
    choose_rom(program, out, size);
  }
  if (!quit_asked()) fprintf(stderr, "[Launcher] No ROM selected - exiting.\n");
  return 0;
}

int launcher_pick_rom_checked(int count, const char *const *values, char *out, size_t size, const uint8_t *expected) {
  return launcher_pick_rom(count, values, out, size, launcher_rom_check_cb, const_cast<uint8_t *>(expected));
}
