// Reader and writer of state.toml. The reader keeps the current section and the current
// package, feature and resource ids, and applies a key only when its value has the form
// the key needs and the ids it needs are set. The writer quotes option keys that are not
// plain bare keys, so every file it writes is valid TOML; the reader unquotes them again.
#include "mods/state_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "host/temp_file.h"
#include "mods/dialect.h"

namespace {

// Turns the text of the mod state file into a ModSelection and back, and replaces the file on
// disk. Parsing cuts the text into lines and feeds headers and key/value pairs to one Reader,
// which writes straight into the caller's selection, so the order of keys within a block matters.
// Formatting emits the ids first in each block because the reader needs them before the values
// that depend on them. Merging chains the two: read the file, overlay one package, format and
// write it again.
enum Section { NONE, SHARED, PACKAGE, FEATURE, VALUES, RESOURCE };

struct Reader {
  // Both references must outlive the reader; it lives only for one mods_parse_state call.
  ModSelection &sel;
  const ModsResourceFeature &feature_of;
  Section section = NONE;
  // In a shared_resource block, resource holds the shared key instead of a package's resource id.
  std::string package, feature, resource;

  Reader(ModSelection &s, const ModsResourceFeature &f) : sel(s), feature_of(f) {}

  // Subscripting creates missing entries, so callers first check that both ids are set; otherwise
  // an entry with an empty id would appear.
  FeatureState &feature_state() { return sel.states[package].features[feature]; }

  void header(Section s) {
    section = s;
    // A new block forgets the old ids, so a block without an id cannot write into the one before
    // it. VALUES clears nothing, because its options belong to the feature just read.
    if (s == PACKAGE || s == FEATURE || s == RESOURCE) package.clear(), feature.clear(), resource.clear();
    if (s == SHARED) resource.clear();
  }

  void set_package(const std::string &id) {
    package = id;
    // The bare subscript records the package even when no version follows.
    sel.states[package];
  }

  void set_feature(const std::string &id) {
    feature = id;
    if (!package.empty()) feature_state();
  }

  void set_resource(const std::string &id) {
    resource = id;
    if (package.empty()) return;
    // The lookup runs only when no feature_id has come before the id in this block.
    if (feature.empty() && feature_of) feature = feature_of(package, resource);
    // try_emplace keeps a path already stored and otherwise adds an empty one, which
    // mods_format_state leaves out.
    if (!feature.empty()) feature_state().resources.try_emplace(resource);
  }

  void key(std::string_view k, std::string_view v) {
    std::string text;
    bool is_string = mods_parse_basic_string(v, text);
    switch (section) {
    case NONE: return;
    case SHARED:
      if (!is_string) return;
      if (k == "id") resource = text;
      else if (k == "path" && !resource.empty()) sel.shared_paths[resource] = text;
      return;
    case PACKAGE:
      if (!is_string) return;
      if (k == "id") set_package(text);
      else if (k == "version" && !package.empty()) sel.states[package].version = text;
      return;
    case FEATURE:
      // Tested before the string check because its value is a bare true or false, for which
      // is_string is unset.
      if (k == "enabled") {
        bool on = false;
        if (!mods_parse_bool(v, on) || package.empty() || feature.empty()) return;
        FeatureState &f = feature_state();
        f.enabled = on;
        // Lets a feature switched off in the file be told from one that merely has the default
        // false.
        f.is_explicit = true;
        return;
      }
      if (!is_string) return;
      if (k == "package_id") set_package(text);
      else if (k == "id") set_feature(text);
      return;
    case VALUES: {
      if (!is_string || package.empty() || feature.empty()) return;
      std::string unquoted;
      // A quoted key is stored without its quotes and escapes; a bare key fails the string parse
      // and is stored as written.
      feature_state().values[mods_parse_basic_string(k, unquoted) ? unquoted : std::string(k)] = text;
      return;
    }
    case RESOURCE:
      if (!is_string) return;
      if (k == "package_id") set_package(text);
      else if (k == "feature_id") set_feature(text);
      else if (k == "id") set_resource(text);
      else if (k == "path" && !package.empty() && !feature.empty() && !resource.empty())
        feature_state().resources[resource] = text;
      return;
    }
  }
};

struct Header {
  const char *line;
  Section section;
};
const Header kHeaders[] = {{"[[shared_resource]]", SHARED},
                           {"[[package]]", PACKAGE},
                           {"[[feature]]", FEATURE},
                           {"[feature.values]", VALUES},
                           {"[[resource]]", RESOURCE}};

// An empty key needs quotes, and so does one with a dot: a.b written bare would mean key b inside
// table a in TOML, while speed-2 can stay bare.
bool bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

void fail(std::string *error, std::string text) {
  if (error) *error = std::move(text);
}

} // namespace

