// The end of every S-DSP step: main volume, the optional shadow mix, the echo, mute, the
// MSU-1's track and the append to the output ring; the noise generator's step; and the echo
// stage before it: the echo buffer in audio RAM read through the 8-tap FIR filter and written
// back with feedback, DSP_ECHO_WRITE_TICKS ticks before the step as the chip does it late in
// the sample before, past the EDL and ESA reads that place it. The echo frame a step's stage
// writes takes the voices of the step before. The echo buffer is plain RAM (no I/O page side
// effects); every echo address wraps at 16 bits.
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

// Coefficient 0 weighs the oldest history entry, coefficient 7 the one just stored. The
// first seven products are summed with 16-bit wrap-around, which taken once at the end is
// the same as after each; the two channels go through the taps together.
static inline void fir(const DspState *dsp, uint8_t pos, int32_t *out_left, int32_t *out_right) {
  int32_t sum_left = 0, sum_right = 0;
  for (int k = 0; k < 7; k++) {
    const int i = (pos + 1 + k) & 7, c = dsp->fir_coef[k];
    sum_left += (dsp->fir_left[i] * c) >> 6;
    sum_right += (dsp->fir_right[i] * c) >> 6;
  }
  const int c = dsp->fir_coef[7];
  *out_left = dsp_clamp16((int16_t)sum_left + (int16_t)((dsp->fir_left[pos] * c) >> 6)) & ~1;
  *out_right = dsp_clamp16((int16_t)sum_right + (int16_t)((dsp->fir_right[pos] * c) >> 6)) & ~1;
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

// The echo stage dsp_echo_write runs ahead of the step, or the step's mix when it did not.
static inline void echo_stage(DspState *dsp) {
  // A pass through the buffer takes its length from EDL in its first sample, so an EDL
  // written after the last sample of a pass, or at any time while the length is 0, already
  // sets the pass that starts next.
  if (dsp->echo_index == 0) dsp->echo_countdown = dsp->echo_length;
  uint16_t address = (uint16_t)(dsp->echo_page + dsp->echo_index * 4);
  uint16_t address_right = (uint16_t)(address + 2);
  int16_t echo_left = read_word(dsp->ram, address);
  int16_t echo_right = read_word(dsp->ram, address_right);
  uint8_t pos = dsp->fir_pos & 7;
  dsp->fir_left[pos] = (int16_t)(echo_left >> 1);
  dsp->fir_right[pos] = (int16_t)(echo_right >> 1);
  // With both echo volumes at zero and the buffer write-protected the filter's output goes
  // nowhere: only its history moves.
  const bool echo_heard = dsp->echo_vol_left || dsp->echo_vol_right || dsp->echo_writes;
  int32_t fir_left = 0, fir_right = 0;
  if (echo_heard) fir(dsp, pos, &fir_left, &fir_right);
  dsp->echo_fir_left = (int16_t)fir_left;
  dsp->echo_fir_right = (int16_t)fir_right;

  if (dsp->echo_writes) {
    write_word(dsp->ram, address, dsp_clamp16(dsp->echo_in_left + ((fir_left * dsp->echo_feedback) >> 7)));
    write_word(dsp->ram, address_right,
               dsp_clamp16(dsp->echo_in_right + ((fir_right * dsp->echo_feedback) >> 7)));
  }
  dsp->fir_pos = (uint8_t)((pos + 1) & 7);
  // ESA as it stands after the frame is stored places the next stage's frame.
  dsp->echo_page = dsp->echo_base;
  // The countdown never rests at 0 (a saved 0 loads as 1): at a pass's end it holds the
  // length of the pass to come as EDL stands now.
  dsp->echo_index++;
  if (--dsp->echo_countdown == 0) {
    dsp->echo_countdown = dsp->echo_length;
    dsp->echo_index = 0;
  }
}

void dsp_echo_write(DspState *dsp) {
  echo_stage(dsp);
  dsp->echo_ran = 1;
}

// The stage reads nothing the step's voices change: it runs here when it did not run ahead.
void dsp_mix_output(DspState *dsp, int32_t dry_left, int32_t dry_right) {
  if (!dsp->echo_ran) echo_stage(dsp);
  int32_t main_left = (dry_left * dsp->main_vol_left) >> 7;
  int32_t main_right = (dry_right * dsp->main_vol_right) >> 7;
  if (main_left > 32767) main_left = 32767;
  if (main_right > 32767) main_right = 32767;
  if (dsp->shadow) shadow_mix(dsp->shadow, dsp, main_left, main_right, &main_left, &main_right);

  int32_t left = dsp_clamp16(main_left + ((dsp->echo_fir_left * dsp->echo_vol_left) >> 7));
  int32_t right = dsp_clamp16(main_right + ((dsp->echo_fir_right * dsp->echo_vol_right) >> 7));
  if (dsp->echo_writes) dsp_take_echo_input(dsp);
  dsp->echo_ran = 0;
  if (dsp->mute) left = right = 0;

  // The cartridge's streamed sound joins here, after the S-DSP's own mute.
  int16_t frame[2] = {(int16_t)left, (int16_t)right};
  msu1_mix(frame, 1);
  bool stored = dsp_ring_append(dsp, frame[0], frame[1]);
  audio_trace_frame(frame[0], frame[1], !stored, dsp_ring_count(dsp));
  dsp->step_toggle ^= 1;
}
