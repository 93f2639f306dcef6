// The shadow mixer: re-mixes the eight voices in floating point with cubic interpolation,
// tracks its level against the S-DSP's dry mix, calibrates a gain, and replaces the dry
// mix only while engaged. Every 64 steps it records a level pair; every 1024 pairs it
// judges the window by level ratio and lagged correlation, engaging after enough good
// windows and falling back (with one message) after three bad ones.
#include "console/shadow_mixer.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/dsp.h"

// Builds a second, floating-point version of the S-DSP's dry output and lets it be heard only
// while it tracks the original. Each shadow_mix call computes a stereo pair from the voices'
// current state and hands it with the dry pair to shadow_verify, which fills the history and has
// each full window analysed. A window is offered to gain calibration first and judged only if
// calibration turns it down. Results come back through the mixer record: engaged takes effect in
// the same call, a new gain from the next.
static const int CORR_START = 56;
// 968 pairs are compared at each lag; holding back the first 56 keeps the index CORR_START - lag
// from going below 0 at the largest lag.
static const int CORR_POINTS = SHADOW_HISTORY - CORR_START;
static const uint32_t MAX_BACKOFF = 16;

ShadowMixer *shadow_create(void) {
  const char *sw = getenv("VANTORIX_AUDIO_SHADOW");
  if (!sw || strcmp(sw, "0") == 0) return NULL;
  ShadowMixer *mixer = (ShadowMixer *)malloc(sizeof(ShadowMixer));
  if (!mixer) return NULL;
  shadow_clear(mixer);
  mixer->armed = 1;
  fprintf(stderr, "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to "
                  "hardware mix on divergence)\n");
  return mixer;
}

// Wipes armed too, so shadow_create must set it afterwards; until it is set, shadow_mix passes the
// dry mix through. A backoff of 1 lets a single good window engage.
void shadow_clear(ShadowMixer *mixer) {
  memset(mixer, 0, sizeof *mixer);
  mixer->gain = 1.0f;
  mixer->backoff = 1;
}

static float voice_sample(const DspState *dsp, const DspVoice *v) {
  if (v->non) return (float)(int16_t)dsp->noise;
  // Bits 4 to 11 of the position are the fraction and the bits from 12 up the sample offset:
  // 0x1800 gives t = 0.5, one sample on.
  float t = (float)((v->played >> 4) & 0xFF) / 256.0f;
  // The ring's oldest group as the step read the position: one group back if it decoded since.
  const int s = (v->played >= 0x4000 ? (v->oldest + 8) % 12 : v->oldest) + (v->played >> 12);
  float p0 = v->decoded[s + 1], p1 = v->decoded[s + 2], p2 = v->decoded[s + 3];
  float t2 = t * t, t3 = t2 * t;
  // A Catmull-Rom curve whose fourth point repeats p2. The 0.25 also halves it, so it runs from p1
  // / 2 at t = 0 to p2 / 2 at t = 1.
  return (2.0f * p1 + (p2 - p0) * t + (2.0f * p0 - 5.0f * p1 + 3.0f * p2) * t2 +
          (-p0 + 3.0f * p1 - 2.0f * p2) * t3) *
         0.25f;
}

static int32_t to_sample(float v) {
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  return (int32_t)v;
}

void shadow_mix(ShadowMixer *mixer, const DspState *dsp, int32_t left, int32_t right,
                int32_t *left_out, int32_t *right_out) {
  *left_out = left;
  *right_out = right;
  if (!mixer || !mixer->armed) return;
  float sum_left = 0.0f, sum_right = 0.0f;
  for (int n = 0; n < DSP_VOICES; n++) {
    const DspVoice *v = &dsp->voices[n];
    float out = voice_sample(dsp, v) * (float)v->envelope / 2048.0f;
    // Dividing by 64 instead of 128 makes up for the halving in voice_sample.
    sum_left += out * (float)v->vol_left / 64.0f;
    sum_right += out * (float)v->vol_right / 64.0f;
  }
  float shadow_left = sum_left * mixer->gain * (float)dsp->main_vol_left / 128.0f;
  float shadow_right = sum_right * mixer->gain * (float)dsp->main_vol_right / 128.0f;
  // Passes the shadow levels before clamping, and even while disengaged, since that is how it
  // earns engagement.
  shadow_verify(mixer, (float)left / 32768.0f, (float)right / 32768.0f, shadow_left / 32768.0f,
                shadow_right / 32768.0f);
  if (mixer->pending_message[0]) {
    fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", mixer->pending_message);
    mixer->pending_message[0] = 0;
  }
  if (mixer->engaged) {
    *left_out = to_sample(shadow_left);
    *right_out = to_sample(shadow_right);
  }
}

static double series_mean(const float (*h)[2], int first, int count, int ch) {
  double sum = 0.0;
  for (int i = 0; i < count; i++) sum += h[first + i][ch];
  return sum / count;
}

// Pearson correlation of the S-DSP levels from CORR_START on against the shadow levels lag
// pairs earlier; false when either series is flat.
static bool pearson(const ShadowMixer *m, int lag, int ch, double *out) {
  double mx = series_mean(m->dsp_history, CORR_START, CORR_POINTS, ch);
  double my = series_mean(m->shadow_history, CORR_START - lag, CORR_POINTS, ch);
  double sxy = 0.0, sxx = 0.0, syy = 0.0;
  for (int i = 0; i < CORR_POINTS; i++) {
    double x = m->dsp_history[CORR_START + i][ch] - mx;
    double y = m->shadow_history[CORR_START - lag + i][ch] - my;
    sxy += x * y;
    sxx += x * x;
    syy += y * y;
  }
  // A flat series would make the divisor zero or nearly so.
  if (sxx <= 1e-12 || syy <= 1e-12) return false;
  *out = sxy / sqrt(sxx * syy);
  return true;
}

