// The audio trace's recorders, counters, once-a-second statistics line and its two readers
// (port events, WAV dump). Frame k of production sits at sample slot k AND 65535 and port
// event k at slot k AND 65535; the produced count is the time stamp of every event. A drop
// run stays open until a kept frame, a DSP register write or a ring consume; it is extended
// only while its record is still within the event ring's last 16384 entries.
#include "runtime/audio_trace.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "console/outcalls.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame.h"
#include "runtime/outcalls.h"
#include "runtime/runtime.h"

// Keeps a running history of the sound produced and the traffic around it, in fixed rings that
// overwrite their oldest entries. audio_trace_frame stores each sample pair and advances the
// produced count, which push_event and log_port stamp on what they record, so events line up with
// samples. Port events go into both the port log and the general event ring. The recorders take no
// lock themselves, while the port-event copy and the WAV dump hold the host audio lock as they
// copy. Ring sizes must stay powers of two where a mask picks the slot.
enum { EVENT_RING = 16384, SNAP_RING = 512 };
enum { EV_DSP_WRITE = 1, EV_DROP_RUN = 2, EV_CONSUME = 3 };

struct TraceEvent {
  uint64_t produced;
  uint32_t value;
  uint8_t kind;
  uint8_t reg;
  uint8_t data;
  uint8_t mode;
};
static_assert(sizeof(TraceEvent) == 16, "trace events are 16 bytes");

struct StatsSnapshot {
  uint64_t ms, produced, dropped, consumed;
  uint32_t occupancy;
};

static int16_t s_samples[AUDIO_TRACE_FRAMES][2];
static ApuPortEvent s_port_log[AUDIO_TRACE_PORT_EVENTS];
static uint64_t s_port_count;
static TraceEvent s_events[EVENT_RING];
static uint64_t s_event_count;
// Running number of the open drop run's event, not its ring slot; -1 means no run is open.
static int64_t s_drop_run = -1;
// Who is driving the audio unit: apu_sync_to_cpu sets 1 around its run and 0 after it. Frames made
// in mode 1 count in prod_cpu, those in mode 2 in prod_audio, and others in neither.
static int s_mode;
static AudioTraceCounters s_c;
static StatsSnapshot s_snaps[SNAP_RING];
static uint32_t s_snap_count;
static uint64_t s_last_point_ms;
// -1 until the environment has been read, then 0 for off or 1 for on.
static int s_stats_switch = -1;
static FILE *s_stats_stream;
static bool s_stats_header;
static AudioTraceContextCb s_context;
static uint64_t s_touches, s_touch_ticks, s_sync_ticks[2];

// Per-port memory that keeps polling loops from filling the log. A read is logged if the other
// side has written since the last read or if the value differs. After a delivery of $05, three
// reads of $05 by the audio unit give one event, since the first clears delivered.
struct PortFilter {
  uint8_t spc_wrote, cpu_last_read, delivered, spc_last_read, spc_last_write;
};
static PortFilter s_ports[4];

// The stamp is the index of the next frame to be stored. Numbers keep growing and only the slot
// wraps, so an event's age can be told from s_event_count.
static void push_event(uint8_t kind, uint32_t value, uint8_t reg, uint8_t data) {
  TraceEvent *e = &s_events[s_event_count & (EVENT_RING - 1)];
  e->produced = s_c.produced;
  e->value = value;
  e->kind = kind;
  e->reg = reg;
  e->data = data;
  e->mode = (uint8_t)s_mode;
  s_event_count++;
}

// The beam position stays 0 without a context callback. The entry is cleared first so that nothing
// of the overwritten event remains in it.
static void log_port(uint8_t kind, uint8_t port, uint8_t value) {
  ApuPortEvent *e = &s_port_log[s_port_count & (AUDIO_TRACE_PORT_EVENTS - 1)];
  uint16_t line = 0, dot = 0;
  if (s_context) s_context(&line, &dot);
  memset(e, 0, sizeof *e);
  e->produced = s_c.produced;
  e->frame = g_frame_counter;
  e->line = line;
  e->dot = dot;
  e->kind = kind;
  e->port = port & 3;
  e->value = value;
  s_port_count++;
  push_event(kind, value, port & 3, value);
}

