// The stage that ends every S-DSP step: main volume, the optional shadow mix, echo read
// through the 8-tap FIR filter, echo write-back and feedback, echo position, mute, noise,
// and the append of the finished frame to the output ring.
#pragma once
#include <stdint.h>

struct DspState;

// The echo buffer's input: the outputs of the voices whose EON bit is set, each scaled by its
// volume and summed with a clamp after each voice. The step reads it before its voices run,
// so it holds the voices of the step before (the chip writes a sample's echo frame late in
// the next sample, after the EDL and ESA reads that place it).
void dsp_echo_input(const DspState *dsp, int32_t *left, int32_t *right);
void dsp_mix_output(DspState *dsp, int32_t dry_left, int32_t dry_right, int32_t echo_left, int32_t echo_right);
