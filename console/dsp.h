// The S-DSP: the console's sound generator over the audio RAM. Each dsp_step advances the
// eight voices by one sample (BRR decoding, Gaussian interpolation or noise, ADSR/GAIN
// envelopes, pitch modulation), then the mix stage (dsp_mix) applies the main volume and
// echo and appends one stereo frame to the output ring (dsp_ring). Samples are held at
// half scale (15 significant bits). The step stands for the chip's sample as it closes, when
// voice 0 writes its ENVX; the chip latches KON six cycles before that, so a KON write in
// the last DSP_KON_LATCH_TICKS ticks before a step waits for the step after it. One cycle
// before each latch it clears from KON the bits the latch before took, whether or not KON
// was written since: a voice's bit written again in between does not key it on again. The chip
// reads the header of the block a voice decodes on every sample: the step reads it on the step
// after the voice moves on to the block, when it decodes the block and again after a store
// into a page that holds a voice's header. The chip reads and stores the echo frame of a
// sample's mix late in the sample before: dsp_echo_write does so DSP_ECHO_WRITE_TICKS ticks
// before the step.
// Invariants: fir_pos < 8; the sample index of every counter's low 16 bits plus 3 stays
// inside the 19-entry buffer; header_pages has voice v's bit in the page of
// dsp_header_address only.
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
  // Steps after the key-on step in which the voice's position stands still.
  DSP_KON_DELAY = 6,
  // Ticks before a step inside which a KON write misses that step's latch.
  DSP_KON_LATCH_TICKS = 6,
  // Ticks before a step at which its echo frame is read and stored.
  DSP_ECHO_WRITE_TICKS = 7,
  // What the coming step has to do before its voices: a KON write that missed its latch
  // waits for the step after it (late), where it is taken (due); headers read again; the
  // key-ons of the last toggle step to be cleared from KON on the next (clear), unless the
  // last KON write came between that clear and its latch (fresh).
  DSP_EVENT_KON_LATE = 1,
  DSP_EVENT_KON_DUE = 2,
  DSP_EVENT_HEADERS = 4,
  DSP_EVENT_KON_CLEAR = 8,
  DSP_EVENT_KON_FRESH = 16,
  DSP_EVENTS_SAVED = DSP_EVENT_KON_LATE | DSP_EVENT_KON_DUE | DSP_EVENT_KON_CLEAR | DSP_EVENT_KON_FRESH,
  // The saved events' byte also holds whether the coming step's echo stage has run.
  DSP_SAVED_ECHO_RAN = 32,
};

struct DspVoice {
  uint16_t pitch;
  // The position the next step reads its sample at; $10000 or more once the last move crossed
  // into the next block, which the next step decodes as it begins.
  uint32_t counter;
  uint16_t played; // the position the last sounding step read its sample at
  uint8_t pmon;
  int16_t buffer[19];
  uint8_t srcn;
  uint16_t brr_addr;
  // Whether the chip has left the decoded block for the next one, as it does once the
  // position reaches the block's eighth sample (it decodes four samples at a time, well
  // ahead of the position): then brr_addr is the next block's header and the step decodes
  // that block when the position crosses into it. mark is the position at which the step
  // moves on: $7000 within the decoded block, $10000 once ahead.
  uint8_t ahead;
  uint32_t mark;
  uint8_t block_flags;
  uint8_t block_phase; // blocks decoded since key-on, modulo 3 (the first block is 0)
  int16_t p1, p2;
  uint8_t non;
  uint16_t attack_period, decay_period, sustain_period, gain_period;
  uint16_t rate_counter;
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
  uint8_t ends; // the voices whose block header read on this step ends without loop
  uint8_t fresh_ends; // the voices that moved on to a block whose header ends without loop
  uint8_t header_pages[256]; // bit v: voice v's block header lies in this page
  uint8_t mute;
  uint8_t soft_reset;
  int8_t main_vol_left, main_vol_right;
  uint16_t noise;
  uint16_t noise_period;
  uint16_t noise_counter;
  uint8_t echo_writes;
  int8_t echo_vol_left, echo_vol_right;
  int8_t echo_feedback;
  uint16_t echo_base;
  uint16_t echo_length;
  uint16_t echo_countdown;
  uint16_t echo_index;
  int16_t echo_in_left, echo_in_right; // the voices of the last step, for the next echo frame
  uint8_t echo_ran; // the coming step's echo stage has run
  int16_t echo_fir_left, echo_fir_right; // its filter output, for the step's mix
  uint8_t fir_pos;
  int8_t fir_coef[8];
  int16_t fir_left[8], fir_right[8];
  int16_t ring[DSP_RING_FRAMES][2];
  uint32_t ring_written;
  uint32_t ring_read;
};

