// The title descriptor: the one static record a title hands to the desktop entry. The host
// only reads it. A null pointer means the entry is absent; texts are NUL-terminated UTF-8;
// flags are 32-bit integers where non-zero means on. Hooks are plain function pointers.
#pragma once
#include <stdint.h>

struct TitleRuntimeHooks;
struct FrameStats;

struct TitleDescriptor {
  const char *display_name;        // required
  const char *window_title;        // absent or empty: "%s (Recompiled)" with display_name
  const char *launcher_title;
  const char *region_name;
  const char *rom_file_name;       // looked for beside the executable when no ROM is given
  const char *expected_rom_sha256; // 64 hexadecimal digits
  const char *expected_rom_crc32;  // 8 hexadecimal digits
  const char *title_id;
  const char *title_version;       // absent: "dev"
  const char *env_prefix;          // second prefix of the host's environment switches
  const char *default_config_text; // config.ini written when none exists
  const TitleRuntimeHooks *game_info; // required
  int32_t player_count;            // below 3: 2, above 8: 8
  double title_fps;                // 0 or less: 60.098811862
  int32_t guest_width, guest_height;
  int32_t widescreen_capable;
  int32_t state_keys_f7_f8;
  int32_t hide_pad_hint;
  void *(*create_spc_player)(void);
  void (*on_config_loaded)(void);
  void (*on_rom_loaded)(uint8_t *rom, uint32_t size);
  void (*on_state_jump)(void);
  void (*on_frame_start)(double seconds);
  void (*on_frame_end)(const FrameStats *stats);
  int (*keep_cadence)(void);
  void (*query_output_size)(int output_width, int output_height, int *guest_width, int *guest_height);
  void (*on_frame_done)(uint32_t frame);
  void (*on_framebuffer)(const uint32_t *framebuffer, uint32_t frame);
  int (*compose_frame)(void *dst, int dst_pitch, const uint32_t *src, int width, int height, double alpha);
  double (*presentation_fps)(double display_hz);
  int (*window_width_for)(int guest_width);
  int (*window_height_for)(void);
  void (*viewport_hook)(int frame_width, int frame_height, int output_width, int output_height, int rect[4]);
  int32_t supports_rewind;
  int32_t has_ingame_launcher;
  int32_t keep_rom_header;
  void (*on_shutdown)(void);
  const char *settings_file;       // absent: "config.ini"; two programs in one folder name theirs apart
  // Judges a ROM file's data as the ROM check reads it: the name of the edition it is, or null
  // for an image the title does not play. Absent: only expected_rom_sha256 is accepted.
  const char *(*rom_edition)(const uint8_t *image, uint32_t size);
  const char *rom_editions;        // the editions rom_edition accepts, as messages name them
};
