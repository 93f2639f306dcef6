// The S-DSP record: creation, reset, the register file with its side effects on the voices and
// the global state, and the 33664-byte save block. A KON write that misses the coming step's
// latch is kept aside and reaches the voices once that step has run (dsp_voice.cpp). Pitch and
// source-number writes to a voice that is releasing with a nonzero envelope reach only the
// register file; the voice takes them when its envelope reaches zero (dsp_voice.cpp). When
// each voice takes its registers within the sample is dsp_reads.cpp's.
#include "console/dsp.h"
#include "console/dsp_mix.h"
#include "console/dsp_reads.h"

#include <stdlib.h>
#include <string.h>

#include "console/outcalls.h"
#include "console/serialize.h"
#include "console/shadow_mixer.h"

enum {
  REG_MVOLL = 0x0C, REG_MVOLR = 0x1C, REG_EVOLL = 0x2C, REG_EVOLR = 0x3C, REG_KON = 0x4C,
  REG_KOFF = 0x5C, REG_FLG = DSP_REG_FLG, REG_ENDX = 0x7C, REG_EFB = 0x0D, REG_PMON = 0x2D,
  REG_NON = 0x3D, REG_EON = 0x4D, REG_DIR = 0x5D, REG_ESA = 0x6D, REG_EDL = 0x7D,
};


DspState *dsp_create(uint8_t *ram) {
  DspState *dsp = (DspState *)calloc(1, sizeof(DspState));
  if (!dsp) return NULL;
  dsp->ram = ram;
  dsp->shadow = shadow_create();
  return dsp;
}

void dsp_reset(DspState *dsp) {
  memset(dsp->regs, 0, sizeof dsp->regs);
  dsp->regs[REG_ENDX] = 0xFF;
  memset(dsp->voices, 0, sizeof dsp->voices);
  // The envelope fields follow the cleared ADSR1, ADSR2 and GAIN registers, as the chip
  // reads them on every sample: ADSR1 bit 7 clear selects GAIN, here direct gain 0.
  for (int i = 0; i < DSP_VOICES; i++) {
    for (uint8_t reg = 0x5; reg <= 0x7; reg++) dsp_write_voice(&dsp->voices[i], reg, 0);
    dsp->voices[i].brr_offset = 1;
  }
  memset(dsp->ramp_count, 0, sizeof dsp->ramp_count);
  dsp->dir_base = 0;
  dsp->step_toggle = 0;
  dsp->step_events = 0;
  dsp->kon_late = 0;
  dsp->kon_taken = 0;
  dsp->echo_in_left = dsp->echo_in_right = 0;
  dsp->echo_part = 0;
  dsp->echo_frame = 0;
  dsp->echo_sum_left = dsp->echo_sum_right = 0;
  dsp->echo_efb = 0;
  dsp->echo_sides = 0;
  dsp->echo_fir_left = dsp->echo_fir_right = 0;
  dsp->mute = 1;
  dsp->soft_reset = 1;
  dsp->main_vol_left = dsp->main_vol_right = 0;
  dsp->noise = 0xC000;
  dsp->noise_rate = 0;
  dsp->counter = 0;
  dsp->echo_writes = 0;
  dsp->echo_vol_left = dsp->echo_vol_right = 0;
  dsp->echo_feedback = 0;
  dsp->echo_base = 0;
  dsp->echo_page = 0;
  dsp->late = dsp->late_due = 0;
  dsp->output_late = 0;
  memset(dsp->voice_late, 0, sizeof dsp->voice_late);
  dsp->reset_read = 0;
  dsp->reset_since = dsp->reset_later = 0;
  dsp->kon_ending = dsp->kon_ended = 0;
  dsp->env_watched = dsp->env_kept = 0;
  dsp->env_watch_steps = 0;
  dsp->endx_step = DSP_ENDX_NONE;
  dsp->endx_at_step = dsp->endx_set = 0;
  dsp->endx_keep_out = dsp->endx_kept_out = 0;
  dsp->echo_length = 1;
  dsp->echo_countdown = 1;
  dsp->echo_index = 0;
  dsp->fir_pos = 0;
  memset(dsp->fir_coef, 0, sizeof dsp->fir_coef);
  memset(dsp->fir_left, 0, sizeof dsp->fir_left);
  memset(dsp->fir_right, 0, sizeof dsp->fir_right);
  memset(dsp->ring, 0, sizeof dsp->ring);
  dsp->ring_written = 0;
  dsp->ring_read = 0;
}

