// The S-DSP voice stage: once per step each voice advances its position (decoding a BRR
// block when it crosses one), interpolates a sample (Gaussian) or takes the noise value,
// handles key-on and key-off on every second step, runs its envelope, and adds its scaled
// output into the dry sums handed to the mix stage. Key-on and sample end start a
// 32-step ramp from the voice's previous output so that cut-offs do not click. The
// saturation of the stages' 16-bit clamp lives here too.
#include "console/dsp.h"
#include "console/dsp_mix.h"

static inline void take_register_pitch(DspState *dsp, DspVoice *v, int n) {
  v->pitch = (uint16_t)(dsp->regs[n << 4 | 2] | (dsp->regs[n << 4 | 3] & 0x3F) << 8);
  v->srcn = dsp->regs[n << 4 | 4];
}

// The four Gaussian weights of each phase i, in the order of the samples they scale:
// G[255-i], G[511-i], G[256+i], G[i].
struct GaussTaps {
  uint16_t w[256][4];
  GaussTaps() {
    for (int i = 0; i < 256; i++) {
      w[i][0] = g_dsp_gauss[255 - i];
      w[i][1] = g_dsp_gauss[511 - i];
      w[i][2] = g_dsp_gauss[256 + i];
      w[i][3] = g_dsp_gauss[i];
    }
  }
};

int32_t dsp_saturate16(int32_t v) { return v < 0 ? -32768 : 32767; }

// The voice's sample at its counter.
static inline int32_t interpolate(const DspVoice *v, uint16_t counter, const GaussTaps *taps) {
  const uint16_t *w = taps->w[(counter >> 4) & 0xFF];
  const int16_t *b = v->buffer + (counter >> 12);
  int32_t out = (b[0] * w[0]) >> 10;
  out += (b[1] * w[1]) >> 10;
  out += (b[2] * w[2]) >> 10;
  out += (b[3] * w[3]) >> 10;
  return dsp_clamp16(out) >> 1;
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

static inline void envelope_step(DspState *dsp, DspVoice *v, int n, bool soft_reset) {
  if (soft_reset) {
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
  static const GaussTaps taps;
  int32_t dry_left = 0, dry_right = 0;
  int32_t previous_output = 0;
  const bool toggle = dsp->step_toggle, soft_reset = dsp->soft_reset;
  for (int n = 0; n < DSP_VOICES; n++) {
    DspVoice *v = &dsp->voices[n];
    uint8_t *vregs = &dsp->regs[n << 4];
    int32_t pitch = v->pitch;
    if (n > 0 && v->pmon) {
      int32_t product = pitch * ((previous_output >> 4) + 1024);
      pitch = product >= (1 << 24) ? 0x3FFF : product < 0 ? 0 : product >> 10;
    }
    uint32_t sum = (uint32_t)v->counter + (uint32_t)pitch;
    if (sum >= 65536) dsp_decode_block(dsp, n);
    const uint16_t counter = (uint16_t)sum;
    v->counter = counter;

    // A released voice at level 0 that is not keyed on now and has no ramp left stays
    // silent this step: its envelope, sample and volumes need not be looked at.
    if (v->envelope == 0 && v->env_mode == DSP_ENV_RELEASE && dsp->ramp_count[n] == 0 &&
        (!v->kon_pending || !toggle || v->koff)) {
      vregs[8] = 0;
      vregs[9] = 0;
      v->output = 0;
      previous_output = 0;
      dsp->last_left[n] = dsp->last_right[n] = 0;
      continue;
    }

    bool keyed_on = false;
    if (toggle) {
      if (v->koff) {
        v->env_mode = DSP_ENV_RELEASE;
      } else if (v->kon_pending) {
        key_on(dsp, v, n);
        keyed_on = true;
      }
    }
    envelope_step(dsp, v, n, soft_reset);
    if (keyed_on) v->envelope = 0;

    // A silent voice's sample is never looked at.
    int32_t scaled = v->envelope ? (v->non ? (int16_t)dsp->noise : interpolate(v, counter, &taps)) * v->envelope : 0;
    vregs[8] = (uint8_t)(v->envelope >> 4);
    vregs[9] = (uint8_t)(scaled >> 18);
    v->output = (int16_t)(scaled >> 11);
    previous_output = v->output;

    int32_t left = (v->output * v->vol_left) >> 6;
    int32_t right = (v->output * v->vol_right) >> 6;
    if (dsp->ramp_count[n] > 0) {
      left += dsp->held_left[n] * dsp->ramp_count[n] / 32;
      right += dsp->held_right[n] * dsp->ramp_count[n] / 32;
      dsp->ramp_count[n]--;
    }
    dsp->last_left[n] = (int16_t)dsp_clamp16(left);
    dsp->last_right[n] = (int16_t)dsp_clamp16(right);
    dry_left = dsp_clamp16(dry_left + left);
    dry_right = dsp_clamp16(dry_right + right);
  }
  dsp_mix_output(dsp, dry_left, dry_right);
}
