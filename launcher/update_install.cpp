// The download and install of an offered release: verification, extraction into update-tmp,
// the install with its backup and roll-back, and the small operations around it (the old
// executable, the relaunch).
#include "launcher/update_install.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/hash.h"
#include "host/platform.h"
#include "launcher/update_config.h"
#include "launcher/update_http.h"
#include "launcher/update_package.h"
#include "launcher/update_workers.h"

namespace fs = std::filesystem;

static const char k_invalid[] = "el paquete no es válido";
static const char k_corrupt_download[] = "la descarga llegó dañada";
static const char k_not_writable[] =
    "no se puede escribir en la carpeta del juego; muévela a Documentos o al Escritorio";
static const char k_not_replaced[] = "no se pudo reemplazar el programa";

UpdatePaths update_paths_for(const fs::path &exe) {
  UpdatePaths p;
  p.exe = exe;
  p.folder = exe.parent_path();
  p.old_exe = exe;
  p.old_exe += ".old";
  p.staging = p.folder / "update-tmp";
  p.backup = p.folder / "update-backup";
  return p;
}

// The path is taken once, before any install: afterwards the system would name the moved file.
bool update_paths_current(UpdatePaths *paths) {
  static std::once_flag once;
  static std::string exe;
  std::call_once(once, [] {
    char buffer[4096];
    if (platform_exe_path(buffer, sizeof buffer)) exe = buffer;
  });
  if (exe.empty()) return false;
  *paths = update_paths_for(exe);
  return true;
}

void update_fail(KvloUpdateShared &shared, const std::string &text) {
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.error = text;
  }
  shared.state.exchange(int32_t(UpdateState::failed));
}

static bool digest_matches(const std::vector<uint8_t> &bytes, const std::string &digest) {
  static const char prefix[] = "sha256:";
  if (digest.rfind(prefix, 0) != 0) return false;
  uint8_t sum[32];
  sha256(bytes.data(), bytes.size(), sum);
  char hex[65];
  for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  return digest.compare(sizeof prefix - 1, std::string::npos, hex) == 0;
}

static bool write_file(const fs::path &path, const std::vector<uint8_t> &data, bool executable) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = data.empty() || std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (std::fclose(f) != 0) ok = false;
  if (ok && executable) {
    fs::permissions(path, fs::perms(0755), ec);
    ok = !ec;
  }
  return ok;
}

// Renames, or copies and deletes when the two places lie on different file systems.
static bool move_file(const fs::path &from, const fs::path &to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link) return false;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return false;
  fs::remove(from, ec);
  return true;
}

// Creates the missing folders of relative's parent under base and lists them, outermost first.
static bool make_parents(const fs::path &base, const fs::path &relative, std::vector<fs::path> *made) {
  fs::path at = base;
  for (const fs::path &part : relative.parent_path()) {
    at /= part;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(at, ec);
    if (fs::exists(st)) {
      if (!fs::is_directory(fs::status(at, ec))) return false;
      continue;
    }
    if (!fs::create_directory(at, ec)) return false;
    made->push_back(at);
  }
  return true;
}

static bool extract(UpdatePackage &package, const UpdatePaths &paths, std::vector<std::string> *written,
                    std::string *error) {
  std::vector<uint8_t> data;
  for (const UpdateEntry &entry : package.files()) {
    if (entry.player_data) continue;
    if (!package.decode(entry, &data, error)) return false;
    if (!write_file(paths.staging / entry.relative, data, entry.relative == update_exe_name)) {
      *error = k_not_writable;
      return false;
    }
    written->push_back(entry.relative);
  }
  return true;
}

namespace {
struct Placed {
  std::string relative;
  bool replaced;  // an earlier version waits in the backup folder
};
}  // namespace

