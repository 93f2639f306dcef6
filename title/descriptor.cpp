// The title descriptor and runtime hooks of Karvelo. The ROM hook is the one place that
// refuses a foreign image: it tells the player (a message box naming the file when someone
// can answer it, besides the line on stderr) and ends the process with status 1 before the
// machine is built. The title's run state has one reset, run when a run starts (the ROM
// hook and every machine built) and at every console reset and mod activation.
#include "title/descriptor.h"

#include <stdio.h>
#include <stdlib.h>

#include "host/desktop.h"
#include "host/log.h"
#include "runtime/aot.h"
#include "runtime/bridge.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"
#include "title/diagnostics.h"
#include "title/display.h"
#include "title/identity.h"
#include "title/interpolate.h"
#include "title/options_patch.h"
#include "title/race_view.h"
#include "title/sprite_patch.h"

static int s_edition;

void kvlo_title_reset(void) {
  kvlo_display_reset();
  kvlo_lerp_restart();
  kvlo_race_view_restart();
  kvlo_options_reset();
  kvlo_sprite_bounds_reset();
  kvlo_diag_reset();
}

static void kvlo_rt_init(void) { kvlo_title_reset(); }
static void kvlo_rt_run_frame(void) { frame_run_interpreter(); }
static void kvlo_rt_render_frame(void) { frame_render_ppu_only(kvlo_capture_line, nullptr); }
static void kvlo_rt_reset_driver(void) { frame_driver_reset(); }

const char *kvlo_rt_state_identity(void) { return s_edition == KVLO_ROW_USA ? "kvlo-stock-usa" : "kvlo-stock"; }

int kvlo_rom_edition(void) { return s_edition; }

const TitleRuntimeHooks g_kvlo_game_info = [] {
  TitleRuntimeHooks h{};
  h.name = "karvelo";
  h.init = kvlo_rt_init;
  h.run_frame = kvlo_rt_run_frame;
  h.render_frame = kvlo_rt_render_frame;
  h.save_prefix = "save";
  h.driver_reset = kvlo_rt_reset_driver;
  h.on_reset = kvlo_title_reset;
  h.state_identity = kvlo_rt_state_identity;
  return h;
}();

void kvlo_on_rom_loaded(uint8_t *rom, uint32_t size) {
  kvlo_title_reset();
  char sha[KVLO_IDENTITY_TEXT];
  // The edition of the image the host loaded, whatever the file's name, becomes the
  // expected ROM (the mod catalog's target among others).
  int id = kvlo_remember_image(rom, size, sha);
  if (id == KVLO_ROW_NONE) {
    char message[200];
    snprintf(message, sizeof message,
             "[kvlo] unsupported ROM (SHA-256 %s): this port accepts Karvelo (Europe) and Karvelo (USA)", sha);
    fprintf(stderr, "%s\n", message);
    if (*host_rom_path())
      fprintf(stderr, "Cannot load ROM '%s': not Karvelo (Europe) or Karvelo (USA)\n", host_rom_path());
    fflush(stderr);
    char text[1300];
    snprintf(text, sizeof text, "%s:\n%s", *host_rom_path() ? host_rom_path() : "ROM", message + 7);
    host_error_box(text); // under the window title, its lines broken to fit the screen
    exit(1);
  }
  s_edition = id;
  fprintf(stderr, "[kvlo] ROM: %s%s\n", rom_region_name(id), rom_is_verified(id) ? "" : " (unverified revision)");
  aot_register_table();
  ibr_set_lle_bounce_mode(0);
  fprintf(stderr, "[kvlo] running through the interpreter\n");
  if (getenv("KVLO_NO_ROMPATCH")) { // no image: neither patch counts as applied in this run
    kvlo_patch_widescreen_sprites(nullptr, 0);
    kvlo_patch_options_screen(nullptr, 0);
    return;
  }
  if (size % 1024 == 512) {
    rom += 512;
    size -= 512;
  }
  kvlo_patch_widescreen_sprites(rom, size);
  kvlo_patch_options_screen(rom, size);
}

void kvlo_on_state_jump(void) {
  kvlo_reset_lerp();
  kvlo_options_sync();
}

void kvlo_on_frame_end(const FrameStats *) {
  kvlo_options_watch();
  kvlo_diag_audio_frame();
}

void kvlo_on_frame(uint32_t) {
  kvlo_sprite_bounds_frame();
  kvlo_display_frame();
  kvlo_race_view_frame();
}

void kvlo_on_frame_output(const uint32_t *framebuffer, uint32_t frame) {
  kvlo_race_view_output(kvlo_lerp_capture());
  kvlo_diag_frame(framebuffer, frame);
  kvlo_lerp_frame(frame);
}

TitleDescriptor g_kvlo_descriptor = [] {
  TitleDescriptor d{};
  d.display_name = "Karvelo";
  d.window_title = "Karvelo";
  d.launcher_title = "Karvelo - Launcher";
  d.region_name = "Europe";
  d.rom_file_name = "Karvelo.smc";
  d.expected_rom_sha256 = g_kvlo_rom_rows[0].digest;
  d.expected_rom_crc32 = "56410e5e";
  d.title_id = "karvelo";
  d.title_version = "1.0.4";
  d.default_config_text = g_kvlo_default_config;
  d.game_info = &g_kvlo_game_info;
  d.player_count = 2;
  d.widescreen_capable = 1;
  d.state_keys_f7_f8 = 1;
  d.on_rom_loaded = kvlo_on_rom_loaded;
  d.on_state_jump = kvlo_on_state_jump;
  d.on_frame_end = kvlo_on_frame_end;
  d.query_output_size = kvlo_internal_size;
  d.on_frame_done = kvlo_on_frame;
  d.on_framebuffer = kvlo_on_frame_output;
  d.compose_frame = kvlo_present;
  d.presentation_fps = kvlo_presentation_rate;
  d.window_width_for = kvlo_window_width;
  d.supports_rewind = 1;
  d.keep_rom_header = 1;
  d.rom_edition = kvlo_rom_edition;
  d.rom_editions = "Karvelo (Europe or USA)";
  return d;
}();
