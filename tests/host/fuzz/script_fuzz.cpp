// Fuzz target of the input-script reader and stepper: each input is written as a script
// file, loaded, and stepped for up to 400 frames over a work RAM that the input's own bytes
// fill, so waits, presses, pokes, conditions and their time-outs all run; state loads
// succeed for even slots and fail for odd ones. The entries are dropped before the next
// input. What the stepper reaches in the host and the machine is stubbed below.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host/desktop.h"
#include "host/host_state.h"
#include "host/keymap.h"
#include "host/script.h"
#include "runtime/runtime.h"

uint8_t g_ram[SNES_WRAM_SIZE];
uint32_t g_frame_counter;
HostCommandState g_host_commands;
const TitleDescriptor *g_title_descriptor;
int g_guest_width = 256, g_guest_height = 224;
static uint32_t s_framebuffer[256 * 224];
uint32_t *g_guest_framebuffer = s_framebuffer;

void host_log(const char *, ...) {}
void host_on_state_jump(void) {}
void host_request_resync(void) {}
int host_widescreen_extra(void) { return 0; }
void snes_reset(uint32_t) { memset(g_ram, 0, sizeof g_ram); }
int state_dump(const char *, const char *, const uint32_t *, int, int, int, uint32_t) { return 0; }
void state_slot_read_path(int slot, char *out, size_t capacity) { snprintf(out, capacity, "slot%d.sltr", slot); }
bool state_load_file(const char *path) { return strchr("02468", path[4]) != nullptr; }

static char s_dir[] = "/tmp/vx_script_fuzz_XXXXXX";
static char s_path[sizeof s_dir + 16];

static void remove_files(void) {
  remove(s_path);
  rmdir(s_dir);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!mkdtemp(s_dir)) abort();
  snprintf(s_path, sizeof s_path, "%s/input.txt", s_dir);
  atexit(remove_files);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FILE *file = fopen(s_path, "wb");
  if (!file) abort();
  fwrite(data, 1, size, file);
  fclose(file);
  for (size_t i = 0; i < sizeof g_ram; i++) g_ram[i] = size ? data[i % size] : 0;
  g_frame_counter = 0;
  if (script_load(s_path)) {
    for (int frame = 0; frame < 400 && !script_ended(); frame++, g_frame_counter++) script_step();
  }
  script_unload();
  return 0;
}
