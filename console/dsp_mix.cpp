// The end of every S-DSP step: main volume, the optional shadow mix, the echo, mute, the
// MSU-1's track and the append to the output ring; the noise generator's step; and the echo
// stage before it: the echo buffer in audio RAM read through the 8-tap FIR filter and written
// back with feedback, in parts at their own ticks late in the sample before, as the chip does
// it. The echo frame a step's stage writes takes the voices of the step before. The echo
// buffer is plain RAM (no I/O page side effects); every echo address wraps at 16 bits.
#include "console/dsp_mix.h"

#include "console/dsp.h"
#include "console/dsp_ring.h"
#include "console/outcalls.h"
#include "console/shadow_mixer.h"
#include "coprocessors/msu1.h"

static inline int16_t read_word(const uint8_t *ram, uint16_t a) {
  return (int16_t)(ram[a] | ram[(uint16_t)(a + 1)] << 8);
}

static inline void write_word(uint8_t *ram, uint16_t a, int32_t v) {
  uint16_t w = (uint16_t)(v & 0xFFFE);
  ram[a] = (uint8_t)w;
  ram[(uint16_t)(a + 1)] = (uint8_t)(w >> 8);
}

const uint8_t g_dsp_echo_ticks[DSP_ECHO_PARTS] = {14, 13, 12, 11, 10, 8, 7, 6};

// Coefficient 0 weighs the oldest history entry, coefficient 7 the one just stored. The
// first seven products are summed with 16-bit wrap-around; the two channels go through the
// taps together.
static inline void taps(DspState *dsp, uint8_t pos, int first, int last) {
  int32_t sum_left = dsp->echo_sum_left, sum_right = dsp->echo_sum_right;
  for (int k = first; k <= last; k++) {
    const int i = (pos + 1 + k) & 7, c = dsp->fir_coef[k];
    sum_left += (dsp->fir_left[i] * c) >> 6;
    sum_right += (dsp->fir_right[i] * c) >> 6;
  }
  dsp->echo_sum_left = (int16_t)sum_left;
  dsp->echo_sum_right = (int16_t)sum_right;
}

static inline int16_t last_tap(int16_t sum, int16_t newest, int8_t c) {
  return (int16_t)(dsp_clamp16(sum + (int16_t)((newest * c) >> 6)) & ~1);
}

// The feedback product is taken to 16 bits before the echo input joins it (-32768 x -128
// wraps).
static inline int32_t fed_back(int16_t in, int16_t fir, int8_t efb) {
  return dsp_clamp16(in + (int16_t)((fir * efb) >> 7));
}

// The history entry the stage stores its frame in: fir_pos moves on as the left word comes.
static inline uint8_t stage_pos(const DspState *dsp) { return (uint8_t)((dsp->fir_pos - 1) & 7); }

// After the stored frame: a pass through the buffer takes its length from EDL in its first
// sample, so an EDL written after the last sample of a pass, or at any time while the length
// is 0, already sets the pass that starts next; ESA as it stands places the next frame. The
// countdown never rests at 0 (a saved 0 loads as 1): at a pass's end it holds the length of
// the pass to come as EDL stands now.
static inline void move_on(DspState *dsp) {
  if (dsp->echo_index == 0) dsp->echo_countdown = dsp->echo_length;
  dsp->echo_page = dsp->echo_base;
  dsp->echo_index++;
  if (--dsp->echo_countdown == 0) {
    dsp->echo_countdown = dsp->echo_length;
    dsp->echo_index = 0;
  }
}

static inline uint16_t next_frame(const DspState *dsp) { return (uint16_t)(dsp->echo_page + dsp->echo_index * 4); }

