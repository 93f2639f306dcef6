// The capture session and the export of its records: paths, the shared header, the
// manifest (rewritten whole through a synced temporary file and a rename, so a failed
// checkpoint keeps the previous export) and the append-only journal. Identity texts are
// sanitised on entry (backslash, quote and control characters become "_"). The journal's
// stream is null whenever it is closed, so a checkpoint that runs after the exit handler
// closed it never touches a closed stream.
#include "runtime/coverage_files.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "console/guest_file.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"

// Turns the in-memory records into files. coverage_begin_session stores the identity, and the
// first export or journal row then runs coverage_prepare, which fixes the capture id and both
// paths until the next session or until that preparation is forgotten. Journal rows are appended
// as sites report, while coverage_tick flushes them and rewrites the manifest at intervals. Both
// formats share coverage_write_header and coverage_write_site, and each writer leaves the JSON in
// a state its caller must continue. coverage_end_session writes a last checkpoint before it frees
// the site records.
static char s_rom_sha[65];
static char s_module_id[128];
static char s_program_digest[65];
static char s_generation[65];
static char s_mapper[32] = "unknown";
static char s_build_digest[65];
static bool s_build_digest_done;

// s_prepared_disabled means something only while s_prepared is set: it marks paths chosen with
// capture off, for which no directories were made and no build digest was computed.
static bool s_prepared, s_prepared_disabled, s_failed, s_archive_failed;
static char s_label[80];
static char s_capture_id[160];
static char s_manifest[COVERAGE_PATH_MAX + 1];
static char s_journal[COVERAGE_PATH_MAX + 1];
// Part of the capture id, so two preparations by one process within the same second still get
// different names.
static unsigned s_prep_count;
static FILE *s_journal_stream;
static bool s_journal_handler;
static uint64_t s_journal_failures;
static int64_t s_ckpt_time = -1, s_last_flush_sec = -1;
static int s_verbose = -1;

// Copies at most size - 1 characters and terminates the result; a null source gives an empty
// string. Because quotes, backslashes and control characters are replaced, coverage_write_header
// can print these texts into JSON without escaping.
static void sanitize(char *dst, size_t size, const char *src) {
  size_t n = 0;
  for (; src && src[n] && n + 1 < size; n++) {
    unsigned char c = (unsigned char)src[n];
    dst[n] = c == '\\' || c == '"' || c < 32 ? '_' : (char)c;
  }
  dst[n] = 0;
}

static void json_text(FILE *f, const char *text) {
  for (const unsigned char *p = (const unsigned char *)text; p && *p; p++) {
    if (*p == '"' || *p == '\\') fprintf(f, "\\%c", *p);
    else if (*p < 32) fprintf(f, "\\u%04x", *p);
    else fputc(*p, f);
  }
}

bool coverage_has_session(void) { return s_rom_sha[0] != 0; }
bool coverage_failed(void) { return s_failed; }
uint64_t coverage_journal_failures(void) { return s_journal_failures; }
bool coverage_prepared_while_disabled(void) { return s_prepared && s_prepared_disabled; }
void coverage_forget_preparation(void) { s_prepared = false; }
const char *coverage_journal_path(void) { return s_journal; }