void mods_parse_state(std::string_view text, ModSelection &selection, const ModsResourceFeature &feature_of) {
  Reader r(selection, feature_of);
  mods_for_each_line(text, [&](uint32_t, std::string_view raw) {
    std::string_view line = mods_trim(mods_strip_comment(raw));
    if (line.empty()) return true;
    for (const Header &h : kHeaders)
      if (line == h.line) {
        r.header(h.section);
        return true;
      }
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) r.key(mods_trim(line.substr(0, eq)), mods_trim(line.substr(eq + 1)));
    return true;
  });
}

bool mods_read_state_file(const std::string &path, ModSelection &selection, const ModsResourceFeature &feature_of,
                          std::string *error) {
  std::string text;
  switch (mods_read_text(path, text)) {
  // The selection stays as the caller passed it.
  case MODS_READ_MISSING: return true;
  case MODS_READ_OK: mods_parse_state(text, selection, feature_of); return true;
  default: fail(error, "cannot read mod state"); return false;
  }
}

std::string mods_toml_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
    case '\t': out += "\\t"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '"': out += "\\\""; break;
    // Without this, the path C:\roms would be read back with a carriage return in place of \r.
    case '\\': out += "\\\\"; break;
    default: out += c;
    }
  }
  return out + "\"";
}

std::string mods_format_state(const ModSelection &sel) {
  std::string out = "format_version = 1\n";
  auto line = [&out](std::string_view key, std::string_view value) { out.append(key).append(" = ").append(value) += '\n'; };
  for (const auto &[key, path] : sel.shared_paths) {
    out += "\n[[shared_resource]]\n";
    line("id", mods_toml_quote(key));
    line("path", mods_toml_quote(path));
  }
  for (const auto &[id, pkg] : sel.states) {
    out += "\n[[package]]\n";
    line("id", mods_toml_quote(id));
    line("version", mods_toml_quote(pkg.version));
  }
  for (const auto &[id, pkg] : sel.states) {
    for (const auto &[fid, f] : pkg.features) {
      out += "\n[[feature]]\n";
      line("package_id", mods_toml_quote(id));
      line("id", mods_toml_quote(fid));
      // Written for every feature, so each one read back from this text is marked explicit.
      line("enabled", f.enabled ? "true" : "false");
      if (!f.values.empty()) {
        // Must come before the resource blocks: the table belongs to the latest [[feature]], and a
        // [[resource]] header clears the ids the reader would need for it.
        out += "\n[feature.values]\n";
        for (const auto &[option, value] : f.values) {
          std::string key = bare_key(option) ? option : mods_toml_quote(option);
          line(key, mods_toml_quote(value));
        }
      }
      for (const auto &[rid, path] : f.resources) {
        if (path.empty()) continue;
        out += "\n[[resource]]\n";
        line("package_id", mods_toml_quote(id));
        line("feature_id", mods_toml_quote(fid));
        line("id", mods_toml_quote(rid));
        line("path", mods_toml_quote(path));
      }
    }
  }
  return out;
}

static void sync_directory_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  // "state.toml" gives ".", "/state.toml" gives "/", and "mods/state.toml" gives "mods".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool mods_write_state_file(const std::string &path, const ModSelection &selection, std::string *error) {
  const std::string text = mods_format_state(selection);
  std::error_code ignored; // a folder that cannot be made fails the creation below
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  TempFile t; // this process's own temporary: another copy's write never takes it
  if (!temp_file_begin(&t, path.c_str())) {
    fail(error, "cannot write mod state");
    return false;
  }
  // The data is synced before the rename, so that a crash cannot leave the final name on a file
  // whose contents never reached the disk.
  if (!temp_file_write(&t, text.data(), text.size()) || !temp_file_sync(&t)) {
    temp_file_abandon(&t);
    fail(error, "cannot finish writing mod state");
    return false;
  }
  // rename replaces the old file in one step, so another process opening path finds either the old
  // text or the new one, never a part.
  if (std::rename(t.path, path.c_str()) != 0) {
    temp_file_abandon(&t);
    fail(error, std::string("cannot publish mod state: ") + std::strerror(errno));
    return false;
  }
  temp_file_end(&t);
  // Makes the rename itself durable. A failure here is not reported, since the new file is already
  // in place.
  sync_directory_of(path);
  return true;
}

bool mods_merge_package_state(const std::string &path, const std::string &package_id, const PackageState &state,
                              std::string *error) {
  ModSelection selection;
  if (!mods_read_state_file(path, selection, {}, error)) return false;
  PackageState &pkg = selection.states[package_id];
  // Overwritten even when the given version is empty, which clears the stored choice.
  pkg.version = state.version;
  for (const auto &[fid, given] : state.features) {
    FeatureState &f = pkg.features[fid];
    f.enabled = given.enabled;
    // Set whatever given.is_explicit says.
    f.is_explicit = true;
    // Merged key by key: stored a=1, b=2 with given b=3 becomes a=1, b=3.
    for (const auto &[k, v] : given.values) f.values[k] = v;
    // A given empty path replaces the stored one and is then skipped by the writer, so it removes
    // the resource from the file.
    for (const auto &[k, v] : given.resources) f.resources[k] = v;
  }
  return mods_write_state_file(path, selection, error);
}
