// Fuzz target of the keybinds.ini reader: each input is the file beside a program in a
// scratch folder. Whatever it holds, every button ends on a scancode SDL knows or unbound,
// and the table written back by the section writer reads in again as the same table.
#include <SDL.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host/keymap.h"

static char s_dir[] = "/tmp/vx_keybinds_fuzz_XXXXXX";
static char s_program[sizeof s_dir + 16], s_path[sizeof s_dir + 16];

static void remove_files(void) {
  remove(s_path);
  rmdir(s_dir);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!mkdtemp(s_dir)) abort();
  snprintf(s_program, sizeof s_program, "%s/karvelo", s_dir);
  snprintf(s_path, sizeof s_path, "%s/keybinds.ini", s_dir);
  atexit(remove_files);
  return 0;
}

static void write_file(const void *data, size_t size) {
  FILE *file = fopen(s_path, "wb");
  if (!file) abort();
  fwrite(data, 1, size, file);
  fclose(file);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  write_file(data, size);
  keybinds_load(s_program, "keybinds.ini");
  KeybindTable first = g_keybinds;
  for (int p = 0; p < MAX_PLAYERS; p++)
    for (int b = 0; b < KEYBIND_BUTTONS; b++)
      if (first.scancode[p][b] >= SDL_NUM_SCANCODES) abort();

  FILE *file = fopen(s_path, "wb");
  if (!file) abort();
  for (int p = 0; p < MAX_PLAYERS; p++) {
    char section[16];
    snprintf(section, sizeof section, "player%d", p + 1);
    keybinds_write_section(file, section, first.scancode[p]);
  }
  fclose(file);
  keybinds_load(s_program, "keybinds.ini");
  if (memcmp(g_keybinds.scancode, first.scancode, sizeof first.scancode) != 0) abort();
  return 0;
}
