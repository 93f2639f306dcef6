// The S-DSP voice stage: once per step each voice interpolates a sample (Gaussian) at the
// position the step before moved it to, or takes the noise value, and moves on by its pitch
// (decoding a BRR block as the next step begins when the move crossed into one); it scales
// the sample by its envelope and adds it into the dry sums handed to the mix stage; then it
// handles key-on and key-off on every second step and runs its envelope for the next step.
// Key-on holds the voice silent for the five steps after it, in which the chip reads the
// directory entry and then the first block; a block header that ends without loop silences
// the voice once the step has read its sample (dsp_brr.cpp), and so does one a store turned
// so. Key-on and sample end start a 32-step ramp from the voice's output so that cut-offs do
// not click. The saturation of the stages' 16-bit clamp lives here too.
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
  const int16_t *b = v->buffer + (counter >> 12);
  int32_t out = (b[0] * w[0]) >> 10;
  out += (b[1] * w[1]) >> 10;
  out += (b[2] * w[2]) >> 10;
  out += (b[3] * w[3]) >> 10;
  return dsp_clamp16(out) >> 1;
}

// The filter history a key-on's first block is decoded through. The chip decodes into a ring
// of twelve samples, four at a time and up to eleven ahead of the first one the interpolation
// reads, the first block after a key-on from its first entry on: the two samples before that
// entry are the ones last decoded into entries 10 and 11, counted from the key-on before. A
// key-on on the step that would read the first block of the one before it finds them as
// that one did (the step leaves the block unread).
static void restart_history(DspState *dsp, DspVoice *v, int n) {
  const int first = (v->counter >> 12) - 3; // within the current block, -3 to 12
  const int last = 4 * (first >= 0 ? first / 4 : -1) + 11;
  const int k = last - (last + 4 * v->block_phase + 1) % 12; // decoded into entry 11
  int16_t next[16];
  if (k >= 16) dsp_peek_next_block(dsp, n, next);
  v->p1 = k >= 16 ? next[k - 16] : v->buffer[3 + k];
  v->p2 = k - 1 >= 16 ? next[k - 17] : v->buffer[2 + k];
}

static __attribute__((noinline)) void key_on(DspState *dsp, DspVoice *v, int n) {
  if (v->kon_delay != DSP_KON_DELAY - 2) restart_history(dsp, v, n);
  v->block_phase = 2; // the first block is block 0
  v->kon_pending = 0;
  if (!(dsp->step_events & DSP_EVENT_KON_CLEAR)) dsp->kon_taken = 0;
  dsp->kon_taken |= (uint8_t)(1 << n);
  dsp->step_events |= DSP_EVENT_KON_CLEAR;
  dsp->held_left[n] = dsp->last_left[n];
  dsp->held_right[n] = dsp->last_right[n];
  dsp->ramp_count[n] = 32;
  take_register_pitch(dsp, v, n);
  dsp->regs[0x7C] &= (uint8_t)~(1 << n); // key-on clears the voice's ENDX bit
  dsp->fresh_ends &= (uint8_t)~(1 << n);  // and its first block is still to come
  v->block_flags = 0;
  for (int i = 0; i < 19; i++) v->buffer[i] = 0;
  v->counter = 3 << 12; // the interpolation starts on the block's first four samples
  v->kon_delay = DSP_KON_DELAY;
  v->envelope = 0;
  v->hidden_high = 0;
  v->env_settled = 0;
  v->env_mode = DSP_ENV_ATTACK;
}

