// The title's start screen, run by main before the game when the program starts without
// arguments. Main thread; opens and closes its own window.
#pragma once
#include <stddef.h>

enum {
  LAUNCHER_QUIT = 0,       // closed, or an installed update restarted the program
  LAUNCHER_PLAY = 1,       // the chosen ROM's path is in path_buffer
  LAUNCHER_CANNOT_START = 2, // no SDL, window or drawing context; path_buffer untouched
};

// default_config_text: the title's config.ini text, used when config.ini cannot be read.
// expected_sha256_text is accepted and not used. The path is cut to buffer_size - 1 bytes.
int launcher_run(const char *default_config_text, const char *expected_sha256_text, char *path_buffer,
                 size_t buffer_size);
