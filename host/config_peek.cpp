// The look at SkipLauncher before the run: the [General] section of the settings file and
// of its local overrides, line by line, the last setting winning as in the full reader.
#include "host/config_peek.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/cli.h"
#include "host/dirs.h"
#include "host/text.h"

int config_skip_launcher_in(char *text) {
  int found = -1;
  bool general = false;
  for (char *cursor = text; cursor;) {
    char *line = str_next_line(&cursor);
    if (line[0] == '[') {
      general = str_ieq(line, "[General]");
      continue;
    }
    if (!general) continue;
    char *value = str_split_kv(line);
    uint8_t on;
    if (value && str_ieq(line, "SkipLauncher") && parse_bool(value, &on)) found = on ? 1 : 0;
  }
  return found;
}

static int file_setting(const char *path) {
  char *text = file_read_all_max(path, 1 << 20, nullptr, nullptr);
  if (!text) return -1;
  int found = config_skip_launcher_in(text);
  free(text);
  return found;
}

int config_skip_launcher(const TitleDescriptor *d) {
  char path[CLI_PATH_MAX], local[CLI_PATH_MAX], local_path[CLI_PATH_MAX + 64];
  if (!dirs_settings_path(d, path, sizeof path)) return 0;
  int skip = file_setting(path);
  dirs_settings_local(d, local, sizeof local);
  const char *slash = strrchr(path, '/');
  snprintf(local_path, sizeof local_path, "%.*s%s", slash ? (int)(slash - path + 1) : 0, path, local);
  int overridden = file_setting(local_path);
  if (overridden >= 0) skip = overridden;
  return skip == 1;
}
