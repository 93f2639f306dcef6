// APU port synchronisation: keeps the audio unit in step with the main CPU on the four port
// bytes ($2140-$217F). Reads catch the unit up to the CPU's present guest time first; writes
// are queued for the audio tick matching that time. Outside frames (after a timing reset),
// port traffic and idle wall-clock time become tick debt instead. It also holds the host's
// audio output rate. Emulation thread only; apu_sync_to_cpu and apu_touch expect the caller
// to hold the host lock, apu_port_write takes it itself.
#pragma once
#include <stdint.h>

enum { APU_SYNC_TICK_ALLOWANCE = 1048576, APU_MAX_PORT_FILTERS = 8 };

// A port-write filter: non-zero consumes the write.
typedef int (*ApuPortWriteFilter)(uint32_t address, uint8_t value);

extern uint8_t g_apu_frame_sync_off;
extern double g_audio_output_rate;

void apu_port_write(uint32_t address, uint8_t value);
void apu_sync_to_cpu(void);
void apu_touch(void);
void apu_suppress_frame_sync(int flag);
void audio_set_output_rate(int rate);
double audio_output_rate(void);
// The audio tick matching the CPU's present moment (meaningful while g_in_frame is set).
uint64_t apu_caller_time(void);
// Runs the audio unit to the image of a caller time: through its anchor once it has one,
// else by counting the caller time as its own clock. False when the allowance ran out.
bool apu_sync_run_until(uint64_t caller_time, uint32_t allowance);
// Adds a port-write filter; false when the list is full.
bool apu_add_port_write_filter(ApuPortWriteFilter filter);
