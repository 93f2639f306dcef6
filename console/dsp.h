// The S-DSP: the console's sound generator over the audio RAM. Each dsp_step advances the
// eight voices by one sample (BRR decoding, Gaussian interpolation or noise, ADSR/GAIN
// envelopes, pitch modulation), then the mix stage (dsp_mix) applies the main volume and
// echo and appends one stereo frame to the output ring (dsp_ring). Samples are held at
// half scale (15 significant bits). The step stands for the chip's sample as it closes, when
// voice 0 writes its ENVX; the chip latches KON six cycles before that, so a KON write in
// the last DSP_KON_LATCH_TICKS ticks before a step waits for the step after it. One cycle
// before each latch it clears from KON the bits the latch before took, whether or not KON
// was written since: a voice's bit written again in between does not key it on again. As the
// chip does, each voice decodes BRR four samples at a time into a ring of twelve, ahead of
// the position it reads, and on every step reads from audio RAM the header of the block its
// next four samples come from and the first of their two bytes. Voice n writes its ENVX 3n
// cycles after the step, its OUTX one cycle before that and its ENDX bit two before (voice
// 0's OUTX and ENDX before the step, with the step's values: the audio unit runs the step
// before a read there). The chip reads, filters and stores the echo frame of a sample's mix
// late in the sample before, one piece a cycle: the stage runs in DSP_ECHO_PARTS parts,
// part k g_dsp_echo_ticks[k] ticks before the step.
// Invariants: fir_pos < 8; a voice's position stays at or below $7FFF, its ring position is
// 0, 4 or 8 and its byte offset in the block 1, 3, 5 or 7; ring entries k and k + 12 hold the
// same sample.
#pragma once
#include <stdint.h>

#include "console/serialize.h"

struct ShadowMixer;

enum {
  DSP_VOICES = 8,
  DSP_RING_FRAMES = 8192,
  DSP_STATE_SIZE = 33664,
  DSP_ENV_ATTACK = 0,
  DSP_ENV_DECAY = 1,
  DSP_ENV_SUSTAIN = 2,
  DSP_ENV_RELEASE = 4,
  // Steps after the key-on step in which the voice is silent and its position stands still
  // (the voice's kon_delay right after the key-on step).
  DSP_KON_DELAY = 5,
  // Ticks before a step inside which a KON write misses that step's latch.
  DSP_KON_LATCH_TICKS = 6,
  // The parts of a step's echo stage (dsp_echo_part); the one that stores the left side.
  DSP_ECHO_PARTS = 8,
  DSP_ECHO_WRITE_LEFT = 6,
  // What the coming step has to do before its voices: a KON write that missed its latch
  // waits for the step after it (late), where it is taken (due); an FLG write that missed the
  // latch sets the noise rate once the step has used the one before (noise); the key-ons of
  // the last toggle step to be cleared from KON on the next (clear), unless the last KON
  // write came between that clear and its latch (fresh).
  DSP_EVENT_KON_LATE = 1,
  DSP_EVENT_KON_DUE = 2,
  DSP_EVENT_NOISE_LATE = 4,
  DSP_EVENT_KON_CLEAR = 8,
  DSP_EVENT_KON_FRESH = 16,
  // A write that keeps the chip's ENDX change for voice 0 or 1 out of the coming step (not in
  // the saved byte).
  DSP_EVENT_ENDX = 32,
  // Registers written after a step's latch (late), which the voices take from the step after
  // that one (due).
  DSP_EVENT_REGS_LATE = 64,
  DSP_EVENT_REGS_DUE = 128,
  DSP_EVENTS_SAVED =
      DSP_EVENT_KON_LATE | DSP_EVENT_KON_DUE | DSP_EVENT_NOISE_LATE | DSP_EVENT_KON_CLEAR | DSP_EVENT_KON_FRESH |
      DSP_EVENT_REGS_LATE | DSP_EVENT_REGS_DUE,
  // The saved events' byte also holds whether the coming step's echo stage has run whole.
  DSP_SAVED_ECHO_RAN = 32,
  // Registers written after the coming step took them (DSP_EVENT_REGS_LATE).
  DSP_LATE_PMON = 1,
  DSP_LATE_NON = 2,
  DSP_LATE_EON = 4,
  DSP_LATE_KOFF = 8,
  DSP_LATE_ALL = 15,
  // Steps through which a voice's envelope is kept as each finds it after a write of its
  // envelope registers: a program that writes them writes them again soon.
  DSP_ENV_WATCH_STEPS = 32,
  // In output_late, beside voice 0's ENVX (1) and OUTX (2): voice registers the end of the
  // coming step takes (voice_late), or the soft reset it settles for voices 0 and 1.
  DSP_OUTPUT_LATE_VOICES = 4,
};

