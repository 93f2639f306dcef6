// The audio trace: watches the sound's road from the CPU's port writes to the audio device
// without changing it. It keeps the last 65536 produced stereo frames (for WAV dumps), the
// last 65536 events on the four CPU-SPC ports stamped with the beam position, and running
// counters of production, drops, consumption and underruns, printed once a second when
// VANTORIX_AUDIO_STATS asks. All state is process-global and never reset; the recorders
// run under the host lock, the two readers take it themselves.
#pragma once
#include <stdint.h>
#include <stdio.h>

enum {
  AUDIO_TRACE_FRAMES = 65536,
  AUDIO_TRACE_PORT_EVENTS = 65536,
  AUDIO_EVENT_CPU_WRITE = 4,
  AUDIO_EVENT_SPC_READ = 5,
  AUDIO_EVENT_SPC_WRITE = 6,
  AUDIO_EVENT_CPU_READ = 7,
  AUDIO_EVENT_DELIVER = 8,
};

// One port event as apu_port_events_copy hands it out (24 bytes, little-endian host).
struct ApuPortEvent {
  uint64_t produced;
  uint32_t frame;
  uint16_t line;
  uint16_t dot;
  uint8_t kind;
  uint8_t port;
  uint8_t value;
  uint8_t zero[5];
};
static_assert(sizeof(ApuPortEvent) == 24, "ApuPortEvent is 24 bytes");

// The running counters, as the stats line prints them.
struct AudioTraceCounters {
  uint64_t produced, prod_cpu, prod_audio, dropped, dropped_audible, drop_runs;
  uint64_t consumed, underflows, missing_frames, priming, consume_calls;
  uint32_t hiwater;
};

typedef void (*AudioTraceContextCb)(uint16_t *line, uint16_t *dot);

void audio_trace_frame(int16_t left, int16_t right, bool dropped, uint32_t occupancy);
void audio_trace_set_mode(int mode);
void audio_trace_dsp_write(uint8_t reg, uint8_t value);
void audio_trace_cpu_port_write(uint8_t port, uint8_t value);
void audio_trace_port_deliver(uint8_t port, uint8_t value);
void audio_trace_spc_port_read(uint8_t port, uint8_t value);
void audio_trace_spc_port_write(uint8_t port, uint8_t value);
void audio_trace_cpu_port_read(uint8_t port, uint8_t value);
void audio_stats_consume(uint32_t taken, uint32_t left);
void audio_stats_underflow(uint32_t occupancy, uint32_t missing);
void audio_stats_priming(uint32_t occupancy);
void audio_stats_apu_touch(int recently_active, uint64_t ticks);
void audio_stats_apu_sync(int kind, uint64_t ticks);
void audio_trace_set_context_cb(AudioTraceContextCb cb);
// The system's millisecond tick count (monotonic).
uint64_t audio_trace_ticks(void);
void audio_trace_counters(AudioTraceCounters *out);

// Copies port events from first_wanted on (at most max); the oldest kept and the end count
// go to the out-parameters when given. Returns the number copied.
uint32_t apu_port_events_copy(uint64_t first_wanted, uint32_t max, ApuPortEvent *dst,
                              uint64_t *first_kept, uint64_t *end);
// Writes kept frames from first (negative: the oldest kept) as a 32040 Hz 16-bit stereo WAV,
// at most max frames (0: all kept). 0 on success with the range written, -1 on failure.
int audio_trace_dump_wav(const char *path, int64_t first, uint64_t max, uint64_t *first_out,
                         uint64_t *count_out);
// The same WAV written on an open stream (left open): 0 when every byte was written.
int audio_trace_write_wav(FILE *f, int64_t first, uint64_t max, uint64_t *first_out, uint64_t *count_out);
