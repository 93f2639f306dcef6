// The install's placing of files, its undo, and the recovery of a cut-short install.
// update-backup holds the journal "install.list" (records separated by NUL bytes, each a kind
// letter and a relative name: 'd' a folder the install creates, 'r' a file that replaces one,
// 'n' a new file), the mark "undo" while an install is being undone, and under "files" the
// replaced files. Whether a file was placed is read from the folders themselves: its staged
// copy is gone once it is. Every operation here can be run again after a kill.
#include "launcher/update_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>

#include "host/temp_file.h"
#include "host/text.h"
#include "launcher/update_config.h"

namespace fs = std::filesystem;

static std::atomic<void (*)(int)> g_step_hook{nullptr};

void update_install_set_step_hook(void (*hook)(int)) { g_step_hook.store(hook); }

UpdateStagingLock::UpdateStagingLock(const UpdatePaths &paths) {
  fd_ = ::open(paths.staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    fd_ = -1;
    busy_ = true;
  }
}

UpdateStagingLock::~UpdateStagingLock() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {
struct Record {
  char kind;  // 'd', 'r' or 'n'
  std::string name;
};

struct Placing {
  const UpdatePaths &p;
  int steps = 0;

  fs::path journal() const { return p.backup / "install.list"; }
  fs::path undo_mark() const { return p.backup / "undo"; }
  fs::path kept(const std::string &name) const { return p.backup / "files" / name; }
  fs::path staged_exe() const { return p.staging / update_exe_name; }
  void step() {
    if (void (*hook)(int) = g_step_hook.load()) hook(steps);
    steps++;
  }
};
}  // namespace

static bool present(const fs::path &path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// A whole copy of from, with its permission bits, made beside to and renamed over it, so to
// holds the old file or the copy whole at every moment.
static bool copy_whole(const fs::path &from, const fs::path &to) {
  FILE *in = host_file_open(from.c_str(), nullptr);
  if (!in) return false;
  struct stat st;
  TempFile t;
  bool ok = fstat(fileno(in), &st) == 0 && temp_file_begin(&t, to.c_str());
  if (!ok) {
    std::fclose(in);
    return false;
  }
  char block[65536];
  for (size_t n; ok && (n = std::fread(block, 1, sizeof block, in)) > 0;) ok = temp_file_write(&t, block, n);
  ok = ok && !std::ferror(in) && fchmod(t.fd, st.st_mode & 07777) == 0;
  std::fclose(in);
  if (!ok) {
    temp_file_abandon(&t);
    return false;
  }
  return temp_file_commit(&t);
}

// Renames, or copies and deletes when the two places lie on different file systems.
static bool move_file(const fs::path &from, const fs::path &to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link || !copy_whole(from, to)) return false;
  fs::remove(from, ec);
  return true;
}

// Keeps from's file at to as well: a hard link, else a whole copy renamed into place.
static bool keep(Placing &pl, const fs::path &from, const fs::path &to) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  pl.step();
  fs::create_hard_link(from, to, ec);
  if (!ec) return true;
  pl.step();
  return copy_whole(from, to);
}

// The journal's records for the staged names: the folders each file needs that are missing
// now, outermost first, then the file.
static std::vector<Record> plan(const UpdatePaths &p, const std::vector<std::string> &written) {
  std::vector<Record> records;
  std::set<std::string> folders;
  for (const std::string &name : written) {
    if (name == update_exe_name) continue;
    fs::path at;
    for (const fs::path &part : fs::path(name).parent_path()) {
      at /= part;
      if (!present(p.folder / at) && folders.insert(at.string()).second) records.push_back({'d', at.string()});
    }
    records.push_back({present(p.folder / name) ? 'r' : 'n', name});
  }
  return records;
}

static bool write_journal(Placing &pl, const std::vector<Record> &records) {
  std::string text;
  for (const Record &r : records) {
    text += r.kind;
    text += r.name;
    text += '\0';
  }
  fs::path temporary = pl.p.backup / "install.list.tmp";
  FILE *f = temp_file_open(temporary.c_str());
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
  if (std::fclose(f) != 0) ok = false;
  std::error_code ec;
  if (ok) {
    pl.step();
    fs::rename(temporary, pl.journal(), ec);
  }
  return ok && !ec;
}

static bool read_journal(const Placing &pl, std::vector<Record> *records) {
  FILE *f = host_file_open(pl.journal().c_str(), nullptr);
  if (!f) return false;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  for (size_t at = 0; ok && at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos || end - at < 2) return false;
    char kind = text[at];
    if (kind != 'd' && kind != 'r' && kind != 'n') return false;
    records->push_back({kind, text.substr(at + 1, end - at - 1)});
    at = end + 1;
  }
  return ok;
}

