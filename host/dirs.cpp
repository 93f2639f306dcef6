// The XDG fallback for a program folder that takes no new files (read-only, a full disk or no
// free inode, a path too long for the program's files): both directories are made (with their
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
#include "host/temp_file.h"

static char s_config[CLI_PATH_MAX], s_data[CLI_PATH_MAX];
static bool s_active;

// Whether the executable's path is there to read but too long for the program's own paths.
static bool exe_path_too_long(void) {
  char path[4 * CLI_PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  return n >= (ssize_t)CLI_PATH_MAX || (n < 0 && errno == ENAMETOOLONG);
}

static DirsRefusal refuse(DirsRefusal kind, char *why, size_t size, const char *text) {
  if (why && size) snprintf(why, size, "%s", text);
  return kind;
}

DirsRefusal dirs_exe_dir_refusal(char *why, size_t size) {
  char dir[CLI_PATH_MAX], probe[CLI_PATH_MAX], name[TEMP_FILE_PATH_MAX];
  if (!exe_dir_join("", dir, sizeof dir)) {
    if (!exe_path_too_long()) return DIRS_TAKES_FILES; // unknown: nothing is kept beside it
    return refuse(DIRS_PATH_TOO_LONG, why, size, "has a path longer than 1023 bytes");
  }
  char text[160];
  if (access(dir, W_OK) != 0) {
    if (errno == EACCES || errno == EROFS || errno == EPERM) return refuse(DIRS_READ_ONLY, why, size, "is read-only");
    snprintf(text, sizeof text, "cannot be written (%s)", strerror(errno));
    return refuse(DIRS_CANNOT_WRITE, why, size, text);
  }
  // A folder that may be written can still refuse a file (a full disk, no free inode).
  if (!exe_dir_join(".vantorix_write_probe", probe, sizeof probe) || !temp_file_name(probe, name, sizeof name))
    return refuse(DIRS_PATH_TOO_LONG, why, size, "has a path too long for the program's files (over 1023 bytes)");
  int fd = temp_file_create(name);
  if (fd < 0 && errno != EBUSY && errno != EEXIST) { // a name taken there shows the folder takes names
    snprintf(text, sizeof text, "cannot take a new file (%s)", strerror(errno));
    return refuse(DIRS_CANNOT_WRITE, why, size, text);
  }
  if (fd >= 0) {
    unlink(name);
    close(fd);
  }
  return DIRS_TAKES_FILES;
}

bool dirs_exe_dir_refuses_files(void) { return dirs_exe_dir_refusal(nullptr, 0) != DIRS_TAKES_FILES; }

bool dirs_make(const char *path) {
  char dir[CLI_PATH_MAX];
  if (path[0] != '/' || snprintf(dir, sizeof dir, "%s", path) >= (int)sizeof dir) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (char *p = dir + 1;; p++) {
    if (*p != '/' && *p) continue;
    char keep = *p;
    *p = '\0';
    bool ok = mkdir(dir, 0755) == 0 || errno == EEXIST;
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
  if (!dirs_exe_dir_refuses_files()) return exe_dir_join(host_settings_file(d), out, size);
  char app[CLI_PATH_MAX], config[CLI_PATH_MAX], data[CLI_PATH_MAX];
  dirs_app_name(d, app, sizeof app);
  if (!dirs_fallback_places(app, config, data)) return 0;
  return snprintf(out, size, "%s/%s", config, host_settings_file(d)) < (int)size;
}

int dirs_keybinds_path(const TitleDescriptor *d, char *out, size_t size) {
  char name[CLI_PATH_MAX + 16]; // room for the longest stem and its ".keybinds.ini"
  dirs_keybinds_name(d, name, sizeof name);
  if (!dirs_exe_dir_refuses_files()) return exe_dir_join(name, out, size);
  char app[CLI_PATH_MAX], config[CLI_PATH_MAX], data[CLI_PATH_MAX];
  dirs_app_name(d, app, sizeof app);
  if (!dirs_fallback_places(app, config, data)) return 0;
  return snprintf(out, size, "%s/%s", config, name) < (int)size;
}

int dirs_mod_state_path(const char *app, char *out, size_t size) {
  if (!dirs_exe_dir_refuses_files()) return exe_dir_join("mods/preloaded/state.toml", out, size);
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
  if (!dirs_make(config) || !dirs_make(data)) {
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
