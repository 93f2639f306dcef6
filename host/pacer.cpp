// Frame pacer arithmetic.
#include "host/pacer.h"

#include <math.h>

// Keeps separate deadlines for guest frames and presentations; the caller polls a due check, then
// calls the matching advance. pacer_reset must come first, since the later divisions rely on the
// positive rates it stores.
static const double k_default_fps = 60.098811862;

static double valid_or(double value, double fallback) {
  return (value > 0 && isfinite(value)) ? value : fallback;
}

void pacer_reset(FramePacer *p, double now, double fps, double rate) {
  p->fps = valid_or(fps, k_default_fps);
  p->display_hz = valid_or(rate, 60.0);
  p->next_sim = now;
  p->next_present = now;
  p->sim_steps = 0;
  p->presents = 0;
  p->skipped_periods = 0;
}

bool pacer_sim_due(const FramePacer *p, double now) { return now >= p->next_sim; }

void pacer_advance_sim(FramePacer *p, double now, bool keep, double periods) {
  double candidate = p->next_sim + periods / p->fps;
  // At 60 fps with next_sim 1.000 and now 1.050, the candidate 1.017 is already past, so the next
  // frame is due at 1.067; the restart uses one period whatever periods says.
  if (!keep && now > candidate) candidate = now + 1.0 / p->fps;
  p->next_sim = candidate;
  p->sim_steps++;
}

bool pacer_present_due(const FramePacer *p, double now) { return now >= p->next_present; }

void pacer_advance_present(FramePacer *p, double now) {
  double period = 1.0 / p->display_hz;
  double behind = now - p->next_present;
  // At 60 Hz, 40 ms behind is 2.4 periods: k is 2, the deadline moves three periods and two count
  // as skipped.
  uint64_t k = (uint64_t)floor((behind > 0 ? behind : 0) / period);
  p->next_present += (double)(k + 1) * period;
  p->presents++;
  p->skipped_periods += k;
}

double pacer_alpha(const FramePacer *p, double now) {
  double a = (now - p->next_sim) * p->fps + 1.0;
  return a < 0 ? 0 : (a > 1 ? 1 : a);
}

double pacer_next_deadline(const FramePacer *p) {
  if (isnan(p->next_sim)) return p->next_present;
  return p->next_sim < p->next_present ? p->next_sim : p->next_present;
}

bool is_supported_present_hz(int hz) {
  static const int rates[] = {0, 60, 90, 120, 144, 165, 240, 360};
  for (int r : rates)
    if (r == hz) return true;
  return false;
}

double host_present_rate(int rate, double display_hz) {
  if (rate != 0 && is_supported_present_hz(rate)) return rate;
  if (!isfinite(display_hz) || display_hz < 1) return 60;
  return display_hz > 360 ? 360 : display_hz;
}
