// The names of a program's own files, which follow its descriptor: a program with the default
// settings file (config.ini) keeps the plain names, one with a settings file of its own names
// every file after that file's stem, so two programs in one folder never share one.
#include "host/dirs.h"

#include <stdio.h>
#include <string.h>

#include "host/cli.h"
#include "host/desktop.h"
#include "host/temp_file.h"

// The settings file's name without its last extension.
static void settings_stem(const TitleDescriptor *d, char *out, size_t size) {
  const char *name = host_settings_file(d);
  const char *dot = strrchr(name, '.');
  snprintf(out, size, "%.*s", (int)(dot && dot != name ? dot - name : (long)strlen(name)), name);
}

void dirs_settings_local(const TitleDescriptor *d, char *out, size_t size) {
  char stem[CLI_PATH_MAX];
  settings_stem(d, stem, sizeof stem);
  snprintf(out, size, "%s.local.ini", stem);
}

// name for a program with the default settings file, else the settings file's stem, a dot and name.
static void own_file_name(const TitleDescriptor *d, const char *name, char *out, size_t size) {
  if (!d || !d->settings_file || !*d->settings_file) {
    snprintf(out, size, "%s", name);
    return;
  }
  char stem[CLI_PATH_MAX];
  settings_stem(d, stem, sizeof stem);
  snprintf(out, size, "%s.%s", stem, name);
}

void dirs_rom_cfg_name(const TitleDescriptor *d, char *out, size_t size) { own_file_name(d, "rom.cfg", out, size); }

void dirs_keybinds_name(const TitleDescriptor *d, char *out, size_t size) {
  own_file_name(d, "keybinds.ini", out, size);
}

static bool own_file(const char *name, const void *context) {
  const TitleDescriptor *d = static_cast<const TitleDescriptor *>(context);
  char local[CLI_PATH_MAX], keybinds[CLI_PATH_MAX], rom_cfg[CLI_PATH_MAX];
  dirs_settings_local(d, local, sizeof local);
  dirs_keybinds_name(d, keybinds, sizeof keybinds);
  dirs_rom_cfg_name(d, rom_cfg, sizeof rom_cfg);
  const char *const owns[] = {host_settings_file(d), local,          keybinds, rom_cfg, "last_run_report.json",
                              ".vantorix_write_probe", ".carried-over"};
  for (const char *own : owns)
    if (strcmp(name, own) == 0) return true;
  return strncmp(name, "crash_report_", 13) == 0 || strncmp(name, "crash_minidump_", 15) == 0;
}

int dirs_sweep_own_temporaries(const TitleDescriptor *d, const char *dir) {
  return temp_file_sweep(dir, own_file, d);
}

void dirs_app_name(const TitleDescriptor *d, char *out, size_t size) {
  if (d && d->title_id && *d->title_id) snprintf(out, size, "%s", d->title_id);
  else if (d && d->settings_file && *d->settings_file) settings_stem(d, out, size);
  else snprintf(out, size, "vantorix");
}

