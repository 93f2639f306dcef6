// The stage that ends every S-DSP step: main volume, the optional shadow mix, echo read
// through the 8-tap FIR filter, echo write-back and feedback, echo position, mute, noise,
// and the append of the finished frame to the output ring.
#pragma once
#include <stdint.h>

struct DspState;

void dsp_mix_output(DspState *dsp, int32_t dry_left, int32_t dry_right);
