// The engine's desktop entry: vantorix_desktop_main starts the host from a title's
// descriptor, runs the main loop and shuts down in a fixed order, returning the exit status.
// Beside it the services a title calls directly (fullscreen, saving the settings, console
// reset) and the descriptor and sound player of the run. Main thread only.
#pragma once
#include <stdint.h>

#include "host/title_descriptor.h"

enum {
  DESKTOP_EXIT_OK = 0,
  DESKTOP_EXIT_FAILURE = 1, // no ROM, SDL, window, backend or audio failure
  DESKTOP_EXIT_USAGE = 2,   // incomplete descriptor or bad command line
  DESKTOP_EXIT_NO_DISPLAY = 2, // no display to show a window on (host/display_check.h)
  DESKTOP_EXIT_SCRIPT = 3,  // the input script failed
  DESKTOP_EXIT_UNSAVED = 4, // the battery RAM could not be written at the end
};

// The title's sound player: its third slot is its reset, called with the object itself.
struct SpcPlayer {
  void (*ops[3])(SpcPlayer *self);
};

extern const TitleDescriptor *g_title_descriptor; // null before the entry runs
// The program's settings file: the descriptor's settings_file, else "config.ini".
const char *host_settings_file(const TitleDescriptor *d);
extern SpcPlayer *g_spc_player;

int vantorix_desktop_main(const TitleDescriptor *descriptor, int argc, char **argv);
// The accepted ROM file's path, for the title's messages; empty until the ROM is resolved.
const char *host_rom_path(void);
void host_set_rom_path(const char *path);

void host_set_fullscreen(int on);
void host_toggle_fullscreen(void);
// Stores the settings now, into the "--config" file or config.ini.
void host_save_config(void);
void host_console_reset(void);
// Kernel plus user time of the process in seconds; -1 when it cannot be read.
double host_process_cpu_seconds(void);

// Start-up values derived from the descriptor and the settings (pure; tested alone).
struct DesktopSettings {
  double fps;
  int guest_width, guest_height, player_count;
  int window_scale, audio_freq, audio_channels, audio_samples, volume, mix_scale;
};
void desktop_derive_settings(const TitleDescriptor *d, DesktopSettings *out);
// The title's key defaults, set before a settings file is read: the F7/F8 state keys, the
// launcher key and the keys of its player count.
void desktop_prepare_keys(const TitleDescriptor *d);
// The expected ROM digest: true with 32 bytes when both texts have the right form.
bool desktop_expected_digest(const char *sha256_hex, const char *crc32_hex, uint8_t out[32]);
