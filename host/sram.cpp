// Battery RAM file. Load: migrate a title-named legacy file once, then read this ROM's file
// (or its backup when it is missing or short). Write: new bytes into this process's temporary
// file (temp_file.h), synced and held until its rename; the old file becomes the backup
// through a hard link while it keeps its name, and the rename of the temporary replaces it
// atomically, so a good file is on disk at every moment. The file ends with the ROM identity
// trailer; which file is this ROM's is in sram_names.h, and a write looks again, under the
// names lock, just before it rotates and renames, so it never replaces nor rotates away
// another ROM's battery RAM.
// While the game runs, sram_autosave_tick writes a copy on a worker thread once a change has
// held still (or kept changing too long); one write at a time. Only the copy that holds the
// game's saves (saves_lock.h) changes any battery RAM file; a copy that found them held asks
// again before each write and writes once it holds them, and one that still cannot at its end
// keeps its battery RAM in a file of its own and says where. A copy that took the saves over,
// or whose load found no file, and then finds at its file bytes other than the ones it last
// read or wrote keeps them under a name of their own before its first write rotates them
// away. A write whose bytes are those the file already holds changes nothing, so the backup
// keeps the generation before. Each write that knows of an autosave state carries the write
// counter (sram_generation.h), by which a start tells whether the file or the state holds the
// newer battery RAM. A failed write is said once per cause on stderr and in the window, with
// the file and the system's reason. The autosave never waits for a write in progress (which
// may wait for a copy of another game). The rest runs on the main thread, while the
// emulation is not running.
#include "host/sram.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "host/hash.h"
#include "host/log.h"
#include "host/osd.h"
#include "host/rom_identity.h"
#include "host/saves_lock.h"
#include "host/sram_names.h"
#include "host/state_file.h"
#include "host/temp_file.h"
#include "runtime/runtime.h"

enum { TOAST_MS = 4000 };

static const uint8_t *s_loaded; // the battery RAM buffer that was read from the disk
static bool s_saved;        // the shutdown write was made since the load
static bool s_hook_installed;
static std::atomic<bool> s_late{false};      // another copy held the game's saves when this one loaded them
static std::atomic<bool> s_took_over{false}; // and has ended since, before this copy wrote
static std::atomic<bool> s_unsaved{false};   // the last write left the battery RAM in no file
static std::vector<uint8_t> s_start;     // the battery RAM as the load left it
static std::vector<uint8_t> s_disk;      // the bytes read from the disk by the load (empty: none)
static char s_disk_from[STATE_PATH_MAX + 8]; // the file they came from
static struct timespec s_disk_time;      // and its modification time (0: unknown)
static bool s_disk_counted;              // and whether it carried the write counter

// Under s_write_lock: the bytes this copy last read from its file or wrote there (empty: the
// load found none), whether they must be looked at before the next write (this copy took the
// saves over, or its load found no file), the generation of those bytes and the autosave
// state this copy knows of (present: one is known).
static std::vector<uint8_t> s_known;
static bool s_look_first;
static uint64_t s_gen;
static SramGeneration s_state;
static void (*s_read_hook)(const char *file);

// The running autosave: the worker (done once its write has ended), the copy it writes, what
// was last looked at and when.
static struct {
  std::thread *writer;
  std::atomic<bool> done{true};
  std::vector<uint8_t> copy, seen;
  uint32_t last_look, changed_at, dirty_since;
  bool dirty, started, told_waiting;
} s_auto;
static std::mutex s_write_lock;

// What was last said of a failed write ("file: reason"), the toast the main thread still owes,
// and the problem the shutdown write left for the player.
static std::mutex s_said_lock;
static char s_said[STATE_PATH_MAX + 96];
static char s_toast[96];
static std::atomic<bool> s_toast_due{false};
static char s_problem[2 * STATE_PATH_MAX + 160];

static void finish_autosave_write(void) {
  if (!s_auto.writer) return;
  s_auto.writer->join();
  delete s_auto.writer;
  s_auto.writer = nullptr;
}

static bool have_sram(void) { return g_sram && g_sram_size > 0; }

static struct timespec modified_at(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return timespec{0, 0};
  return st.st_mtim;
}

static void owe_toast(const char *text) {
  std::lock_guard<std::mutex> hold(s_said_lock);
  snprintf(s_toast, sizeof s_toast, "%s", text);
  s_toast_due = true;
}

// Main thread: shows the toast a write or a look left.
static void pay_toast(void) {
  if (!s_toast_due.exchange(false)) return;
  char text[sizeof s_toast];
  {
    std::lock_guard<std::mutex> hold(s_said_lock);
    snprintf(text, sizeof text, "%s", s_toast);
  }
  osd_toast(text, TOAST_MS);
}