static void stats_open(void) {
  const char *v = getenv("VANTORIX_AUDIO_STATS");
  // Set to off before anything can fail, so a file that will not open is tried once and not again
  // each second.
  s_stats_switch = 0;
  if (!v || !*v || strcmp(v, "0") == 0) return;
  if (strcmp(v, "1") == 0) {
    s_stats_stream = stderr;
  } else {
    s_stats_stream = fopen(v, "a");
    if (!s_stats_stream) return;
  }
  s_stats_switch = 1;
}

static void stats_point(uint64_t now, uint32_t occupancy) {
  s_last_point_ms = now;
  StatsSnapshot *snap = &s_snaps[s_snap_count++ % SNAP_RING];
  snap->ms = now;
  snap->produced = s_c.produced;
  snap->dropped = s_c.dropped;
  snap->consumed = s_c.consumed;
  snap->occupancy = occupancy;
  if (s_stats_switch < 0) stats_open();
  if (s_stats_switch != 1) return;
  // The first point writes only the column names; rows start with the next point.
  if (!s_stats_header) {
    fputs("# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls "
          "occupancy hiwater prod_cpu prod_audio missing_frames priming\n", s_stats_stream);
    s_stats_header = true;
  } else {
    fprintf(s_stats_stream, "%llu %llu %llu %llu %llu %llu %llu %llu %u %u %llu %llu %llu %llu\n",
            (unsigned long long)now, (unsigned long long)s_c.produced, (unsigned long long)s_c.consumed,
            (unsigned long long)s_c.dropped, (unsigned long long)s_c.dropped_audible,
            (unsigned long long)s_c.drop_runs, (unsigned long long)s_c.underflows,
            (unsigned long long)s_c.consume_calls, occupancy, s_c.hiwater,
            (unsigned long long)s_c.prod_cpu, (unsigned long long)s_c.prod_audio,
            (unsigned long long)s_c.missing_frames, (unsigned long long)s_c.priming);
  }
  // Flushed at each point so the statistics can be followed while the program runs.
  fflush(s_stats_stream);
}

// Dropped frames are stored and counted as produced too, so the history has no gaps and event
// stamps stay true sample indexes.
void audio_trace_frame(int16_t left, int16_t right, bool dropped, uint32_t occupancy) {
  int16_t *slot = s_samples[s_c.produced & (AUDIO_TRACE_FRAMES - 1)];
  slot[0] = left;
  slot[1] = right;
  if (dropped) {
    // The run's record is still in the ring while at most 16384 events have been pushed since its
    // number was taken. With run 0 and s_event_count 16384, slot 0 is intact; one event more and
    // it holds something else, so a new record is started rather than changing a stranger's value.
    if (s_drop_run >= 0 && s_event_count - (uint64_t)s_drop_run <= EVENT_RING) {
      s_events[s_drop_run & (EVENT_RING - 1)].value++;
    } else {
      s_drop_run = (int64_t)s_event_count;
      push_event(EV_DROP_RUN, 1, 0, 0);
      s_c.drop_runs++;
    }
    s_c.dropped++;
    // Counts drops where either channel goes beyond 256 in size: 256 itself does not count, 257
    // does.
    if (left < -256 || left > 256 || right < -256 || right > 256) s_c.dropped_audible++;
  } else {
    s_drop_run = -1;
  }
  s_c.produced++;
  if (s_mode == 1) s_c.prod_cpu++;
  if (s_mode == 2) s_c.prod_audio++;
  if (occupancy > s_c.hiwater) s_c.hiwater = occupancy;
  // The clock is looked at on the first frame and every 32nd after it (1 ms of sound): a
  // point falls within a millisecond of its second, and the step does not pay for a clock read.
  if ((s_c.produced & 31) != 1) return;
  uint64_t now = audio_trace_ticks();
  if (now - s_last_point_ms >= 1000) stats_point(now, occupancy);
}

void audio_trace_set_mode(int mode) { s_mode = mode; }