extern const uint16_t g_dsp_rate_table[32];
extern const uint16_t g_dsp_gauss[512];

// v saturated to 16 bits; the saturation, which sums seldom need, out of line (dsp_voice.cpp).
int32_t dsp_saturate16(int32_t v);
static inline int32_t dsp_clamp16(int32_t v) { return __builtin_expect((int16_t)v == v, 1) ? v : dsp_saturate16(v); }

DspState *dsp_create(uint8_t *ram);
void dsp_reset(DspState *dsp);
void dsp_step(DspState *dsp);
// The coming step's echo stage: the frame at the echo position read through the filter (its
// output kept for the step's mix), the frame stored with the last step's voices and the
// feedback while echo writes are on, and the position moved on. Due DSP_ECHO_WRITE_TICKS
// ticks before the step, which runs it if it has not run (dsp_mix.cpp).
void dsp_echo_write(DspState *dsp);
uint8_t dsp_read(const DspState *dsp, uint8_t address);
void dsp_write(DspState *dsp, uint8_t address, uint8_t value);
// A register write ticks_to_step ticks before the next step (0: in the step's own tick,
// before it); dsp_write is a write a whole sample ahead.
void dsp_write_before_step(DspState *dsp, uint8_t address, uint8_t value, uint32_t ticks_to_step);
void dsp_serialize(DspState *dsp, StateSerializer *s);
// Decodes the voice's next 16-sample BRR block into buffer[3..18] (dsp_brr.cpp).
void dsp_decode_block(DspState *dsp, int v);
// The sixteen samples of the block voice v decodes next, leaving the voice as it was.
void dsp_peek_next_block(const DspState *dsp, int v, int16_t out[16]);
// The address of the header the chip reads on every step: the decoded block's, or the next
// block's once the voice is ahead.
static inline uint16_t dsp_header_address(const DspVoice *v) {
  return (uint16_t)(v->brr_addr - (v->ahead ? 0 : 9));
}
static inline uint8_t dsp_block_header(const DspState *dsp, const DspVoice *v) {
  return dsp->ram[dsp_header_address(v)];
}
// Voice v's header moved on from the one at before: its page follows (dsp_brr.cpp).
static inline void dsp_header_moved(DspState *dsp, int v, uint16_t before) {
  dsp->header_pages[before >> 8] &= (uint8_t)~(1 << v);
  dsp->header_pages[dsp_header_address(&dsp->voices[v]) >> 8] |= (uint8_t)(1 << v);
}
// The chip leaves voice v's decoded block for the next (the loop block after one with the end
// flag, which sets the voice's ENDX bit), whose header it reads from the next step on.
void dsp_move_ahead(DspState *dsp, int v);
// header_pages made anew from the voices, and the headers read on the coming step.
void dsp_headers_track(DspState *dsp);
// An audio RAM byte was stored: a header in its page is read again on the coming step.
static inline void dsp_note_ram_write(DspState *dsp, uint16_t address) {
  if (__builtin_expect(dsp->header_pages[address >> 8] != 0, 0)) dsp->step_events |= DSP_EVENT_HEADERS;
}
// A block header that ends without loop silences voice v once the step has read its sample.
static inline void dsp_end_of_sample(DspState *dsp, int v) { dsp->ends |= (uint8_t)(1 << v); }
