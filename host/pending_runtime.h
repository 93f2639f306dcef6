// Operations of the runtime's audio trace that the audio output calls; do-nothing defaults
// live beside this header until the audio trace defines them.
#pragma once
#include <stdint.h>

// runtime/audio_trace
void audio_stats_underflow(uint32_t occupancy, uint32_t missing);
void audio_stats_priming(uint32_t occupancy);
void audio_set_output_rate(int rate);
