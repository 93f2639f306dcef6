// The program's entry. Without arguments the launcher runs first; whatever it answers but
// "quit", the game starts with a rebuilt argument vector: the program name, "--no-launcher"
// and the chosen path (empty when the launcher could not start, so the host resolves the
// ROM itself), plus "--script" and a path for the launcher tests. Every start that does not
// pass through a running launcher settles a cut-short update install itself first.
#include "title/entry.h"

#include <SDL.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "title/descriptor.h"

static char *s_argv[6];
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

int kvlo_main(int argc, char **argv, const KvloEntryOps *ops) {
  SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON", "1");
  SDL_SetHint("SDL_WINDOWS_INTRESOURCE_ICON_SMALL", "1");
  if (const char *spec = env_value("KVLO_SHADER_TEST")) return ops->shader_test(spec);
  if (argc <= 1) {
    s_rom_path[0] = '\0';
    int result = ops->launcher(g_kvlo_default_config, g_kvlo_descriptor.expected_rom_sha256, s_rom_path,
                               sizeof s_rom_path);
    if (result == 0) return 0;
    if (result == 2) ops->recover_update();
    s_argv[0] = argc > 0 ? argv[0] : nullptr;
    ops->remember_rom(s_rom_path);
    s_argv[1] = s_no_launcher;
    s_argv[2] = s_rom_path;
    argc = 3;
    if (const char *script = env_value("KVLO_LAUNCHER_TEST_SCRIPT")) {
      s_argv[3] = s_script;
      s_argv[4] = (char *)script;
      argc = 5;
    }
    s_argv[argc] = nullptr;
    argv = s_argv;
  } else {
    ops->recover_update();
    for (int i = 1; i < argc; i++)
      if (is_rom_argument(argv[i])) ops->remember_rom(argv[i]);
  }
  return ops->desktop(&g_kvlo_descriptor, argc, argv);
}
