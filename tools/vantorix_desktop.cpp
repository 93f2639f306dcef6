// vantorix-desktop: the desktop host under a minimal generic title descriptor. Any ROM the
// cartridge loader accepts runs in a window with sound and input, through the host's own
// command line and VANTORIX_ switches; there is no identity check and no patch. Two hidden
// switches serve the end-to-end tests: "--report-pad ADDR" prints, at exit, every bit the
// guest's work-RAM word at ADDR showed over the run, and "--no-display-name" hands the host
// a descriptor without a name.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/desktop.h"
#include "host/loop.h"
#include "runtime/aot.h"
#include "runtime/bridge.h"
#include "runtime/runtime.h"
#include "tools/generic_title.h"

static long s_pad_address = -1;
static uint32_t s_pad_seen;

static void on_rom_loaded(uint8_t *, uint32_t) {
  aot_set_tables(nullptr, 0, nullptr, 0);
  ibr_set_lle_bounce_mode(0);
}

static void on_frame_end(const FrameStats *) {
  if (s_pad_address >= 0) s_pad_seen |= (uint32_t)g_ram[s_pad_address] | (uint32_t)g_ram[s_pad_address + 1] << 8;
}

static void on_shutdown(void) {
  if (s_pad_address >= 0) fprintf(stderr, "[desktop] pad word seen: 0x%04x\n", s_pad_seen);
}

static TitleDescriptor make_descriptor(void) {
  TitleDescriptor d{};
  d.display_name = "Vantorix Desktop";
  d.window_title = "vantorix-desktop";
  d.title_version = "dev";
  d.settings_file = "vantorix-desktop.ini"; // apart from a title's config.ini in the same folder
  d.game_info = &g_generic_title_hooks;
  d.player_count = 2;
  d.on_rom_loaded = on_rom_loaded;
  d.on_frame_end = on_frame_end;
  d.on_shutdown = on_shutdown;
  return d;
}

int main(int argc, char **argv) {
  static TitleDescriptor descriptor = make_descriptor();
  int out = 1;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "--no-display-name")) {
      descriptor.display_name = nullptr;
    } else if (!strcmp(argv[i], "--report-pad") && i + 1 < argc) {
      char *end;
      long address = strtol(argv[++i], &end, 0);
      if (*end || address < 0 || address + 1 >= SNES_WRAM_SIZE) {
        fprintf(stderr, "vantorix-desktop: bad --report-pad address '%s'\n", argv[i]);
        return DESKTOP_EXIT_USAGE;
      }
      s_pad_address = address;
    } else {
      argv[out++] = argv[i];
    }
  }
  argv[out] = nullptr;
  return vantorix_desktop_main(&descriptor, out, argv);
}