// A failed write: the line ("Unable to <do> <file...>: <reason>") on stderr and the toast
// "<file>: save failed (<reason>)", each once for one file and reason in a row.
static bool failed(const char *line, const char *file, const char *reason) {
  char cause[sizeof s_said];
  snprintf(cause, sizeof cause, "%s: %s", file, reason);
  {
    std::lock_guard<std::mutex> hold(s_said_lock);
    snprintf(s_problem, sizeof s_problem, "%s: save failed (%s)", file, reason);
    s_unsaved = true;
    if (strcmp(cause, s_said) == 0) return false;
    snprintf(s_said, sizeof s_said, "%s", cause);
  }
  fprintf(stderr, "%s: %s\n", line, reason);
  char toast[sizeof s_toast];
  snprintf(toast, sizeof toast, "%s: save failed (%s)", file, reason);
  owe_toast(toast);
  return false;
}

static void succeeded(void) {
  std::lock_guard<std::mutex> hold(s_said_lock);
  s_said[0] = '\0';
  s_problem[0] = '\0';
  s_unsaved = false;
}

// What stands in the place of a file at path: a folder, a pipe, a device or a socket (null:
// a file, a link or nothing).
static const char *in_the_way(const char *path) {
  struct stat st;
  if (lstat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) return nullptr;
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISFIFO(st.st_mode)) return "it is a pipe";
  return S_ISSOCK(st.st_mode) ? "it is a socket" : "it is a device";
}

// The system's reason for a failure at path, or what stands in the place of a file there.
static const char *reason_at(const char *path, int error) {
  const char *thing = error == EEXIST || error == EISDIR ? in_the_way(path) : nullptr;
  return thing ? thing : strerror(error);
}

// "Unable to <doing> <file>" into line.
static const char *unable(char *line, size_t size, const char *doing, const char *file) {
  snprintf(line, size, "Unable to %s %s", doing, file);
  return line;
}

// The bytes now in the battery RAM are what the disk holds, read from path with its counter.
static void remember_disk(const char *path, const SramGeneration &counter) {
  s_disk.assign(g_sram, g_sram + g_sram_size);
  snprintf(s_disk_from, sizeof s_disk_from, "%s", path);
  s_disk_time = modified_at(path);
  s_disk_counted = counter.present;
  s_known = s_disk;
  s_gen = counter.gen;
  s_state = counter;
}

static void read_from_disk(void);

void sram_load(void) {
  if (!have_sram() || saves_off()) return;
  s_loaded = g_sram;
  s_saved = false;
  s_disk.clear();
  s_disk_from[0] = '\0';
  s_disk_counted = false;
  s_auto.dirty = false;
  s_auto.started = false;
  s_auto.told_waiting = false;
  bool holder = saves_lock_take();
  s_late = !holder;
  s_took_over = false;
  {
    std::lock_guard<std::mutex> hold(s_write_lock);
    s_known.clear();
    s_gen = 0;
    s_state = SramGeneration{};
    // Every copy reads under the names lock, so no file is moved between the choice of the
    // name and the read; only the holder sorts the names.
    int names = -1;
    bool named = saves_names_lock(&names);
    if (named && holder) {
      sram_names_migrate_legacy(snes_title_name());
      sram_names_sort();
    }
    read_from_disk();
    if (named) saves_names_unlock(names);
    s_look_first = s_disk.empty();
  }
  s_start.assign(g_sram, g_sram + g_sram_size);
  // The autosave compares against the battery RAM as it is before the first frame, so a
  // game that writes its save at start has that write saved.
  s_auto.seen = s_start;
}

static void read_from_disk(void) {
  char file[STATE_PATH_MAX], bak[STATE_PATH_MAX + 8];
  sram_names_own_file(file, sizeof file);
  if (s_read_hook) s_read_hook(file);
  snprintf(bak, sizeof bak, "%s.bak", file);
  std::vector<uint8_t> spare(g_sram_size);
  SramGeneration counter, bak_counter;
  long got = sram_names_read(file, g_sram, g_sram_size, &counter);
  if (got == (long)g_sram_size) {
    remember_disk(file, counter);
    return;
  }
  long from_bak = sram_names_read(bak, spare.data(), g_sram_size, &bak_counter);
  if (from_bak == (long)g_sram_size || (got < 0 && from_bak >= 0)) {
    memcpy(g_sram, spare.data(), (size_t)from_bak);
    if (got >= 0) fprintf(stderr, "Error reading %s\n", file);
    if (from_bak < (long)g_sram_size) fprintf(stderr, "Error reading %s\n", bak);
    remember_disk(bak, bak_counter);
  } else if (got >= 0) {
    fprintf(stderr, "Error reading %s\n", file);
  }
}

