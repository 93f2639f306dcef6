// The XDG fallback for a read-only program folder: both directories are made (with their
// parents) before anything is written, and the working directory moves only once they exist.
// Also where a run finds the program's own files (their names are in dirs_names.cpp).
#include "host/dirs.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/cli.h"
#include "host/desktop.h"

static char s_config[CLI_PATH_MAX], s_data[CLI_PATH_MAX];
static bool s_active;

bool dirs_exe_dir_read_only(void) {
  char dir[CLI_PATH_MAX];
  if (!exe_dir_join("", dir, sizeof dir)) return false;
  return access(dir, W_OK) != 0;
}

// mkdir -p: every component of an absolute path.
static bool make_dirs(char *path) {
  for (char *p = path + 1;; p++) {
    if (*p != '/' && *p) continue;
    char keep = *p;
    *p = '\0';
    bool ok = mkdir(path, 0755) == 0 || errno == EEXIST;
    *p = keep;
    if (!ok) return false;
    if (!keep) return true;
  }
}

// $variable/app, else $HOME/home_rel/app; false when neither gives an absolute place.
static bool place(const char *variable, const char *home_rel, const char *app, char *out) {
  const char *base = getenv(variable);
  int n;
  if (base && base[0] == '/') {
    n = snprintf(out, CLI_PATH_MAX, "%s/%s", base, app);
  } else {
    const char *home = getenv("HOME");
    if (!home || home[0] != '/') return false;
    n = snprintf(out, CLI_PATH_MAX, "%s/%s/%s", home, home_rel, app);
  }
  return n > 0 && n < CLI_PATH_MAX;
}

int dirs_settings_path(const TitleDescriptor *d, char *out, size_t size) {
  if (!dirs_exe_dir_read_only()) return exe_dir_join(host_settings_file(d), out, size);
  char app[CLI_PATH_MAX], config[CLI_PATH_MAX], data[CLI_PATH_MAX];
  dirs_app_name(d, app, sizeof app);
  if (!dirs_fallback_places(app, config, data)) return 0;
  return snprintf(out, size, "%s/%s", config, host_settings_file(d)) < (int)size;
}

int dirs_keybinds_path(const TitleDescriptor *d, char *out, size_t size) {
  char name[CLI_PATH_MAX + 16]; // room for the longest stem and its ".keybinds.ini"
  dirs_keybinds_name(d, name, sizeof name);
  if (!dirs_exe_dir_read_only()) return exe_dir_join(name, out, size);
  char app[CLI_PATH_MAX], config[CLI_PATH_MAX], data[CLI_PATH_MAX];
  dirs_app_name(d, app, sizeof app);
  if (!dirs_fallback_places(app, config, data)) return 0;
  return snprintf(out, size, "%s/%s", config, name) < (int)size;
}

int dirs_mod_state_path(const char *app, char *out, size_t size) {
  if (!dirs_exe_dir_read_only()) return exe_dir_join("mods/preloaded/state.toml", out, size);
  char config[CLI_PATH_MAX], data[CLI_PATH_MAX];
  if (!dirs_fallback_places(app, config, data)) return 0;
  return snprintf(out, size, "%s/state.toml", config) < (int)size;
}

bool dirs_fallback_places(const char *app, char *config, char *data) {
  return place("XDG_CONFIG_HOME", ".config", app, config) && place("XDG_DATA_HOME", ".local/share", app, data);
}

bool dirs_enter_fallback(const char *app) {
  char config[CLI_PATH_MAX], data[CLI_PATH_MAX];
  if (!dirs_fallback_places(app, config, data)) return false;
  if (!make_dirs(config) || !make_dirs(data)) {
    fprintf(stderr, "[Launcher] Could not create %s and %s: %s\n", config, data, strerror(errno));
    return false;
  }
  if (chdir(config) != 0) return false;
  memcpy(s_config, config, sizeof s_config);
  memcpy(s_data, data, sizeof s_data);
  s_active = true;
  return true;
}

bool dirs_enter_data(void) { return s_active && chdir(s_data) == 0; }
bool dirs_fallback_active(void) { return s_active; }
const char *dirs_config_dir(void) { return s_active ? s_config : nullptr; }
const char *dirs_data_dir(void) { return s_active ? s_data : nullptr; }

int dirs_config_join(const char *name, char *out, size_t size) {
  if (!s_active) return 0;
  return snprintf(out, size, "%s/%s", s_config, name) < (int)size;
}