enum { SAMPLE_TICKS = DSP_SAMPLE_TICKS, SPC_WRITE_LAG = 2 };

// The ticks after a step at which the chip writes voice n's ENVX (low nibble 8) or OUTX (9):
// voice 0's OUTX a tick before the step, with the step's value.
static inline int32_t output_tick(uint8_t address) { return 3 * (address >> 4) - (address & 1); }

static inline bool is_output(uint8_t address) { return (address & 0x0E) == 0x08; }

// The slot of the last step (the toggle flips once a step has run) and of the one before.
static inline uint8_t last_step(const DspState *dsp) { return dsp->step_toggle ^ 1; }

// Voices 1-7 whose ENDX bit the chip writes before the given tick after the step (voice n's
// 3n - 2 ticks after it; voice 0's two ticks before it, with the step).
static inline uint8_t endx_before(int32_t tick) {
  const int32_t n = tick <= 1 ? 0 : (tick + 1) / 3;
  return (uint8_t)(((2u << (n < 7 ? n : 7)) - 1) & 0xFE);
}

uint8_t dsp_read(const DspState *dsp, uint8_t address) {
  address &= 0x7F;
  if (is_output(address)) return dsp->voices[address >> 4].shown[last_step(dsp)][address & 1];
  return dsp->regs[address];
}

uint8_t dsp_read_after_step(const DspState *dsp, uint8_t address, int32_t elapsed) {
  address &= 0x7F;
  if (address == REG_ENDX) {
    if (dsp->endx_step != dsp->counter) return dsp->regs[REG_ENDX];
    const uint8_t due = endx_before(elapsed) | 1;
    return (uint8_t)((dsp->regs[REG_ENDX] & due) | (dsp->endx_at_step & ~due));
  }
  if (!is_output(address) || elapsed > output_tick(address)) return dsp_read(dsp, address);
  return dsp->voices[address >> 4].shown[dsp->step_toggle][address & 1];
}

void dsp_endx_step(DspState *dsp) {
  dsp->endx_kept_out = dsp->endx_keep_out;
  dsp->endx_keep_out = 0;
  if (dsp->endx_kept_out) dsp->step_events |= DSP_EVENT_ENDX;
}

// A write clears ENDX. The chip's changes of the last step that fall before the write, in its
// tick or in the one after go with it (the last two kept out); so do the coming step's for
// voice 0 (two ticks before it) and voice 1 (a tick after it) where they fall so.
static void endx_written(DspState *dsp, uint32_t ticks_to_step) {
  const int32_t at = (int32_t)(SAMPLE_TICKS - ticks_to_step);
  // The bits still to come stand from their tick on; until then they read clear.
  const bool changed = dsp->endx_step == dsp->counter;
  dsp->regs[REG_ENDX] = changed ? dsp->endx_set & (uint8_t)~endx_before(at + 2) & 0xFE : 0;
  dsp->endx_at_step = 0;
  if (at + 1 >= SAMPLE_TICKS - 2) dsp->endx_keep_out |= 1;
  if (at + 1 >= SAMPLE_TICKS + 1) dsp->endx_keep_out |= 2;
  if (dsp->endx_keep_out) dsp->step_events |= DSP_EVENT_ENDX;
}

// A write from the SPC700 reaches ENVX or OUTX two ticks after its bus cycle, and stands
// until the chip's next write of the register: the last step's where that is still to come,
// the next step's otherwise (voice 0's own writes fall in the step or the tick before it, so
// a write that lands later stands through the step).
static void write_output(DspState *dsp, uint8_t address, uint8_t value, uint32_t ticks_to_step) {
  DspVoice *v = &dsp->voices[address >> 4];
  const int r = address & 1;
  if (ticks_to_step >= SAMPLE_TICKS) {
    v->shown[0][r] = v->shown[1][r] = value;
    return;
  }
  const int32_t lands = (int32_t)(SAMPLE_TICKS - ticks_to_step + SPC_WRITE_LAG), own = output_tick(address);
  if (lands <= own) {
    v->shown[dsp->step_toggle][r] = value;
    return;
  }
  v->shown[last_step(dsp)][r] = value;
  if (lands > SAMPLE_TICKS + own) {
    dsp->output_late |= (uint8_t)(1 << r);
    dsp->output_late_value[r] = value;
  }
}

