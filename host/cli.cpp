// The command line (CliOptions, usage, leftover options), absolute paths, the executable's
// directory and the anchoring of the working directory. All messages go to stderr except
// the upward search's "Found config.ini" line and the usage the help asks for. Path buffers
// are bounded; a path that does not fit is refused rather than cut.
#include "host/cli.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/desktop.h"
#include "host/dirs.h"
#include "host/runahead.h"
#include "host/state_file.h"
#include "host/text.h"
#include "runtime/coverage.h"
#include "host/platform.h"

// Turns the command line into CliOptions and settles which directory the run works in.
// cli_parse_options takes the options it knows out of argv and leaves the rest for
// cli_reject_unknown_options, so they run in that order. Parsing also makes the paths absolute,
// and has to come before launcher_anchor_to_exe_dir or config_search_up changes the working
// directory, or relative paths would resolve against the new one. The launcher flag and the
// override of the executable's directory are static state that later calls read, so they are set
// first.
static char s_exe_dir_override[CLI_PATH_MAX];
static bool s_exe_dir_overridden;

static bool s_launcher_offered = true;

// The options, one line each (continuations indented); the launcher's lines only in a program
// that has one.
static const struct {
  // A row with neither flag set is printed in both kinds of program.
  bool launcher_only, without_launcher;
  const char *text;
} kUsage[] = {
    {true, false,
     "  <rom>                 ROM to run. Optional: the launcher or a\n"
     "                        cached rom.cfg supplies one otherwise.\n"},
    {false, true,
     "  <rom>                 ROM to run. Optional: the last one that\n"
     "                        loaded otherwise.\n"},
    {false, false,
     "  --rom <path>          the same thing under a flag, for callers\n"
     "                        that build a command line programmatically.\n"},
    {true, false, "  --no-launcher         boot straight into the game.\n"},
    {true, false, "  --launcher            force the launcher even with a ROM given.\n"},
    {false, false,
     "  --config <path>       use this settings file instead of anchoring to\n"
     "                        the executable's directory.\n"},
    {false, false, "  --expose-coverage-mod show the optional Coverage Capture mod.\n"},
    {false, false, "  --coverage-capture=on|off override capture for this run.\n"},
    {false, false, "  --paused              start paused.\n"},
    {false, false, "  --script <path>       run an input script.\n"},
    {false, false, "  --framedump <dir>     write frames to this directory.\n"},
    {false, false,
     "  --resume-state <path> load this save state before the first frame,\n"
     "                        then delete it (the in-game launcher's restart).\n"},
    {false, false, "  --version             print the program's version.\n"},
    {false, false, "  --help, -h            this message.\n"},
};

// Belongs before parsing: the flag decides both whether the two launcher options are recognised
// and which usage rows are printed.
void cli_offer_launcher(int offered) { s_launcher_offered = offered != 0; }

static bool is_sep(char c) { return c == '/' || c == '\\'; }