static float correlation(const ShadowMixer *m) {
  double variance = 0.0;
  for (int ch = 0; ch < 2; ch++) {
    double mean = series_mean(m->dsp_history, 0, SHADOW_HISTORY, ch);
    double sq = 0.0;
    for (int i = 0; i < SHADOW_HISTORY; i++) {
      double d = m->dsp_history[i][ch] - mean;
      sq += d * d;
    }
    variance += sq / (double)SHADOW_HISTORY;
  }
  // A steady S-DSP level has no shape to compare, so 1 leaves the verdict to the level ratio.
  if (variance <= 1e-10) return 1.0f;
  bool any = false;
  double best = 0.0;
  for (int lag = 0; lag <= CORR_START; lag += 2) {
    double sum = 0.0, value;
    int channels = 0;
    for (int ch = 0; ch < 2; ch++) {
      if (pearson(m, lag, ch, &value)) {
        sum += value;
        channels++;
      }
    }
    if (channels == 0) continue;
    double lag_value = sum / channels;
    // Testing any keeps a negative first value from losing to the initial 0.
    if (!any || lag_value > best) best = lag_value;
    any = true;
  }
  // No usable lag means the shadow stayed flat while the S-DSP moved: 0 fails the window.
  return any ? (float)best : 0.0f;
}

// Returns true when it uses the window up, which then counts neither as good nor as a miss. At
// most six windows are taken.
static bool offer_calibration(ShadowMixer *m, float a, float r) {
  if (m->calibrated || a < 0.7f || r < 0.2f || r > 5.0f || (r >= 0.85f && r <= 1.15f) ||
      m->calibration_count >= 6)
    return false;
  // From the fourth ratio on, the oldest is overwritten, so the array holds the latest three.
  uint32_t slot = m->calibration_count < 3 ? m->calibration_count : m->calibration_count - 3;
  m->calibration_ratios[slot] = r;
  m->calibration_count++;
  if (m->calibration_count >= 3) {
    float e = (m->calibration_ratios[0] + m->calibration_ratios[1] + m->calibration_ratios[2]) /
              3.0f;
    bool close = true;
    for (int i = 0; i < 3; i++)
      if (fabsf(m->calibration_ratios[i] - e) > 0.1f * e) close = false;
    if (close) {
      // Ratios 1.9, 2.0 and 2.1 average 2.0 and lie within 0.2 of it, so a gain of 1 becomes 0.5.
      float g = m->gain / e;
      m->gain = g < 0.25f ? 0.25f : g > 4.0f ? 4.0f : g;
      m->calibrated = 1;
      m->misses = 0;
    }
  }
  return true;
}

static void judge_window(ShadowMixer *m, float a, float r) {
  bool good = a >= 0.5f && r >= 0.55f && r <= 1.6f;
  if (m->engaged) {
    if (good) {
      // A good window cancels one miss, so the three misses need not be consecutive: bad, bad,
      // good, bad, bad counts 1, 2, 1, 2, 3.
      if (m->misses > 0) m->misses--;
      return;
    }
    if (++m->misses < 3) return;
    snprintf(m->pending_message, sizeof m->pending_message,
             "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported "
             "feature)",
             a, r);
    m->engaged = 0;
    m->good_run = 0;
    m->misses = 0;
    // Each fallback doubles the consecutive good windows needed to engage again, up to 16; only
    // shadow_clear lowers it.
    m->backoff = m->backoff * 2 > MAX_BACKOFF ? MAX_BACKOFF : m->backoff * 2;
    m->degrade_count++;
  } else if (good) {
    if (++m->good_run >= m->backoff) {
      m->engaged = 1;
      m->misses = 0;
    }
  } else {
    m->good_run = 0;
  }
}

static void analyse(ShadowMixer *m) {
  double dsp_mean = (series_mean(m->dsp_history, 0, SHADOW_HISTORY, 0) +
                     series_mean(m->dsp_history, 0, SHADOW_HISTORY, 1)) /
                    2.0;
  // Near silence the ratio means nothing; the window is dropped with the miss and good counts
  // unchanged.
  if (dsp_mean < 0.002) return;
  double shadow_mean = (series_mean(m->shadow_history, 0, SHADOW_HISTORY, 0) +
                        series_mean(m->shadow_history, 0, SHADOW_HISTORY, 1)) /
                       2.0;
  float r = (float)(shadow_mean / dsp_mean);
  float a = correlation(m);
  m->last_correlation = a;
  m->last_level_ratio = r;
  if (offer_calibration(m, a, r)) return;
  judge_window(m, a, r);
}

void shadow_verify(ShadowMixer *mixer, float dsp_left, float dsp_right, float shadow_left,
                   float shadow_right) {
  const float in[4] = {dsp_left, dsp_right, shadow_left, shadow_right};
  // Smooths the absolute values, so the history compares loudness contours, not waveforms.
  for (int i = 0; i < 4; i++) mixer->levels[i] += (fabsf(in[i]) - mixer->levels[i]) * 0.0075f;
  if (++mixer->decimation_count < SHADOW_DECIMATE) return;
  mixer->decimation_count = 0;
  uint32_t k = mixer->history_count;
  mixer->dsp_history[k][0] = mixer->levels[0];
  mixer->dsp_history[k][1] = mixer->levels[1];
  mixer->shadow_history[k][0] = mixer->levels[2];
  mixer->shadow_history[k][1] = mixer->levels[3];
  if (++mixer->history_count < SHADOW_HISTORY) return;
  analyse(mixer);
  // Reset here because analyse has early returns; otherwise the next pair would be written past
  // the arrays.
  mixer->history_count = 0;
}