void sram_set_read_hook(void (*hook)(const char *file)) { s_read_hook = hook; }

// Puts the synced temporary in the place of file, whose previous generation becomes the
// backup (unless another ROM's backup has to stay); the names lock is held.
static bool put_in_place(TempFile *t, const char *file) {
  char bak[STATE_PATH_MAX + 8], line[2 * STATE_PATH_MAX + 32];
  snprintf(bak, sizeof bak, "%s.bak", file);
  bool had_file = access(file, F_OK) == 0;
  if (had_file && sram_names_clear_backup(bak) && link(file, bak) != 0 && rename(file, bak) != 0) {
    int why = errno;
    temp_file_abandon(t);
    snprintf(line, sizeof line, "Unable to rotate %s to %s", file, bak);
    return failed(line, bak, reason_at(bak, why));
  }
  if (rename(t->path, file) != 0) {
    int why = errno;
    if (had_file && access(file, F_OK) != 0) rename(bak, file);
    temp_file_abandon(t);
    return failed(unable(line, sizeof line, "publish", file), file, reason_at(file, why));
  }
  temp_file_end(t);
  return true;
}

// What another copy left at file since this copy last read or wrote it, when this copy is to
// look (it took the saves over, or found no file): kept under a name of its own, said on
// stderr and in the window, before the write rotates it. The names lock is held.
static void keep_what_another_copy_left(const char *file, const std::vector<uint8_t> &now, long got) {
  if (!s_look_first || got < 0 || (got == (long)s_known.size() && now == s_known)) return;
  char kept[STATE_PATH_MAX + 48], toast[sizeof s_toast];
  if (!sram_names_keep_other_copy(file, kept, sizeof kept)) {
    fprintf(stderr, "[saves] %s was written by another copy of this game after this copy read it, and could not "
                    "be kept apart (%s): this copy's battery RAM replaces it, the backup keeps it once\n",
            file, strerror(errno));
    return;
  }
  fprintf(stderr, "[saves] %s was written by another copy of this game after this copy read it: that battery RAM is "
                  "kept as %s, and this copy's goes on in %s\n", file, kept, file);
  host_log("saves: the other copy's battery RAM in %s kept as %s", file, kept);
  const char *name = strrchr(kept, '/');
  snprintf(toast, sizeof toast, "The other copy's save is kept as %s", name ? name + 1 : kept);
  owe_toast(toast);
}

// The counter block the write carries: the next generation after both this copy's and the
// file's, with the newer of the autosave states the two know of; none while neither knows of
// one (the file stays as older builds wrote it).
static bool next_counter(const SramGeneration &on_disk, SramGeneration *out) {
  SramGeneration state = s_state;
  if (on_disk.present && (!state.present || on_disk.state_gen > state.state_gen)) state = on_disk;
  if (!state.present) return false;
  *out = state;
  out->gen = (on_disk.gen > s_gen ? on_disk.gen : s_gen) + 1;
  return true;
}

// One write of the bytes (the counter block and the identity trailer after them) through the
// rotation, into this ROM's file as the names lock finds it; one at a time, from either
// thread. Bytes the file already holds are not written again.
static bool write_bytes(const uint8_t *data, uint32_t size) {
  std::lock_guard<std::mutex> hold(s_write_lock);
  saves_make_dirs();
  char file[STATE_PATH_MAX], tmp[TEMP_FILE_PATH_MAX], line[TEMP_FILE_PATH_MAX + 32];
  int names;
  if (!saves_names_lock(&names))
    return failed(unable(line, sizeof line, "write", "saves"), "saves", "other copies kept it locked");
  sram_names_own_file(file, sizeof file);
  std::vector<uint8_t> now(size);
  SramGeneration on_disk, counter;
  long got = sram_names_read(file, now.data(), size, &on_disk);
  now.resize(got > 0 ? (size_t)got : 0);
  if (got == (long)size && memcmp(now.data(), data, size) == 0) {
    saves_names_unlock(names);
    s_known = now;
    s_look_first = false;
    s_took_over = false;
    succeeded();
    return true;
  }
  keep_what_another_copy_left(file, now, got);
  bool counted = next_counter(on_disk, &counter);
  TempFile t;
  uint8_t trailer[ROM_IDENTITY_TRAILER], block[SRAM_GENERATION_BLOCK];
  if (counted) sram_generation_put(&counter, block);
  bool ok = temp_file_begin(&t, file) && temp_file_write(&t, data, size);
  if (ok && counted) ok = temp_file_write(&t, block, sizeof block);
  if (ok && rom_identity_trailer(trailer)) ok = temp_file_write(&t, trailer, sizeof trailer);
  ok = ok && temp_file_sync(&t);
  if (!ok) {
    int why = errno;
    temp_file_abandon(&t);
    // Something other than a file at the temporary's own name is what stands in the way then.
    const char *at = why == EEXIST && !in_the_way(file) && temp_file_name(file, tmp, sizeof tmp) ? tmp : file;
    failed(unable(line, sizeof line, "write", at), at, reason_at(at, why));
  } else {
    ok = put_in_place(&t, file);
  }
  saves_names_unlock(names);
  if (ok) {
    s_known.assign(data, data + size);
    s_look_first = false;
    if (counted) {
      s_gen = counter.gen;
      s_state = counter;
    }
    s_took_over = false;
    succeeded();
  }
  return ok;
}

