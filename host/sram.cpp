// Battery RAM file. Load: migrate a title-named legacy file once, then read save.srm (or
// its backup when save.srm is missing or short). Write: new bytes into this process's
// temporary file (temp_file.h), synced and held until its rename; the old file becomes the
// backup through a hard link while it keeps its name, and the rename of the temporary replaces it atomically, so a good
// file is on disk at every moment. The file ends with the ROM identity trailer; a save.srm
// of another ROM image is never loaded nor overwritten: it is set aside as save-<digest>.srm
// (with its backup), and this ROM's own set-aside file, when there is one, comes back in its
// place.
// While the game runs, sram_autosave_tick writes a copy on a worker thread once a change has
// held still (or kept changing too long); one write at a time. A copy of the program that
// found "saves" held by another running copy (saves_lock.h) reads but never writes. The rest
// runs on the main thread, while the emulation is not running.
#include "host/sram.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

#include "console/guest_file.h"
#include "host/log.h"
#include "host/rom_identity.h"
#include "host/saves_lock.h"
#include "host/state_file.h"
#include "host/temp_file.h"
#include "runtime/runtime.h"

static const char kSramPath[] = "saves/save.srm";
static const uint8_t *s_loaded; // the battery RAM buffer that was read from the disk
static bool s_saved;        // written since the load
static bool s_hook_installed;
static bool s_foreign_kept; // save.srm is another ROM's and could not be set aside: never write it
static std::vector<uint8_t> s_disk; // the bytes read from the disk by the load (empty: none)
static const char *s_disk_from;     // the file they came from
static struct timespec s_disk_time; // and its modification time (0: unknown)

// The running autosave: the worker, the copy it writes, what was last looked at and when.
static struct {
  std::thread *writer;
  std::vector<uint8_t> copy, seen;
  uint32_t last_look, changed_at, dirty_since;
  bool dirty, started;
} s_auto;
static std::mutex s_write_lock;

static void finish_autosave_write(void) {
  if (!s_auto.writer) return;
  s_auto.writer->join();
  delete s_auto.writer;
  s_auto.writer = nullptr;
}


static bool have_sram(void) { return g_sram && g_sram_size > 0; }

static bool file_exists(const char *path) { return access(path, F_OK) == 0; }

static struct timespec modified_at(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return timespec{0, 0};
  return st.st_mtim;
}

// The bytes now in the battery RAM are what the disk holds, read from path.
static void remember_disk(const char *path) {
  s_disk.assign(g_sram, g_sram + g_sram_size);
  s_disk_from = path;
  s_disk_time = modified_at(path);
}

// Opens path for reading when it is a regular file; anything else under the name is
// reported and taken as no file.
static FILE *open_saved(const char *path) {
  GuestFileStatus status;
  FILE *f = guest_file_open(path, &status);
  if (!f && status.result == GUEST_FILE_REFUSED) fprintf(stderr, "[saves] %s %s: not read\n", path, status.reason);
  return f;
}

// Reads up to g_sram_size bytes of path into the battery RAM; the count read, -1 when absent.
static long read_into_sram(const char *path, uint8_t *into) {
  FILE *f = open_saved(path);
  if (!f) return -1;
  size_t n = fread(into, 1, g_sram_size, f);
  fclose(f);
  return (long)n;
}

void sram_migrate_legacy(const char *title_name) {
  if (!title_name || !title_name[0] || file_exists(kSramPath)) return;
  char legacy[64];
  if (snprintf(legacy, sizeof legacy, "saves/%s.srm", title_name) >= (int)sizeof legacy) return;
  if (strcmp(legacy, kSramPath) == 0) return;
  FILE *in = open_saved(legacy);
  if (!in) return;
  saves_make_dirs();
  // The copy is made whole beside save.srm and takes the name only while nothing is there.
  TempFile out;
  bool ok = temp_file_begin(&out, kSramPath);
  uint8_t block[4096];
  size_t n;
  while (ok && (n = fread(block, 1, sizeof block, in)) > 0) ok = temp_file_write(&out, block, n);
  ok = ok && !ferror(in);
  fclose(in);
  if (!ok) {
    temp_file_abandon(&out);
    return;
  }
  if (temp_file_commit_new(&out) > 0) fprintf(stderr, "[saves] migrated legacy %s -> %s\n", legacy, kSramPath);
}

