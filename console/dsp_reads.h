// The S-DSP's register reads at each voice's own cycles (dsp_reads.cpp), for the register file
// (dsp.cpp) and the step's events.
#pragma once
#include <stdint.h>

#include "console/dsp.h"

enum { DSP_SAMPLE_TICKS = 32, DSP_REG_FLG = 0x6C };

// A voice register's side effects on its voice (dsp.cpp).
void dsp_write_voice(DspVoice *v, uint8_t reg, uint8_t value);
// Voice register address, written ticks_to_step ticks before the coming step (the register
// file holds the value; before is what it held).
void dsp_voice_register_written(DspState *dsp, uint8_t address, uint8_t before, uint32_t ticks_to_step);
// FLG's soft reset (on) written ticks_to_step ticks before the coming step, before the
// S-DSP takes it.
void dsp_soft_reset_written(DspState *dsp, uint8_t on, uint32_t ticks_to_step);
// At the coming step's start, before its voices, and at its end.
void dsp_reads_before_step(DspState *dsp);
void dsp_reads_after_step(DspState *dsp);