void audio_trace_dsp_write(uint8_t reg, uint8_t value) {
  push_event(EV_DSP_WRITE, value, reg, value);
  // Closes the run so that later drops get their own record after this write, keeping the ring in
  // true order.
  s_drop_run = -1;
}

void audio_trace_cpu_port_write(uint8_t port, uint8_t value) {
  log_port(AUDIO_EVENT_CPU_WRITE, port, value);
}

void audio_trace_port_deliver(uint8_t port, uint8_t value) {
  s_ports[port & 3].delivered = 1;
  log_port(AUDIO_EVENT_DELIVER, port, value);
}

void audio_trace_spc_port_read(uint8_t port, uint8_t value) {
  PortFilter *f = &s_ports[port & 3];
  if (f->delivered || value != f->spc_last_read) log_port(AUDIO_EVENT_SPC_READ, port, value);
  f->delivered = 0;
  f->spc_last_read = value;
}

// Marks the port even when the byte is unchanged, so the CPU's next read is logged though the
// write itself is not.
void audio_trace_spc_port_write(uint8_t port, uint8_t value) {
  PortFilter *f = &s_ports[port & 3];
  f->spc_wrote = 1;
  if (value != f->spc_last_write) log_port(AUDIO_EVENT_SPC_WRITE, port, value);
  f->spc_last_write = value;
}

void audio_trace_cpu_port_read(uint8_t port, uint8_t value) {
  PortFilter *f = &s_ports[port & 3];
  if (f->spc_wrote || value != f->cpu_last_read) log_port(AUDIO_EVENT_CPU_READ, port, value);
  f->spc_wrote = 0;
  f->cpu_last_read = value;
}

// The event's data byte holds the frames left, capped at 255; value holds the full number taken.
void audio_stats_consume(uint32_t taken, uint32_t left) {
  s_c.consumed += taken;
  s_c.consume_calls++;
  push_event(EV_CONSUME, taken, 0, (uint8_t)(left > 255 ? 255 : left));
  s_drop_run = -1;
}

void audio_stats_underflow(uint32_t, uint32_t missing) {
  s_c.underflows++;
  s_c.missing_frames += missing;
}

void audio_stats_priming(uint32_t) { s_c.priming++; }

void audio_stats_apu_touch(int, uint64_t ticks) {
  s_touches++;
  s_touch_ticks += ticks;
}

void audio_stats_apu_sync(int kind, uint64_t ticks) { s_sync_ticks[kind ? 1 : 0] += ticks; }

void audio_trace_set_context_cb(AudioTraceContextCb cb) { s_context = cb; }