static bool file_exists(const char *path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// The old journal is closed and the old manifest archived while s_manifest and s_capture_id still
// describe the previous capture; clearing them first would lose the names needed. Clearing
// s_prepared makes the next export choose new paths. Site records are not freed here, that is the
// work of coverage_end_session.
const char *coverage_begin_session(const char *rom_sha256, const char *module_id, const char *program_digest,
                                   const char *mapper) {
  coverage_close_journal();
  const char *fixed = getenv("VANTORIX_TIER2_MANIFEST");
  // Only a fixed manifest path is reused from one session to the next, so only then would a new
  // checkpoint replace the previous capture's file.
  if (fixed && *fixed && coverage_has_session() && s_prepared && s_manifest[0] && file_exists(s_manifest)) {
    char archive[COVERAGE_PATH_MAX + 2];
    int n = snprintf(archive, sizeof archive, "%s.%s.previous.json", s_manifest, s_capture_id);
    // A truncated archive name is rejected before rename can use it. On either failure
    // coverage_prepare adds the capture id to the fixed path, so the old file is not overwritten.
    if (n > COVERAGE_PATH_MAX || rename(s_manifest, archive) != 0) {
      fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", s_manifest);
      s_archive_failed = true;
    }
  }
  s_prepared = false;
  s_manifest[0] = s_journal[0] = 0;
  coverage_free_costs();
  sanitize(s_rom_sha, sizeof s_rom_sha, rom_sha256);
  sanitize(s_module_id, sizeof s_module_id, module_id && *module_id ? module_id : "main");
  sanitize(s_program_digest, sizeof s_program_digest, program_digest);
  sanitize(s_mapper, sizeof s_mapper, mapper);
  return s_mapper;
}

const char *coverage_set_generation_digest(const char *digest) {
  sanitize(s_generation, sizeof s_generation, digest);
  return s_generation;
}

// The checkpoint has to come first, because it reads the records that the next call frees.
void coverage_end_session(void) {
  if (coverage_has_session()) coverage_checkpoint(snes_title_name());
  coverage_free_records();
  s_journal_failures = 0;
}

static void compute_build_digest(void) {
  // Set before the work, so a failure is not retried at each preparation; the digest then stays
  // empty.
  s_build_digest_done = true;
  char exe[4096];
  if (!platform_exe_path(exe, sizeof exe)) return;
  FILE *f = guest_file_open(exe, nullptr);
  if (!f) return;
  struct stat st;
  // Limits the read to files of 1 byte to 256 MiB, since the whole executable is loaded into
  // memory for hashing.
  if (fstat(fileno(f), &st) == 0 && st.st_size >= 1 && st.st_size <= (off_t)256 << 20) {
    uint8_t *data = (uint8_t *)malloc((size_t)st.st_size);
    if (data && fread(data, 1, (size_t)st.st_size, f) == (size_t)st.st_size) {
      uint8_t digest[32];
      sha256(data, (size_t)st.st_size, digest);
      // Each call writes two digits and a terminator that the next call overwrites; the last
      // terminator lands at index 64, the final byte of the array.
      for (int i = 0; i < 32; i++) snprintf(s_build_digest + i * 2, 3, "%02x", digest[i]);
    }
    free(data);
  }
  fclose(f);
}

// Creates each parent in turn by cutting the string at every slash. For "/a/b" it makes "/a" and
// then "/a/b"; starting at the second character avoids an empty path for the root.
static bool make_dirs(const char *path) {
  char buf[COVERAGE_PATH_MAX + 1];
  snprintf(buf, sizeof buf, "%s", path);
  for (char *p = buf + 1; *p; p++) {
    if (*p != '/') continue;
    *p = 0;
    if (mkdir(buf, 0755) != 0 && errno != EEXIST) return false;
    *p = '/';
  }
  return mkdir(buf, 0755) == 0 || errno == EEXIST;
}

// VANTORIX_COVERAGE_DIR is used exactly as given, while the data and home directories get a
// subdirectory of their own. Without any of them the files go below the working directory.
static void base_dir(char *out, size_t size) {
  const char *dir = getenv("VANTORIX_COVERAGE_DIR");
  if (dir && *dir) {
    snprintf(out, size, "%s", dir);
    return;
  }
  const char *data = getenv("XDG_DATA_HOME");
  const char *home = getenv("HOME");
  if (data && *data) snprintf(out, size, "%s/vantorix-coverage", data);
  else if (home && *home) snprintf(out, size, "%s/.local/share/vantorix-coverage", home);
  else snprintf(out, size, "./vantorix-coverage");
}

// Empty paths make coverage_write_checkpoint_file and coverage_open_journal return early.
// s_prepared stays set, so the failure is not retried on each call.
static void path_failure(void) {
  s_manifest[0] = s_journal[0] = 0;
  s_failed = true;
  fprintf(stderr, "[coverage] cannot create capture directory/path\n");
}

void coverage_prepare(const char *label) {
  if (s_prepared) return;
  // Asked before s_prepared is set, since this call may run the first resolution, which can clear
  // that flag.
  bool on = coverage_enabled();
  s_prepared = true;
  s_prepared_disabled = !on;
  if (on && !s_build_digest_done) compute_build_digest();
  s_failed = false;
  const char *name = label && *label ? label : "unknown";
  size_t n = 0;
  // The label becomes a directory and file name, so anything but letters, digits and "-" turns
  // into "_". "My Game" at time 1000 in process 42, prepared for the first time, gives the id
  // My_Game_1000_p42_s1.
  for (; name[n] && n < sizeof s_label - 1; n++)
    s_label[n] = isalnum((unsigned char)name[n]) || name[n] == '-' ? name[n] : '_';
  s_label[n] = 0;
  snprintf(s_capture_id, sizeof s_capture_id, "%s_%lld_p%ld_s%u", s_label, (long long)time(nullptr),
           (long)getpid(), ++s_prep_count);

  const char *fixed = getenv("VANTORIX_TIER2_MANIFEST");
  int len;
  if (fixed && *fixed) {
    len = s_archive_failed ? snprintf(s_manifest, sizeof s_manifest, "%s.%s.json", fixed, s_capture_id)
                           : snprintf(s_manifest, sizeof s_manifest, "%s", fixed);
    s_archive_failed = false;
  } else {
    char base[COVERAGE_PATH_MAX + 1], dir[COVERAGE_PATH_MAX + 2];
    base_dir(base, sizeof base);
    int dl = snprintf(dir, sizeof dir, "%s/%s", base, s_label);
    // Directories are made only with capture on, so a disabled run can still work out its paths
    // without touching the disk.
    if (dl > COVERAGE_PATH_MAX || (on && (!make_dirs(base) || !make_dirs(dir)))) {
      path_failure();
      return;
    }
    len = snprintf(s_manifest, sizeof s_manifest, "%s/%s.json", dir, s_capture_id);
  }
  // snprintf returns the length it wanted to write, so a larger value here means the stored path
  // was cut short.
  if (len > COVERAGE_PATH_MAX) {
    path_failure();
    return;
  }
  const char *journal = getenv("VANTORIX_TIER2_JOURNAL");
  // The same variable that can switch capture on also names the journal file; "0" counts as not
  // set in both places.
  if (journal && *journal && strcmp(journal, "0") != 0) {
    len = snprintf(s_journal, sizeof s_journal, "%s", journal);
  } else {
    size_t ml = strlen(s_manifest);
    // Drops the manifest's extension so the two files sit side by side: "/tmp/run.json" has 13
    // characters, 8 remain, and the journal is "/tmp/run.jsonl". A name without that ending is
    // kept whole.
    if (ml > 4 && strcmp(s_manifest + ml - 5, ".json") == 0) ml -= 5;
    if (ml > COVERAGE_PATH_MAX - 7) {
      path_failure();
      return;
    }
    len = snprintf(s_journal, sizeof s_journal, "%.*s.jsonl", (int)ml, s_manifest);
  }
  if (len > COVERAGE_PATH_MAX) {
    path_failure();
    return;
  }
  // The capture counts every instruction run, so the poll-loop fast-forward is off with it.
  fprintf(stderr, "[coverage] %s (%s); export: %s%s\n", on ? "enabled" : "disabled", coverage_source_label(), s_manifest,
          on ? "; the poll-loop fast-forward is off while it records" : "");
}

const char *coverage_manifest_path(const char *label) {
  coverage_prepare(label);
  return s_manifest;
}

// Leaves the object open after a comma, so the caller must add at least one member and the closing
// brace. Preparing first ensures that the capture id and build digest are set before they are
// printed.
void coverage_write_header(FILE *f, const char *label, bool discovery) {
  coverage_prepare(label);
  char title[128];
  sanitize(title, sizeof title, label && *label ? label : "unknown");
  fprintf(f,
          "{\"schema\":\"vantorix tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,"
          "\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\",\"build_digest\":\"%s\","
          "\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
          discovery ? "discovery" : "coverage", s_capture_id, title, (unsigned long long)coverage_sequence(),
          s_rom_sha, s_module_id, s_program_digest, s_build_digest, s_generation, s_mapper);
}

// Bit 1 selects M and bit 0 selects X, so mode 2 is "M1X0"; the emulation bit is masked off and
// exported separately.
static const char *mx_text(uint8_t mode) {
  static const char *const names[4] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  return names[mode & 3];
}

static const char *kind_text(uint8_t kind) {
  switch (kind) {
  case COV_INDIRECT_GOTO: return "indirect_goto";
  case COV_BANK_MISS: return "bank_miss";
  case COV_CALL_GAP: return "call_gap";
  case COV_GOTO_GAP: return "goto_gap";
  default: return "indirect_dispatch";
  }
}

// Writes one complete object without a separator or newline, so it serves both the manifest array
// and a journal line. An entry_mode of 5 comes out as "M0X1" with emulation 1.
void coverage_write_site(FILE *f, const CoverageSite *s) {
  fprintf(f, "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
             "\"site_kind\":\"%s\",\"fallback_reason\":\"",
          s->site_pc & 0xFFFFFF, s->target_pc & 0xFFFFFF, mx_text(s->entry_mode), (s->entry_mode >> 2) & 1u,
          kind_text(s->kind));
  json_text(f, s->fallback_reason);
  fprintf(f, "\",\"observed_hits\":%llu,\"completed_hits\":%llu,\"yielded_hits\":%llu,\"pending_hits\":%llu,"
             "\"bail_hits\":%llu,\"sequence\":%llu,\"first_frame\":%d,\"last_frame\":%d}",
          (unsigned long long)s->observed_hits, (unsigned long long)s->completed_hits,
          (unsigned long long)s->yielded_hits, (unsigned long long)s->pending_hits, (unsigned long long)s->bail_hits,
          (unsigned long long)s->sequence, s->first_frame, s->last_frame);
}

void coverage_write_discoveries(FILE *f, int indent) {
  int32_t count = 0;
  const CoverageSite *sites = coverage_sites(&count);
  for (int32_t i = 0; i < count; i++) {
    // The separator goes before each record except the first, so no comma trails and an empty list
    // adds nothing. The "%*s" with an empty string prints indent spaces.
    fprintf(f, "%s%*s", i ? ",\n" : "\n", indent, "");
    coverage_write_site(f, &sites[i]);
  }
}

static void write_routines(FILE *f) {
  int32_t count = 0;
  const CoverageRamRoutine *r = coverage_ram_routines(&count);
  for (int32_t i = 0; i < count; i++, r++) {
    // A known_length of zero exports the full 512 bytes and reports terminated as false.
    unsigned len = r->known_length ? r->known_length : (unsigned)COVERAGE_RAM_BYTES;
    fprintf(f, "%s  {\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\",\"hits\":%llu,"
               "\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
               "\"nondeterministic\":%s,\"bytes\":\"",
            i ? ",\n" : "\n", r->entry_pc & 0xFFFFFF, len, r->known_length ? "true" : "false", r->hash,
            (unsigned long long)r->hits, r->first_frame, r->first_caller & 0xFFFFFF, mx_text(r->entry_mode),
            (r->entry_mode >> 2) & 1u, r->nondeterministic ? "true" : "false");
    for (unsigned b = 0; b < len && b < COVERAGE_RAM_BYTES; b++) fprintf(f, "%02X", r->bytes[b]);
    fputs("\"}", f);
  }
}

// Writes two members and a trailing comma, so another member must follow. Rows come out in slot
// order, not address order, and a table that was never allocated gives an empty array.
void coverage_write_costs(FILE *f) {
  CoverageCounters c;
  coverage_counters(&c);
  fprintf(f, "\"dropped_cost_samples\":%llu,\"costs\":[", (unsigned long long)c.dropped_cost_samples);
  const CoverageCost *table = coverage_cost_table();
  bool first = true;
  for (uint32_t i = 0; table && i < COVERAGE_COST_SLOTS; i++) {
    const CoverageCost *e = &table[i];
    if (!e->used) continue;
    fprintf(f, "%s{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
               "\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
            first ? "" : ",", e->processor ? "sa1" : "snes_cpu", e->pc & 0xFFFFFF, (e->mx >> 1) & 1u, e->mx & 1u,
            e->emulation, (unsigned long long)e->instructions, (unsigned long long)e->cycles);
    first = false;
  }
  fputs("],", f);
}

// The rename swaps the file in one step, so a reader sees either the old or the new one; both
// paths must be on the same filesystem. The caller has to sync the contents beforehand. Syncing
// the directory is an extra effort whose failure does not change the result.
bool file_replace(const char *from, const char *to) {
  if (rename(from, to) != 0) return false;
  char dir[COVERAGE_PATH_MAX + 1];
  snprintf(dir, sizeof dir, "%s", to);
  char *slash = strrchr(dir, '/');
  // For "/x.json" the directory is "/", so the slash itself is kept; "a/x.json" gives "a", and a
  // bare name gives ".".
  if (slash == dir) slash[1] = 0;
  else if (slash) *slash = 0;
  else snprintf(dir, sizeof dir, ".");
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
  return true;
}

void coverage_write_checkpoint_file(const char *manifest, const char *label) {
  if (!coverage_enabled() || !manifest || !*manifest) return;
  char tmp[1100];
  if (snprintf(tmp, sizeof tmp, "%s.tmp", manifest) >= (int)sizeof tmp) return;
  FILE *f = temp_file_open(tmp);
  if (!f) {
    fprintf(stderr, "[coverage] cannot write checkpoint: %s\n", tmp);
    return;
  }
  // Takes a new number before the header is written, so successive checkpoints of a capture can be
  // put in order.
  coverage_next_sequence();
  CoverageCounters c;
  coverage_counters(&c);
  coverage_write_header(f, label, false);
  fprintf(f, "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,\"journal_write_failures\":%llu,"
             "\"discoveries\":[",
          (long)c.total_tier_hits, c.distinct_sites, (unsigned long long)c.overflowed_tuples,
          (unsigned long long)(s_journal_failures + (s_failed ? 1 : 0)));
  coverage_write_discoveries(f, 2);
  fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[", (unsigned long long)c.ram_routines_overflow);
  write_routines(f);
  fputs("],", f);
  coverage_write_costs(f);
  // Written last, so a manifest that lacks this member was cut short.
  fputs("\"checkpoint_complete\":true}\n", f);
  // fflush comes before fsync because fsync covers only what has already left the stream's buffer.
  // fclose runs whatever the result, and its own failure also rejects the file.
  bool ok = fflush(f) == 0 && !ferror(f) && fsync(fileno(f)) == 0;
  if (fclose(f) != 0) ok = false;
  if (!ok || !file_replace(tmp, manifest)) {
    fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s\n", manifest);
    struct stat st; // a file or a link in the temporary file's place goes, never a device
    if (lstat(tmp, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) remove(tmp);
  }
  coverage_flush_journal();
}

// The stream stays owned by this module and callers must not close it. Once s_failed is set, null
// is returned even when a stream is open, so later rows are counted as failures until a new
// preparation clears the flag.
FILE *coverage_open_journal(const char *label) {
  if (!coverage_enabled()) return nullptr;
  coverage_prepare(label);
  if (s_failed || !s_journal[0]) return nullptr;
  if (s_journal_stream) return s_journal_stream;
  // Append mode keeps the rows already in a journal whose path is reused.
  s_journal_stream = fopen(s_journal, "a");
  if (!s_journal_stream) {
    fprintf(stderr, "[coverage] cannot open journal: %s\n", s_journal);
    s_failed = true;
    return nullptr;
  }
  // The buffer must be set before the first write. Rows may therefore wait in memory until it
  // fills or coverage_flush_journal runs.
  setvbuf(s_journal_stream, nullptr, _IOFBF, 65536);
  // The handler is registered once per process, although the journal may be reopened for later
  // sessions.
  if (!s_journal_handler) {
    s_journal_handler = true;
    atexit(coverage_close_journal);
  }
  return s_journal_stream;
}

// Builds one line from the open header, the "row" member and the closing brace. Because of
// buffering, a write error may surface only on a later row or at the flush.
void coverage_write_journal_row(const CoverageSite *site) {
  FILE *f = coverage_open_journal(snes_title_name());
  if (!f) {
    s_journal_failures++;
    return;
  }
  coverage_write_header(f, snes_title_name(), true);
  fputs("\"row\":", f);
  coverage_write_site(f, site);
  fputs("}\n", f);
  if (ferror(f)) s_journal_failures++;
}

void coverage_flush_journal(void) {
  if (s_journal_stream && fflush(s_journal_stream) != 0) {
    fprintf(stderr, "[coverage] journal flush failed\n");
    s_failed = true;
  }
}

void coverage_close_journal(void) {
  if (!s_journal_stream) return;
  FILE *f = s_journal_stream;
  s_journal_stream = nullptr;
  if (fclose(f) != 0) {
    fprintf(stderr, "[coverage] journal close failed\n");
    s_failed = true;
  }
}

// The path is fetched first because that call does the preparation; after a path failure it is
// empty and nothing is written.
void coverage_checkpoint(const char *label) {
  if (!coverage_enabled() || !coverage_has_session()) return;
  const char *manifest = coverage_manifest_path(label);
  coverage_write_checkpoint_file(manifest, label);
  // The variable is read once and remembered; a non-empty value that does not start with "0" turns
  // the message on.
  if (s_verbose < 0) {
    const char *v = getenv("VANTORIX_TIER2_VERBOSE");
    s_verbose = v && *v && v[0] != '0';
  }
  if (s_verbose) fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", manifest);
}

void coverage_tick(void) {
  if (!coverage_enabled()) return;
  int64_t now = (int64_t)time(nullptr);
  // The first tick only starts the interval, so no checkpoint is written straight away.
  if (s_ckpt_time < 0) s_ckpt_time = now;
  // Limits flushing to once per clock second however often the tick runs. With the last checkpoint
  // at second 100, second 104 only flushes and second 105 also writes the manifest.
  if (now != s_last_flush_sec) {
    coverage_flush_journal();
    s_last_flush_sec = now;
    if (now - s_ckpt_time > 4) {
      coverage_checkpoint(snes_title_name());
      s_ckpt_time = now;
    }
  } else if (now - s_ckpt_time >= COVERAGE_CHECKPOINT_SECONDS) {
    coverage_checkpoint(snes_title_name());
    s_ckpt_time = now;
  }
}
