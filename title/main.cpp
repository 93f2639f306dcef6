// The karvelo program: main runs the title's entry with the real launcher, shader test tool,
// display check, settings and desktop host.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include "host/cli.h"
#include "host/config_peek.h"
#include "host/desktop.h"
#include "host/dirs.h"
#include "host/display_check.h"
#include "host/shader_test.h"
#include "launcher/launcher.h"
#include "launcher/rom_install.h"
#include "launcher/update_state.h"
#include "title/descriptor.h"
#include "title/entry.h"
#include "title/identity.h"

// SkipLauncher: the ROM the launcher would have offered, else the title's file beside the program.
static int skip_launcher(char *path, size_t size) {
  if (!config_skip_launcher(&g_kvlo_descriptor)) return 0;
  std::string rom = launcher_find_rom();
  char beside[CLI_PATH_MAX];
  if (rom.empty() && exe_dir_join(g_kvlo_descriptor.rom_file_name, beside, sizeof beside) && access(beside, R_OK) == 0)
    rom = beside;
  snprintf(path, size, "%s", rom.c_str());
  return 1;
}

// The player's files from a read-only program folder, before the launcher reads any.
static int carry_files(void) { return dirs_carry_before_start(&g_kvlo_descriptor) ? 0 : 1; }

int main(int argc, char **argv) {
  static const KvloEntryOps ops = {shader_test_main,      launcher_run,           kvlo_remember_rom,
                                   vantorix_desktop_main, update_recover_install, display_check_ready,
                                   skip_launcher,         carry_files};
  return kvlo_main(argc, argv, &ops);
}