void dsp_take_late_outputs(DspState *dsp) {
  for (int r = 0; r < 2; r++)
    if (dsp->output_late & (1 << r)) dsp->voices[0].shown[last_step(dsp)][r] = dsp->output_late_value[r];
  dsp_reads_after_step(dsp);
}

static bool held_back(const DspVoice *v) {
  return (v->env_mode == DSP_ENV_RELEASE || v->koff) && v->envelope != 0;
}

void dsp_write_voice(DspVoice *v, uint8_t reg, uint8_t value) {
  if (reg >= 0x5 && reg <= 0x7) v->env_settled = 0;
  switch (reg) {
  case 0x0: v->vol_left = (int8_t)value; break;
  case 0x1: v->vol_right = (int8_t)value; break;
  case 0x2:
    if (!held_back(v)) v->pitch = (uint16_t)((v->pitch & 0x3F00) | value);
    break;
  case 0x3:
    if (!held_back(v)) v->pitch = (uint16_t)((v->pitch & 0x00FF) | (value & 0x3F) << 8);
    break;
  case 0x4:
    if (!held_back(v)) v->srcn = value;
    break;
  case 0x5:
    v->attack_rate = (uint8_t)((value & 0x0F) * 2 + 1);
    v->decay_rate = (uint8_t)(((value >> 4) & 7) * 2 + 16);
    v->gain_mode = !(value & 0x80);
    break;
  case 0x6:
    v->sustain_rate = value & 0x1F;
    v->sustain_boundary = (uint16_t)((value >> 5) * 256 + 256);
    break;
  case 0x7:
    v->direct_gain = !(value & 0x80);
    if (value & 0x80) {
      v->gain_curve = (value >> 5) & 3;
      v->gain_rate = value & 0x1F;
    } else {
      v->direct_level = (uint16_t)(value * 16);
    }
    break;
  default: break;
  }
}

// The registers the chip takes at a fixed cycle late in each sample, and the ticks before the
// step at which it does: PMON, then NON and EON, then KOFF with KON. A write after that counts
// from the step after (dsp_take_late).
static const struct {
  uint8_t address, ticks, late;
} k_latched[] = {
    {REG_PMON, 9, DSP_LATE_PMON},
    {REG_NON, 8, DSP_LATE_NON},
    {REG_EON, 8, DSP_LATE_EON},
    {REG_KOFF, 6, DSP_LATE_KOFF},
};

static void take_global(DspState *dsp, uint8_t address, uint8_t value) {
  for (int i = 0; i < DSP_VOICES; i++) {
    DspVoice *v = &dsp->voices[i];
    uint8_t bit = (value >> i) & 1;
    switch (address) {
    case REG_PMON: v->pmon = i ? bit : 0; break; // voice 0 has no voice before it
    case REG_NON: v->non = bit; break;
    case REG_KON: v->kon_pending = bit; break;
    case REG_KOFF: v->koff = bit; break;
    case REG_EON: v->eon = bit; break;
    default: break;
    }
  }
}

void dsp_take_late(DspState *dsp) {
  dsp_reads_before_step(dsp);
  for (const auto &r : k_latched)
    if (dsp->late_due & r.late) take_global(dsp, r.address, dsp->regs[r.address]);
  dsp->late_due = dsp->late;
  dsp->late = 0;
}

