// The download and install of an offered release: verification, extraction into update-tmp,
// the hand-over to the placing of files, and the small operations around it (the recovery of
// a cut-short install, the old executable, the relaunch).
#include "launcher/update_install.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "host/hash.h"
#include "host/platform.h"
#include "host/temp_file.h"
#include "launcher/update_config.h"
#include "launcher/update_http.h"
#include "launcher/update_package.h"
#include "launcher/update_place.h"
#include "launcher/update_workers.h"

namespace fs = std::filesystem;

// Turns the offer in the shared record into an installed program. The worker downloads the package
// into memory and passes it to the install, which checks the digest, settles an earlier unfinished
// install, unpacks into the staging folder and lets update_place_files put the files in place.
// Until that last call the new files stay in staging, so a failed extraction is undone by removing
// that folder. The recovery, clean-up and relaunch calls work from the same cached executable
// path.
static const char k_invalid[] = "el paquete no es válido";
static const char k_corrupt_download[] = "la descarga llegó dañada";
static const char k_not_writable[] =
    "no se puede escribir en la carpeta del juego; muévela a Documentos o al Escritorio";
static const char k_not_replaced[] = "no se pudo reemplazar el programa";
static const char k_undone[] = "no se pudieron actualizar todos los archivos, así que se ha deshecho la actualización";

UpdatePaths update_paths_for(const fs::path &exe) {
  UpdatePaths p;
  p.exe = exe;
  p.folder = exe.parent_path();
  p.old_exe = exe;
  // += extends the file name itself, where / would add a path part: karvelo becomes karvelo.old in
  // the same folder.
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
  // A failed lookup is remembered too: exe stays empty and later calls return false as well.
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
  // A digest without the prefix, an empty one included, counts as a mismatch, so a package with no
  // digest is not installed.
  if (digest.rfind(prefix, 0) != 0) return false;
  uint8_t sum[32];
  sha256(bytes.data(), bytes.size(), sum);
  char hex[65];
  for (int i = 0; i < 32; i++) std::snprintf(hex + 2 * i, 3, "%02x", sum[i]);
  // sizeof prefix is 8 with its NUL, so the comparison starts at index 7, the first hex digit, and
  // runs to the end: extra characters or upper-case digits fail.
  return digest.compare(sizeof prefix - 1, std::string::npos, hex) == 0;
}

static bool write_file(const fs::path &path, const std::vector<uint8_t> &data, bool executable) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  TempFile t;
  if (!temp_file_begin(&t, path.c_str())) return false;
  if (!temp_file_write(&t, data.data(), data.size()) || (executable && fchmod(t.fd, 0755) != 0)) {
    temp_file_abandon(&t);
    return false;
  }
  return temp_file_commit(&t);
}

static bool extract(UpdatePackage &package, const UpdatePaths &paths, std::vector<std::string> *written,
                    std::string *error) {
  std::vector<uint8_t> data;
  for (const UpdateEntry &entry : package.files()) {
    if (entry.player_data) continue;
    if (!package.decode(entry, &data, error)) return false;
    // relative was normalized when the package was opened, with no ".." part or leading slash, so
    // the path stays under staging.
    if (!write_file(paths.staging / entry.relative, data, entry.relative == update_exe_name)) {
      *error = k_not_writable;
      return false;
    }
    written->push_back(entry.relative);
  }
  return true;
}

