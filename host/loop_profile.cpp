// The host profile: nine stage accumulators that count only while the profile window is
// open (it opens once, at the configured start frame, and stays open), the frame-timing rows
// that each presentation appends while the window is open, and their end-of-run reports.
// Closed, host_profile_now returns 0 and host_profile_add returns at once.
#include "host/loop_profile.h"

#include <stdio.h>
#include <stdlib.h>

#include "host/log.h"
#include "host/loop.h"
#include "host/temp_file.h"

// Spans are kept in seconds. A count of 0 marks a stage without spans, whose longest and
// longest_frame mean nothing yet.
struct ProfileStage {
  double total, longest;
  uint32_t count, longest_frame;
};

// present_seconds holds the raw clock reading and stage holds seconds. The report makes the first
// relative to the window's opening and turns the second into milliseconds.
struct TimingRow {
  uint32_t frame;
  double present_seconds, periods;
  double stage[PROFILE_STAGES];
};

// The order is the stage index given to host_profile_add. The column titles in loop_profile_report
// follow the same order, so a stage that moves here must move there too.
static const char *const k_stage_names[PROFILE_STAGES] = {
    "guest", "raster-capture", "surface-acquire", "compose", "upload-present",
    "state-trace", "game-hook", "event-pump", "deadline-wait"};

static bool s_enabled, s_open;
static uint32_t s_start_frame = 1, s_frame, s_last_frame;
static double s_window_start;
static ProfileStage s_stages[PROFILE_STAGES];
// Kept apart from s_stages because each timing row empties these sums, while the stage totals run
// on to the end.
static double s_since_row[PROFILE_STAGES];
static TimingRow *s_rows;
static uint32_t s_row_count;
static double (*s_periods)(void);

// Starts over: old rows are freed, so it may be called again. If the row buffer cannot be
// allocated, s_rows stays null and the profile runs without rows.
void loop_profile_configure(bool enabled, uint32_t start_frame, bool timing_rows, double (*periods)(void)) {
  // Timing rows need the window as well, since host_frame_timing_row refuses to write while it is
  // closed.
  s_enabled = enabled || timing_rows;
  s_start_frame = start_frame ? start_frame : 1;
  s_open = false;
  s_periods = periods;
  for (int i = 0; i < PROFILE_STAGES; i++) s_stages[i] = ProfileStage{}, s_since_row[i] = 0;
  free(s_rows);
  s_rows = timing_rows ? (TimingRow *)calloc(FRAME_TIMING_ROWS, sizeof(TimingRow)) : nullptr;
  s_row_count = 0;
}

void loop_profile_frame(uint32_t frame) {
  s_frame = frame;
  // Any frame at or past the start opens the window, so it still opens when the exact start number
  // is never passed in.
  if (!s_enabled || s_open || frame < s_start_frame) return;
  s_open = true;
  s_window_start = host_now_seconds();
}

double host_profile_now(void) { return s_open ? host_now_seconds() : 0.0; }

// start must be a host_profile_now reading taken with the window already open. A closed window
// gives 0, and the span would then be the whole clock reading.
void host_profile_add(int stage, double start) {
  if (!s_open || stage < 0 || stage >= PROFILE_STAGES) return;
  double span = host_now_seconds() - start;
  ProfileStage *st = &s_stages[stage];
  st->total += span;
  // The count test lets a first span of zero length still record its frame.
  if (span > st->longest || st->count == 0) {
    st->longest = span;
    st->longest_frame = s_frame;
  }
  st->count++;
  s_since_row[stage] += span;
  s_last_frame = s_frame;
}

void host_frame_timing_row(void) {
  // Once 36000 rows are stored the later ones are dropped, so the file keeps the beginning of the
  // window: ten minutes at 60 rows a second.
  if (!s_open || !s_rows || s_row_count >= FRAME_TIMING_ROWS) return;
  TimingRow *row = &s_rows[s_row_count++];
  row->frame = host_frame_number();
  row->present_seconds = host_now_seconds();
  row->periods = s_periods ? s_periods() : 1.0;
  // A row takes all the stage time added since the row before it, including that of iterations
  // which wrote no row.
  for (int i = 0; i < PROFILE_STAGES; i++) {
    row->stage[i] = s_since_row[i];
    s_since_row[i] = 0;
  }
}

void loop_profile_report(const char *timing_path) {
  if (s_rows && timing_path) {
    TempFile t;
    FILE *f = temp_file_begin_stream(&t, timing_path);
    if (!f) {
      host_log("could not write frame timing file: %s", timing_path);
    } else {
      fputs("frame,present_seconds,guest_periods,guest_ms,raster_ms,acquire_ms,compose_ms,present_ms,trace_ms,"
            "hook_ms,events_ms,wait_ms\n", f);
      for (uint32_t r = 0; r < s_row_count; r++) {
        const TimingRow *row = &s_rows[r];
        // Times count from the opening of the window: a reading of 105.25 with the window opened
        // at 100 is written as 5.25.
        fprintf(f, "%u,%.9f,%.6f", row->frame, row->present_seconds - s_window_start, row->periods);
        for (int i = 0; i < PROFILE_STAGES; i++) fprintf(f, ",%.6f", row->stage[i] * 1000.0);
        fputc('\n', f);
      }
      if (!temp_file_commit_stream(&t, f)) host_log("could not write frame timing file: %s", timing_path);
    }
  }
  // Freed whether or not the file was written. The null pointer then stops further rows and keeps
  // a second report from writing the file again.
  free(s_rows);
  s_rows = nullptr;
  if (!s_open) return;
  // first is the configured start frame and last the frame of the latest recorded span. The count
  // of stage 4, upload-present, stands for the number of presentations.
  host_log("video profile window: first=%u last=%u seconds=%.6f presentations=%u", s_start_frame, s_last_frame,
           host_now_seconds() - s_window_start, s_stages[4].count);
  for (int i = 0; i < PROFILE_STAGES; i++) {
    const ProfileStage *st = &s_stages[i];
    host_log("video profile: stage=%s count=%u total_ms=%.3f mean_ms=%.3f max_ms=%.3f max_frame=%u", k_stage_names[i],
             st->count, st->total * 1000.0, st->count ? st->total * 1000.0 / st->count : 0.0, st->longest * 1000.0,
             st->longest_frame);
  }
}
