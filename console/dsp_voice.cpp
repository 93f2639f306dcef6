// The S-DSP voice stage: once per step each voice advances its position (decoding a BRR
// block when it crosses one), interpolates a sample (Gaussian) or takes the noise value,
// handles key-on and key-off on every second step, runs its envelope, and adds its scaled
// output into the dry sums handed to the mix stage. Key-on and sample end start a
// 32-step ramp from the voice's previous output so that cut-offs do not click.
#include "console/dsp.h"
#include "console/dsp_mix.h"

static inline int32_t clamp16(int32_t v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

static inline void take_register_pitch(DspState *dsp, DspVoice *v, int n) {
  v->pitch = (uint16_t)(dsp->regs[n << 4 | 2] | (dsp->regs[n << 4 | 3] & 0x3F) << 8);
  v->srcn = dsp->regs[n << 4 | 4];
}

static inline int32_t interpolate(const DspVoice *v) {
  int i = (v->counter >> 4) & 0xFF;
  const int16_t *b = &v->buffer[v->counter >> 12];
  int32_t out = (b[0] * g_dsp_gauss[255 - i]) >> 10;
  out += (b[1] * g_dsp_gauss[511 - i]) >> 10;
  out += (b[2] * g_dsp_gauss[256 + i]) >> 10;
  out += (b[3] * g_dsp_gauss[i]) >> 10;
  return clamp16(out) >> 1;
}

static void key_on(DspState *dsp, DspVoice *v, int n) {
  v->kon_pending = 0;
  dsp->held_left[n] = dsp->last_left[n];
  dsp->held_right[n] = dsp->last_right[n];
  dsp->ramp_count[n] = 32;
  take_register_pitch(dsp, v, n);
  v->block_flags = 0;
  uint16_t entry = (uint16_t)(dsp->dir_base + v->srcn * 4);
  v->brr_addr = (uint16_t)(dsp->ram[entry] | dsp->ram[(uint16_t)(entry + 1)] << 8);
  for (int i = 0; i < 19; i++) v->buffer[i] = 0;
  v->envelope = 0;
  v->env_mode = DSP_ENV_ATTACK;
}

static void envelope_step(DspState *dsp, DspVoice *v, int n) {
  if (dsp->soft_reset) {
    v->env_mode = DSP_ENV_RELEASE;
    v->envelope = 0;
    return;
  }
  if (v->env_mode == DSP_ENV_RELEASE) {
    uint16_t before = v->envelope;
    v->envelope = before < 8 ? 0 : (uint16_t)(before - 8);
    if (before != 0 && v->envelope == 0) take_register_pitch(dsp, v, n);
    return;
  }
  if (v->gain_mode && v->direct_gain) {
    v->envelope = v->direct_level;
    return;
  }
  uint16_t period;
  if (v->gain_mode) {
    period = v->gain_period;
  } else {
    switch (v->env_mode) {
    case DSP_ENV_ATTACK: period = v->attack_period; break;
    case DSP_ENV_DECAY: period = v->decay_period; break;
    default: period = v->sustain_period; break;
    }
  }
  if (period == 0) return;
  if (++v->rate_counter < period) return;
  v->rate_counter = 0;
  int32_t env = v->envelope;
  int curve;
  if (v->gain_mode) curve = v->gain_curve;
  else curve = v->env_mode == DSP_ENV_ATTACK ? 4 : 1;
  switch (curve) {
  case 0: env = env < 32 ? 0 : env - 32; break;
  case 1: if (env > 0) env -= ((env - 1) >> 8) + 1; break;
  case 2: env += 32; break;
  case 3: env += env < 0x600 ? 32 : 8; break;
  default: env += v->attack_period == 1 ? 1024 : 32; break;
  }
  if (env > 2047) env = 2047;
  v->envelope = (uint16_t)env;
  if (v->env_mode == DSP_ENV_DECAY && env < v->sustain_boundary) v->env_mode = DSP_ENV_SUSTAIN;
  else if (v->env_mode == DSP_ENV_ATTACK && env >= 0x7E0) v->env_mode = DSP_ENV_DECAY;
}

void dsp_step(DspState *dsp) {
  int32_t dry_left = 0, dry_right = 0;
  int32_t previous_output = 0;
  for (int n = 0; n < DSP_VOICES; n++) {
    DspVoice *v = &dsp->voices[n];
    int32_t pitch = v->pitch;
    if (n > 0 && v->pmon) {
      int32_t product = pitch * ((previous_output >> 4) + 1024);
      pitch = product >= (1 << 24) ? 0x3FFF : product < 0 ? 0 : product >> 10;
    }
    uint32_t sum = (uint32_t)v->counter + (uint32_t)pitch;
    if (sum >= 65536) dsp_decode_block(dsp, n);
    v->counter = (uint16_t)sum;

    // A released voice at level 0 that is not keyed on now and has no ramp left stays
    // silent this step: its envelope, sample and volumes need not be looked at.
    if (v->envelope == 0 && v->env_mode == DSP_ENV_RELEASE && dsp->ramp_count[n] == 0 &&
        (!v->kon_pending || !dsp->step_toggle || v->koff)) {
      dsp->regs[n << 4 | 8] = 0;
      dsp->regs[n << 4 | 9] = 0;
      v->output = 0;
      previous_output = 0;
      dsp->last_left[n] = dsp->last_right[n] = 0;
      continue;
    }

    bool keyed_on = false;
    if (dsp->step_toggle) {
      if (v->koff) {
        v->env_mode = DSP_ENV_RELEASE;
      } else if (v->kon_pending) {
        key_on(dsp, v, n);
        keyed_on = true;
      }
    }
    envelope_step(dsp, v, n);
    if (keyed_on) v->envelope = 0;

    // A silent voice's sample is never looked at.
    int32_t scaled = v->envelope ? (v->non ? (int16_t)dsp->noise : interpolate(v)) * v->envelope : 0;
    dsp->regs[n << 4 | 8] = (uint8_t)(v->envelope >> 4);
    dsp->regs[n << 4 | 9] = (uint8_t)(scaled >> 18);
    v->output = (int16_t)(scaled >> 11);
    previous_output = v->output;

    int32_t left = (v->output * v->vol_left) >> 6;
    int32_t right = (v->output * v->vol_right) >> 6;
    if (dsp->ramp_count[n] > 0) {
      left += dsp->held_left[n] * dsp->ramp_count[n] / 32;
      right += dsp->held_right[n] * dsp->ramp_count[n] / 32;
      dsp->ramp_count[n]--;
    }
    dsp->last_left[n] = (int16_t)clamp16(left);
    dsp->last_right[n] = (int16_t)clamp16(right);
    dry_left = clamp16(dry_left + left);
    dry_right = clamp16(dry_right + right);
  }
  dsp_mix_output(dsp, dry_left, dry_right);
}
