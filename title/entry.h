// The program's entry: it chooses between the shader test tool, the launcher followed by
// the game, and a direct game run, and hands the engine this title's descriptor. The
// services it calls come in a record, so the choice can be run without them.
#pragma once
#include <stddef.h>

#include "host/title_descriptor.h"

struct KvloEntryOps {
  int (*shader_test)(const char *spec);
  int (*launcher)(const char *default_config_text, const char *expected_sha256_text, char *path_buffer,
                  size_t buffer_size);
  void (*remember_rom)(const char *path);
  int (*desktop)(const TitleDescriptor *descriptor, int argc, char **argv);
  // Settles an update install that was cut short; the launcher does it itself when it runs.
  void (*recover_update)(void);
  int (*display_ready)(void); // 0: no window can be shown (absent: always 1)
  // 1: the settings ask to start without the launcher, with the ROM it would have offered in
  // the path buffer (empty when it knows none); absent: 0.
  int (*skip_launcher)(char *path_buffer, size_t buffer_size);
  // Before the launcher's road reads or writes the player's files: brings them over from a
  // program folder that takes no new files; 0 to go on, else the exit status (absent: 0).
  int (*carry_files)(void);
};

enum { KVLO_ROM_PATH_BUFFER = 1024 };

// The status of a run that ends because no window can be shown.
enum { KVLO_EXIT_NO_DISPLAY = 2 };

// main's whole work; returns the process exit status.
int kvlo_main(int argc, char **argv, const KvloEntryOps *ops);