struct DspVoice {
  uint16_t pitch;
  // The position the next step reads its sample at, from the oldest of the ring's three
  // groups of four: at $4000 or past it that step decodes the next group over the oldest.
  uint16_t position;
  uint16_t played; // the position the last sounding step read its sample at
  uint8_t pmon;
  int16_t decoded[24]; // the ring of the last twelve samples decoded
  uint8_t oldest; // the oldest group's first entry
  uint8_t srcn;
  uint16_t brr_addr; // the header of the block the next group comes from
  uint8_t brr_offset; // the first of the next group's two bytes in that block
  uint8_t non;
  uint8_t attack_rate, decay_rate, sustain_rate, gain_rate; // indices into the rate table
  uint8_t env_mode;
  uint16_t sustain_boundary;
  uint8_t gain_mode;
  uint8_t gain_curve;
  uint8_t direct_gain;
  uint16_t direct_level;
  uint16_t envelope;
  uint8_t hidden_high; // the level worked out last was $600 or more, or below 0
  uint8_t env_settled; // the last envelope step changed nothing and counted no rate
  uint8_t kon_pending;
  uint8_t kon_delay; // key-on delay steps left
  uint8_t koff;
  int16_t output;
  int8_t vol_left, vol_right;
  uint8_t eon;
  // ENVX and OUTX as the steps of each toggle value last wrote them (or a write put them), so
  // that a read before the chip's own write in the sample finds the value of the step before.
  uint8_t shown[2][2];
};