// The identity trailer at the end of path (ROM_IDENTITY_NONE without one or without a file).
static RomIdentityMatch file_identity(const char *path, uint8_t digest[32]) {
  FILE *f = guest_file_open(path, nullptr);
  if (!f) return ROM_IDENTITY_NONE;
  uint8_t tail[ROM_IDENTITY_TRAILER];
  size_t n = ROM_IDENTITY_TRAILER;
  bool ok = fseek(f, -(long)ROM_IDENTITY_TRAILER, SEEK_END) == 0 && fread(tail, 1, n, f) == n;
  fclose(f);
  return ok ? rom_identity_check(tail, &n, digest) : ROM_IDENTITY_NONE;
}

// Renames the file and its backup from one base name to another; false when the file stays.
static bool move_pair(const char *from, const char *to) {
  char from_bak[STATE_PATH_MAX], to_bak[STATE_PATH_MAX];
  snprintf(from_bak, sizeof from_bak, "%s.bak", from);
  snprintf(to_bak, sizeof to_bak, "%s.bak", to);
  if (file_exists(to) || rename(from, to) != 0) return false;
  if (file_exists(from_bak) && !file_exists(to_bak)) rename(from_bak, to_bak);
  return true;
}

static void set_aside_path(const uint8_t digest[32], char *out, size_t size) {
  char hex[9];
  rom_identity_short(digest, hex);
  snprintf(out, size, "saves/save-%s.srm", hex);
}

// A save.srm of another ROM goes aside; this ROM's own set-aside file takes its place.
static void sort_by_identity(void) {
  uint8_t digest[32];
  char aside[STATE_PATH_MAX];
  if (file_identity(kSramPath, digest) == ROM_IDENTITY_OTHER) {
    set_aside_path(digest, aside, sizeof aside);
    if (!move_pair(kSramPath, aside)) {
      fprintf(stderr, "[saves] %s belongs to another ROM and %s exists; neither is loaded or replaced\n", kSramPath,
              aside);
      s_foreign_kept = true;
      return;
    }
    char hex[9];
    rom_identity_short(digest, hex);
    fprintf(stderr, "[saves] %s belongs to another ROM (sha256 %s...); kept as %s and not loaded\n", kSramPath, hex,
            aside);
    host_log("battery RAM of another ROM set aside as %s", aside);
  }
  uint8_t mine[ROM_IDENTITY_TRAILER];
  if (file_exists(kSramPath) || !rom_identity_trailer(mine)) return;
  set_aside_path(mine, aside, sizeof aside);
  if (file_exists(aside) && move_pair(aside, kSramPath))
    fprintf(stderr, "[saves] %s of this ROM is back as %s\n", aside, kSramPath);
}

static void read_from_disk(void);

void sram_load(void) {
  if (!have_sram() || saves_off()) return;
  s_loaded = g_sram;
  s_saved = false;
  s_foreign_kept = false;
  s_disk.clear();
  s_auto.dirty = false;
  s_auto.started = false;
  saves_lock_take();
  sram_migrate_legacy(snes_title_name());
  sort_by_identity();
  read_from_disk();
  // The autosave compares against the battery RAM as it is before the first frame, so a
  // game that writes its save at start has that write saved.
  s_auto.seen.assign(g_sram, g_sram + g_sram_size);
}

static void read_from_disk(void) {
  if (s_foreign_kept) return;
  static char bak[STATE_PATH_MAX];
  snprintf(bak, sizeof bak, "%s.bak", kSramPath);
  long got = read_into_sram(kSramPath, g_sram);
  if (got == (long)g_sram_size) {
    remember_disk(kSramPath);
    return;
  }
  uint8_t *spare = (uint8_t *)calloc(1, g_sram_size);
  long from_bak = spare ? read_into_sram(bak, spare) : -1;
  if (from_bak == (long)g_sram_size || (got < 0 && from_bak >= 0)) {
    memcpy(g_sram, spare, (size_t)from_bak);
    if (got >= 0) fprintf(stderr, "Error reading %s\n", kSramPath);
    if (from_bak < (long)g_sram_size) fprintf(stderr, "Error reading %s\n", bak);
    remember_disk(bak);
  } else if (got >= 0) {
    fprintf(stderr, "Error reading %s\n", kSramPath);
  }
  free(spare);
}

