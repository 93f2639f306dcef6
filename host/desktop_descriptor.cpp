// The descriptor of the running title and the path of its accepted ROM, set once by the
// desktop entry before anything reads them; null and empty in runs without the entry. Also
// the name of a descriptor's settings file.
#include "host/desktop.h"

#include <stdio.h>

const TitleDescriptor *g_title_descriptor;
static char s_rom_path[1024];

const char *host_rom_path(void) { return s_rom_path; }

void host_set_rom_path(const char *path) { snprintf(s_rom_path, sizeof s_rom_path, "%s", path ? path : ""); }

const char *host_settings_file(const TitleDescriptor *d) {
  return d && d->settings_file && *d->settings_file ? d->settings_file : "config.ini";
}
