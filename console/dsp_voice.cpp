// The S-DSP voice stage: once per step each voice reads the header of the block its next
// group of samples comes from, interpolates a sample (Gaussian) from its ring at the position
// the step before moved it to, or takes the noise value, scales it by its envelope and adds it
// into the dry sums handed to the mix stage; it handles key-on and key-off on every second
// step and runs its envelope for the next step; then it decodes its next four samples when the
// position has left the oldest group, and moves on by its pitch. Key-on holds the voice
// silent for the five steps after it: the first takes the start address from the directory,
// the three after it decode the block's first twelve samples, and the fifth runs the
// envelope for the first time. A header that ends without loop silences the voice once the
// step has read its sample. Key-on and sample end start a 32-step ramp from the voice's
// output so that cut-offs do not click. The saturation of the stages' 16-bit clamp lives
// here too.
#include <emmintrin.h>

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

// Made at start-up from the constant table, so the step looks at no guard.
static const GaussTaps s_taps;

int32_t dsp_saturate16(int32_t v) { return v < 0 ? -32768 : 32767; }

// The voice's sample at its counter.
static inline int32_t interpolate(const DspVoice *v, uint16_t counter, const GaussTaps *taps) {
  const uint16_t *w = taps->w[(counter >> 4) & 0xFF];
  const int16_t *b = v->decoded + v->oldest + (counter >> 12);
  int32_t out = (b[0] * w[0]) >> 10;
  out += (b[1] * w[1]) >> 10;
  out += (b[2] * w[2]) >> 10;
  // The chip's sum of the first three products wraps at 16 bits; only the last is clamped.
  out = (int16_t)out + ((b[3] * w[3]) >> 10);
  return dsp_clamp16(out) >> 1;
}

static __attribute__((noinline)) void key_on(DspState *dsp, DspVoice *v, int n) {
  v->kon_pending = 0;
  if (!(dsp->step_events & DSP_EVENT_KON_CLEAR)) dsp->kon_taken = 0;
  dsp->kon_taken |= (uint8_t)(1 << n);
  dsp->step_events |= DSP_EVENT_KON_CLEAR;
  dsp->held_left[n] = dsp->last_left[n];
  dsp->held_right[n] = dsp->last_right[n];
  dsp->ramp_count[n] = 32;
  take_register_pitch(dsp, v, n);
  dsp_endx_change(dsp, n, false); // key-on clears the voice's ENDX bit
  v->kon_delay = DSP_KON_DELAY;
  v->envelope = 0;
  v->hidden_high = 0;
  v->env_settled = 0;
  v->env_mode = DSP_ENV_ATTACK;
}

// A step of the key-on delay, before the voice reads its sample: the first takes the start
// address from the directory entry (the header read before it does not count), and the
// three after it decode a group each from the block's start; the position stands at 0 but on
// those, and the pitch counts for nothing. Returns the header the step goes on with.
static __attribute__((noinline)) uint8_t key_on_delay(DspState *dsp, DspVoice *v, uint8_t header) {
  if (v->kon_delay == DSP_KON_DELAY) {
    const uint16_t entry = (uint16_t)(dsp->dir_base + v->srcn * 4);
    v->brr_addr = (uint16_t)(dsp->ram[entry] | dsp->ram[(uint16_t)(entry + 1)] << 8);
    v->brr_offset = 1;
    v->oldest = 0;
    header = 0;
  }
  v->kon_delay--;
  v->position = (v->kon_delay & 3) ? 0x4000 : 0;
  if (v->kon_delay == 0) {
    dsp->kon_ending |= (uint8_t)(1 << (v - dsp->voices));
    dsp->output_late |= DSP_OUTPUT_LATE_VOICES;
  }
  return header;
}