// Whether the battery RAM may be written now: this copy holds the game's saves, asked again
// when another copy held them. The first time it comes to hold them it says so.
static bool may_write(void) {
  if (!saves_lock_take()) return false;
  if (s_late.exchange(false)) {
    s_took_over = true;
    {
      std::lock_guard<std::mutex> hold(s_write_lock);
      s_look_first = true;
    }
    fprintf(stderr, "[saves] the other copy of this game has ended: this copy now writes its battery RAM\n");
    host_log("saves: the other copy has ended; battery RAM and autosave are written from now on");
    owe_toast("The other copy has ended: battery RAM is saved now");
  }
  return true;
}

// A copy that took the saves over from another: a battery RAM it never changed does not
// replace the newer one the other copy left. Only then is the file looked at here; the write
// looks for it itself under the names lock.
static bool would_undo_newer(void) {
  if (!s_took_over || s_start.size() != g_sram_size || memcmp(s_start.data(), g_sram, g_sram_size) != 0) return false;
  char file[STATE_PATH_MAX];
  sram_names_own_file(file, sizeof file);
  std::vector<uint8_t> now(g_sram_size);
  long got = sram_names_read(file, now.data(), g_sram_size, nullptr);
  if (got < 0) return false;
  now.resize((size_t)got);
  if (now == s_disk) return false;
  host_log("battery RAM unchanged since this copy started; %s holds a newer one: not replaced", file);
  return true;
}

// At the end of a copy that never came to hold the game's saves: its battery RAM, when the run
// changed it, goes to a new file of its own (sram_names_keep_apart), and the player is told where.
static bool keep_own_copy(void) {
  if (s_start.size() == g_sram_size && memcmp(s_start.data(), g_sram, g_sram_size) == 0) return true;
  char file[STATE_PATH_MAX], kept[STATE_PATH_MAX + 32], line[STATE_PATH_MAX + 64];
  sram_names_own_file(file, sizeof file);
  std::vector<uint8_t> bytes(g_sram, g_sram + g_sram_size);
  uint8_t trailer[ROM_IDENTITY_TRAILER];
  if (rom_identity_trailer(trailer)) bytes.insert(bytes.end(), trailer, trailer + sizeof trailer);
  saves_make_dirs();
  if (!sram_names_keep_apart(file, bytes.data(), bytes.size(), kept, sizeof kept))
    return failed(unable(line, sizeof line, "write", kept), kept, reason_at(kept, errno));
  fprintf(stderr, "[saves] another running copy of this game holds its saves: this copy's battery RAM is kept in %s "
                  "(put it in the place of %s once that copy has ended to go on from it)\n", kept, file);
  host_log("saves: battery RAM kept in %s: another copy holds %s", kept, file);
  std::lock_guard<std::mutex> hold(s_said_lock);
  s_unsaved = false;
  snprintf(s_problem, sizeof s_problem, "Another running copy of this game holds its saves, so this copy's battery RAM "
                                        "was not written to %s. It is kept in %s.", file, kept);
  return false;
}

bool sram_write(void) {
  if (!have_sram() || saves_off()) return true;
  finish_autosave_write();
  if (!may_write()) return keep_own_copy();
  if (s_loaded == g_sram && would_undo_newer()) return true;
  return write_bytes(g_sram, g_sram_size);
}

bool sram_save(void) {
  s_saved = true;
  return sram_write();
}

