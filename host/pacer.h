// The frame pacer: when the next guest frame and the next presentation are due, on the
// performance clock in seconds. Guest frames follow the title's rate; presentations follow
// the display rate and may fall between frames with an interpolation factor. A late frame
// never builds a debt: the schedule restarts one period after it, unless asked to keep
// the cadence. Pure arithmetic on the caller's clock readings.
#pragma once
#include <stdint.h>

struct FramePacer {
  double next_sim;     // when the next guest frame is due
  double next_present; // when the next presentation is due
  double fps;          // guest frame rate
  double display_hz;   // presentation rate
  uint64_t sim_steps;
  uint64_t presents;
  uint64_t skipped_periods;
};

// Rates that are not positive and finite fall back to 60.098811862 (fps) and 60 (rate).
void pacer_reset(FramePacer *p, double now, double fps, double rate);
bool pacer_sim_due(const FramePacer *p, double now);
// Advances by periods frame periods; a late frame restarts the schedule unless keep is set.
void pacer_advance_sim(FramePacer *p, double now, bool keep, double periods);
bool pacer_present_due(const FramePacer *p, double now);
// Advances past every whole presentation period that has passed, counting the skipped ones.
void pacer_advance_present(FramePacer *p, double now);
// 0 right after the last frame's deadline, 1 when the next frame is due.
double pacer_alpha(const FramePacer *p, double now);
double pacer_next_deadline(const FramePacer *p);

// The presentation rates a title may offer: 0, 60, 90, 120, 144, 165, 240 and 360.
bool is_supported_present_hz(int hz);
// A title's presentation rate: a supported non-zero rate as it is, else the display's
// refresh (60 when it is not finite or below 1), at most 360.
double host_present_rate(int rate, double display_hz);