// A block header that ends without loop, read on this step, silences the voice once the step
// has read its sample and level: a sounding one falls silent through the ramp from that
// output, and a releasing one whose pitch and source number were held back takes them from
// the registers. A key-on on the same step still starts it.
static __attribute__((noinline)) void end_sample(DspState *dsp, DspVoice *v, int n) {
  if (v->envelope != 0) {
    if (v->env_mode == DSP_ENV_RELEASE || v->koff) take_register_pitch(dsp, v, n);
    dsp->held_left[n] = dsp->last_left[n];
    dsp->held_right[n] = dsp->last_right[n];
    dsp->ramp_count[n] = 32;
  }
  v->env_mode = DSP_ENV_RELEASE;
  v->envelope = 0;
  v->env_settled = 0;
}

// Before the voices, once the noise has used its rate: the noise rate of an FLG write that
// missed this step's latch comes into force, and so do the registers written after the last
// step's latch, and ENDX writes keep the chip's changes out; a KON write that missed the last
// step's latch comes into force, one that missed this step's waits for the next, and a toggle
// step clears the key-ons of the toggle step before from KON (unless KON was written since,
// six ticks before this step).
static __attribute__((noinline)) void run_step_events(DspState *dsp) {
  const uint8_t events = dsp->step_events;
  const uint8_t kept = dsp->step_toggle ? 0 : events & (DSP_EVENT_KON_CLEAR | DSP_EVENT_KON_FRESH);
  dsp->step_events = (uint8_t)(kept | (events & DSP_EVENT_KON_LATE ? DSP_EVENT_KON_DUE : 0) |
                               (events & DSP_EVENT_REGS_LATE ? DSP_EVENT_REGS_DUE : 0));
  if (events & (DSP_EVENT_REGS_LATE | DSP_EVENT_REGS_DUE)) dsp_take_late(dsp);
  if (events & DSP_EVENT_ENDX) dsp_endx_step(dsp);
  if (events & DSP_EVENT_NOISE_LATE) dsp->noise_rate = dsp->regs[0x6C] & 0x1F;
  if (events & DSP_EVENT_KON_DUE)
    for (int n = 0; n < DSP_VOICES; n++) dsp->voices[n].kon_pending = (dsp->kon_late >> n) & 1;
  if (dsp->step_toggle && (events & (DSP_EVENT_KON_CLEAR | DSP_EVENT_KON_FRESH)) == DSP_EVENT_KON_CLEAR)
    for (int n = 0; n < DSP_VOICES; n++)
      if ((dsp->kon_taken >> n) & 1) dsp->voices[n].kon_pending = 0;
}

// The envelope works out a level from its current value on every step, by the ADSR phase
// or the GAIN mode in force, and the phase moves on by that level whether or not the rate
// lets it through: decay becomes sustain when the level's top three bits equal the sustain
// level (ADSR2 bits 5-7, or GAIN bits 5-7 while GAIN drives the voice), and attack becomes
// decay when the level leaves 0-$7FF, where it is clamped. The envelope takes the level
// only on the steps the rate lets through; a direct GAIN level is taken at once. A step
// that changes nothing without a rate counting leaves the envelope settled: the steps
// after it would change nothing either, until a register write, key-on, key-off or soft
// reset.
static __attribute__((noinline)) void envelope_level(DspState *dsp, DspVoice *v, int n) {
  int32_t env = v->envelope;
  bool due = true, counted = false;
  if (v->gain_mode && v->direct_gain) {
    env = v->direct_level;
  } else {
    uint8_t rate;
    int curve;
    if (v->gain_mode) {
      rate = v->gain_rate;
      curve = v->gain_curve;
    } else if (v->env_mode == DSP_ENV_ATTACK) {
      rate = v->attack_rate;
      curve = 4;
    } else {
      rate = v->env_mode == DSP_ENV_DECAY ? v->decay_rate : v->sustain_rate;
      curve = 1;
    }
    counted = rate != 0;
    due = dsp_rate_due(dsp->counter, rate);
    switch (curve) {
    case 0: env -= 32; break;
    case 1: env -= ((env - 1) >> 8) + 1; break;
    case 2: env += 32; break;
    case 3: env += v->hidden_high ? 8 : 32; break;
    default: env += v->attack_rate == 31 ? 1024 : 32; break;
    }
  }
  uint8_t mode = v->env_mode;
  if (mode == DSP_ENV_DECAY) {
    int level = v->gain_mode ? dsp_voice_gain(dsp, n) >> 5 : (v->sustain_boundary >> 8) - 1;
    if ((env >> 8) == level) mode = DSP_ENV_SUSTAIN;
  }
  // Compared without sign, as the chip does: a level below 0 counts as high.
  uint8_t high = (uint32_t)env >= 0x600;
  if ((uint32_t)env > 0x7FF) {
    env = env < 0 ? 0 : 0x7FF;
    if (mode == DSP_ENV_ATTACK) mode = DSP_ENV_DECAY;
  }
  if (!due) env = v->envelope;
  v->env_settled = !counted && mode == v->env_mode && high == v->hidden_high && env == v->envelope;
  v->env_mode = mode;
  v->hidden_high = high;
  v->envelope = (uint16_t)env;
}

