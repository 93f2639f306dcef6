// File and INI helpers of the launcher. Reads are byte for byte; writes go through a
// temporary file that is synced and renamed over the target, so a crash or a full disk never
// leaves a half-written config.ini, keybinds.ini, rom.cfg or ROM copy behind.
#include "launcher/files.h"

#include <stdio.h>

#include <filesystem>

#include "host/cli.h"
#include "host/dirs.h"
#include "host/temp_file.h"
#include "host/text.h"

std::string launcher_exe_path_string(const std::string &name) {
  char buffer[1024];
  // A join that fails, for instance because the path does not fit the buffer, leaves the bare
  // name, which then resolves against the working directory.
  if (!exe_dir_join(name.c_str(), buffer, sizeof buffer)) return name;
  return buffer;
}

bool launcher_files_fall_back() { return dirs_exe_dir_refuses_files(); }

// name in one of the fallback folders, made when missing; beside the executable without fallback.
static std::string player_path(const std::string &name, bool data) {
  char config_dir[CLI_PATH_MAX], data_dir[CLI_PATH_MAX];
  // The fallback folders are looked up only when the program folder refuses files; if they cannot
  // be named either, the path beside the executable is still returned, so callers get a path in
  // every case.
  if (!launcher_files_fall_back() || !dirs_fallback_places("karvelo", config_dir, data_dir))
    return launcher_exe_path_string(name);
  std::string dir = data ? data_dir : config_dir;
  std::error_code ignored;
  // The error_code overload keeps a failure from throwing; the path is returned regardless. Only
  // dir is made here, not folders inside name, such as those of "assets/launcher/".
  std::filesystem::create_directories(dir, ignored);
  return dir + "/" + name;
}

std::string launcher_config_path_string(const std::string &name) { return player_path(name, false); }
std::string launcher_data_path_string(const std::string &name) { return player_path(name, true); }

bool launcher_read_file(const std::string &path, std::string &out) {
  FILE *f = host_file_open(path.c_str(), nullptr);
  if (!f) return false;
  std::string text;
  char chunk[8192];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  fclose(f);
  // Filled only here, so a failed open leaves the caller's text as it was.
  out = std::move(text);
  return true;
}

bool launcher_write_file_atomic(const std::string &path, const std::string &text) {
  return temp_file_replace(path.c_str(), text.data(), text.size());
}

std::vector<std::string> launcher_split_lines(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Pushed before the end check, so the text after the last LF counts as a line too: "a\r\nb\n"
    // gives "a", "b" and "". launcher_ini_set needs that last empty line to give back the final
    // line feed.
    lines.push_back(std::move(line));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::string launcher_trim(const std::string &text) {
  const char *blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  // Without this return a text of blanks alone would reach substr with npos and throw.
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// Folds only A to Z, independent of the locale; other bytes, UTF-8 ones included, must match
// exactly.
static bool ascii_iequal(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = (char)(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = (char)(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

static bool is_comment(const std::string &line) { return !line.empty() && (line[0] == '#' || line[0] == ';'); }

// Whether a trimmed, non-comment line assigns key; the value goes to *value when asked.
static bool line_assigns(const std::string &line, const std::string &key, std::string *value) {
  // The first '=' splits the line, so "path = a=b" has the value "a=b".
  size_t eq = line.find('=');
  if (eq == std::string::npos || !ascii_iequal(launcher_trim(line.substr(0, eq)), key)) return false;
  if (value) *value = launcher_trim(line.substr(eq + 1));
  return true;
}

std::string launcher_ini_get(const std::string &text, const std::string &section, const std::string &key,
                             bool *found) {
  std::string header = "[" + section + "]", current, value;
  for (const std::string &raw : launcher_split_lines(text)) {
    std::string line = launcher_trim(raw);
    if (line.empty() || is_comment(line)) continue;
    // The whole trimmed line must equal the header. Keys above the first header belong to no
    // section, as current is still empty there.
    if (line[0] == '[') {
      current = line;
    } else if (current == header && line_assigns(line, key, &value)) {
      // The first match wins; found tells "key =" with an empty value from a missing key.
      if (found) *found = true;
      return value;
    }
  }
  if (found) *found = false;
  return "";
}

// Works on split lines and joins them with LF, so CRLF input comes out with LF throughout. Only
// the first matching line is replaced.
std::string launcher_ini_set(const std::string &text, const std::string &section, const std::string &key,
                             const std::string &value) {
  std::vector<std::string> lines = launcher_split_lines(text);
  std::string header = "[" + section + "]", current;
  std::string assignment = key + " = " + value;
  long last = -1;
  bool seen = false, replaced = false;
  for (size_t j = 0; j < lines.size() && !replaced; j++) {
    std::string line = launcher_trim(lines[j]);
    if (!line.empty() && line[0] == '[') {
      current = line;
      if (line == header) {
        seen = true;
        // The header itself is the first insertion point, so an empty section takes the key right
        // below it and last is valid whenever seen is set.
        last = (long)j;
      }
    } else if (current == header && !line.empty()) {
      if (!is_comment(line) && line_assigns(line, key, nullptr)) {
        lines[j] = assignment;
        replaced = true;
      } else {
        // Comments move the insertion point, blank lines do not: adding y = 2 to [a] in "[a]\nx =
        // 1\n\n[b]\n" puts it after x = 1, before the blank line.
        last = (long)j;
      }
    }
  }
  if (!replaced) {
    if (!seen) {
      lines.push_back("");
      lines.push_back(header);
      lines.push_back(assignment);
    } else {
      lines.insert(lines.begin() + last + 1, assignment);
    }
  }
  std::string out;
  for (size_t j = 0; j < lines.size(); j++) {
    if (j) out += '\n';
    out += lines[j];
  }
  // Text that ended in LF already does so again through its empty last line; this adds one only
  // where it is lacking.
  if (out.empty() || out.back() != '\n') out += '\n';
  return out;
}
