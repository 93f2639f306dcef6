// Fuzz target of the config.ini reader and writer: each input becomes a configuration file
// that is parsed (sections, includes, keys, bindings) and then rewritten in place; every
// read value and binding is forgotten before the next input. Inputs naming the kernel's
// pseudo-file trees are skipped: what their files hold changes from one run to the next.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "host/config.h"
#include "host/config_writer.h"

// The one thing of the command line the settings' folders reach: the executable's folder,
// which a fuzz run does not have.
int exe_dir_join(const char *, char *, size_t) { return 0; }

static char s_dir[] = "/tmp/vx_config_fuzz_XXXXXX";
static char s_path[sizeof s_dir + 16];

static void remove_files(void) {
  char tmp[sizeof s_path + 4];
  snprintf(tmp, sizeof tmp, "%s.tmp", s_path);
  remove(tmp);
  remove(s_path);
  rmdir(s_dir);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (!mkdtemp(s_dir)) abort();
  snprintf(s_path, sizeof s_path, "%s/config.ini", s_dir);
  atexit(remove_files);
  return 0;
}

static bool names_pseudo_files(const uint8_t *data, size_t size) {
  static const char *const roots[] = {"/proc", "/sys", "/dev"};
  for (const char *root : roots)
    if (memmem(data, size, root, strlen(root))) return true;
  return false;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (names_pseudo_files(data, size)) return -1;
  FILE *file = fopen(s_path, "wb");
  if (!file) abort();
  fwrite(data, 1, size, file);
  fclose(file);
  config_reset();
  config_set_player_count(8);
  config_enable_rewind_keys();
  config_parse_file(s_path, 0);
  WriteConfigFile(s_path);
  config_parse_file(s_path, 0);
  config_reset();
  return 0;
}
