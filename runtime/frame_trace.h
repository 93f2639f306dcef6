// The per-frame traces of work RAM, audio RAM, S-DSP registers and S-DSP output, each
// switched on by its VANTORIX_ variable (read once). Called once per frame.
#pragma once

void frame_traces_run(void);
// Closes the trace files and reads the switches again at the next frame.
void frame_traces_reset(void);