struct DspState {
  uint8_t *ram;
  ShadowMixer *shadow;
  int16_t held_left[DSP_VOICES], held_right[DSP_VOICES];
  uint8_t ramp_count[DSP_VOICES];
  int16_t last_left[DSP_VOICES], last_right[DSP_VOICES];
  uint8_t regs[128];
  DspVoice voices[DSP_VOICES];
  uint16_t dir_base;
  uint8_t step_toggle;
  uint8_t step_events;
  uint8_t kon_late; // the KON write that missed a step's latch
  uint8_t kon_taken; // the voices keyed on at the last toggle step
  uint8_t mute;
  uint8_t soft_reset;
  int8_t main_vol_left, main_vol_right;
  uint16_t noise;
  uint8_t noise_rate; // FLG's as the coming step's latch took it
  // The counter every rate runs on, down from 30719 once a step: a rate of period p fires on
  // the steps at which the counter plus the rate's offset is a multiple of p.
  uint16_t counter;
  uint8_t echo_writes;
  int8_t echo_vol_left, echo_vol_right;
  int8_t echo_feedback;
  uint16_t echo_base; // ESA's page
  uint16_t echo_page; // the page the echo stage uses: ESA as the stage before found it
  uint8_t late; // DSP_LATE_ bits of the writes since the last step
  uint8_t late_due; // and of those before it, which the coming step takes
  // What the end of the coming step takes: voice 0's ENVX (bit 0) or OUTX (bit 1) written to
  // stand through it, and voice 0's or 1's registers written after the voice read them
  // (DSP_OUTPUT_LATE_VOICES).
  uint8_t output_late;
  uint8_t output_late_value[2];
  // Voices 0-3's registers 0-7 (bit r for register r) written in the coming step's sample
  // after the voice read them: the voice goes on with the values before through the step and
  // takes the written ones after it. Voice 0's and 1's GAIN before such a write, for the
  // sustain level the step reads from it.
  uint8_t voice_late[4];
  uint8_t gain_before[2];
  // Voices 0 and 1 (bits 0, 1) that read FLG's soft reset before a write in the coming step's
  // sample, and the value each read (bits 2, 3): the step runs them with it.
  uint8_t reset_read;
  // Since the last step, which ran voices 3-7 with FLG's soft reset as it stood then (bit 0),
  // FLG was written (bit 1); the voices among 3-7 that read the soft reset on for that step,
  // after it, as the writes so far leave it (reset_later).
  uint8_t reset_since, reset_later;
  // The voices whose key-on delay ends on the step running (ending) and ended on the last
  // step (ended).
  uint8_t kon_ending, kon_ended;
  // Voices 3-7 whose envelope registers (or FLG's soft reset) were written in the last
  // DSP_ENV_WATCH_STEPS steps (watched), so that each step keeps their envelope as it finds
  // it; the voices whose envelope as the last step found it is kept, and each one's: a write
  // before the voice read the register for that step runs the step's envelope again from there.
  uint8_t env_watched, env_kept;
  uint8_t env_watch_steps; // the steps the watch lasts, from the last write that set it
  struct {
    uint16_t envelope;
    uint8_t mode, high;
  } env_before[DSP_VOICES];
  // The counter of the last step that changed ENDX (DSP_ENDX_NONE, which the counter never
  // is, when none has since the counter came round), ENDX as that step found it, which voices
  // 1-7 show until their own tick, and the bits it set; the voices whose change a write keeps
  // out of the coming step, and of the step running.
  uint16_t endx_step;
  uint8_t endx_at_step, endx_set;
  uint8_t endx_keep_out, endx_kept_out;
  uint16_t echo_length;
  uint16_t echo_countdown;
  uint16_t echo_index;
  int16_t echo_in_left, echo_in_right; // the voices of the last step, for the next echo frame
  uint8_t echo_part; // the parts of the coming step's echo stage that have run
  uint16_t echo_frame; // the frame that stage reads and stores
  int16_t echo_sum_left, echo_sum_right; // its filter's sums so far (16-bit wrap)
  int8_t echo_efb; // EFB as the stage took it
  uint8_t echo_sides; // FLG's echo writes as the stage took them for each side (bits 0, 1)
  int16_t echo_fir_left, echo_fir_right; // its filter output, for the step's mix
  uint8_t fir_pos;
  int8_t fir_coef[8];
  int16_t fir_left[8], fir_right[8];
  int16_t ring[DSP_RING_FRAMES][2];
  uint32_t ring_written;
  uint32_t ring_read;
};

extern const uint16_t g_dsp_rate_table[32];

enum { DSP_COUNTER_RANGE = 30720, DSP_ENDX_NONE = 0xFFFF };

// Whether a rate of this index fires on the step the counter stands at (index 0 never does).
// The periods of the three rows, 2^k, 3 x 2^k and 5 x 2^k samples, are offset from each other.
static inline bool dsp_rate_due(uint16_t counter, uint8_t rate) {
  static const uint16_t k_offsets[3] = {536, 0, 1040};
  return rate != 0 && (uint32_t)(counter + k_offsets[rate % 3]) % g_dsp_rate_table[rate] == 0;
}
extern const uint16_t g_dsp_gauss[512];

// v saturated to 16 bits; the saturation, which sums seldom need, out of line (dsp_voice.cpp).
int32_t dsp_saturate16(int32_t v);
static inline int32_t dsp_clamp16(int32_t v) { return __builtin_expect((int16_t)v == v, 1) ? v : dsp_saturate16(v); }