static void write_global(DspState *dsp, uint8_t address, uint8_t value, uint32_t ticks_to_step) {
  for (const auto &r : k_latched) {
    if (r.address != address) continue;
    if (ticks_to_step < r.ticks) {
      dsp->late |= r.late;
      dsp->step_events |= DSP_EVENT_REGS_LATE;
      return;
    }
    dsp->late &= (uint8_t)~r.late;
  }
  if (address == REG_KON) {
    dsp->step_events &= (uint8_t)~(DSP_EVENT_KON_LATE | DSP_EVENT_KON_DUE | DSP_EVENT_KON_FRESH);
    if (ticks_to_step < DSP_KON_LATCH_TICKS) {
      dsp->step_events |= DSP_EVENT_KON_LATE;
      dsp->kon_late = value;
      return;
    }
    if (ticks_to_step == DSP_KON_LATCH_TICKS && dsp->step_toggle) dsp->step_events |= DSP_EVENT_KON_FRESH;
  }
  switch (address) {
  case REG_MVOLL: dsp->main_vol_left = (int8_t)value; break;
  case REG_MVOLR: dsp->main_vol_right = (int8_t)value; break;
  case REG_EVOLL: dsp->echo_vol_left = (int8_t)value; break;
  case REG_EVOLR: dsp->echo_vol_right = (int8_t)value; break;
  case REG_EFB: dsp->echo_feedback = (int8_t)value; break;
  case REG_DIR: dsp->dir_base = (uint16_t)(value << 8); break;
  case REG_ESA: dsp->echo_base = (uint16_t)(value << 8); break;
  case REG_EDL: dsp->echo_length = (value & 0x0F) ? (uint16_t)((value & 0x0F) * 512) : 1; break;
  case REG_FLG:
    dsp_soft_reset_written(dsp, value >> 7, ticks_to_step);
    dsp->soft_reset = value >> 7;
    dsp->mute = (value >> 6) & 1;
    if (!dsp->echo_writes && !(value & 0x20)) dsp_take_echo_input(dsp);
    dsp->echo_writes = !(value & 0x20);
    // The coming step takes the noise rate at its KON latch: a later write waits a step.
    if (ticks_to_step >= DSP_KON_LATCH_TICKS) {
      dsp->noise_rate = value & 0x1F;
      dsp->step_events &= (uint8_t)~DSP_EVENT_NOISE_LATE;
    } else {
      dsp->step_events |= DSP_EVENT_NOISE_LATE;
    }
    break;
  default: take_global(dsp, address, value); break;
  }
}

void dsp_write(DspState *dsp, uint8_t address, uint8_t value) {
  dsp_write_before_step(dsp, address, value, SAMPLE_TICKS);
}

void dsp_write_before_step(DspState *dsp, uint8_t address, uint8_t value, uint32_t ticks_to_step) {
  audio_trace_dsp_write(address, value);
  address &= 0x7F;
  const uint8_t before = dsp->regs[address];
  if (address == REG_ENDX) endx_written(dsp, ticks_to_step);
  else dsp->regs[address] = value;
  uint8_t low = address & 0x0F;
  if (low == 0x0F) {
    dsp->fir_coef[address >> 4] = (int8_t)value;
  } else if (is_output(address)) {
    write_output(dsp, address, value, ticks_to_step);
  } else if (low <= 0x07) {
    dsp_voice_register_written(dsp, address, before, ticks_to_step);
  } else {
    write_global(dsp, address, value, ticks_to_step);
  }
}

static void encode_voice(const DspVoice *v, uint8_t *b) {
  le_put16(b + 0, v->pitch);
  le_put16(b + 2, v->position);
  b[4] = v->pmon;
  b[5] = v->oldest;
  for (int i = 0; i < 12; i++) le_put16(b + 6 + 2 * i, (uint16_t)v->decoded[i]);
  b[44] = v->srcn;
  le_put16(b + 46, v->brr_addr);
  b[48] = v->brr_offset;
  b[54] = v->non;
  // The rates as their periods, as earlier versions kept them.
  le_put16(b + 56, g_dsp_rate_table[v->attack_rate]);
  le_put16(b + 58, g_dsp_rate_table[v->decay_rate]);
  le_put16(b + 60, g_dsp_rate_table[v->sustain_rate]);
  le_put16(b + 62, g_dsp_rate_table[v->gain_rate]);
  b[66] = v->env_mode;
  b[67] = v->hidden_high;
  le_put16(b + 68, v->sustain_boundary);
  b[70] = v->gain_mode;
  b[71] = v->gain_curve;
  b[72] = v->direct_gain;
  b[73] = v->kon_delay;
  le_put16(b + 74, v->direct_level);
  le_put16(b + 76, v->envelope);
  b[78] = v->kon_pending;
  b[79] = v->koff;
  le_put16(b + 80, (uint16_t)v->output);
  b[82] = (uint8_t)v->vol_left;
  b[83] = (uint8_t)v->vol_right;
  b[84] = v->eon;
}

