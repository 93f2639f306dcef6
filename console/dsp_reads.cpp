// When each voice takes its registers within the sample, as the chip reads them at its own
// cycles while the engine runs the voices at the step. A voice register written after voice
// 0-3's read before the step waits for the step's end. A pitch, source or envelope register
// written before voice 3-7's read after the step moves the voice, sends it to the new
// source's block or runs its envelope again for that step, from the envelope the step found
// where that is known; FLG's soft reset written before such a read reaches the voice before
// the next step, and voices 0 and 1 run the step with the soft reset they read before a later
// write.
#include "console/dsp_reads.h"

#include <string.h>

// The soft reset each voice reads for the coming step: FLG's as it stands for voices 2-7, and
// for voices 0 and 1 the one they read before a later write.
static uint8_t soft_reset_read(const DspState *dsp) {
  const uint8_t held = dsp->reset_read & 3;
  return (uint8_t)(((dsp->regs[DSP_REG_FLG] & 0x80) ? 0xFF : 0) & ~held) | ((dsp->reset_read >> 2) & held);
}

// Before the step: it runs the voices with the soft reset only if every one reads it.
static void hold_soft_reset(DspState *dsp) { dsp->soft_reset = soft_reset_read(dsp) == 0xFF; }

// After the step, which ran them without it, the voices that read the soft reset are silenced
// (but for a key-on on the step), and FLG's stands again.
static void settle_soft_reset(DspState *dsp) {
  const uint8_t read = soft_reset_read(dsp);
  if (read != 0xFF)
    for (int n = 0; n < DSP_VOICES; n++) {
      DspVoice *v = &dsp->voices[n];
      if (!((read >> n) & 1) || v->kon_delay == DSP_KON_DELAY) continue;
      v->env_mode = DSP_ENV_RELEASE;
      v->envelope = 0;
      v->env_settled = 0;
    }
  dsp->soft_reset = dsp->regs[DSP_REG_FLG] >> 7;
  dsp->reset_read = 0;
}

// The ticks before the step at which voices 0-3 read their registers 0-7 for it (VOLL, VOLR,
// PITCHL, PITCHH, SRCN, ADSR1, ADSR2, GAIN; 0 where they read it in the step's tick or after
// it): voice 0 reads SRCN for its directory entry 19 ticks before, PITCHL and ADSR1 15,
// PITCHH 14, ADSR2 and GAIN 6, VOLL 4 and VOLR 3; voice 1 SRCN 16, PITCHL and ADSR1 4,
// PITCHH, ADSR2 and GAIN 3 and VOLL 1; voice 2 SRCN 5, PITCHL and ADSR1 1; voice 3 SRCN 2.
static const uint8_t k_voice_reads[4][8] = {
    {4, 3, 15, 14, 19, 15, 6, 6}, {1, 0, 4, 3, 16, 4, 3, 3}, {0, 0, 1, 0, 5, 1, 0, 0}, {0, 0, 0, 0, 2, 0, 0, 0}};

// The position voice n moved to on the last step, as it would have with the pitch it has now.
// Not where the step held the voice's position (key-on and its delay, or the end of the
// range).
static void move_by_new_pitch(DspState *dsp, int n, uint16_t before) {
  DspVoice *v = &dsp->voices[n];
  if (v->pitch == before || v->kon_delay != 0 || ((dsp->kon_ended >> n) & 1) || v->position == 0x7FFF) return;
  int32_t was = before, now = v->pitch;
  if (v->pmon) {
    const int32_t by = (dsp->voices[n - 1].output >> 4) + 1024;
    was = (was * by) >> 10;
    now = (now * by) >> 10;
  }
  if (v->position < was) return;
  const int32_t at = v->position - was + now;
  v->position = (uint16_t)(at > 0x7FFF ? 0x7FFF : at);
}

// Voices 3-7 read PITCHL and ADSR1 3n-7 ticks after the step, PITCHH, ADSR2 and GAIN 3n-6,
// and voices 4-7 SRCN 3n-11: a write that many ticks after the step or fewer counts for that
// step.
static bool counts_for_last_step(int n, int r, uint32_t ticks_to_step) {
  if (n < 3 || r < 2 || ticks_to_step >= DSP_SAMPLE_TICKS) return false;
  const int read = r == 4 ? 3 * n - 11 : 3 * n - (r == 2 || r == 5 ? 7 : 6);
  return (int32_t)(DSP_SAMPLE_TICKS - ticks_to_step) <= read;
}