// Joins path to the working directory when relative and folds "." and ".." components.
int path_make_absolute(const char *path, char *out, size_t size) {
  if (!path || !*path || !size) return 0;
  char joined[2 * CLI_PATH_MAX];
  if (is_sep(path[0])) {
    if (snprintf(joined, sizeof joined, "%s", path) >= (int)sizeof joined) return 0;
  } else {
    char cwd[CLI_PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return 0;
    if (snprintf(joined, sizeof joined, "%s/%s", cwd, path) >= (int)sizeof joined) return 0;
  }
  char result[2 * CLI_PATH_MAX];
  size_t n = 0;
  // With /home/u as the working directory, ../a//./b folds to /home/a/b: empty and "." components
  // add nothing, and ".." removes the last component written. At the root ".." has nothing to
  // remove, and an empty result becomes "/".
  for (const char *p = joined; *p;) {
    while (is_sep(*p)) p++;
    const char *end = p;
    while (*end && !is_sep(*end)) end++;
    size_t len = (size_t)(end - p);
    if (len == 1 && p[0] == '.') {
    } else if (len == 2 && p[0] == '.' && p[1] == '.') {
      while (n && result[n - 1] != '/') n--;
      if (n) n--;
    } else if (len) {
      result[n++] = '/';
      memcpy(result + n, p, len);
      n += len;
    }
    p = end;
  }
  if (!n) result[n++] = '/';
  result[n] = '\0';
  // Tested before the copy, so out is left untouched on failure.
  if (n >= size || n >= CLI_PATH_MAX) return 0;
  memcpy(out, result, n + 1);
  return 1;
}

int exe_module_path(char *out, size_t size) { return platform_exe_path(out, size); }

// Cuts the executable's path just after its last separator of either kind, so name can be appended
// directly and an empty name gives the directory itself. A result that does not fit returns 0 but
// leaves shortened text in out, so out counts only when the result is 1.
int exe_dir_join(const char *name, char *out, size_t size) {
  if (!name || !out || size == 0) return 0;
  char dir[CLI_PATH_MAX];
  if (s_exe_dir_overridden) {
    snprintf(dir, sizeof dir, "%s", s_exe_dir_override);
  } else {
    if (!platform_exe_path(dir, sizeof dir)) return 0;
    char *sep = strrchr(dir, '/');
    char *back = strrchr(dir, '\\');
    if (back && (!sep || back > sep)) sep = back;
    if (!sep) return 0;
    sep[1] = '\0';
  }
  // A directory of "." or "./" depends on where the program was started, not on where the
  // executable lies, so it is refused like an empty one.
  if (dir[0] == '.' && (!dir[1] || (is_sep(dir[1]) && !dir[2]))) return 0;
  if (!*dir) return 0;
  return snprintf(out, size, "%s%s", dir, name) < (int)size;
}

void exe_dir_override(const char *dir) {
  s_exe_dir_overridden = dir != nullptr;
  snprintf(s_exe_dir_override, sizeof s_exe_dir_override, "%s", dir ? dir : "");
}

// Goes through exe_dir_join, so a directory set by exe_dir_override moves the anchor too. A result
// of 0 means the working directory has not changed.
int launcher_anchor_to_exe_dir(void) {
  char dir[CLI_PATH_MAX];
  // The write probe (dirs_exe_dir_refusal); when it fails the caller says where the files go.
  if (!exe_dir_join("", dir, sizeof dir) || dirs_exe_dir_refuses_files()) return 0;
  if (chdir(dir) != 0) {
    fprintf(stderr, "[Launcher] Could not change directory to '%s'.\n", dir);
    return 0;
  }
  fprintf(stderr, "[Launcher] Config/saves anchored to '%s'.\n", dir);
  return 1;
}

static bool config_here(const char *dir) {
  char path[4096 + 16];
  snprintf(path, sizeof path, "%s/config.ini", dir);
  FILE *file = host_file_open(path, nullptr);
  if (!file) return false;
  fclose(file);
  return true;
}

// Cuts dir at its last separator (never the first character); false when none is left.
static bool cut_to_parent(char *dir) {
  for (size_t i = strlen(dir); i-- > 1;) {
    if (is_sep(dir[i])) {
      dir[i] = '\0';
      return true;
    }
  }
  return false;
}

// Tries the working directory and up to two levels above it, nearest first: from /a/b/c that is
// /a/b/c, /a/b and /a. A find in the starting directory returns without printing or changing
// anything. cut_to_parent shortens dir in place, so each round goes on from the previous parent.
void config_search_up(void) {
  char dir[4064];
  if (!getcwd(dir, sizeof dir) || !*dir) return;
  if (config_here(dir)) return;
  for (int up = 0; up < 2; up++) {
    if (!cut_to_parent(dir)) return;
    if (!config_here(dir)) continue;
    printf("Found config.ini in %s\n", dir);
    if (chdir(dir) != 0) fprintf(stderr, "Warning: could not chdir to %s\n", dir);
    return;
  }
}

void cli_write_usage(FILE *out, const char *program, const char *extra) {
  fprintf(out, "usage: %s [options] [<rom>]\n\n", program && *program ? program : "<game>");
  for (const auto &line : kUsage)
    if (line.launcher_only ? s_launcher_offered : line.without_launcher ? !s_launcher_offered : true)
      fputs(line.text, out);
  if (extra && *extra) fputs(extra, out);
}

void cli_print_usage(const char *program, const char *extra) { cli_write_usage(stderr, program, extra); }

// The result indexes paths in cli_parse_options, which reads 0 as the ROM, 1 as the config, 2 as
// the script, 3 as the frame dump and 4 as the state, so the order of names has to match it.
static int path_option(const char *arg) {
  static const char *const names[5] = {"--rom", "--config", "--script", "--framedump", "--resume-state"};
  for (int i = 0; i < 5; i++)
    if (strcmp(arg, names[i]) == 0) return i;
  return -1;
}

// A path that cannot be made absolute is kept as typed, and a missing one leaves the field as it
// was. Otherwise the field points into the CliOptions' own buffer, so a copied struct would still
// refer to the original's buffers.
static void make_path(const char **field, char *buf, const char *arg) {
  if (!arg) return;
  *field = path_make_absolute(arg, buf, CLI_PATH_MAX) ? buf : arg;
}

// Compacts argv in place: game --paused --foo a.sfc b.sfc becomes game --foo b.sfc with argc 3,
// and a.sfc is the positional ROM. Apart from coverage_capture, a field whose option is absent
// keeps the caller's value, so the struct should come in zeroed.
int cli_parse_options(int *argc, char ***argv, CliOptions *o) {
  int count = *argc;
  char **v = *argv;
  const char *program = count > 0 && v[0] ? v[0] : nullptr;
  const char *paths[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  const char *positional = nullptr;
  o->coverage_capture = -1;
  // kept does not pass i, so compacting overwrites just the slots already read. Slot 0, the
  // program name, stays.
  int kept = 1;
  for (int i = 1; i < count; i++) {
    const char *arg = v[i];
    if (!arg) continue;
    int path = path_option(arg);
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      o->help = 1;
    } else if (strcmp(arg, "--version") == 0) {
      o->version = 1;
    } else if (strcmp(arg, "--no-launcher") == 0 && s_launcher_offered) {
      o->no_launcher = 1;
    } else if (strcmp(arg, "--launcher") == 0 && s_launcher_offered) {
      o->launcher = 1;
    } else if (strcmp(arg, "--paused") == 0) {
      o->paused = 1;
    } else if (strcmp(arg, "--expose-coverage-mod") == 0) {
      o->expose_coverage_mod = 1;
    } else if (strncmp(arg, "--coverage-capture=", 19) == 0) {
      const char *choice = arg + 19;
      if (strcmp(choice, "on") != 0 && strcmp(choice, "off") != 0) {
        fprintf(stderr, "--coverage-capture requires on or off\n");
        return 0;
      }
      o->coverage_capture = strcmp(choice, "on") == 0;
    } else if (path >= 0) {
      // The next word is taken as the path even when it starts with a dash, and a repeated option
      // replaces the earlier path.
      if (i + 1 >= count || !v[i + 1]) {
        fprintf(stderr, "%s requires a path\n\n", arg);
        cli_print_usage(program, nullptr);
        return 0;
      }
      paths[path] = v[++i];
    } else if (!positional && *arg && *arg != '-') {
      positional = arg;
    } else {
      // Unknown options, further positionals, empty words and a lone dash stay in argv.
      v[kept++] = v[i];
    }
  }
  if (count > 0) v[kept] = nullptr;
  *argc = count > 0 ? kept : count;
  make_path(&o->config, o->config_buf, paths[1]); // the help shows the keys this file binds
  // Help and version return ahead of the conflict check, so they work beside contradictory
  // launcher options.
  if (o->help || o->version) return 1;
  if (o->launcher && o->no_launcher) {
    fprintf(stderr, "--launcher and --no-launcher are mutually exclusive\n\n");
    cli_print_usage(program, nullptr);
    return 0;
  }
  if (paths[0] && positional && strcmp(paths[0], positional) != 0)
    fprintf(stderr, "note: --rom %s overrides the positional ROM %s\n", paths[0], positional);
  make_path(&o->rom, o->rom_buf, paths[0] ? paths[0] : positional);
  make_path(&o->script, o->script_buf, paths[2]);
  make_path(&o->framedump, o->framedump_buf, paths[3]);
  make_path(&o->resume_state, o->resume_state_buf, paths[4]);
  coverage_configure(o->expose_coverage_mod, -1, o->coverage_capture);
  return 1;
}

int cli_output_folder_usable(const char *dir, char *reason, size_t size) {
  struct stat st;
  if (stat(dir, &st) == 0) {
    // Making an entry in a folder takes write and search permission together, hence both access
    // bits.
    if (!S_ISDIR(st.st_mode)) snprintf(reason, size, "it is not a folder");
    else if (access(dir, W_OK | X_OK) != 0) snprintf(reason, size, "%s", strerror(errno));
    else return 1;
    return 0;
  }
  // Only a missing entry leads on to the parent; other failures, such as a plain file in the
  // middle of the path, are reported as they are.
  if (errno != ENOENT) {
    snprintf(reason, size, "%s", strerror(errno));
    return 0;
  }
  // Not there yet: the run makes it, in a folder that must be there to take it.
  char parent[CLI_PATH_MAX];
  snprintf(parent, sizeof parent, "%s", dir);
  // /tmp/x/frames gives /tmp/x, /frames keeps its slash and gives /, and a bare frames gives the
  // working directory.
  char *sep = strrchr(parent, '/');
  if (sep == parent) sep[1] = '\0';
  else if (sep) *sep = '\0';
  else snprintf(parent, sizeof parent, ".");
  if (stat(parent, &st) != 0 || !S_ISDIR(st.st_mode)) {
    snprintf(reason, size, "its folder %s does not exist", parent);
    return 0;
  }
  if (access(parent, W_OK | X_OK) != 0) {
    snprintf(reason, size, "it cannot be made in %s (%s)", parent, strerror(errno));
    return 0;
  }
  return 1;
}

// Stops at the first leftover that has text after a leading dash. A lone dash and surplus
// positionals pass.
int cli_reject_unknown_options(int argc, char **argv, const char *program, const char *extra) {
  for (int i = 1; i < argc; i++) {
    if (!argv[i] || argv[i][0] != '-' || !argv[i][1]) continue;
    fprintf(stderr, "unknown option: %s\n\n", argv[i]);
    cli_print_usage(program ? program : argv[0], extra);
    return 0;
  }
  return 1;
}