// Soft reset silences the voice at once, but for a key-on on this step, which the chip takes
// after the soft reset in the same sample. Otherwise a released voice falls by 8 a step down
// to 0, where it takes the pitch and source number held back in the registers, and any other
// voice works out its level unless it has settled (which a release, as a key-on, undoes).
// After the key-on step the envelope stays 0 for four steps and first runs at the end of the
// fifth, so that the sixth sounds its first level from the first samples of the block.
static inline void envelope_step(DspState *dsp, DspVoice *v, int n, bool soft_reset) {
  if (soft_reset && v->kon_delay != DSP_KON_DELAY) { // but for a key-on on this step
    v->env_mode = DSP_ENV_RELEASE;
    v->envelope = 0;
    v->env_settled = 0;
  } else if (!v->env_settled && v->kon_delay == 0) {
    if (v->env_mode == DSP_ENV_RELEASE) {
      uint16_t before = v->envelope;
      v->envelope = before < 8 ? 0 : (uint16_t)(before - 8);
      if (before != 0 && v->envelope == 0) take_register_pitch(dsp, v, n);
    } else {
      envelope_level(dsp, v, n);
    }
  }
}

void dsp_envelope_again(DspState *dsp, int n, bool soft_reset) {
  envelope_step(dsp, &dsp->voices[n], n, soft_reset);
}

// The voice's next group decoded once its position has left the oldest one, which the step
// read its sample from, and the position moved on by the pitch (held at $7FFF, which only a
// modulated pitch passes); leaving a block with the end flag sets the voice's ENDX bit, but
// on its key-on step.
static inline void move_on(DspState *dsp, DspVoice *v, int n, uint8_t header, int32_t pitch) {
  uint32_t at = v->position;
  if (at >= 0x4000) {
    const uint8_t first = dsp->ram[(uint16_t)(v->brr_addr + v->brr_offset)];
    if (__builtin_expect(dsp_decode_group(dsp, n, header, first), 0) && v->kon_delay != DSP_KON_DELAY)
      dsp_endx_change(dsp, n, true);
    at &= 0x3FFF;
  }
  at += (uint32_t)pitch;
  if (__builtin_expect(at > 0x7FFF, 0)) at = 0x7FFF;
  v->position = (uint16_t)at;
}