DspState *dsp_create(uint8_t *ram);
void dsp_reset(DspState *dsp);
void dsp_step(DspState *dsp);
// Voice n's envelope step of the last step run again, with the soft reset as given, from
// the envelope the step found (dsp_voice.cpp).
void dsp_envelope_again(DspState *dsp, int n, bool soft_reset);
// Ticks before a step at which each part of its echo stage falls: the frame's left word read
// and the filter's first tap (its coefficient read then, as each is), the right word and taps
// 1-2, taps 3-5, taps 6-7 and the output, EFB, FLG's echo writes for the left side, for the
// right side with the left word stored and EDL and ESA taken for the next frame, the right
// word stored and the next frame placed.
extern const uint8_t g_dsp_echo_ticks[DSP_ECHO_PARTS];
// The coming step's echo stage, its next part, or every part left: the frame at the echo
// position read through the filter (its output kept for the step's mix), stored with the
// last step's voices and the feedback while echo writes are on, and the position moved on.
// The step runs the parts that have not run (dsp_mix.cpp).
void dsp_echo_part(DspState *dsp);
void dsp_echo_rest(DspState *dsp);
// Whether the stage is heard or stored, so that its parts' ticks matter; otherwise it can
// run whole at the tick of its left word's store.
static inline bool dsp_echo_live(const DspState *dsp) {
  return dsp->echo_writes || dsp->echo_vol_left || dsp->echo_vol_right;
}
uint8_t dsp_read(const DspState *dsp, uint8_t address);
// A register read the given ticks after the last step (1-32, or 0 and -1 in the ticks before
// a step run early for the read): a voice's ENVX, OUTX and ENDX bit are the step's from the
// tick after the chip writes them, those of the step before until then.
uint8_t dsp_read_after_step(const DspState *dsp, uint8_t address, int32_t elapsed);
// After a step: voice 0's ENVX or OUTX that a write put after the step's own, and the voice
// registers written after voice 0 or 1 read them (dsp.cpp).
void dsp_take_late_outputs(DspState *dsp);
// Voice n's GAIN as the voice reads it in the coming step.
static inline uint8_t dsp_voice_gain(const DspState *dsp, int n) {
  if (n < 2 && __builtin_expect((dsp->voice_late[n] >> 7) & 1, 0)) return dsp->gain_before[n];
  return dsp->regs[n << 4 | 7];
}
// Voice n's ENDX bit set (or cleared) by the step running, unless a write keeps it out.
static inline void dsp_endx_change(DspState *dsp, int n, bool set) {
  const uint8_t bit = (uint8_t)(1 << n);
  if (__builtin_expect(dsp->endx_kept_out & bit, 0)) return;
  if (dsp->endx_step != dsp->counter) {
    dsp->endx_step = dsp->counter;
    dsp->endx_at_step = dsp->regs[0x7C];
    dsp->endx_set = 0;
  }
  if (set) {
    dsp->regs[0x7C] |= bit;
    dsp->endx_set |= bit;
  } else {
    dsp->regs[0x7C] &= (uint8_t)~bit;
  }
}
// Before a step: the writes that keep ENDX changes out moved on to this step (dsp.cpp).
void dsp_endx_step(DspState *dsp);
void dsp_write(DspState *dsp, uint8_t address, uint8_t value);
// A register write ticks_to_step ticks before the next step (0: in the step's own tick,
// before it); dsp_write is a write a whole sample ahead.
void dsp_write_before_step(DspState *dsp, uint8_t address, uint8_t value, uint32_t ticks_to_step);
void dsp_serialize(DspState *dsp, StateSerializer *s);
// The registers written too late for the step before take effect, as they now stand; those
// written too late for this one wait for the next (dsp.cpp).
void dsp_take_late(DspState *dsp);
// Voice v's next four samples into its ring, from the header and first byte the step read and
// the byte after it, through the two samples before them; the block left once its last group
// is decoded (the loop block after one with the end flag, which returns true) (dsp_brr.cpp).
bool dsp_decode_group(DspState *dsp, int v, uint8_t header, uint8_t first);