// One write of the bytes (and the identity trailer) through the rotation; one at a time,
// from either thread.
static bool write_bytes(const uint8_t *data, uint32_t size) {
  std::lock_guard<std::mutex> hold(s_write_lock);
  saves_make_dirs();
  char bak[STATE_PATH_MAX];
  snprintf(bak, sizeof bak, "%s.bak", kSramPath);
  TempFile t;
  char tmp[TEMP_FILE_PATH_MAX];
  bool ok = temp_file_begin(&t, kSramPath);
  temp_file_name(kSramPath, tmp, sizeof tmp);
  uint8_t trailer[ROM_IDENTITY_TRAILER];
  ok = ok && temp_file_write(&t, data, size);
  if (ok && rom_identity_trailer(trailer)) ok = temp_file_write(&t, trailer, sizeof trailer);
  ok = ok && temp_file_sync(&t);
  if (!ok) {
    fprintf(stderr, "Unable to write %s\n", tmp);
    temp_file_abandon(&t);
    return false;
  }
  bool had_file = file_exists(kSramPath);
  if (had_file) {
    remove(bak);
    if (link(kSramPath, bak) != 0 && rename(kSramPath, bak) != 0) {
      fprintf(stderr, "Unable to rotate %s to %s\n", kSramPath, bak);
      temp_file_abandon(&t);
      return false;
    }
  }
  if (rename(tmp, kSramPath) != 0) {
    fprintf(stderr, "Unable to publish %s\n", kSramPath);
    if (had_file && !file_exists(kSramPath)) rename(bak, kSramPath);
    temp_file_abandon(&t);
    return false;
  }
  temp_file_end(&t);
  return true;
}

bool sram_write(void) {
  if (!have_sram() || saves_off() || saves_lock_held_elsewhere()) return true;
  if (s_foreign_kept) {
    fprintf(stderr, "Not writing %s: it holds another ROM's battery RAM\n", kSramPath);
    return false;
  }
  finish_autosave_write();
  return write_bytes(g_sram, g_sram_size);
}

bool sram_save(void) {
  bool ok = sram_write();
  if (ok) s_saved = true;
  return ok;
}

static void sram_exit_hook(void) {
  if (have_sram() && s_loaded == g_sram && !s_saved) sram_save();
  else finish_autosave_write();
}

void sram_autosave_tick(uint32_t now_ms) {
  if (!have_sram() || s_loaded != g_sram || s_foreign_kept || saves_off() || saves_lock_held_elsewhere()) return;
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
  finish_autosave_write();
  s_auto.dirty = false;
  s_auto.copy = s_auto.seen;
  s_auto.writer = new std::thread([] {
    if (!write_bytes(s_auto.copy.data(), (uint32_t)s_auto.copy.size()))
      host_log("battery RAM autosave of %s failed", kSramPath);
  });
}

void sram_autosave_finish(void) { finish_autosave_write(); }

static bool later(const struct timespec &a, const struct timespec &b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool sram_keep_newer_copy(const char *state_path) {
  if (!have_sram() || s_disk.size() != g_sram_size || memcmp(s_disk.data(), g_sram, g_sram_size) == 0) return false;
  struct timespec state_time = modified_at(state_path);
  bool known = s_disk_time.tv_sec || s_disk_time.tv_nsec;
  if (known && later(state_time, s_disk_time)) {
    host_log("kept the battery RAM of %s: %s held an older copy", state_path, s_disk_from);
    fprintf(stderr, "[saves] kept the battery RAM of %s: %s held an older copy\n", state_path, s_disk_from);
    return false;
  }
  memcpy(g_sram, s_disk.data(), g_sram_size);
  host_log("kept the battery RAM of %s: %s held an older copy", s_disk_from, state_path);
  fprintf(stderr, "[saves] kept the battery RAM of %s: %s held an older copy\n", s_disk_from, state_path);
  return true;
}

void sram_install_exit_hook(void) {
  if (s_hook_installed) return;
  s_hook_installed = atexit(sram_exit_hook) == 0;
}