// The key-on delay as the chip reads the sample: the step after key-on takes the start
// address from the directory entry and skips the header (the voice still reads the block it
// played before); the next one reads the header and the first block (the chip decodes that
// block four samples a step over this step and the two after it).
static __attribute__((noinline)) void key_on_delay(DspState *dsp, DspVoice *v, int n, bool keyed_on_again) {
  v->kon_delay--;
  v->counter = 3 << 12;
  if (v->kon_delay == DSP_KON_DELAY - 1) {
    const uint16_t before = dsp_header_address(v);
    uint16_t entry = (uint16_t)(dsp->dir_base + v->srcn * 4);
    v->brr_addr = (uint16_t)(dsp->ram[entry] | dsp->ram[(uint16_t)(entry + 1)] << 8);
    v->ahead = 1;
    v->mark = 0x10000;
    dsp_header_moved(dsp, n, before);
  } else if (v->kon_delay == DSP_KON_DELAY - 2 && !keyed_on_again) {
    dsp_decode_block(dsp, n);
  }
}

// The voices whose block header, read on this step, ends without loop: once the step has read
// their samples and levels they fall silent, a sounding one through the ramp from that output,
// and a releasing one whose pitch and source number were held back takes them from the
// registers as its envelope reaches zero. A key-on on the same step still starts its voice.
static __attribute__((noinline)) void end_samples(DspState *dsp) {
  for (int n = 0; n < DSP_VOICES; n++) {
    DspVoice *v = &dsp->voices[n];
    if (!((dsp->ends >> n) & 1) || v->kon_delay == DSP_KON_DELAY) continue;
    if (v->envelope != 0) {
      if (v->env_mode == DSP_ENV_RELEASE || v->koff) take_register_pitch(dsp, v, n);
      dsp->held_left[n] = dsp->last_left[n];
      dsp->held_right[n] = dsp->last_right[n];
      dsp->ramp_count[n] = 32;
    }
    v->env_mode = DSP_ENV_RELEASE;
    v->envelope = 0;
  }
  dsp->ends = 0;
}