const char *sram_problem(void) { return s_problem; }

bool sram_unsaved(void) { return s_unsaved; }

static void sram_exit_hook(void) {
  if (have_sram() && s_loaded == g_sram && !s_saved) sram_save();
  else finish_autosave_write();
}

void sram_autosave_tick(uint32_t now_ms) {
  pay_toast();
  if (!have_sram() || s_loaded != g_sram || saves_off()) return;
  if (s_auto.seen.size() != g_sram_size) return;
  if (!s_auto.started) { // the first tick looks at once: the first frame may have written
    s_auto.started = true;
    s_auto.last_look = now_ms - SRAM_LOOK_MS;
  }
  if (now_ms - s_auto.last_look < SRAM_LOOK_MS) return;
  s_auto.last_look = now_ms;
  if (memcmp(s_auto.seen.data(), g_sram, g_sram_size) != 0) {
    memcpy(s_auto.seen.data(), g_sram, g_sram_size);
    if (!s_auto.dirty) s_auto.dirty_since = now_ms;
    s_auto.dirty = true;
    s_auto.changed_at = now_ms;
  }
  if (!s_auto.dirty) return;
  bool settled = now_ms - s_auto.changed_at >= SRAM_SETTLE_MS;
  bool overdue = now_ms - s_auto.dirty_since >= SRAM_LONGEST_MS;
  if (!settled && !overdue) return;
  if (!may_write()) { // the change stays due: the next look asks again
    if (!s_auto.told_waiting) osd_toast("Another copy holds this game's saves: not saved yet", TOAST_MS);
    s_auto.told_waiting = true;
    return;
  }
  // A write still running (it may wait for the names lock that a copy of another game holds)
  // is not waited for: the change stays due, and the next look writes it.
  if (!s_auto.done) return;
  pay_toast();
  finish_autosave_write();
  s_auto.dirty = false;
  s_auto.copy = s_auto.seen;
  s_auto.done = false;
  s_auto.writer = new std::thread([] {
    write_bytes(s_auto.copy.data(), (uint32_t)s_auto.copy.size());
    s_auto.done = true;
  });
}

void sram_autosave_finish(void) { finish_autosave_write(); }

static bool later(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Which copy of the battery RAM is newer, the file's (true) or the autosave state's: by the
// counter when the file carries one (the state is older when it is the one the file knows
// of, at a generation the file's is not behind; one the file does not know was saved after
// the file's last write), else by the files' times, the disk's on a tie or an unknown time.
static bool disk_is_newer(const char *state_path, uint32_t state_crc) {
  if (s_disk_counted) return s_state.present && s_state.state_crc == state_crc && s_state.state_gen <= s_gen;
  bool known = s_disk_time.tv_sec || s_disk_time.tv_nsec;
  return !known || !later(modified_at(state_path), s_disk_time);
}

bool sram_keep_newer_copy(const char *state_path) {
  if (!have_sram()) return false;
  std::lock_guard<std::mutex> hold(s_write_lock);
  uint32_t state_crc = crc32(g_sram, g_sram_size);
  bool same = s_disk.size() == g_sram_size && memcmp(s_disk.data(), g_sram, g_sram_size) == 0;
  if (s_disk.size() != g_sram_size || same) {
    // The state's copy is the file's (or there is no file): from now on the file knows of it.
    s_state = SramGeneration{true, s_gen, same ? s_gen : s_gen + 1, state_crc};
    return false;
  }
  bool disk_kept = disk_is_newer(state_path, state_crc);
  const char *kept = disk_kept ? s_disk_from : state_path, *older = disk_kept ? state_path : s_disk_from;
  host_log("kept the battery RAM of %s: %s held an older copy", kept, older);
  fprintf(stderr, "[saves] kept the battery RAM of %s: %s held an older copy\n", kept, older);
  if (disk_kept) memcpy(g_sram, s_disk.data(), g_sram_size);
  else s_state = SramGeneration{true, s_gen, s_gen + 1, state_crc};
  return disk_kept;
}

void sram_note_autosave_saved(void) {
  if (!have_sram() || s_loaded != g_sram) return;
  std::lock_guard<std::mutex> hold(s_write_lock);
  bool changed = s_known.size() != g_sram_size || memcmp(s_known.data(), g_sram, g_sram_size) != 0;
  s_state = SramGeneration{true, s_gen, changed ? s_gen + 1 : s_gen, crc32(g_sram, g_sram_size)};
}

void sram_install_exit_hook(void) {
  if (s_hook_installed) return;
  s_hook_installed = atexit(sram_exit_hook) == 0;
}
