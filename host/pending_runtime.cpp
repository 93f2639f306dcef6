// Do-nothing defaults of the audio-trace operations the audio output calls.
#include "host/pending_runtime.h"

void audio_stats_underflow(uint32_t, uint32_t) {}
void audio_stats_priming(uint32_t) {}
void audio_set_output_rate(int) {}
