// The carry-over into the player's folders: a program folder that became read-only may still
// hold the player's settings and saves, written there while it could be written. Before
// anything reads or writes the player's folders, every such file they lack is copied there
// whole (a temporary with its modification time, then a rename that never replaces a file),
// so a run cut short leaves each copy whole or absent and the next start copies what is still
// missing. Once one start has found every file there, a mark in the configuration folder says
// so and later starts copy nothing, so a file the player removed stays removed. A file that
// cannot be carried is said, and no game starts while it could be lost; the program's folder
// is only read.
#include "host/dirs.h"

#include <dirent.h>
#include <errno.h>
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
#include "host/log.h"
#include "host/temp_file.h"
#include "host/text.h"

enum { CARRY_DEPTH = 4, FAILURES_MAX = 4096 };
static const char kMark[] = ".carried-over";

static char s_notice[CLI_PATH_MAX + 160];
static char s_failures[FAILURES_MAX];

static bool taken(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
}

// One failure, said on stderr and kept for the message that stops the start.
static void failed(const char *from, const char *to, const char *reason) {
  fprintf(stderr, "[Launcher] Could not carry '%s' over to '%s': %s.\n", from, to, reason);
  size_t used = strlen(s_failures);
  snprintf(s_failures + used, sizeof s_failures - used, "%s: %s\n", from, reason);
}

// One regular file, copied whole to a name that is free, with its times; 1 copied, 0 the name
// was taken meanwhile (another copy carried it), -1 failed (said).
static int copy_file(const char *from, const char *to, const struct stat *st) {
  GuestFileStatus opened;
  FILE *in = host_file_open(from, &opened);
  if (!in) {
    failed(from, to, opened.error ? strerror(opened.error) : opened.reason);
    return -1;
  }
  TempFile t;
  bool ok = temp_file_begin(&t, to);
  char block[65536];
  for (size_t n; ok && (n = fread(block, 1, sizeof block, in)) > 0;) ok = temp_file_write(&t, block, n);
  int why = ok ? 0 : errno;
  bool read_failed = ok && ferror(in);
  fclose(in);
  int made = -1;
  if (ok && !read_failed) {
    made = temp_file_commit_new(&t);
    why = errno;
  } else if (t.fd >= 0) {
    temp_file_abandon(&t);
  }
  if (made < 0) {
    failed(from, to, read_failed ? "it could not be read whole" : why ? strerror(why) : "not written");
    return -1;
  }
  struct timespec times[2] = {st->st_atim, st->st_mtim};
  if (made > 0) utimensat(AT_FDCWD, to, times, 0);
  return made;
}

struct Carried {
  int copied = 0;
  bool failed = false;
};

static void count(Carried *c, int made) {
  if (made > 0) c->copied++;
  if (made < 0) c->failed = true;
}

