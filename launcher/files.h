// The launcher's file helpers: paths beside the executable, whole-file reads, atomic writes,
// and the line-based reading and editing of INI text that config.ini and keybinds.ini use.
// Every file the launcher touches is named through launcher_exe_path_string, or through the
// config and data variants for the player's own files.
#pragma once
#include <string>
#include <vector>

// The name joined to the executable's directory; the name itself when that cannot be made.
std::string launcher_exe_path_string(const std::string &name);
// Whether the program's folder takes no new files (read-only, full), so that the player's
// files go to the XDG folders.
bool launcher_files_fall_back();
// Where the launcher keeps the player's files, the same places the game run uses: beside the
// executable; with a read-only program folder, the settings and rom.cfg in
// $XDG_CONFIG_HOME/karvelo and the installed ROM in $XDG_DATA_HOME/karvelo (with the
// ~/.config and ~/.local/share defaults), which are made when missing.
std::string launcher_config_path_string(const std::string &name);
std::string launcher_data_path_string(const std::string &name);
// The whole file, byte for byte; false (out untouched) when it cannot be opened or is no
// regular file (a pipe is never waited on; see host_file_open).
bool launcher_read_file(const std::string &path, std::string &out);
// Writes a temporary file beside path (temp_file.h), flushes it to disk and renames it over
// path; the old file stays whole until the rename replaces it. False on any failure (the
// temporary is removed), with errno telling why.
bool launcher_write_file_atomic(const std::string &path, const std::string &text);

// Lines cut at LF, one trailing CR dropped from each; an empty text is one empty line.
std::vector<std::string> launcher_split_lines(const std::string &text);
// Without space, tab, CR and LF at both ends.
std::string launcher_trim(const std::string &text);
// The value of key (ASCII case ignored) in [section] (case kept); found = false when absent.
std::string launcher_ini_get(const std::string &text, const std::string &section, const std::string &key,
                             bool *found = nullptr);
// The text with "key = value" replacing the key's line in [section], or inserted after the
// section's last non-empty line, or appended with a new section; ends with a line feed.
std::string launcher_ini_set(const std::string &text, const std::string &section, const std::string &key,
                             const std::string &value);