// Before the voices: a KON write that missed the last step's latch comes into force, one
// that missed this step's waits for the next, a toggle step clears the key-ons of the toggle
// step before from KON (unless KON was written since, six ticks before this step), and after
// a store into one of their pages the headers are read again as they now stand (by every
// voice but those whose first block is still to come, in the two steps after key-on).
static __attribute__((noinline)) void run_step_events(DspState *dsp) {
  const uint8_t events = dsp->step_events;
  const uint8_t kept = dsp->step_toggle ? 0 : events & (DSP_EVENT_KON_CLEAR | DSP_EVENT_KON_FRESH);
  dsp->step_events = (uint8_t)(kept | (events & DSP_EVENT_KON_LATE ? DSP_EVENT_KON_DUE : 0));
  if (events & DSP_EVENT_KON_DUE)
    for (int n = 0; n < DSP_VOICES; n++) dsp->voices[n].kon_pending = (dsp->kon_late >> n) & 1;
  if (dsp->step_toggle && (events & (DSP_EVENT_KON_CLEAR | DSP_EVENT_KON_FRESH)) == DSP_EVENT_KON_CLEAR)
    for (int n = 0; n < DSP_VOICES; n++)
      if ((dsp->kon_taken >> n) & 1) dsp->voices[n].kon_pending = 0;
  if (events & DSP_EVENT_HEADERS)
    for (int n = 0; n < DSP_VOICES; n++) {
      const DspVoice *v = &dsp->voices[n];
      if ((dsp_block_header(dsp, v) & 3) != 1) dsp->ends &= (uint8_t)~(1 << n); // stored over
      else if (v->kon_delay < DSP_KON_DELAY - 1) dsp_end_of_sample(dsp, n);
    }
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
    uint16_t period;
    int curve;
    if (v->gain_mode) {
      period = v->gain_period;
      curve = v->gain_curve;
    } else if (v->env_mode == DSP_ENV_ATTACK) {
      period = v->attack_period;
      curve = 4;
    } else {
      period = v->env_mode == DSP_ENV_DECAY ? v->decay_period : v->sustain_period;
      curve = 1;
    }
    counted = period != 0;
    due = counted && ++v->rate_counter >= period;
    if (due) v->rate_counter = 0;
    switch (curve) {
    case 0: env -= 32; break;
    case 1: env -= ((env - 1) >> 8) + 1; break;
    case 2: env += 32; break;
    case 3: env += v->hidden_high ? 8 : 32; break;
    default: env += v->attack_period == 1 ? 1024 : 32; break;
    }
  }
  uint8_t mode = v->env_mode;
  if (mode == DSP_ENV_DECAY) {
    int level = v->gain_mode ? dsp->regs[n << 4 | 7] >> 5 : (v->sustain_boundary >> 8) - 1;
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
// voice works out its level unless it has settled. After the key-on step the envelope stays
// 0 for four steps and first runs at the end of the fifth, so that the sixth sounds its
// first level from the first samples of the block.
static inline void envelope_step(DspState *dsp, DspVoice *v, int n, bool soft_reset) {
  if (soft_reset && v->kon_delay != DSP_KON_DELAY) {
    v->env_mode = DSP_ENV_RELEASE;
    v->envelope = 0;
  } else if (v->kon_delay <= 1) {
    if (v->env_mode == DSP_ENV_RELEASE) {
      uint16_t before = v->envelope;
      v->envelope = before < 8 ? 0 : (uint16_t)(before - 8);
      if (before != 0 && v->envelope == 0) take_register_pitch(dsp, v, n);
    } else if (!v->env_settled) {
      envelope_level(dsp, v, n);
    }
  }
}

// The position read this step reached the mark: past the decoded block's seventh sample the
// chip moves on to the next block; crossed into the next block, that block is decoded.
static __attribute__((noinline)) uint32_t move_on(DspState *dsp, DspVoice *v, int n, uint32_t at) {
  if (at <= 0xFFFF) {
    dsp_move_ahead(dsp, n);
    return at;
  }
  dsp_decode_block(dsp, n);
  return at & 0xFFFF;
}

void dsp_step(DspState *dsp) {
  // The voices that moved on to a block whose header ends without loop read it on this step.
  dsp->ends = dsp->fresh_ends;
  dsp->fresh_ends = 0;
  if (__builtin_expect(dsp->step_events != 0, 0)) run_step_events(dsp);
  int32_t dry_left = 0, dry_right = 0;
  int32_t previous_output = 0;
  const bool toggle = dsp->step_toggle, soft_reset = dsp->soft_reset;
  for (int n = 0; n < DSP_VOICES; n++) {
    DspVoice *v = &dsp->voices[n];
    uint8_t *vregs = &dsp->regs[n << 4];
    int32_t pitch = v->pitch;
    if (v->pmon) { // never set on voice 0
      int32_t product = pitch * ((previous_output >> 4) + 1024);
      pitch = product >= (1 << 24) ? 0x3FFF : product < 0 ? 0 : product >> 10;
    }
    // The position stands still through the key-on delay.
    if (v->kon_delay) key_on_delay(dsp, v, n, toggle && v->kon_pending && !v->koff);
    uint32_t at = v->counter;
    if (__builtin_expect(at >= v->mark, 0)) at = move_on(dsp, v, n, at);
    // The sample is read where the last step moved to; this step's move is heard on the next.
    const uint16_t counter = (uint16_t)at;
    v->counter = at + (uint32_t)pitch;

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

    v->played = counter;
    // A silent voice's sample is never looked at.
    int32_t scaled = v->envelope ? (v->non ? (int16_t)dsp->noise : interpolate(v, counter, &s_taps)) * v->envelope : 0;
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

    // The envelope runs after its level was used, for the next step.
    if (toggle) {
      if (v->koff) v->env_mode = DSP_ENV_RELEASE;
      else if (v->kon_pending) key_on(dsp, v, n);
    }
    envelope_step(dsp, v, n, soft_reset);
  }
  if (__builtin_expect(dsp->ends != 0, 0)) end_samples(dsp);
  dsp_mix_output(dsp, dry_left, dry_right);
}