// The rate of a saved period; a period the table lacks never fires.
static uint8_t rate_of_period(uint16_t period) {
  for (uint8_t r = 1; r < 32; r++)
    if (g_dsp_rate_table[r] == period) return r;
  return 0;
}

// Loaded values are brought back into the ranges the voice stage relies on.
static void decode_voice(DspVoice *v, const uint8_t *b) {
  v->pitch = le_get16(b + 0) & 0x3FFF;
  v->position = le_get16(b + 2) & 0x7FFF;
  v->pmon = b[4] & 1;
  v->oldest = (uint8_t)(4 * ((b[5] >> 2) % 3));
  for (int i = 0; i < 12; i++) v->decoded[i] = v->decoded[i + 12] = (int16_t)le_get16(b + 6 + 2 * i);
  v->srcn = b[44];
  v->brr_addr = le_get16(b + 46);
  v->brr_offset = (uint8_t)((b[48] & 7) | 1);
  v->non = b[54] & 1;
  v->attack_rate = rate_of_period(le_get16(b + 56));
  v->decay_rate = rate_of_period(le_get16(b + 58));
  v->sustain_rate = rate_of_period(le_get16(b + 60));
  v->gain_rate = rate_of_period(le_get16(b + 62));
  v->env_mode = b[66];
  v->hidden_high = b[67] & 1;
  v->env_settled = 0;
  v->sustain_boundary = le_get16(b + 68);
  v->gain_mode = b[70] & 1;
  v->gain_curve = b[71] & 3;
  v->direct_gain = b[72] & 1;
  v->kon_delay = b[73] <= DSP_KON_DELAY ? b[73] : (uint8_t)DSP_KON_DELAY;
  v->direct_level = le_get16(b + 74);
  v->envelope = le_get16(b + 76) & 0x7FF;
  v->kon_pending = b[78] & 1;
  v->koff = b[79] & 1;
  v->output = (int16_t)le_get16(b + 80);
  v->vol_left = (int8_t)b[82];
  v->vol_right = (int8_t)b[83];
  v->eon = b[84] & 1;
}

// The echo stage's filter output, low and high bytes left then right, in the byte each of
// the first four voice records leaves spare.
static const int k_echo_fir_at[4] = {128 + 45, 128 + 86 + 45, 128 + 172 + 45, 128 + 258 + 45};

// The echo stage's page against ESA's, in voice 5's spare byte (0 where they are the same).
static const int k_echo_page_at = 128 + 430 + 45;
// The registers written after the coming step took them, in voice 6's spare byte.
static const int k_late_at = 128 + 516 + 45;
// An echo stage cut between its parts: the parts run and the sides taken in voice 7's spare
// byte (0 for a stage not begun or run whole), its sums, EFB and frame in voice 0's.
static const int k_echo_parts_at = 128 + 602 + 45;
static const int k_echo_cut_at = 128 + 30;
// Each voice's ENVX and OUTX of the step before the last against the last's, in bytes 37 and
// 38 of its record (0 where they are the same); the register file holds the last's.
static const int k_shown_before_at = 128 + 37;
// Voice 0's ENVX and OUTX written to stand through the step: the bits, then the values, in
// bytes 39-41 of its record.
static const int k_output_late_at = 128 + 39;
// Voice 0's and 1's registers written after the voice read them, then their GAIN before such
// a write, in bytes 39-42 of voice 2's record.
static const int k_voice_late_at = 128 + 172 + 39;
// Voices 0's and 1's soft reset read before a later write, in byte 39 of voice 3's record;
// voice 2's and 3's registers written after the voice read them in bytes 40 and 41; the
// voices whose key-on delay ended on the last step in byte 42.
static const int k_reset_read_at = 128 + 258 + 39;
// The voices whose envelope the coming step keeps and those whose envelope is kept as the last
// step found it, in bytes 39 and 40 of voice 4's record (each kept one in bytes 49-52 of its
// own); FLG's writes since the last step and the soft reset voices 3-7 read, in 41 and 42;
// the steps the watch lasts in byte 39 of voice 5's.
static const int k_env_kept_at = 128 + 344 + 39;
static const int k_env_before_at = 128 + 49;
// ENDX as the last step found it (kept against ENDX now) and the bits it set, where that
// step changed ENDX (zero otherwise, and in older states), and the writes that keep the
// chip's changes out, in bytes 39-42 of voice 1's record.
static const int k_endx_at = 128 + 86 + 39;

