// The carry-over into the player's folders: a program folder that became read-only may still
// hold the player's settings and saves, written there while it could be written. What the
// player's folders do not have yet is copied there once, before anything reads or writes them
// (each file whole, with its modification time, never over a file that is there), and the run
// goes on from the copies; the program's folder is only read.
#include "host/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>

#include "host/cli.h"
#include "host/desktop.h"
#include "host/temp_file.h"
#include "host/text.h"

enum { CARRY_DEPTH = 4 };
static const size_t kLargest = (size_t)64 << 20; // no save of the program's comes near this

static char s_notice[CLI_PATH_MAX + 64];

static bool taken(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// One regular file, copied whole to a name that is free, with its times.
static bool copy_file(const char *from, const char *to, const struct stat *st) {
  size_t length;
  FileReadError error;
  char *data = file_read_all_max(from, kLargest, &length, &error);
  if (!data) return false;
  bool ok = temp_file_create_new(to, data, length) > 0;
  free(data);
  struct timespec times[2] = {st->st_atim, st->st_mtim};
  if (ok) utimensat(AT_FDCWD, to, times, 0);
  return ok;
}

// The folder's regular files and folders, without the temporaries a cut-short write left;
// the count of files copied.
static int copy_tree(const char *from, const char *to, int depth) {
  DIR *d = depth < CARRY_DEPTH ? opendir(from) : nullptr;
  if (!d) return 0;
  mkdir(to, 0777);
  int copied = 0;
  while (struct dirent *e = readdir(d)) {
    size_t n = strlen(e->d_name);
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") || (n > 4 && !strcmp(e->d_name + n - 4, ".tmp"))) continue;
    char src[CLI_PATH_MAX], dst[CLI_PATH_MAX];
    if (snprintf(src, sizeof src, "%s/%s", from, e->d_name) >= (int)sizeof src ||
        snprintf(dst, sizeof dst, "%s/%s", to, e->d_name) >= (int)sizeof dst)
      continue;
    struct stat st;
    if (lstat(src, &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) copied += copy_tree(src, dst, depth + 1);
    else if (S_ISREG(st.st_mode) && !taken(dst)) copied += copy_file(src, dst, &st);
  }
  closedir(d);
  return copied;
}

// name beside the executable, copied to the configuration folder as as when it is not there.
static bool carry_file(const char *exe_dir, const char *name, const char *as) {
  char from[CLI_PATH_MAX], to[CLI_PATH_MAX];
  struct stat st;
  if (snprintf(from, sizeof from, "%s%s", exe_dir, name) >= (int)sizeof from) return false;
  if (!dirs_config_join(as, to, sizeof to) || taken(to) || lstat(from, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!copy_file(from, to, &st)) return false;
  fprintf(stderr, "[Launcher] Carried '%s' over to '%s'.\n", from, to);
  return true;
}

// path with the home folder written as "~", for the short text on screen.
static void shortened(const char *path, char *out, size_t size) {
  const char *home = getenv("HOME");
  size_t n = home ? strlen(home) : 0;
  if (n > 1 && strncmp(path, home, n) == 0 && path[n] == '/') snprintf(out, size, "~%s", path + n);
  else snprintf(out, size, "%s", path);
}

int dirs_carry_over(const TitleDescriptor *d) {
  char exe_dir[CLI_PATH_MAX], local[CLI_PATH_MAX], keybinds[CLI_PATH_MAX], rom_cfg[CLI_PATH_MAX];
  if (!dirs_fallback_active() || !exe_dir_join("", exe_dir, sizeof exe_dir)) return 0;
  dirs_settings_local(d, local, sizeof local);
  dirs_keybinds_name(d, keybinds, sizeof keybinds);
  dirs_rom_cfg_name(d, rom_cfg, sizeof rom_cfg);
  int carried = 0;
  for (const char *name : {host_settings_file(d), (const char *)local, (const char *)keybinds, (const char *)rom_cfg})
    carried += carry_file(exe_dir, name, name);
  carried += carry_file(exe_dir, "mods/preloaded/state.toml", "state.toml");
  char from[CLI_PATH_MAX], to[CLI_PATH_MAX];
  if (snprintf(from, sizeof from, "%ssaves", exe_dir) >= (int)sizeof from ||
      snprintf(to, sizeof to, "%s/saves", dirs_data_dir()) >= (int)sizeof to)
    return carried;
  struct stat st;
  if (!taken(to) && lstat(from, &st) == 0 && S_ISDIR(st.st_mode)) {
    int files = copy_tree(from, to, 0);
    if (files) fprintf(stderr, "[Launcher] Carried the saves in '%s' over to '%s' (%d files).\n", from, to, files);
    carried += files;
  }
  if (carried) {
    char place[CLI_PATH_MAX];
    shortened(to, place, sizeof place);
    snprintf(s_notice, sizeof s_notice, "Saves now go to %s", place);
  }
  return carried;
}

const char *dirs_carry_notice(void) { return s_notice[0] ? s_notice : nullptr; }
