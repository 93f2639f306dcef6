// Resource paths, checks and file digests. Resources are hashed whole; only the game ROM
// follows the host's copier-header rule. The digest cache is process-wide and never
// pruned; its key is the path text exactly as selected.
#include "mods/resources.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include "host/cli.h"
#include "host/hash.h"
#include "host/text.h"
#include "mods/catalog.h"

namespace fs = std::filesystem;

namespace {

// Finds the path chosen for a resource, checks what lies behind it and hashes files with SHA-256.
// mods_resource_check goes from cheap tests to the costly one: existence, then size, then a digest
// of the whole file, which is computed only when the cache has no entry for the file's present
// size and modification time. The game ROM is hashed by a function of its own that does not use
// the cache.
struct RomDigestEntry {
  uint64_t size;
  fs::file_time_type mtime;
  std::string digest;
};

std::map<std::string, RomDigestEntry> &digest_cache(void) {
  static std::map<std::string, RomDigestEntry> cache;
  return cache;
}

bool set(std::string *status, const char *text, bool result) {
  if (status) *status = text;
  return result;
}

} // namespace

std::string mods_resource_selected_path(const Package &package, const Feature &feature, const Resource &resource) {
  ModCatalog &c = mods_catalog();
  // Resources with the same shared key use one path across packages. A stored entry wins outright;
  // otherwise the selected packages are searched in catalog order for the first non-empty path.
  if (!resource.shared_key.empty()) {
    auto shared = c.selection.shared_paths.find(resource.shared_key);
    if (shared != c.selection.shared_paths.end()) return shared->second;
    for (const auto &[id, versions] : c.packages) {
      const Package *p = mods_selected_package(id);
      if (!p) continue;
      for (const Resource &r : p->resources) {
        if (r.shared_key != resource.shared_key) continue;
        const auto &paths = mods_feature_state(*p, r.feature).resources;
        auto found = paths.find(r.id);
        if (found == paths.end() || found->second.empty()) continue;
        // The path found is stored as well as returned, so later calls for this key end at the
        // first lookup and no longer depend on the package it came from.
        return c.selection.shared_paths[resource.shared_key] = found->second;
      }
    }
    return {};
  }
  const auto &paths = mods_feature_state(package, feature.id).resources;
  auto found = paths.find(resource.id);
  return found == paths.end() ? std::string() : found->second;
}

bool mods_resource_check(const Resource &resource, const std::string &path, std::string *status) {
  const bool folder = mods_resource_is_folder(resource);
  if (path.empty()) {
    // An optional resource passes without a path, but once one is given it faces the same checks
    // as a required one.
    if (!resource.required) return set(status, "Not selected", true);
    return set(status, folder ? "Required: select a folder" : "Required: select a file", false);
  }
  // With an error_code these filesystem calls report a failure instead of throwing, and the
  // failure becomes a status text.
  std::error_code ec;
  if (folder ? !fs::is_directory(path, ec) : !fs::is_regular_file(path, ec))
    return set(status, folder ? "Folder not found" : "File not found", false);
  if (!folder && resource.size > 0) {
    uintmax_t size = fs::file_size(path, ec);
    if (ec || size != static_cast<uintmax_t>(resource.size)) return set(status, "File size does not match", false);
  }
  if (!resource.normalized_sha256.empty()) {
    uintmax_t size = fs::file_size(path, ec);
    if (ec || size > MODS_ROM_RESOURCE_MAX) return set(status, "ROM size is invalid", false);
    fs::file_time_type mtime = fs::last_write_time(path, ec);
    if (ec) return set(status, "Cannot read ROM", false);
    auto &cache = digest_cache();
    auto hit = cache.find(path);
    std::string digest;
    // A change in either size or modification time leads to a new hash, which replaces the entry.
    // A failed read stores nothing.
    if (hit != cache.end() && hit->second.size == size && hit->second.mtime == mtime) {
      digest = hit->second.digest;
    } else {
      if (!mods_file_sha256_hex(path, digest, nullptr)) return set(status, "Cannot read ROM", false);
      cache[path] = {size, mtime, digest};
    }
    if (mods_string_differs(digest, resource.normalized_sha256))
      return set(status, "Wrong ROM: select the original supported version", false);
    return set(status, "ROM verified", true);
  }
  // normalized_sha1 is not compared here; it only changes the status text.
  return set(status, resource.normalized_sha1.empty() ? "Selected" : "Selected; identity verified at launch", true);
}

static std::string digest_hex(const std::vector<uint8_t> &bytes, size_t skip) {
  uint8_t digest[32];
  // skip must not exceed the number of bytes, or the length would wrap.
  sha256(bytes.data() + skip, bytes.size() - skip, digest);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

bool mods_file_sha256_hex(const std::string &path, std::string &hex, std::string *error) {
  std::vector<uint8_t> bytes;
  if (!mods_read_file(path, bytes, error)) return false;
  hex = digest_hex(bytes, 0);
  return true;
}

bool mods_game_rom_sha256_hex(const std::string &path, std::string &loaded, std::string &headerless,
                              std::string *error) {
  std::vector<uint8_t> bytes;
  if (!mods_read_file(path, bytes, error)) return false;
  // A remainder of 512 is taken as a copier header: 524800 bytes is 512 * 1024 + 512, so the first
  // 512 are skipped. It also means the file has at least 512 bytes, as digest_hex needs.
  bool has_header = bytes.size() % 1024 == 512;
  headerless = has_header ? digest_hex(bytes, 512) : std::string();
  // The whole file is hashed when it has no header or when g_keep_rom_header is set.
  loaded = has_header && !g_keep_rom_header ? headerless : digest_hex(bytes, 0);
  return true;
}

bool mods_read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string *error) {
  std::FILE *f = host_file_open(path.c_str(), nullptr);
  if (!f) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  // A failed seek or tell gives a negative length, which is turned away together with files over
  // the limit before any memory is reserved.
  long length = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1;
  if (length < 0 || length > MODS_READ_FILE_MAX) {
    std::fclose(f);
    if (error) *error = "archive is too large";
    return false;
  }
  bytes.resize(static_cast<size_t>(length));
  // The position is still at the end from measuring and must go back first. An empty file succeeds
  // with no bytes, while a short read fails.
  bool ok = std::fseek(f, 0, SEEK_SET) == 0 &&
            std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
  std::fclose(f);
  if (!ok && error) *error = "cannot read " + path;
  return ok;
}