// Milliseconds from a monotonic clock, so setting the system time does not disturb the one-second
// spacing or the intervals apu_touch measures.
uint64_t audio_trace_ticks(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// Copies without taking the lock, unlike the two readers below.
void audio_trace_counters(AudioTraceCounters *out) { *out = s_c; }

// Copies from first_wanted or the oldest kept event, whichever is later. After 70000 events a
// request from 100 starts at 4464; a first_kept above first_wanted tells the caller that events
// were lost between. A first_wanted at or past the end copies nothing.
uint32_t apu_port_events_copy(uint64_t first_wanted, uint32_t max, ApuPortEvent *dst,
                              uint64_t *first_kept, uint64_t *end) {
  host_audio_lock();
  uint64_t stop = s_port_count;
  uint64_t kept = stop > AUDIO_TRACE_PORT_EVENTS ? stop - AUDIO_TRACE_PORT_EVENTS : 0;
  if (first_kept) *first_kept = kept;
  if (end) *end = stop;
  uint32_t n = 0;
  for (uint64_t k = first_wanted > kept ? first_wanted : kept; k < stop && n < max; k++)
    dst[n++] = s_port_log[k & (AUDIO_TRACE_PORT_EVENTS - 1)];
  host_audio_unlock();
  return n;
}

// Writes byte by byte, so the file is little-endian on any host.
static void put_le(uint8_t *p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Zeroes the outputs so a failed dump cannot leave a stale range with the caller.
static int wav_fail(uint64_t *first_out, uint64_t *count_out) {
  if (first_out) *first_out = 0;
  if (count_out) *count_out = 0;
  return -1;
}

// A negative first means the oldest kept frame, and a max of 0 means no limit. After 70000 frames,
// -1 starts at 4464 and a max of 100 then yields frames 4464 to 4563, the oldest rather than the
// newest.
int audio_trace_write_wav(FILE *f, int64_t first, uint64_t max, uint64_t *first_out, uint64_t *count_out) {
  uint64_t capacity = max == 0 || max > (uint64_t)AUDIO_TRACE_FRAMES ? (uint64_t)AUDIO_TRACE_FRAMES : max;
  int16_t *frames = (int16_t *)malloc(capacity * 4);
  if (!frames) {
    fprintf(stderr, "audio_trace_dump_wav: out of memory for %llu samples\n", (unsigned long long)capacity);
    return wav_fail(first_out, count_out);
  }
  // The lock covers only the copy; allocation and file output happen outside it so they do not
  // hold up the audio side.
  host_audio_lock();
  uint64_t produced = s_c.produced;
  uint64_t oldest = produced > AUDIO_TRACE_FRAMES ? produced - AUDIO_TRACE_FRAMES : 0;
  uint64_t start = first < 0 ? oldest : (uint64_t)first;
  if (start < oldest) start = oldest;
  if (start > produced) start = produced;
  uint64_t count = produced - start;
  if (max && count > max) count = max;
  if (count > capacity) count = capacity;
  for (uint64_t i = 0; i < count; i++) {
    const int16_t *slot = s_samples[(start + i) & (AUDIO_TRACE_FRAMES - 1)];
    frames[i * 2] = slot[0];
    frames[i * 2 + 1] = slot[1];
  }
  host_audio_unlock();

  uint8_t header[44];
  memcpy(header, "RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus 4 bytes per stereo frame.
  put_le(header + 4, (uint32_t)(count * 4 + 36), 4);
  memcpy(header + 8, "WAVEfmt ", 8);
  put_le(header + 16, 16, 4);
  put_le(header + 20, 1, 2);
  put_le(header + 22, 2, 2);
  put_le(header + 24, 32040, 4);
  // Bytes per second: 32040 frames of 4 bytes.
  put_le(header + 28, 128160, 4);
  put_le(header + 32, 4, 2);
  put_le(header + 34, 16, 2);
  memcpy(header + 36, "data", 4);
  put_le(header + 40, (uint32_t)(count * 4), 4);
  bool ok = fwrite(header, 1, sizeof header, f) == sizeof header;
  for (uint64_t i = 0; ok && i < count * 2; i++) {
    uint8_t b[2];
    put_le(b, (uint16_t)frames[i], 2);
    ok = fwrite(b, 1, 2, f) == 2;
  }
  free(frames);
  if (!ok) return wav_fail(first_out, count_out);
  if (first_out) *first_out = start;
  if (count_out) *count_out = count;
  return 0;
}

int audio_trace_dump_wav(const char *path, int64_t first, uint64_t max, uint64_t *first_out,
                         uint64_t *count_out) {
  if (!path || !*path) return wav_fail(first_out, count_out);
  // The file is made in memory, then written whole beside its name and renamed over it, so
  // the name holds the previous dump or this one, never a part.
  char *bytes = nullptr;
  size_t length = 0;
  FILE *f = open_memstream(&bytes, &length);
  if (!f) {
    fprintf(stderr, "audio_trace_dump_wav: out of memory for %s\n", path);
    return wav_fail(first_out, count_out);
  }
  bool ok = audio_trace_write_wav(f, first, max, first_out, count_out) == 0;
  // Closing the memory stream is what makes bytes and length final, so it must come before they
  // are used, even after a failed write.
  if (fclose(f) != 0) ok = false;
  ok = ok && temp_file_replace(path, bytes, length);
  free(bytes);
  if (!ok) {
    fprintf(stderr, "audio_trace_dump_wav: write failed for %s\n", path);
    // Resets the outputs again, since audio_trace_write_wav may have filled them before the
    // replacement failed.
    return wav_fail(first_out, count_out);
  }
  return 0;
}
