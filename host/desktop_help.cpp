// The "--help" text, generated from what the program really does: the command line's own
// options, the key map as the settings file leaves it, the pad keys as the program's layout
// file gives them, every file the program writes with the folders they fall back to. It goes
// to stdout, so that it can be paged. The files are only read: help leaves every file as it
// was.
#include "host/desktop_help.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "host/cli.h"
#include "host/config.h"
#include "host/desktop.h"
#include "host/dirs.h"
#include "host/keymap.h"

// The settings file a run would read (the given one, else the one dirs_settings_path names);
// empty when it cannot be read.
static void find_settings(const TitleDescriptor *d, const char *config_path, char *out, size_t size) {
  out[0] = '\0';
  if (config_path) snprintf(out, size, "%s", config_path);
  else if (!dirs_settings_path(d, out, size)) out[0] = '\0';
  if (*out && access(out, R_OK) != 0) out[0] = '\0';
}

static void key_line(FILE *out, const char *label, int command) {
  char keys[256];
  keymap_key_names(command, keys, sizeof keys);
  if (*keys) fprintf(out, "  %-22s %s\n", label, keys);
}

// The keys of the slot commands from first in slot order, joined by commas, up to the last
// slot that has one; "-" stands for a slot without a key.
static void slot_line(FILE *out, const char *what, int first) {
  char keys[1024] = "", one[64], label[32];
  size_t used = 0;
  int last = 0;
  for (int i = 0; i < 20; i++) {
    keymap_key_names(first + i, one, sizeof one);
    if (*one) last = i + 1;
  }
  for (int i = 0; i < last && used < sizeof keys; i++) {
    keymap_key_names(first + i, one, sizeof one);
    used += (size_t)snprintf(keys + used, sizeof keys - used, "%s%s", i ? ", " : "", *one ? one : "-");
  }
  snprintf(label, sizeof label, "%s slot 1..%d", what, last);
  if (last) fprintf(out, "  %-22s %s\n", label, keys);
}

// The words of each hotkey command; one missing here is listed under its [KeyMap] name.
static const char *command_label(int command) {
  static const struct {
    int command;
    const char *label;
  } k_labels[] = {
      {kCmd_Fullscreen, "fullscreen"},            {kCmd_Reset, "reset"},
      {kCmd_Pause, "pause"},                      {kCmd_PauseDimmed, "pause dimmed"},
      {kCmd_Turbo, "turbo (held)"},               {kCmd_WindowBigger, "window bigger"},
      {kCmd_WindowSmaller, "window smaller"},     {kCmd_DisplayPerf, "frame rate"},
      {kCmd_ToggleRenderer, "renderer"},          {kCmd_ToggleWidescreen, "widescreen"},
      {kCmd_VolumeUp, "volume up"},               {kCmd_VolumeDown, "volume down"},
      {kCmd_SaveStateMenu, "save-state browser"}, {kCmd_Rewind, "rewind"},
      {kCmd_Screenshot, "screenshot"},            {kCmd_OpenLauncher, "launcher"},
  };
  for (const auto &l : k_labels)
    if (l.command == command) return l.label;
  return keymap_command_name(command);
}

static void print_keys(FILE *out, const TitleDescriptor *d, const char *settings) {
  config_reset();
  desktop_prepare_keys(d);
  // Without a settings file the first run writes the default one, and plays with its keys.
  if (*settings) config_read(settings);
  else config_read_text(host_settings_file(d), config_first_run_text(d));
  if (*settings) fprintf(out, "\nKeys (as %s binds them in [KeyMap]):\n", settings);
  else fprintf(out, "\nKeys (the defaults; [KeyMap] in %s changes them):\n", host_settings_file(d));
  // Straight from the key map: every command a key is bound to, but the launcher's where
  // there is no launcher to open.
  slot_line(out, "load", kCmd_Load);
  slot_line(out, "save", kCmd_Save);
  for (int command = kCmd_Fullscreen; command < kCmd_ControlsP3; command++)
    if (command != kCmd_OpenLauncher || d->has_ingame_launcher) key_line(out, command_label(command), command);
  fputs("  In the save-state browser: W/S slot, L load, I save, Esc back.\n", out);
  // The pad keys as the layout file a run reads gives them (the built-in ones while it is
  // missing, as the run then writes them); the file is only read.
  char name[CLI_PATH_MAX], layout[CLI_PATH_MAX], pad[512];
  dirs_keybinds_name(d, name, sizeof name);
  if (!dirs_keybinds_path(d, layout, sizeof layout)) snprintf(layout, sizeof layout, "%s", name);
  keybinds_peek(layout);
  keybinds_describe(0, pad, sizeof pad);
  if (g_config.SourceP[0] == 1)
    fprintf(out, "  The SNES pad keys of each player are in %s; player 1's:\n    %s.\n", name, pad);
  else
    fprintf(out,
            "  The SNES pad keys of each player are in %s; player 1's are off\n"
            "    ([Controller] SourceP1 = %d; 1 turns them on): %s.\n",
            name, (int)g_config.SourceP[0], pad);
  config_reset();
}

void desktop_print_help(const TitleDescriptor *d, const char *program, const char *config_path) {
  FILE *out = stdout;
  fprintf(out, "%s %s\n", d->display_name, d->title_version ? d->title_version : "dev");
  cli_write_usage(out, program, nullptr);
  char settings[CLI_PATH_MAX], local[CLI_PATH_MAX], app[CLI_PATH_MAX], rom_cfg[CLI_PATH_MAX], keybinds[CLI_PATH_MAX];
  find_settings(d, config_path, settings, sizeof settings);
  print_keys(out, d, settings);
  dirs_settings_local(d, local, sizeof local);
  dirs_app_name(d, app, sizeof app);
  dirs_rom_cfg_name(d, rom_cfg, sizeof rom_cfg);
  dirs_keybinds_name(d, keybinds, sizeof keybinds);
  fprintf(out,
          "\nFiles the program writes (beside it, or in $XDG_CONFIG_HOME/%s and\n"
          "$XDG_DATA_HOME/%s when the program's folder is read-only):\n"
          "  %s, %s   settings\n"
          "  %s   keyboard keys of the SNES buttons\n"
          "  %s   the last ROM that loaded\n"
          "  saves/         battery RAM and save states\n"
          "  screenshots/   screenshots\n"
          "  last_run_report.json   how the last run ended (at every exit)\n"
          "  crash_report_<time>.json, crash_minidump_<time>.dmp   after a crash\n",
          app, app, host_settings_file(d), local, keybinds, rom_cfg);
  if (d->title_id && *d->title_id) fputs("  mods/preloaded/state.toml   the mods chosen\n", out);
  // What the launcher and its updater write, in a program that has them.
  if (d->launcher_title && *d->launcher_title)
    fputs("  engine.cfg     the launcher's engine choice\n"
          "  rom/juego.sfc  the ROM the launcher checked, without a copier header\n"
          "  assets/launcher/   pictures the launcher makes from the ROM\n"
          "  update-tmp/, update-backup/   an update while it installs\n",
          out);
  fputs("\nExit status: 0 normal end, 1 ROM, device or start-up failure,\n"
        "2 bad command line or no display, 3 the input script failed,\n"
        "4 the battery RAM could not be saved at the end (the message says why).\n",
        out);
}