static void encode(const DspState *d, uint8_t *b) {
  memset(b, 0, DSP_STATE_SIZE);
  memcpy(b, d->regs, 128);
  for (int v = 0; v < DSP_VOICES; v++) {
    encode_voice(&d->voices[v], b + 128 + 86 * v);
    b[128 + 86 * v + 85] = (d->kon_taken >> v) & 1;
    const uint8_t(*shown)[2] = d->voices[v].shown;
    for (int r = 0; r < 2; r++) {
      b[v << 4 | 8 | r] = shown[last_step(d)][r];
      b[k_shown_before_at + 86 * v + r] = (uint8_t)(shown[d->step_toggle][r] ^ shown[last_step(d)][r]);
    }
  }
  b[k_output_late_at] = d->output_late & 3;
  for (int n = 0; n < 2; n++) {
    b[k_voice_late_at + n] = d->voice_late[n];
    b[k_voice_late_at + 2 + n] = d->gain_before[n];
  }
  b[k_reset_read_at] = d->reset_read;
  b[k_reset_read_at + 1] = d->voice_late[2];
  b[k_reset_read_at + 2] = d->voice_late[3];
  b[k_reset_read_at + 3] = d->kon_ended;
  b[k_env_kept_at] = d->env_watched;
  b[k_env_kept_at + 1] = d->env_kept;
  b[k_env_kept_at + 2] = d->reset_since;
  b[k_env_kept_at + 3] = d->reset_later;
  b[k_env_kept_at + 86] = d->env_watch_steps;
  for (int v = 0; v < DSP_VOICES; v++) {
    if (!((d->env_kept >> v) & 1)) continue;
    uint8_t *e = b + k_env_before_at + 86 * v;
    le_put16(e, d->env_before[v].envelope);
    e[2] = d->env_before[v].mode;
    e[3] = d->env_before[v].high;
  }
  b[k_output_late_at + 1] = d->output_late_value[0];
  b[k_output_late_at + 2] = d->output_late_value[1];
  const bool changed = d->endx_step == d->counter;
  const uint8_t endx[4] = {(uint8_t)(changed ? d->endx_at_step ^ d->regs[REG_ENDX] : 0),
                           (uint8_t)(changed ? d->endx_set : 0), d->endx_keep_out, d->endx_kept_out};
  memcpy(b + k_endx_at, endx, 4);
  for (int k = 0; k < 4; k++)
    b[k_echo_fir_at[k]] = (uint8_t)((uint16_t)(k < 2 ? d->echo_fir_left : d->echo_fir_right) >> (8 * (k & 1)));
  le_put16(b + 816, d->dir_base);
  b[818] = d->step_toggle;
  b[819] = d->mute;
  b[820] = d->soft_reset;
  b[821] = (uint8_t)d->main_vol_left;
  b[822] = (uint8_t)d->main_vol_right;
  b[823] = (uint8_t)((d->step_events & DSP_EVENTS_SAVED) | (d->echo_part == DSP_ECHO_PARTS ? DSP_SAVED_ECHO_RAN : 0));
  if (d->echo_part > 0 && d->echo_part < DSP_ECHO_PARTS) {
    b[k_echo_parts_at] = (uint8_t)(d->echo_part | d->echo_sides << 4);
    le_put16(b + k_echo_cut_at, (uint16_t)d->echo_sum_left);
    le_put16(b + k_echo_cut_at + 2, (uint16_t)d->echo_sum_right);
    b[k_echo_cut_at + 4] = (uint8_t)d->echo_efb;
    le_put16(b + k_echo_cut_at + 5, d->echo_frame);
  }
  le_put16(b + 824, d->noise);
  le_put16(b + 826, g_dsp_rate_table[d->noise_rate]);
  le_put16(b + 828, d->counter);
  b[830] = d->echo_writes;
  b[831] = (uint8_t)d->echo_vol_left;
  b[832] = (uint8_t)d->echo_vol_right;
  b[833] = (uint8_t)d->echo_feedback;
  le_put16(b + 834, d->echo_base);
  b[k_echo_page_at] = (uint8_t)((d->echo_page ^ d->echo_base) >> 8);
  b[k_late_at] = (uint8_t)(d->late | d->late_due << 4);
  le_put16(b + 836, d->echo_length);
  le_put16(b + 838, d->echo_countdown);
  le_put16(b + 840, d->echo_index);
  b[842] = d->fir_pos;
  b[851] = d->kon_late;
  for (int k = 0; k < 8; k++) {
    b[843 + k] = (uint8_t)d->fir_coef[k];
    le_put16(b + 852 + 2 * k, (uint16_t)d->fir_left[k]);
    le_put16(b + 868 + 2 * k, (uint16_t)d->fir_right[k]);
  }
  for (int i = 0; i < DSP_RING_FRAMES; i++) {
    le_put16(b + 884 + 4 * i, (uint16_t)d->ring[i][0]);
    le_put16(b + 886 + 4 * i, (uint16_t)d->ring[i][1]);
  }
  le_put32(b + 33652, d->ring_written);
  le_put32(b + 33656, d->ring_read);
  le_put16(b + 33660, (uint16_t)d->echo_in_left);
  le_put16(b + 33662, (uint16_t)d->echo_in_right);
}

