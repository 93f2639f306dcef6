// The stage that ends every S-DSP step: main volume, the optional shadow mix, echo read
// through the 8-tap FIR filter, echo write-back and feedback, echo position, mute and the
// append of the finished frame to the output ring; and the noise generator's step.
#pragma once
#include <stdint.h>

struct DspState;

void dsp_mix_output(DspState *dsp, int32_t dry_left, int32_t dry_right);
// The noise generator's next value (its rate decides when: dsp_voice.cpp).
void dsp_noise_step(DspState *dsp);
// The echo input of the voices' latest outputs, for the echo frame the next step writes: the
// outputs of the voices whose EON bit is set, each scaled by its volume, with a clamp after
// each. The mix takes it while echo writes are on, FLG as it turns them on.
void dsp_take_echo_input(DspState *dsp);