// Moves every staged file into the program folder, the running executable first. Whatever
// the folder held is kept in the backup folder until all moves have succeeded; when any
// fails, the new files go and the backed-up ones return.
static bool place_files(const UpdatePaths &p, const std::vector<std::string> &written, std::string *error) {
  std::error_code ec;
  fs::remove_all(p.backup, ec);
  fs::create_directories(p.backup, ec);
  if (!fs::is_directory(p.backup, ec)) {
    *error = k_not_writable;
    return false;
  }
  fs::remove(p.old_exe, ec);
  if (!move_file(p.exe, p.old_exe)) {
    fs::remove_all(p.backup, ec);
    *error = k_not_replaced;
    return false;
  }
  if (!move_file(p.staging / update_exe_name, p.exe)) {
    move_file(p.old_exe, p.exe);
    fs::remove_all(p.backup, ec);
    *error = k_not_replaced;
    return false;
  }

  std::vector<Placed> placed;
  std::vector<fs::path> made;
  unsigned failed = 0;
  for (const std::string &relative : written) {
    if (relative == update_exe_name) continue;
    fs::path dest = p.folder / relative;
    if (!make_parents(p.folder, relative, &made)) {
      failed++;
      continue;
    }
    fs::file_status st = fs::symlink_status(dest, ec);
    bool replaced = false;
    if (fs::exists(st)) {
      // A folder of the same name is never replaced by a file.
      std::vector<fs::path> backup_made;
      if (fs::is_directory(st) || !make_parents(p.backup, relative, &backup_made) ||
          !move_file(dest, p.backup / relative)) {
        failed++;
        continue;
      }
      replaced = true;
    }
    if (!move_file(p.staging / relative, dest)) {
      if (replaced) move_file(p.backup / relative, dest);
      failed++;
      continue;
    }
    placed.push_back({relative, replaced});
  }
  if (failed == 0) {
    fs::remove_all(p.staging, ec);
    fs::remove_all(p.backup, ec);
    return true;
  }

  bool restored = true;
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    fs::path dest = p.folder / it->relative;
    fs::remove(dest, ec);
    if (it->replaced && !move_file(p.backup / it->relative, dest)) restored = false;
  }
  for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove(*it, ec);
  fs::remove(p.exe, ec);
  if (!move_file(p.old_exe, p.exe)) restored = false;
  fs::remove_all(p.staging, ec);
  // What could not be put back stays in the backup folder rather than being lost.
  if (restored) fs::remove_all(p.backup, ec);
  *error = std::to_string(failed) + " archivos no se pudieron actualizar";
  return false;
}

bool update_install_package(const std::vector<uint8_t> &bytes, const std::string &digest, const UpdatePaths &paths,
                            std::string *error) {
  if (!digest_matches(bytes, digest)) {
    *error = k_corrupt_download;
    return false;
  }
  UpdatePackage package;
  if (!package.open(bytes.data(), bytes.size(), error)) return false;

  std::error_code ec;
  fs::remove_all(paths.staging, ec);
  if (fs::exists(fs::symlink_status(paths.staging, ec)) || !fs::create_directories(paths.staging, ec)) {
    *error = k_not_writable;
    return false;
  }
  std::vector<std::string> written;
  if (!extract(package, paths, &written, error)) {
    fs::remove_all(paths.staging, ec);
    return false;
  }
  if (!package.has_file(update_exe_name)) {
    fs::remove_all(paths.staging, ec);
    *error = k_invalid;
    return false;
  }
  return place_files(paths, written, error);
}

static void download_and_install(KvloUpdateShared &shared) {
  std::string url, digest;
  uint64_t size = 0;
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    url = shared.download_url;
    digest = shared.digest;
    size = shared.asset_size;
  }
  std::vector<uint8_t> bytes;
  std::string error;
  bool fetched = update_http_get(url, "application/octet-stream", &bytes, &shared.progress, size, &error);
  update_worker_request_done();
  if (!fetched) {
    update_fail(shared, "no se pudo descargar (" + error + ")");
    return;
  }
  UpdatePaths paths;
  if (!update_paths_current(&paths)) {
    update_fail(shared, k_not_replaced);
    return;
  }
  if (!update_worker_install_begin()) {
    update_fail(shared, "no se pudo descargar (la descarga se interrumpió)");
    return;
  }
  shared.state.exchange(int32_t(UpdateState::installing));
  bool ok = false;
  try {
    ok = update_install_package(bytes, digest, paths, &error);
  } catch (const std::exception &) {
    error = k_not_writable;
  }
  if (ok) shared.state.exchange(int32_t(UpdateState::installed));
  else update_fail(shared, error);
}

void update_download_thread(UpdateShared shared) {
  try {
    download_and_install(*shared);
  } catch (const std::exception &) {
    update_fail(*shared, "no se pudo descargar (la descarga se interrumpió)");
  }
}

void update_delete_old_exe() {
  UpdatePaths paths;
  if (!update_paths_current(&paths)) return;
  std::error_code ec;
  fs::remove(paths.old_exe, ec);
}

bool update_relaunch() {
  UpdatePaths paths;
  if (!update_paths_current(&paths)) return false;
  for (const char *name : {"KVLO_LAUNCHER_UPDATE_TEST", "KVLO_UPDATE_TEST_RELAUNCH", "KVLO_UPDATE_FAKE_VERSION",
                           "KVLO_UPDATE_API"})
    unsetenv(name);
  std::string exe = paths.exe.string();
  std::string folder = paths.folder.string();
  char *argv[] = {exe.data(), nullptr};
  return platform_spawn_detached(exe.c_str(), argv, folder.c_str()) == 1;
}
