// The program's entry. Without arguments the launcher runs first, and so it does with
// "--launcher", whatever ROM is given beside it; when the settings' SkipLauncher asks to start
// the game at once, a run without arguments takes the ROM the launcher would have offered as
// if it had been played. Whatever the launcher answers but "quit", the game starts with a
// rebuilt argument vector: the program name, "--no-launcher" and the chosen path (empty when
// the launcher could not start, so the host resolves the ROM itself), plus "--script" and a
// path for the launcher tests, then the caller's other options. Without a display the
// launcher does not open and the run ends with the "No display" status.
// Every start that does not pass through a running launcher settles a cut-short update
// install itself first. The launcher's road first brings the player's files over from a
// program folder that takes no new files (the game run does so itself).
#include "title/entry.h"

#include <SDL.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "title/descriptor.h"

static char **s_argv;
static char s_rom_path[KVLO_ROM_PATH_BUFFER];
static char s_no_launcher[] = "--no-launcher";
static char s_script[] = "--script";

static const char *env_value(const char *name) {
  const char *v = getenv(name);
  return v && *v ? v : nullptr;
}

// An argument of at least 5 characters ending in ".sfc" or ".smc", in any case.
static bool is_rom_argument(const char *arg) {
  size_t n = strlen(arg);
  return n >= 5 && (!strcasecmp(arg + n - 4, ".sfc") || !strcasecmp(arg + n - 4, ".smc"));
}

static bool has_argument(int argc, char **argv, const char *name) {
  for (int i = 1; i < argc; i++)
    if (argv[i] && strcmp(argv[i], name) == 0) return true;
  return false;
}

// "--launcher" asked for on its own: not beside "--no-launcher" (refused by the host), nor
// beside "--help", "-h" or "--version" (which only print).
static bool launcher_asked(int argc, char **argv) {
  if (!has_argument(argc, argv, "--launcher") || has_argument(argc, argv, "--no-launcher")) return false;
  return !has_argument(argc, argv, "--help") && !has_argument(argc, argv, "-h") &&
         !has_argument(argc, argv, "--version");
}

// The launcher's road (skipped: its ROM already in s_rom_path); -1 when the game is to start
// with s_argv, else the exit status.
static int run_launcher(int *argc, char **argv, const KvloEntryOps *ops, bool skipped) {
  if (skipped) {
    ops->recover_update();
  } else {
    if (ops->display_ready && !ops->display_ready()) return KVLO_EXIT_NO_DISPLAY;
    s_rom_path[0] = '\0';
    int result =
        ops->launcher(g_kvlo_default_config, g_kvlo_descriptor.expected_rom_sha256, s_rom_path, sizeof s_rom_path);
    if (result == 0) return 0;
    if (result == 2) ops->recover_update();
  }
  free(s_argv); // an earlier run's list, when the entry runs more than once in a process
  s_argv = static_cast<char **>(calloc((size_t)*argc + 6, sizeof *s_argv));
  if (!s_argv) return 1;
  int n = 0;
  s_argv[n++] = *argc > 0 ? argv[0] : nullptr;
  ops->remember_rom(s_rom_path);
  s_argv[n++] = s_no_launcher;
  s_argv[n++] = s_rom_path;
  if (const char *script = env_value("KVLO_LAUNCHER_TEST_SCRIPT")) {
    s_argv[n++] = s_script;
    s_argv[n++] = (char *)script;
  }
  // The caller's other options come along; "--launcher" and the ROMs given beside it do not,
  // since the launcher chose the ROM.
  for (int i = 1; i < *argc; i++) {
    if (!strcmp(argv[i], "--launcher") || is_rom_argument(argv[i])) continue;
    if (!strcmp(argv[i], "--rom")) {
      i++;
      continue;
    }
    s_argv[n++] = argv[i];
  }
  s_argv[n] = nullptr;
  *argc = n;
  return -1;
}

int kvlo_main(int argc, char **argv, const KvloEntryOps *ops) {
  SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON", "1");
  SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON_SMALL", "1");
  if (const char *spec = env_value("KVLO_SHADER_TEST")) return ops->shader_test(spec);
  s_rom_path[0] = '\0';
  bool launcher_road = argc <= 1 || launcher_asked(argc, argv);
  if (launcher_road && ops->carry_files) {
    int status = ops->carry_files();
    if (status != 0) return status;
  }
  bool skipped = argc <= 1 && ops->skip_launcher && ops->skip_launcher(s_rom_path, sizeof s_rom_path);
  if (launcher_road) {
    int status = run_launcher(&argc, argv, ops, skipped);
    if (status >= 0) return status;
    argv = s_argv;
  } else {
    ops->recover_update();
    for (int i = 1; i < argc; i++)
      if (is_rom_argument(argv[i])) ops->remember_rom(argv[i]);
  }
  return ops->desktop(&g_kvlo_descriptor, argc, argv);
}
