// The shadow mixer: an optional floating-point re-mix of the eight voices (cubic
// interpolation, no intermediate rounding) that keeps checking its level against the
// S-DSP's dry mix and replaces it only while the two agree. Armed by VANTORIX_AUDIO_SHADOW;
// never saved.
#pragma once
#include <stdint.h>

struct DspState;

enum { SHADOW_HISTORY = 1024, SHADOW_DECIMATE = 64, SHADOW_MESSAGE_SIZE = 160 };

struct ShadowMixer {
  float levels[4];
  float dsp_history[SHADOW_HISTORY][2];
  float shadow_history[SHADOW_HISTORY][2];
  uint32_t history_count;
  uint32_t decimation_count;
  uint32_t misses;
  float gain;
  uint8_t calibrated;
  float calibration_ratios[3];
  uint32_t calibration_count;
  uint8_t engaged;
  uint32_t backoff;
  uint32_t good_run;
  uint64_t degrade_count;
  char pending_message[SHADOW_MESSAGE_SIZE];
  float last_correlation;
  float last_level_ratio;
  uint32_t armed;
};

ShadowMixer *shadow_create(void);
void shadow_clear(ShadowMixer *mixer);
void shadow_mix(ShadowMixer *mixer, const DspState *dsp, int32_t left, int32_t right,
                int32_t *left_out, int32_t *right_out);
void shadow_verify(ShadowMixer *mixer, float dsp_left, float dsp_right, float shadow_left,
                   float shadow_right);
