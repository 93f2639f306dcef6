// Coverage files: the capture session (identity of ROM, program and build), the export paths
// and the two files per capture: a JSON manifest rewritten whole at every checkpoint
// (written to "<path>.tmp", synced and renamed over the previous one, which survives any
// failure) and a JSON-lines journal with one line per site and event type on first
// sighting. Every file problem prints a "[coverage]" line and sets the sticky failed flag;
// the game goes on. Emulation thread and exit handlers only.
#pragma once
#include <stdio.h>

#include "runtime/coverage.h"

enum { COVERAGE_PATH_MAX = 1023, COVERAGE_CHECKPOINT_SECONDS = 5 };

bool coverage_has_session(void);
bool coverage_failed(void);
const char *coverage_begin_session(const char *rom_sha256, const char *module_id, const char *program_digest,
                                   const char *mapper);
const char *coverage_set_generation_digest(const char *digest);
void coverage_end_session(void);
const char *coverage_manifest_path(const char *label);
const char *coverage_journal_path(void);
void coverage_prepare(const char *label);
void coverage_checkpoint(const char *label);
void coverage_tick(void);

void coverage_write_header(FILE *f, const char *label, bool discovery);
void coverage_write_site(FILE *f, const CoverageSite *site);
void coverage_write_discoveries(FILE *f, int indent);
void coverage_write_costs(FILE *f);
void coverage_write_checkpoint_file(const char *manifest, const char *label);
FILE *coverage_open_journal(const char *label);
void coverage_write_journal_row(const CoverageSite *site);
void coverage_flush_journal(void);
void coverage_close_journal(void);
// Journal failures counted since the session began.
uint64_t coverage_journal_failures(void);

// The resolution's hooks into the session: a preparation made while capture was off is
// forgotten when capture turns on, so the next export prepares again.
bool coverage_prepared_while_disabled(void);
void coverage_forget_preparation(void);

// Moves from over to, replacing it, with the data and the directory entry synced.
bool file_replace(const char *from, const char *to);