void dsp_step(DspState *dsp) {
  // The rates' counter and the noise move on before the voices.
  // Coming round, it leaves no step's ENDX changes standing.
  if (__builtin_expect(dsp->counter == 0, 0)) {
    dsp->counter = DSP_COUNTER_RANGE - 1;
    dsp->endx_step = DSP_ENDX_NONE;
  } else {
    dsp->counter--;
  }
  if (__builtin_expect(dsp_rate_due(dsp->counter, dsp->noise_rate), 0)) dsp_noise_step(dsp);
  if (__builtin_expect(dsp->step_events != 0, 0)) run_step_events(dsp);
  __m128i dry = _mm_setzero_si128(); // left, right
  int32_t previous_output = 0;
  const bool toggle = dsp->step_toggle, soft_reset = dsp->soft_reset;
  for (int n = 0; n < DSP_VOICES; n++) {
    DspVoice *v = &dsp->voices[n];
    uint8_t *shown = v->shown[toggle];
    int32_t pitch = v->pitch;
    // Modulated by the voice before (never on voice 0), up to nearly twice the register's
    // pitch; the position the sum leads to is held at $7FFF.
    if (v->pmon) pitch = (pitch * ((previous_output >> 4) + 1024)) >> 10;
    // The header of the block the next group comes from.
    uint8_t header = dsp->ram[v->brr_addr];
    if (v->kon_delay) {
      header = key_on_delay(dsp, v, header);
      pitch = 0;
    }
    // The sample is read where the last step moved to; this step's move is heard on the next.
    const uint16_t counter = v->position;

    // A released voice at level 0 that is not keyed on now and has no ramp left stays
    // silent this step: its envelope, sample and volumes need not be looked at.
    if (v->envelope == 0 && v->env_mode == DSP_ENV_RELEASE && dsp->ramp_count[n] == 0 &&
        (!v->kon_pending || !toggle || v->koff)) {
      shown[0] = 0;
      shown[1] = 0;
      v->output = 0;
      previous_output = 0;
      dsp->last_left[n] = dsp->last_right[n] = 0;
      move_on(dsp, v, n, header, pitch);
      continue;
    }

    v->played = counter;
    // A silent voice's sample is never looked at.
    int32_t scaled = v->envelope ? (v->non ? (int16_t)dsp->noise : interpolate(v, counter, &s_taps)) * v->envelope : 0;
    shown[0] = (uint8_t)(v->envelope >> 4);
    shown[1] = (uint8_t)(scaled >> 18);
    v->output = (int16_t)(scaled >> 11);
    previous_output = v->output;

    int32_t left = (v->output * v->vol_left) >> 6;
    int32_t right = (v->output * v->vol_right) >> 6;
    if (dsp->ramp_count[n] > 0) {
      left += dsp->held_left[n] * dsp->ramp_count[n] / 32;
      right += dsp->held_right[n] * dsp->ramp_count[n] / 32;
      dsp->ramp_count[n]--;
    }
    // The levels, and the dry sums they join, clamped to 16 bits at once (the chip clamps the
    // sums after every voice): the voice's own kept for a ramp from them.
    const __m128i levels = _mm_setr_epi32(left, right, 0, 0);
    const __m128i packed = _mm_packs_epi32(levels, _mm_add_epi32(dry, levels));
    dsp->last_left[n] = (int16_t)_mm_extract_epi16(packed, 0);
    dsp->last_right[n] = (int16_t)_mm_extract_epi16(packed, 1);
    dry = _mm_srai_epi32(_mm_unpackhi_epi16(packed, packed), 16);

    if (__builtin_expect((header & 3) == 1, 0)) end_sample(dsp, v, n);
    // The envelope runs after its level was used, for the next step.
    if (toggle) {
      if (v->koff) {
        v->env_mode = DSP_ENV_RELEASE;
        v->env_settled = 0;
      }
      else if (v->kon_pending) key_on(dsp, v, n);
    }
    envelope_step(dsp, v, n, soft_reset);
    move_on(dsp, v, n, header, pitch);
  }
  dsp_mix_output(dsp, _mm_cvtsi128_si32(dry), _mm_cvtsi128_si32(_mm_srli_si128(dry, 4)));
  if (__builtin_expect(dsp->output_late != 0, 0)) dsp_take_late_outputs(dsp);
}
