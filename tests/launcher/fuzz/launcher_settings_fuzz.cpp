// Fuzz target of the launcher's settings files and rom.cfg: each input is cut at NUL bytes
// into config.ini, mods/preloaded/state.toml, engine.cfg, keybinds.ini and rom.cfg of a
// scratch program folder (a missing part leaves its file out). The settings read from them
// are in range; the ROM path taken from rom.cfg is one line; and the settings saved over
// those files read back the same wherever config.ini and engine.cfg hold them. The title's
// shader-preset names stand in as "filter-N", and its descriptor is a blank one.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "launcher/rom_install.h"
#include "launcher/settings.h"
#include "title/descriptor.h"

namespace fs = std::filesystem;

static fs::path s_dir;

TitleDescriptor g_kvlo_descriptor;

int exe_dir_join(const char *name, char *out, size_t size) {
  return snprintf(out, size, "%s/%s", s_dir.c_str(), name) < (int)size;
}
const char *kvlo_filter_preset(unsigned index) {
  static const char *const names[] = {"filter-0", "filter-1", "filter-2", "filter-3"};
  return names[index < 4 ? index : 0];
}
int kvlo_filter_index(const char *preset_path) {
  const char *digit = preset_path ? strstr(preset_path, "filter-") : nullptr;
  return digit && digit[7] >= '0' && digit[7] <= '3' ? digit[7] - '0' : 0;
}

static const char k_default_config[] = "[Graphics]\nFullscreen = 1\nShader = filter-0\n\n[Sound]\nVolume = 100\n";
static const char *const k_files[] = {"config.ini", "mods/preloaded/state.toml", "engine.cfg", "keybinds.ini",
                                      "rom.cfg"};

static void remove_folder(void) {
  std::error_code ignored;
  fs::remove_all(s_dir, ignored);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char pattern[] = "/tmp/vx_settings_fuzz_XXXXXX";
  if (!mkdtemp(pattern)) abort();
  s_dir = pattern;
  atexit(remove_folder);
  return 0;
}

static bool in_range(const LauncherSettings &s) {
  return s.aspect >= 0 && s.aspect <= 3 && s.filter >= 0 && s.filter <= 3 && s.volume >= 0 && s.volume <= 100 &&
         (s.interpreter == 0 || s.interpreter == 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::error_code ignored;
  fs::remove_all(s_dir, ignored);
  fs::create_directories(s_dir / "mods/preloaded");
  const char *text = reinterpret_cast<const char *>(data);
  size_t at = 0;
  for (const char *name : k_files) {
    if (at > size) break;
    const char *nul = static_cast<const char *>(memchr(text + at, 0, size - at));
    size_t end = nul ? size_t(nul - text) : size;
    FILE *f = fopen((s_dir / name).c_str(), "wb");
    if (!f) abort();
    fwrite(text + at, 1, end - at, f);
    fclose(f);
    at = end + 1;
  }

  LauncherSettings first = launcher_load_settings(k_default_config);
  if (!in_range(first)) abort();
  std::string rom = launcher_find_rom();
  if (rom.find('\n') != std::string::npos) abort();

  launcher_save_settings(first, k_default_config);
  LauncherSettings again = launcher_load_settings(k_default_config);
  if (!in_range(again)) abort();
  if (again.fullscreen != first.fullscreen || again.filter != first.filter || again.volume != first.volume ||
      again.interpreter != first.interpreter)
    abort();
  return 0;
}