// The block voice n went to on the last step, as it would have with the source number it
// has now: the start of the sample on the key-on delay's first step, the loop after a block
// with the end flag.
static void start_from_new_source(DspState *dsp, int n, uint8_t before) {
  DspVoice *v = &dsp->voices[n];
  if (v->srcn == before) return;
  const bool starts = v->kon_delay == DSP_KON_DELAY - 1;
  const bool loops = v->kon_delay == 0 && dsp->endx_step == dsp->counter && ((dsp->endx_set >> n) & 1);
  if (!starts && !loops) return;
  const uint16_t entry = (uint16_t)(dsp->dir_base + v->srcn * 4 + (loops ? 2 : 0));
  v->brr_addr = (uint16_t)(dsp->ram[entry] | dsp->ram[(uint16_t)(entry + 1)] << 8);
}

// Voice n's envelope as the last step found it, where that is known (true): kept by the step
// or an earlier write, as the key-on left it on the delay's last step, or as it stands where
// running it again with the registers before this write leaves it as it is.
static bool envelope_before_step(DspState *dsp, int n) {
  const uint8_t bit = (uint8_t)(1 << n);
  if (dsp->env_kept & bit) return true;
  DspVoice *v = &dsp->voices[n];
  auto &e = dsp->env_before[n];
  if ((dsp->kon_ended >> n) & 1) {
    e = {0, DSP_ENV_ATTACK, 0};
  } else {
    e = {v->envelope, v->env_mode, v->hidden_high};
    if (v->env_mode == DSP_ENV_RELEASE) {
      if (v->envelope != 0) return false;
    } else if (!v->env_settled) {
      dsp_envelope_again(dsp, n, dsp->soft_reset);
      const bool same = v->envelope == e.envelope && v->env_mode == e.mode && v->hidden_high == e.high;
      v->envelope = e.envelope;
      v->env_mode = e.mode;
      v->hidden_high = e.high;
      v->env_settled = 0;
      if (!same) return false;
    }
  }
  dsp->env_kept |= bit;
  return true;
}

// A voice register write; voice 0-3's after the voice read the register for the coming step
// is taken after that step, and a pitch, source or envelope register written before voice
// 3-7 read it for the step run last moves the voice, sends it to the new source's block, or
// runs its envelope from where that step found it, as that step would have.
void dsp_voice_register_written(DspState *dsp, uint8_t address, uint8_t before, uint32_t ticks_to_step) {
  const int n = address >> 4, r = address & 0x0F;
  if (n < 4) {
    const uint8_t bit = (uint8_t)(1 << r);
    if (ticks_to_step < k_voice_reads[n][r]) {
      if (r == 7 && n < 2 && !(dsp->voice_late[n] & bit)) dsp->gain_before[n] = before;
      dsp->voice_late[n] |= bit;
      dsp->output_late |= DSP_OUTPUT_LATE_VOICES;
      return;
    }
    dsp->voice_late[n] &= (uint8_t)~bit;
  }
  DspVoice *v = &dsp->voices[n];
  const uint16_t pitch = v->pitch;
  const uint8_t srcn = v->srcn;
  const bool again = counts_for_last_step(n, r, ticks_to_step);
  const bool known = again && r >= 5 && v->kon_delay == 0 && envelope_before_step(dsp, n);
  dsp_write_voice(v, (uint8_t)r, dsp->regs[address]);
  if (n >= 3 && r >= 5) {
    dsp->env_watched |= (uint8_t)(1 << n);
    dsp->env_watch_steps = DSP_ENV_WATCH_STEPS;
    dsp->step_events |= DSP_EVENT_REGS_LATE;
  }
  if (!again) return;
  if (r == 4) {
    start_from_new_source(dsp, n, srcn);
    return;
  }
  if (r <= 3) {
    move_by_new_pitch(dsp, n, pitch);
    return;
  }
  const auto &e = dsp->env_before[n];
  // Not where the step released the voice (key-off, end of sample).
  if (!known || (v->env_mode == DSP_ENV_RELEASE && e.mode != DSP_ENV_RELEASE)) return;
  v->envelope = e.envelope;
  v->env_mode = e.mode;
  v->hidden_high = e.high;
  dsp_envelope_again(dsp, n, dsp->soft_reset);
}

