// Where the player's files go when the program's own folder takes no new files (an installed
// copy, a full disk): the configuration (config.ini, config.local.ini, keybinds.ini, rom.cfg,
// state.toml) in $XDG_CONFIG_HOME/<app> and the saves and screenshots in $XDG_DATA_HOME/<app>,
// with the ~/.config and ~/.local/share defaults. Start-up on the main thread only.
#pragma once
#include <stddef.h>

struct TitleDescriptor;

// The personal overrides beside the settings file (host_settings_file): its stem and
// ".local.ini", so "config.local.ini" for config.ini.
void dirs_settings_local(const TitleDescriptor *d, char *out, size_t size);
// The file that remembers the last ROM that loaded: "rom.cfg", or the settings file's stem and
// ".rom.cfg" for a program with a settings file of its own.
void dirs_rom_cfg_name(const TitleDescriptor *d, char *out, size_t size);
// The keyboard layout of the SNES buttons: "keybinds.ini", or the settings file's stem and
// ".keybinds.ini" for a program with a settings file of its own, so that two programs in one
// folder never read each other's layout.
void dirs_keybinds_name(const TitleDescriptor *d, char *out, size_t size);
// Removes from dir the temporaries that writers of the program's own files (the settings, their
// overrides, the key layout, rom.cfg, the run report, its copies and the crash dumps, the write
// probe and the carry-over's mark) left there when a kill cut them short; those of another
// running copy stay. The count.
int dirs_sweep_own_temporaries(const TitleDescriptor *d, const char *dir);
// The program's folder name under the XDG folders: the title_id, else the stem of the
// descriptor's own settings file, else "vantorix".
void dirs_app_name(const TitleDescriptor *d, char *out, size_t size);
// The settings file a run without "--config" reads: beside the executable, or in the
// configuration fallback when the executable's folder is read-only; 0 when neither is known.
// Looks only: nothing is made.
int dirs_settings_path(const TitleDescriptor *d, char *out, size_t size);
// The keyboard layout file a run reads, found the same way as the settings file.
int dirs_keybinds_path(const TitleDescriptor *d, char *out, size_t size);

// The player's mod selection (the picture choices among it) for app: mods/preloaded/state.toml
// beside the executable, or state.toml in the configuration fallback when the executable's
// folder is read-only; 0 when neither is known. Looks only: nothing is made.
int dirs_mod_state_path(const char *app, char *out, size_t size);

// Whether the executable's directory takes new files: a probe file is made there and removed.
// Anything but DIRS_TAKES_FILES sends the player's files to the fallback; why (when given)
// receives the reason as it follows the folder in a sentence ("is read-only", "cannot take a
// new file (No space left on device)"). An executable whose directory is unknown takes files
// as far as this says, unless its path is too long to be used (never cut short).
enum DirsRefusal { DIRS_TAKES_FILES, DIRS_READ_ONLY, DIRS_CANNOT_WRITE, DIRS_PATH_TOO_LONG };
DirsRefusal dirs_exe_dir_refusal(char *why, size_t size);
bool dirs_exe_dir_refuses_files(void);
// mkdir -p of an absolute path; false with errno set.
bool dirs_make(const char *path);
// The configuration and data directories the fallback uses for app, each of CLI_PATH_MAX
// bytes, neither made nor entered; false when neither XDG_*_HOME nor HOME gives a place.
bool dirs_fallback_places(const char *app, char *config, char *data);
// Makes both directories and enters the configuration directory; false (nothing changed)
// when neither XDG_CONFIG_HOME nor HOME gives a place or a directory cannot be made.
bool dirs_enter_fallback(const char *app);
// Makes the player's folders and copies into them, each file whole, what the executable's
// folder holds and they lack (the settings, their overrides, the key layout, rom.cfg,
// engine.cfg, the mod selection as state.toml, and every file in "saves"), so a program folder
// that became read-only loses nothing. What a cut-short start left undone is copied at the
// next; once a start has found every file in place, a mark in the configuration folder keeps
// later starts from copying again. The count of files copied, or -1 when one could not be
// (each said on stderr and listed by dirs_carry_failures).
int dirs_carry_over(const TitleDescriptor *d);
// The files the last carry could not copy, "<file>: <reason>" a line; empty when none.
const char *dirs_carry_failures(void);
// The carry before anything reads or writes the player's folders, when the executable's folder
// takes no new files: true to go on; false once the files that could not be carried were
// said in an error box and on stderr, for the start to stop (the next start tries again).
bool dirs_carry_before_start(const TitleDescriptor *d);
// With the fallback entered because the program's folder refused files for a reason the
// player would not expect (why, as dirs_exe_dir_refusal says it): the window's notice says so.
void dirs_note_refusal(const char *why);
// The line for the window that says where the saves now go, once something was carried over
// or the fallback was noted; null otherwise.
const char *dirs_carry_notice(void);
// Enters the data directory, where "saves" and "screenshots" are made.
bool dirs_enter_data(void);
bool dirs_fallback_active(void);
const char *dirs_config_dir(void);
const char *dirs_data_dir(void);
// name inside the configuration directory; 1 when it fits.
int dirs_config_join(const char *name, char *out, size_t size);