void dsp_echo_part(DspState *dsp) {
  const uint16_t frame = dsp->echo_frame;
  switch (dsp->echo_part++) {
  case 0: {
    const uint8_t pos = dsp->fir_pos & 7;
    dsp->fir_pos = (uint8_t)((pos + 1) & 7);
    dsp->fir_left[pos] = (int16_t)(read_word(dsp->ram, frame) >> 1);
    dsp->echo_sum_left = dsp->echo_sum_right = 0;
    taps(dsp, pos, 0, 0);
    break;
  }
  case 1:
    taps(dsp, stage_pos(dsp), 1, 2);
    dsp->fir_right[stage_pos(dsp)] = (int16_t)(read_word(dsp->ram, (uint16_t)(frame + 2)) >> 1);
    break;
  case 2: taps(dsp, stage_pos(dsp), 3, 5); break;
  case 3: {
    const uint8_t pos = stage_pos(dsp);
    taps(dsp, pos, 6, 6);
    dsp->echo_fir_left = last_tap(dsp->echo_sum_left, dsp->fir_left[pos], dsp->fir_coef[7]);
    dsp->echo_fir_right = last_tap(dsp->echo_sum_right, dsp->fir_right[pos], dsp->fir_coef[7]);
    break;
  }
  case 4: dsp->echo_efb = dsp->echo_feedback; break;
  case 5: dsp->echo_sides = dsp->echo_writes; break;
  case 6:
    dsp->echo_sides |= (uint8_t)(dsp->echo_writes << 1);
    if (dsp->echo_sides & 1) write_word(dsp->ram, frame, fed_back(dsp->echo_in_left, dsp->echo_fir_left, dsp->echo_efb));
    move_on(dsp);
    break;
  default:
    if (dsp->echo_sides & 2)
      write_word(dsp->ram, (uint16_t)(frame + 2), fed_back(dsp->echo_in_right, dsp->echo_fir_right, dsp->echo_efb));
    dsp->echo_frame = next_frame(dsp);
    break;
  }
}

// The stage at once where nothing hears or stores it: the frame goes into the history and the
// position moves on; the filter's output stays 0.
static void quiet_stage(DspState *dsp) {
  const uint8_t pos = dsp->fir_pos & 7;
  dsp->fir_left[pos] = (int16_t)(read_word(dsp->ram, dsp->echo_frame) >> 1);
  dsp->fir_right[pos] = (int16_t)(read_word(dsp->ram, (uint16_t)(dsp->echo_frame + 2)) >> 1);
  dsp->fir_pos = (uint8_t)((pos + 1) & 7);
  dsp->echo_fir_left = dsp->echo_fir_right = 0;
  move_on(dsp);
  dsp->echo_frame = next_frame(dsp);
  dsp->echo_part = DSP_ECHO_PARTS;
}

void dsp_echo_rest(DspState *dsp) {
  if (dsp->echo_part == 0 && !dsp_echo_live(dsp)) {
    quiet_stage(dsp);
    return;
  }
  while (dsp->echo_part < DSP_ECHO_PARTS) dsp_echo_part(dsp);
}

void dsp_noise_step(DspState *dsp) {
  uint16_t n = dsp->noise;
  uint16_t feedback = (n ^ (n >> 1)) & 1;
  n = (uint16_t)((n & 0x7FFE) | feedback << 15);
  dsp->noise = (uint16_t)((int16_t)n >> 1);
}

void dsp_take_echo_input(DspState *dsp) {
  int32_t in_left = 0, in_right = 0;
  for (int n = 0; n < DSP_VOICES; n++) {
    const DspVoice *v = &dsp->voices[n];
    if (!v->eon) continue;
    in_left = dsp_clamp16(in_left + ((v->output * v->vol_left) >> 6));
    in_right = dsp_clamp16(in_right + ((v->output * v->vol_right) >> 6));
  }
  dsp->echo_in_left = (int16_t)in_left;
  dsp->echo_in_right = (int16_t)in_right;
}

// The stage reads nothing the step's voices change: its parts that did not run ahead run here.
void dsp_mix_output(DspState *dsp, int32_t dry_left, int32_t dry_right) {
  if (dsp->echo_part < DSP_ECHO_PARTS) dsp_echo_rest(dsp);
  int32_t main_left = (dry_left * dsp->main_vol_left) >> 7;
  int32_t main_right = (dry_right * dsp->main_vol_right) >> 7;
  if (main_left > 32767) main_left = 32767;
  if (main_right > 32767) main_right = 32767;
  if (dsp->shadow) shadow_mix(dsp->shadow, dsp, main_left, main_right, &main_left, &main_right);

  int32_t left = dsp_clamp16(main_left + ((dsp->echo_fir_left * dsp->echo_vol_left) >> 7));
  int32_t right = dsp_clamp16(main_right + ((dsp->echo_fir_right * dsp->echo_vol_right) >> 7));
  if (dsp->echo_writes) dsp_take_echo_input(dsp);
  dsp->echo_part = 0;
  if (dsp->mute) left = right = 0;

  // The cartridge's streamed sound joins here, after the S-DSP's own mute.
  int16_t frame[2] = {(int16_t)left, (int16_t)right};
  msu1_mix(frame, 1);
  bool stored = dsp_ring_append(dsp, frame[0], frame[1]);
  audio_trace_frame(frame[0], frame[1], !stored, dsp_ring_count(dsp));
  dsp->step_toggle ^= 1;
}