static void decode(DspState *d, const uint8_t *b) {
  memcpy(d->regs, b, 128);
  d->kon_taken = 0;
  for (int v = 0; v < DSP_VOICES; v++) {
    decode_voice(&d->voices[v], b + 128 + 86 * v);
    d->kon_taken |= (uint8_t)((b[128 + 86 * v + 85] & 1) << v);
  }
  d->voices[0].pmon = 0;
  d->echo_fir_left = (int16_t)(b[k_echo_fir_at[0]] | b[k_echo_fir_at[1]] << 8);
  d->echo_fir_right = (int16_t)(b[k_echo_fir_at[2]] | b[k_echo_fir_at[3]] << 8);
  d->dir_base = le_get16(b + 816);
  d->step_toggle = b[818] & 1;
  d->mute = b[819] & 1;
  d->soft_reset = b[820] & 1;
  d->main_vol_left = (int8_t)b[821];
  d->main_vol_right = (int8_t)b[822];
  d->step_events = b[823] & DSP_EVENTS_SAVED;
  d->kon_late = b[851];
  d->noise = le_get16(b + 824);
  d->noise_rate = rate_of_period(le_get16(b + 826));
  d->counter = le_get16(b + 828) % DSP_COUNTER_RANGE;
  d->echo_writes = b[830] & 1;
  d->echo_vol_left = (int8_t)b[831];
  d->echo_vol_right = (int8_t)b[832];
  d->echo_feedback = (int8_t)b[833];
  d->echo_base = le_get16(b + 834);
  d->echo_page = (uint16_t)(d->echo_base ^ b[k_echo_page_at] << 8);
  d->late = b[k_late_at] & DSP_LATE_ALL;
  d->late_due = (b[k_late_at] >> 4) & DSP_LATE_ALL;
  d->echo_length = le_get16(b + 836) ? le_get16(b + 836) : 1;
  d->echo_countdown = le_get16(b + 838) ? le_get16(b + 838) : 1;
  d->echo_index = le_get16(b + 840);
  d->fir_pos = b[842] & 7;
  for (int k = 0; k < 8; k++) {
    d->fir_coef[k] = (int8_t)b[843 + k];
    d->fir_left[k] = (int16_t)le_get16(b + 852 + 2 * k);
    d->fir_right[k] = (int16_t)le_get16(b + 868 + 2 * k);
  }
  for (int i = 0; i < DSP_RING_FRAMES; i++) {
    d->ring[i][0] = (int16_t)le_get16(b + 884 + 4 * i);
    d->ring[i][1] = (int16_t)le_get16(b + 886 + 4 * i);
  }
  d->ring_written = le_get32(b + 33652);
  d->ring_read = le_get32(b + 33656);
  d->echo_in_left = (int16_t)le_get16(b + 33660);
  d->echo_in_right = (int16_t)le_get16(b + 33662);
  for (int v = 0; v < DSP_VOICES; v++)
    for (int r = 0; r < 2; r++) {
      const uint8_t last = b[v << 4 | 8 | r];
      d->voices[v].shown[last_step(d)][r] = last;
      d->voices[v].shown[d->step_toggle][r] = (uint8_t)(last ^ b[k_shown_before_at + 86 * v + r]);
    }
  d->output_late = b[k_output_late_at] & 3;
  for (int n = 0; n < 2; n++) {
    d->voice_late[n] = b[k_voice_late_at + n];
    d->gain_before[n] = b[k_voice_late_at + 2 + n];
    if (d->voice_late[n]) d->output_late |= DSP_OUTPUT_LATE_VOICES;
  }
  d->reset_read = b[k_reset_read_at] & 15;
  d->voice_late[2] = b[k_reset_read_at + 1];
  d->voice_late[3] = b[k_reset_read_at + 2];
  d->kon_ended = b[k_reset_read_at + 3];
  d->kon_ending = 0;
  d->env_watched = b[k_env_kept_at] & 0xF8;
  d->env_kept = b[k_env_kept_at + 1] & 0xF8;
  d->reset_since = b[k_env_kept_at + 2] & 3;
  d->reset_later = b[k_env_kept_at + 3] & 0xF8;
  d->env_watch_steps = b[k_env_kept_at + 86] <= DSP_ENV_WATCH_STEPS ? b[k_env_kept_at + 86] : DSP_ENV_WATCH_STEPS;
  for (int v = 0; v < DSP_VOICES; v++) {
    const uint8_t *e = b + k_env_before_at + 86 * v;
    d->env_before[v] = {(uint16_t)(le_get16(e) & 0x7FF), e[2], (uint8_t)(e[3] & 1)};
  }
  if (d->kon_ended) d->output_late |= DSP_OUTPUT_LATE_VOICES;
  if (d->voice_late[2] | d->voice_late[3]) d->output_late |= DSP_OUTPUT_LATE_VOICES;
  if (d->reset_read) d->output_late |= DSP_OUTPUT_LATE_VOICES;
  d->output_late_value[0] = b[k_output_late_at + 1];
  d->output_late_value[1] = b[k_output_late_at + 2];
  d->endx_at_step = (uint8_t)(d->regs[REG_ENDX] ^ (b[k_endx_at] & 0xFE));
  d->endx_set = b[k_endx_at + 1] & 0xFE;
  d->endx_step = b[k_endx_at] & 0xFE || d->endx_set ? d->counter : (uint16_t)DSP_ENDX_NONE;
  d->endx_keep_out = b[k_endx_at + 2] & 3;
  d->endx_kept_out = b[k_endx_at + 3] & 3;
  if (d->endx_keep_out | d->endx_kept_out) d->step_events |= DSP_EVENT_ENDX;
  // A stage not begun or run whole has its frame where the position stands.
  const uint8_t parts = b[k_echo_parts_at] & 0x0F;
  d->echo_sum_left = d->echo_sum_right = 0;
  d->echo_efb = 0;
  d->echo_sides = 0;
  if (parts > 0 && parts < DSP_ECHO_PARTS) {
    d->echo_part = parts;
    d->echo_sides = (b[k_echo_parts_at] >> 4) & 3;
    d->echo_sum_left = (int16_t)le_get16(b + k_echo_cut_at);
    d->echo_sum_right = (int16_t)le_get16(b + k_echo_cut_at + 2);
    d->echo_efb = (int8_t)b[k_echo_cut_at + 4];
    d->echo_frame = le_get16(b + k_echo_cut_at + 5);
  } else {
    d->echo_part = (b[823] & DSP_SAVED_ECHO_RAN) ? DSP_ECHO_PARTS : 0;
    d->echo_frame = (uint16_t)(d->echo_page + d->echo_index * 4);
  }
  if (d->ring_written - d->ring_read > DSP_RING_FRAMES) d->ring_read = d->ring_written;
}

// Encoded from the live state, transferred, decoded back: a save changes nothing, a load
// replaces the state, a failed load keeps it.
void dsp_serialize(DspState *dsp, StateSerializer *s) {
  uint8_t *block = (uint8_t *)malloc(DSP_STATE_SIZE);
  if (!block) return;
  encode(dsp, block);
  s->transfer(s, block, DSP_STATE_SIZE);
  decode(dsp, block);
  free(block);
}
