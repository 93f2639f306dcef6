// The main loop: one iteration pumps events, asks the frame pacer whether a guest frame is
// due, runs at most one host frame step, hands it to the title's hooks and presents. Beside
// it the loop's diagnostics (run length, state trace, host profile, frame-timing rows), the
// per-frame callbacks the loop and run-ahead share, and the pieces of the schedule the loop
// decides on, kept pure so they can be checked without a window. Main thread only.
#pragma once
#include <SDL.h>
#include <stdint.h>

#include "host/pacer.h"

struct FrameStats {
  uint32_t frame;       // host frame number, counted from 1
  double seconds;       // since the loop began
  double step_seconds;  // the frame step, from just before on_frame_start
  int32_t audio_rate;   // Hz, 0 without audio
};

enum { PROFILE_STAGES = 9, FRAME_TIMING_ROWS = 36000, TURBO_PRESENT_EVERY = 16 };

// The clock (performance counter in seconds), the display's refresh rate, the resync request.
double host_now_seconds(void);
double host_display_hz(void);
void host_request_resync(void);
// Tells the title that guest time jumped (its on_state_jump hook, when it has one).
void host_on_state_jump(void);
// Takes the present state generation as seen, so the rewind ring is kept (a commit).
void host_loop_remember_generation(void);
// Sleeps in whole milliseconds, spinning only the last 1.5 ms.
void host_wait_until(double deadline);
// A file dropped on the window while a game runs: the game cannot be changed, which the
// player is told (stderr and a toast); the event's text is freed. Main loop and overlays.
void host_drop_refused(const SDL_Event *e);
// Tests and tools inject their own clock and sleep; null restores SDL's.
void host_loop_set_clock(double (*now_seconds)(void), void (*sleep_ms)(uint32_t ms));

uint32_t host_frame_number(void);
double host_present_alpha(void);
double host_profile_now(void);
void host_profile_add(int stage, double start);
void host_frame_timing_row(void);

// Per-frame callbacks: the picture of a frame, run-ahead's capture, the rewind snapshot with
// its thumbnail, and the browser's frame grabber (1 with the size: the title's composed
// picture, else the guest's frame as it is presented).
void host_after_frame(uint32_t frame);
void host_frame_hook(uint32_t *frame_counter, int phase);
void host_capture_thumbnails(void);
bool host_capture_frame(uint32_t *buffer, int capacity, int *width, int *height);

// The schedule after a frame step: paced frames advance the pacer (a late one restarts it
// unless keep holds the cadence), unpaced ones reset it.
void loop_schedule_after_frame(FramePacer *p, double now, bool paced, bool keep, double periods, double fps,
                               double rate);
// Turbo presents only every 16th frame (every frame is still drawn).
bool loop_turbo_skips_present(bool turbo, uint32_t frame);
// The run ends once the frame counter reaches a non-zero limit.
bool loop_run_frames_reached(uint32_t frame_counter, uint32_t limit);

// Set-up before the first iteration, the loop itself, and its end-of-run reports (the state
// trace closed, the frame-timing file written, the exit and totals lines, the profile).
void host_loop_setup(int audio_rate);
void host_loop_run(void);
void host_loop_finish(void);
const char *host_loop_exit_reason(void);
uint32_t host_loop_frames(void);
// The frame counter itself, for run-ahead's capture callback.
uint32_t *host_loop_counter(void);