// The folder's regular files and folders, without the temporaries a cut-short write left.
static void copy_tree(const char *from, const char *to, int depth, Carried *c) {
  DIR *d = depth < CARRY_DEPTH ? opendir(from) : nullptr;
  if (!d) return;
  if (mkdir(to, 0777) != 0 && errno != EEXIST) {
    failed(from, to, strerror(errno));
    c->failed = true;
    closedir(d);
    return;
  }
  while (struct dirent *e = readdir(d)) {
    size_t n = strlen(e->d_name);
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..") || (n > 4 && !strcmp(e->d_name + n - 4, ".tmp"))) continue;
    char src[CLI_PATH_MAX], dst[CLI_PATH_MAX];
    if (snprintf(src, sizeof src, "%s/%s", from, e->d_name) >= (int)sizeof src ||
        snprintf(dst, sizeof dst, "%s/%s", to, e->d_name) >= (int)sizeof dst) {
      failed(e->d_name, to, "its path is too long to be carried (over 1023 bytes)");
      c->failed = true;
      continue;
    }
    struct stat st;
    if (lstat(src, &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) copy_tree(src, dst, depth + 1, c);
    else if (S_ISREG(st.st_mode) && !taken(dst)) count(c, copy_file(src, dst, &st));
  }
  closedir(d);
}

// name beside the executable, copied to the configuration folder as as when it is not there.
static void carry_file(const char *exe_dir, const char *config, const char *name, const char *as, Carried *c) {
  char from[CLI_PATH_MAX], to[CLI_PATH_MAX];
  struct stat st;
  if (snprintf(from, sizeof from, "%s%s", exe_dir, name) >= (int)sizeof from) return;
  if (lstat(from, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (snprintf(to, sizeof to, "%s/%s", config, as) >= (int)sizeof to) {
    failed(from, config, "its path is too long to be carried (over 1023 bytes)");
    c->failed = true;
    return;
  }
  if (taken(to)) return;
  int made = copy_file(from, to, &st);
  if (made > 0) fprintf(stderr, "[Launcher] Carried '%s' over to '%s'.\n", from, to);
  count(c, made);
}

// path with the home folder written as "~", for the short text on screen.
static void shortened(const char *path, char *out, size_t size) {
  const char *home = getenv("HOME");
  size_t n = home ? strlen(home) : 0;
  if (n > 1 && strncmp(path, home, n) == 0 && path[n] == '/') snprintf(out, size, "~%s", path + n);
  else snprintf(out, size, "%s", path);
}

int dirs_carry_over(const TitleDescriptor *d) {
  char app[CLI_PATH_MAX], config[CLI_PATH_MAX], data[CLI_PATH_MAX], exe_dir[CLI_PATH_MAX], mark[CLI_PATH_MAX];
  s_failures[0] = '\0';
  dirs_app_name(d, app, sizeof app);
  if (!exe_dir_join("", exe_dir, sizeof exe_dir) || !dirs_fallback_places(app, config, data)) return 0;
  if (snprintf(mark, sizeof mark, "%s/%s", config, kMark) >= (int)sizeof mark || taken(mark)) return 0;
  if (!dirs_make(config) || !dirs_make(data)) {
    failed(exe_dir, taken(config) ? data : config, strerror(errno));
    return -1;
  }
  char local[CLI_PATH_MAX], keybinds[CLI_PATH_MAX], rom_cfg[CLI_PATH_MAX];
  dirs_settings_local(d, local, sizeof local);
  dirs_keybinds_name(d, keybinds, sizeof keybinds);
  dirs_rom_cfg_name(d, rom_cfg, sizeof rom_cfg);
  Carried c;
  for (const char *name : {host_settings_file(d), (const char *)local, (const char *)keybinds, (const char *)rom_cfg,
                           "engine.cfg"})
    carry_file(exe_dir, config, name, name, &c);
  carry_file(exe_dir, config, "mods/preloaded/state.toml", "state.toml", &c);
  char from[CLI_PATH_MAX], to[CLI_PATH_MAX];
  struct stat st;
  if (snprintf(from, sizeof from, "%ssaves", exe_dir) < (int)sizeof from &&
      snprintf(to, sizeof to, "%s/saves", data) < (int)sizeof to && lstat(from, &st) == 0 && S_ISDIR(st.st_mode)) {
    int before = c.copied;
    copy_tree(from, to, 0, &c);
    if (c.copied > before)
      fprintf(stderr, "[Launcher] Carried the saves in '%s' over to '%s' (%d files).\n", from, to, c.copied - before);
  }
  if (c.copied) {
    char place[CLI_PATH_MAX];
    shortened(to, place, sizeof place);
    snprintf(s_notice, sizeof s_notice, "Saves now go to %s", place);
  }
  if (c.failed) return -1;
  char text[CLI_PATH_MAX + 32];
  int n = snprintf(text, sizeof text, "carried over from %s\n", exe_dir);
  temp_file_replace(mark, text, (size_t)n < sizeof text ? (size_t)n : strlen(text));
  return c.copied;
}

const char *dirs_carry_failures(void) { return s_failures; }

bool dirs_carry_before_start(const TitleDescriptor *d) {
  if (!dirs_exe_dir_refuses_files() || dirs_carry_over(d) >= 0) return true;
  char app[CLI_PATH_MAX], config[CLI_PATH_MAX], data[CLI_PATH_MAX], exe_dir[CLI_PATH_MAX];
  dirs_app_name(d, app, sizeof app);
  if (!exe_dir_join("", exe_dir, sizeof exe_dir) || !dirs_fallback_places(app, config, data)) return true;
  char message[FAILURES_MAX + 3 * CLI_PATH_MAX + 256];
  snprintf(message, sizeof message,
           "The settings and saves in %s could not all be carried over to %s and %s, where they go now that the "
           "program's folder takes no new files:\n%s"
           "Nothing was lost, and the game does not start until they are there: free some space or mend what is "
           "named, then start again.",
           exe_dir, config, data, s_failures);
  fprintf(stderr, "Error: %s\n", message);
  fflush(stderr);
  host_error_box(message);
  return false;
}

void dirs_note_refusal(const char *why) {
  char place[CLI_PATH_MAX], saves[CLI_PATH_MAX + 8];
  const char *data = dirs_data_dir();
  if (!data) return;
  snprintf(saves, sizeof saves, "%s/saves", data);
  shortened(saves, place, sizeof place);
  snprintf(s_notice, sizeof s_notice, "Saves go to %s: the program's folder %s", place, why);
}

const char *dirs_carry_notice(void) { return s_notice[0] ? s_notice : nullptr; }