// Before the step: the envelope of each watched voice kept as the step finds it.
static void keep_envelopes(DspState *dsp) {
  dsp->env_kept = dsp->env_watched;
  if (dsp->env_watch_steps == 0 || --dsp->env_watch_steps == 0) dsp->env_watched = 0;
  for (int n = 3; n < DSP_VOICES; n++) {
    const DspVoice *v = &dsp->voices[n];
    if ((dsp->env_kept >> n) & 1) dsp->env_before[n] = {v->envelope, v->env_mode, v->hidden_high};
  }
  if (dsp->env_kept | dsp->env_watched) dsp->step_events |= DSP_EVENT_REGS_LATE; // for the next step
}

// Before the next step: voices 3-7 that read the soft reset on after the last step, which ran
// them without it, are silenced as that step would have (but for a key-on on it); those that
// read it off after a step that ran them with it run that step's envelope again from the one
// it found, where the step kept it (an FLG write before the step has it keep them).
static void reset_voices_later(DspState *dsp) {
  const bool was_on = dsp->reset_since & 1;
  for (int n = 3; n < DSP_VOICES; n++) {
    DspVoice *v = &dsp->voices[n];
    const bool on = (dsp->reset_later >> n) & 1;
    if (on == was_on || v->kon_delay == DSP_KON_DELAY) continue;
    if (on) {
      v->env_mode = DSP_ENV_RELEASE;
      v->envelope = 0;
      v->env_settled = 0;
    } else if ((dsp->env_kept >> n) & 1) {
      v->envelope = dsp->env_before[n].envelope;
      v->env_mode = dsp->env_before[n].mode;
      v->hidden_high = dsp->env_before[n].high;
      v->env_settled = 0;
      dsp_envelope_again(dsp, n, false);
    }
  }
  dsp->reset_since = dsp->reset_later = 0;
}

// An FLG write after the last step: voices 3-7 read the soft reset 3n-6 ticks after it.
static void reset_written_after_step(DspState *dsp, uint8_t on, uint32_t ticks_to_step) {
  if (!dsp->reset_since) {
    dsp->reset_since = (uint8_t)(2 | dsp->soft_reset);
    dsp->reset_later = dsp->soft_reset ? 0xF8 : 0;
  }
  const int32_t after = (int32_t)(DSP_SAMPLE_TICKS - ticks_to_step);
  for (int n = 3; n < DSP_VOICES; n++)
    if (3 * n - 6 >= after) dsp->reset_later = (uint8_t)((dsp->reset_later & ~(1 << n)) | on << n);
  dsp->step_events |= DSP_EVENT_REGS_LATE;
}

// An FLG write: voice 0 reads the soft reset 6 ticks before the step and voice 1 3 ticks
// before, so a later write leaves them with the one before for the coming step; voices 3-7
// read it 3n-6 ticks after the last step. A change has voices 3-7's envelopes kept, for a
// write after the coming step that takes it back.
void dsp_soft_reset_written(DspState *dsp, uint8_t on, uint32_t ticks_to_step) {
  for (int n = 0; n < 2; n++)
    if (ticks_to_step < (n ? 3u : 6u) && !((dsp->reset_read >> n) & 1))
      dsp->reset_read |= (uint8_t)(1 << n | dsp->soft_reset << (n + 2));
  if (dsp->reset_read) {
    dsp->step_events |= DSP_EVENT_REGS_LATE;
    dsp->output_late |= DSP_OUTPUT_LATE_VOICES;
  }
  if (ticks_to_step < DSP_SAMPLE_TICKS) reset_written_after_step(dsp, on, ticks_to_step);
  if (on != dsp->soft_reset) {
    dsp->env_watched |= 0xF8;
    dsp->env_watch_steps = DSP_ENV_WATCH_STEPS;
    dsp->step_events |= DSP_EVENT_REGS_LATE;
  }
}

void dsp_reads_before_step(DspState *dsp) {
  if (dsp->reset_since) reset_voices_later(dsp);
  if (dsp->reset_read) hold_soft_reset(dsp);
  if (dsp->env_kept | dsp->env_watched) keep_envelopes(dsp);
}

void dsp_reads_after_step(DspState *dsp) {
  for (int n = 0; n < 4; n++)
    for (uint8_t r = 0; r < 8; r++)
      if ((dsp->voice_late[n] >> r) & 1) dsp_write_voice(&dsp->voices[n], r, dsp->regs[n << 4 | r]);
  memset(dsp->voice_late, 0, sizeof dsp->voice_late);
  if (dsp->reset_read) settle_soft_reset(dsp);
  dsp->kon_ended = dsp->kon_ending;
  dsp->kon_ending = 0;
  // The voices whose delay ended stay marked through the sample to come.
  dsp->output_late = dsp->kon_ended ? DSP_OUTPUT_LATE_VOICES : 0;
}