// Places what is still staged, the executable first; the number of files that failed, or
// with exe_failed set, the executable alone.
static unsigned roll_forward(Placing &pl, const std::vector<Record> &records, bool *exe_failed) {
  const UpdatePaths &p = pl.p;
  std::error_code ec;
  if (present(pl.staged_exe())) {
    pl.step();
    fs::remove(p.old_exe, ec);
    bool kept = keep(pl, p.exe, p.old_exe);
    if (kept) pl.step();
    if (!kept || !move_file(pl.staged_exe(), p.exe)) {
      *exe_failed = true;
      return 1;
    }
  }
  unsigned failed = 0;
  for (const Record &r : records) {
    fs::path dest = p.folder / r.name;
    if (r.kind == 'd') {
      if (!present(dest)) {
        pl.step();
        fs::create_directory(dest, ec);
      }
      continue;
    }
    fs::path staged = p.staging / r.name;
    if (!present(staged)) continue;
    fs::file_status st = fs::symlink_status(dest, ec);
    // A folder of the same name is never replaced by a file.
    if (fs::is_directory(st)) {
      failed++;
      continue;
    }
    if (r.kind == 'r' && fs::exists(st) && !present(pl.kept(r.name)) && !keep(pl, dest, pl.kept(r.name))) {
      failed++;
      continue;
    }
    pl.step();
    if (!move_file(staged, dest)) failed++;
  }
  return failed;
}

// Puts back every placed file in reverse order, then the executable; false when something
// could not be put back.
static bool roll_back(Placing &pl, const std::vector<Record> &records) {
  const UpdatePaths &p = pl.p;
  std::error_code ec;
  bool restored = true;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    fs::path dest = p.folder / it->name;
    if (it->kind == 'd') {
      // Only an empty folder goes: nothing but the install's own files were ever put there.
      if (fs::is_directory(fs::symlink_status(dest, ec)) && fs::is_empty(dest, ec)) {
        pl.step();
        fs::remove(dest, ec);
      }
      continue;
    }
    if (present(p.staging / it->name)) continue;
    if (it->kind == 'r') {
      if (!present(pl.kept(it->name))) continue;
      pl.step();
      if (!move_file(pl.kept(it->name), dest)) restored = false;
    } else if (present(dest)) {
      pl.step();
      if (!fs::remove(dest, ec)) restored = false;
    }
  }
  if (!present(pl.staged_exe()) && present(p.old_exe)) {
    pl.step();
    fs::rename(p.old_exe, p.exe, ec);
    if (ec) restored = false;
  }
  return restored;
}

static void mark_undo(Placing &pl) {
  pl.step();
  temp_file_create_new(pl.undo_mark().c_str(), "", 0);
}

static bool named(const char *name, const void *file) {
  return static_cast<const fs::path *>(file)->filename() == name;
}

// The journal goes first: without it, what is left is only leftovers. A copy across file
// systems that a kill cut short left its temporary beside the file it was for.
static void finish(Placing &pl, const std::vector<Record> &records) {
  std::error_code ec;
  for (const Record &r : records) {
    fs::path dest = pl.p.folder / r.name;
    if (r.kind != 'd') temp_file_sweep(dest.parent_path().c_str(), named, &dest);
  }
  for (const fs::path *exe : {&pl.p.exe, &pl.p.old_exe}) temp_file_sweep(pl.p.folder.c_str(), named, exe);
  pl.step();
  fs::remove(pl.journal(), ec);
  pl.step();
  fs::remove_all(pl.p.staging, ec);
  pl.step();
  fs::remove_all(pl.p.backup, ec);
}

UpdatePlaceResult update_place_files(const UpdatePaths &paths, const std::vector<std::string> &written,
                                     unsigned *failed) {
  Placing pl{paths};
  *failed = 0;
  std::error_code ec;
  fs::remove_all(paths.backup, ec);
  fs::create_directories(paths.backup, ec);
  std::vector<Record> records = plan(paths, written);
  if (!fs::is_directory(paths.backup, ec) || !write_journal(pl, records)) {
    fs::remove_all(paths.backup, ec);
    return UpdatePlaceResult::not_writable;
  }
  bool exe_failed = false;
  *failed = roll_forward(pl, records, &exe_failed);
  if (*failed == 0) {
    finish(pl, records);
    return UpdatePlaceResult::installed;
  }
  mark_undo(pl);
  if (!roll_back(pl, records)) return UpdatePlaceResult::partly_undone;
  finish(pl, records);
  return exe_failed ? UpdatePlaceResult::exe_failed : UpdatePlaceResult::undone;
}

bool update_install_pending(const UpdatePaths &paths) { return present(paths.backup / "install.list"); }

void update_recover_folder(const UpdatePaths &paths) {
  UpdateStagingLock lock(paths);
  if (lock.busy()) return;
  Placing pl{paths};
  std::error_code ec;
  if (!update_install_pending(paths)) {
    if (present(paths.backup)) fs::remove_all(paths.backup, ec);
    if (present(paths.staging)) fs::remove_all(paths.staging, ec);
    return;
  }
  std::vector<Record> records;
  if (!read_journal(pl, &records)) return;
  // The program that runs now is the one at the executable's path: an install is finished
  // only when that is already the new one.
  if (!present(pl.undo_mark()) && !present(pl.staged_exe())) {
    bool exe_failed = false;
    if (roll_forward(pl, records, &exe_failed) == 0) {
      finish(pl, records);
      return;
    }
    mark_undo(pl);
  }
  if (roll_back(pl, records)) finish(pl, records);
}
