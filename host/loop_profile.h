// The host profile behind the main loop: stage spans and frame-timing rows while the profile
// window is open (see host/loop.h for host_profile_now, host_profile_add and the rows).
#pragma once
#include <stdint.h>

// On with enabled or timing rows; the window opens at start_frame (0: 1). periods gives a
// row's frame length in nominal periods.
void loop_profile_configure(bool enabled, uint32_t start_frame, bool timing_rows, double (*periods)(void));
// The profiler's frame number for the coming iteration; opens the window when it is due.
void loop_profile_frame(uint32_t frame);
// Writes the rows to timing_path (null: none), frees them, logs the profile window.
void loop_profile_report(const char *timing_path);
