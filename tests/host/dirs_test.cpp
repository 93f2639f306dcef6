// The names of a program's own files: a title keeps config.ini, config.local.ini, rom.cfg and
// keybinds.ini under its title id; a program with a settings file of its own names all of them
// after it, so two programs in one folder never share one.
#include "host/dirs.h"

#include <gtest/gtest.h>

#include <string>

#include "host/desktop.h"

namespace {

TEST(DirsNames, FollowTheDescriptor) {
  const struct {
    const char *title_id, *settings_file;
    const char *settings, *local, *rom_cfg, *app, *keybinds;
  } cases[] = {
      {"karvelo", nullptr, "config.ini", "config.local.ini", "rom.cfg", "karvelo", "keybinds.ini"},
      {nullptr, "vantorix-desktop.ini", "vantorix-desktop.ini", "vantorix-desktop.local.ini",
       "vantorix-desktop.rom.cfg", "vantorix-desktop", "vantorix-desktop.keybinds.ini"},
      {"game", "game-tool.ini", "game-tool.ini", "game-tool.local.ini", "game-tool.rom.cfg", "game",
       "game-tool.keybinds.ini"},
      {nullptr, nullptr, "config.ini", "config.local.ini", "rom.cfg", "vantorix", "keybinds.ini"},
      {"", "", "config.ini", "config.local.ini", "rom.cfg", "vantorix", "keybinds.ini"},
  };
  for (const auto &c : cases) {
    TitleDescriptor d{};
    d.title_id = c.title_id;
    d.settings_file = c.settings_file;
    char local[64], rom_cfg[64], app[64], keybinds[64];
    dirs_settings_local(&d, local, sizeof local);
    dirs_keybinds_name(&d, keybinds, sizeof keybinds);
    dirs_rom_cfg_name(&d, rom_cfg, sizeof rom_cfg);
    dirs_app_name(&d, app, sizeof app);
    std::string at = c.settings_file ? c.settings_file : "(none)";
    EXPECT_STREQ(host_settings_file(&d), c.settings) << at;
    EXPECT_STREQ(local, c.local) << at;
    EXPECT_STREQ(rom_cfg, c.rom_cfg) << at;
    EXPECT_STREQ(app, c.app) << at;
    EXPECT_STREQ(keybinds, c.keybinds) << at;
  }
}

} // namespace