bool update_install_package(const std::vector<uint8_t> &bytes, const std::string &digest, const UpdatePaths &paths,
                            std::string *error) {
  if (!digest_matches(bytes, digest)) {
    *error = k_corrupt_download;
    return false;
  }
  // What an earlier install left half done is settled first; its backup must not be lost.
  if (update_install_pending(paths)) update_recover_folder(paths);
  // Asked again because the recovery may not have finished; going on would put the earlier
  // install's backup at risk.
  if (update_install_pending(paths)) {
    *error = k_not_writable;
    return false;
  }
  std::error_code ec;
  UpdatePackage package;
  // The archive reads from bytes without copying them, so bytes must stay unchanged until package
  // is gone.
  if (!package.open(bytes.data(), bytes.size(), error)) {
    if (package.entry_refused()) fs::remove_all(paths.staging, ec);
    return false;
  }

  fs::remove_all(paths.staging, ec);
  // symlink_status also sees a link whose target is missing, which exists on the plain path would
  // not. create_directories returns false for a folder already there, so true means this call made
  // it.
  if (fs::exists(fs::symlink_status(paths.staging, ec)) || !fs::create_directories(paths.staging, ec)) {
    *error = k_not_writable;
    return false;
  }
  UpdateStagingLock lock(paths);
  std::vector<std::string> written;
  if (!lock.taken()) *error = k_not_writable;
  if (!lock.taken() || !extract(package, paths, &written, error)) {
    fs::remove_all(paths.staging, ec);
    return false;
  }
  if (!package.has_file(update_exe_name)) {
    fs::remove_all(paths.staging, ec);
    *error = k_invalid;
    return false;
  }
  unsigned failed = 0;
  switch (update_place_files(paths, written, &failed)) {
  case UpdatePlaceResult::installed: return true;
  case UpdatePlaceResult::not_writable: *error = k_not_writable; break;
  case UpdatePlaceResult::exe_failed: *error = k_not_replaced; break;
  case UpdatePlaceResult::undone: *error = k_undone; break;
  case UpdatePlaceResult::partly_undone:
    *error = std::to_string(failed) + " archivos no se pudieron actualizar";
    break;
  }
  return false;
}

static void download_and_install(KvloUpdateShared &shared) {
  std::string url, digest;
  uint64_t size = 0;
  {
    // Copied out so that the mutex is not held during the download, while other threads still read
    // the record.
    std::lock_guard<std::mutex> lock(shared.mutex);
    url = shared.download_url;
    digest = shared.digest;
    size = shared.asset_size;
  }
  std::vector<uint8_t> bytes;
  std::string error;
  bool fetched = update_http_get(url, "application/octet-stream", &bytes, &shared.progress, size, &error);
  if (!fetched) {
    update_fail(shared, "no se pudo descargar (" + error + ")");
    return;
  }
  UpdatePaths paths;
  if (!update_paths_current(&paths)) {
    update_fail(shared, k_not_replaced);
    return;
  }
  // A refusal here ends the job before the downloaded package has touched the program folder.
  if (!update_worker_install_begin()) {
    update_fail(shared, "no se pudo descargar (la descarga se interrumpió)");
    return;
  }
  shared.state.exchange(int32_t(UpdateState::installing));
  bool ok = false;
  try {
    ok = update_install_package(bytes, digest, paths, &error);
  } catch (const std::exception &) {
    // Caught here, an exception during the install is reported as a folder that cannot be written;
    // the outer catch would call it an interrupted download.
    error = k_not_writable;
  }
  if (ok) shared.state.exchange(int32_t(UpdateState::installed));
  else update_fail(shared, error);
}

void update_download_thread(UpdateShared shared) {
  try {
    download_and_install(*shared);
  } catch (const std::exception &) {
    // An exception that escaped the thread would end the program; instead the record reaches
    // failed, from which a download can be started again.
    update_fail(*shared, "no se pudo descargar (la descarga se interrumpió)");
  }
}

void update_recover_install() {
  UpdatePaths paths;
  if (update_paths_current(&paths)) update_recover_folder(paths);
}

// While an install's journal is there, the old executable may still be needed to undo it.
void update_delete_old_exe() {
  UpdatePaths paths;
  if (!update_paths_current(&paths) || update_install_pending(paths)) return;
  std::error_code ec;
  fs::remove(paths.old_exe, ec);
}

bool update_relaunch() {
  UpdatePaths paths;
  if (!update_paths_current(&paths)) return false;
  // Removed before the spawn, so a program that inherits this environment does not start with the
  // overrides again.
  for (const char *name : {"KVLO_LAUNCHER_UPDATE_TEST", "KVLO_UPDATE_TEST_RELAUNCH", "KVLO_UPDATE_FAKE_VERSION",
                           "KVLO_UPDATE_API"})
    unsetenv(name);
  std::string exe = paths.exe.string();
  std::string folder = paths.folder.string();
  char *argv[] = {exe.data(), nullptr};
  return platform_spawn_detached(exe.c_str(), argv, folder.c_str()) == 1;
}
