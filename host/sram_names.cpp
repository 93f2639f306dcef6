// The names of the battery RAM files (see sram_names.h). A name is taken over only while it is
// free (a rename that never replaces), so a file is never moved onto another; what another ROM
// left at a name this ROM needs is moved to that ROM's own name, never removed.
#include "host/sram_names.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "console/guest_file.h"
#include "host/log.h"
#include "host/rom_identity.h"
#include "host/state_file.h"
#include "host/temp_file.h"

static const char kSramPath[] = "saves/save.srm";

static bool taken(const char *path) {
  struct stat st;
  return lstat(path, &st) == 0;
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

static void set_aside_path(const uint8_t digest[32], char *out, size_t size) {
  char hex[9];
  rom_identity_short(digest, hex);
  snprintf(out, size, "saves/save-%s.srm", hex);
}

// The running ROM's set-aside name; false when the ROM is not known.
static bool own_aside(char *out, size_t size) {
  uint8_t mine[ROM_IDENTITY_TRAILER];
  if (!rom_identity_trailer(mine)) return false;
  set_aside_path(mine, out, size);
  return true;
}

// Moves a backup that does not belong with the file it lay beside to its own ROM's set-aside
// backup name, while that name is free; else it stays where it is.
static void move_orphan_backup(const char *bak, const uint8_t owner[32]) {
  char aside[STATE_PATH_MAX], aside_bak[STATE_PATH_MAX + 4];
  set_aside_path(owner, aside, sizeof aside);
  snprintf(aside_bak, sizeof aside_bak, "%s.bak", aside);
  if (temp_file_rename_new(bak, aside_bak)) fprintf(stderr, "[saves] %s belongs to another ROM; kept as %s\n", bak, aside_bak);
}

// Moves the file and its backup from one base name to another; false when the file stays. The
// backup goes along only when it is the file's own ROM's (or carries no identity).
static bool move_pair(const char *from, const char *to) {
  char from_bak[STATE_PATH_MAX], to_bak[STATE_PATH_MAX];
  snprintf(from_bak, sizeof from_bak, "%s.bak", from);
  snprintf(to_bak, sizeof to_bak, "%s.bak", to);
  uint8_t owner[32], theirs[32];
  bool owned = file_identity(from, owner) != ROM_IDENTITY_NONE;
  if (!temp_file_rename_new(from, to)) return false;
  if (!taken(from_bak)) return true;
  if (file_identity(from_bak, theirs) != ROM_IDENTITY_NONE && owned && memcmp(owner, theirs, 32) != 0)
    move_orphan_backup(from_bak, theirs);
  else
    temp_file_rename_new(from_bak, to_bak);
  return true;
}

void sram_names_own_file(char *out, size_t size) {
  char aside[STATE_PATH_MAX], aside_bak[STATE_PATH_MAX + 4];
  RomIdentityMatch at_main = file_identity(kSramPath, nullptr);
  const char *pick = kSramPath;
  if (at_main != ROM_IDENTITY_SAME && own_aside(aside, sizeof aside)) {
    snprintf(aside_bak, sizeof aside_bak, "%s.bak", aside);
    if (taken(aside) || taken(aside_bak) || at_main == ROM_IDENTITY_OTHER) pick = aside;
  }
  snprintf(out, size, "%s", pick);
}

// The file at path for reading, through the one opener; anything but a regular file there is
// said and not read.
static FILE *open_saved(const char *path) {
  GuestFileStatus status;
  FILE *f = guest_file_open(path, &status);
  if (!f && status.result == GUEST_FILE_REFUSED) fprintf(stderr, "[saves] %s %s: not read\n", path, status.reason);
  return f;
}

long sram_names_read(const char *path, uint8_t *into, uint32_t size, SramGeneration *generation) {
  if (generation) *generation = SramGeneration{};
  FILE *f = open_saved(path);
  if (!f) return -1;
  std::vector<uint8_t> bytes(size);
  size_t n = fread(bytes.data(), 1, size, f);
  uint8_t tail[ROM_IDENTITY_TRAILER], other[32];
  size_t tail_size = sizeof tail;
  long end = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
  bool trailer = end >= (long)sizeof tail && fseek(f, end - (long)sizeof tail, SEEK_SET) == 0 &&
                 fread(tail, 1, tail_size, f) == tail_size;
  RomIdentityMatch owner = trailer ? rom_identity_check(tail, &tail_size, other) : ROM_IDENTITY_NONE;
  // The counter block ends where the trailer begins, past the battery RAM's own bytes.
  long block_end = owner == ROM_IDENTITY_NONE ? end : end - ROM_IDENTITY_TRAILER;
  uint8_t block[SRAM_GENERATION_BLOCK];
  if (generation && block_end >= (long)size + SRAM_GENERATION_BLOCK &&
      fseek(f, block_end - SRAM_GENERATION_BLOCK, SEEK_SET) == 0 && fread(block, 1, sizeof block, f) == sizeof block)
    sram_generation_get(block, sizeof block, generation);
  fclose(f);
  if (owner == ROM_IDENTITY_OTHER) {
    if (generation) *generation = SramGeneration{};
    char hex[9];
    rom_identity_short(other, hex);
    fprintf(stderr, "[saves] %s holds another ROM's battery RAM (sha256 %s...): not loaded\n", path, hex);
    return -1;
  }
  memcpy(into, bytes.data(), n);
  return (long)n;
}

void sram_names_migrate_legacy(const char *title_name) {
  char legacy[64], aside[STATE_PATH_MAX];
  if (!title_name || !title_name[0] || taken(kSramPath)) return;
  if (own_aside(aside, sizeof aside) && taken(aside)) return;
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

void sram_names_sort(void) {
  char mine[STATE_PATH_MAX], aside[STATE_PATH_MAX];
  if (!own_aside(mine, sizeof mine)) return;
  uint8_t digest[32];
  if (file_identity(kSramPath, digest) == ROM_IDENTITY_OTHER) {
    set_aside_path(digest, aside, sizeof aside);
    if (!move_pair(kSramPath, aside)) {
      fprintf(stderr, "[saves] %s belongs to another ROM and %s exists; both stay, and this ROM's battery RAM is "
                      "kept in %s\n", kSramPath, aside, mine);
      return;
    }
    char hex[9];
    rom_identity_short(digest, hex);
    fprintf(stderr, "[saves] %s belongs to another ROM (sha256 %s...); kept as %s and not loaded\n", kSramPath, hex,
            aside);
    host_log("battery RAM of another ROM set aside as %s", aside);
  }
  if (taken(kSramPath)) return;
  char mine_bak[STATE_PATH_MAX + 4], main_bak[STATE_PATH_MAX];
  snprintf(mine_bak, sizeof mine_bak, "%s.bak", mine);
  snprintf(main_bak, sizeof main_bak, "%s.bak", kSramPath);
  if (taken(mine)) {
    if (move_pair(mine, kSramPath)) fprintf(stderr, "[saves] %s of this ROM is back as %s\n", mine, kSramPath);
  } else if (taken(mine_bak) && !taken(main_bak) && temp_file_rename_new(mine_bak, main_bak)) {
    // Only the backup was left: it is what this ROM's battery RAM goes on from.
    fprintf(stderr, "[saves] %s of this ROM is back as %s\n", mine_bak, main_bak);
  }
}

bool sram_names_clear_backup(const char *bak) {
  uint8_t digest[32];
  if (file_identity(bak, digest) != ROM_IDENTITY_OTHER) {
    remove(bak);
    return true;
  }
  char aside[STATE_PATH_MAX], aside_bak[STATE_PATH_MAX + 4];
  set_aside_path(digest, aside, sizeof aside);
  snprintf(aside_bak, sizeof aside_bak, "%s.bak", aside);
  if (!temp_file_rename_new(bak, aside_bak)) {
    host_log("battery RAM: %s belongs to another ROM and %s exists; no backup is made over it", bak, aside_bak);
    return false;
  }
  fprintf(stderr, "[saves] %s belongs to another ROM; kept as %s\n", bak, aside_bak);
  return true;
}

bool sram_names_keep_other_copy(const char *path, char *out, size_t size) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  char when[32] = "unknown";
  struct tm utc;
  if (gmtime_r(&st.st_mtim.tv_sec, &utc)) strftime(when, sizeof when, "%Y%m%d_%H%M%S", &utc);
  for (int n = 1; n < 100; n++) {
    char suffix[8] = "";
    if (n > 1) snprintf(suffix, sizeof suffix, "-%d", n);
    if (snprintf(out, size, "%s.%s%s.other-copy", path, when, suffix) >= (int)size) {
      errno = ENAMETOOLONG;
      return false;
    }
    if (link(path, out) == 0) return true;
    if (errno != EEXIST) break;
  }
  if (errno == EEXIST) return false;
  // A file system without hard links: a copy of the file's bytes under the name.
  FILE *in = open_saved(path);
  if (!in) return false;
  std::vector<uint8_t> bytes;
  uint8_t block[4096];
  for (size_t got; (got = fread(block, 1, sizeof block, in)) > 0;) bytes.insert(bytes.end(), block, block + got);
  fclose(in);
  return temp_file_create_new(out, bytes.data(), bytes.size()) > 0;
}

// Two copies in different process namespaces may share a process number: a name already
// taken is passed over for the next (looked at first, so that the names earlier copies left
// cost no write), never replaced.
bool sram_names_keep_apart(const char *file, const void *bytes, size_t size, char *kept, size_t kept_size) {
  enum { KEPT_CHOICES = 100000 };
  long owner = temp_file_owner_number();
  for (int choice = 1; choice <= KEPT_CHOICES; choice++) {
    int n = choice == 1 ? snprintf(kept, kept_size, "%s.%ld.kept", file, owner)
                        : snprintf(kept, kept_size, "%s.%ld-%d.kept", file, owner, choice);
    if (n < 0 || (size_t)n >= kept_size) {
      errno = ENAMETOOLONG;
      return false;
    }
    if (taken(kept)) continue;
    int made = temp_file_create_new(kept, bytes, size);
    if (made != 0) return made > 0;
  }
  errno = EEXIST;
  return false;
}
