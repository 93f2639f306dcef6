// The MSU-1: a data file read through $2001 from a 32-bit seek address, and 44.1 kHz
// stereo tracks streamed into the host's output, all named from one pack base. The
// emulation thread owns both files: it opens, seeks and reads them without the host lock
// and swaps what it read into the track stream under the lock. The audio thread's mix
// reads only that stream: a ring of read-ahead frames, the play flags and the play place.
// Offsets into the files are 64-bit.
#include "coprocessors/msu1.h"

#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "console/outcalls.h"
#include "coprocessors/coproc.h"

double audio_output_rate(void); // runtime/apu_sync

enum {
  MSU1_RING = 16384,        // read-ahead frames, a power of two
  MSU1_REFILL = MSU1_RING / 8, // the least room worth a read
  MSU1_BASE_MAX = 1023,
  MSU1_BLOCK = 32,          // save block after its tag
};

// The open track (emulation thread only).
struct Msu1Track {
  FILE *file;
  uint32_t loop;    // sample frames
  uint32_t offset;  // 8 with the "MSU1" header, else 0
  uint64_t frames;  // whole frames of audio in the file
  uint64_t next;    // frame the next read returns
};

// What the mix reads and the emulation thread changes, under the host lock.
struct Msu1Stream {
  int16_t ring[MSU1_RING * 2];
  uint32_t head, count;  // unplayed frames
  uint32_t generation;   // bumped whenever the ring is emptied
  bool ended;            // nothing follows the ring's frames
  bool playing;
  uint8_t volume;
  double position;       // fraction of the head frame already played
  uint64_t played;       // frames the mix has taken since the track started
};

struct Msu1State {
  bool enabled, awaiting_rom, base_set;
  char base[MSU1_BASE_MAX + 1];
  uint16_t track_number;
  bool repeat, missing, track_selected;
  bool restore_pending;   // a load asked for the selected track at stream.played
  Msu1Track track;
  FILE *data;
  bool data_tried;
  uint64_t data_pos, data_file_pos;  // logical place and where the file stands
  uint8_t seek[4];
};

static Msu1State s;
static Msu1Stream g_stream;
static int16_t s_staging[MSU1_RING * 2];
static uint8_t s_bytes[MSU1_RING * 4];

// One line on stdout about text (a path or the base), flushed at once.
static void say(const char *format, const char *text) {
  printf(format, text);
  fflush(stdout);
}

static void close_track(Msu1Track *t) {
  if (t->file) fclose(t->file);
  *t = Msu1Track{};
}

void msu1_init(void) {
  close_track(&s.track);
  if (s.data) fclose(s.data);
  s = Msu1State{};
  host_audio_lock();
  g_stream.head = g_stream.count = 0;
  g_stream.generation++;
  g_stream.ended = g_stream.playing = false;
  g_stream.volume = 255;
  g_stream.position = 0;
  g_stream.played = 0;
  host_audio_unlock();
  const char *v = getenv("VANTORIX_MSU1");
  if (!v || !v[0]) return;
  s.enabled = true;
  if (!strcasecmp(v, "1") || !strcasecmp(v, "on") || !strcasecmp(v, "true") || !strcasecmp(v, "auto")) {
    s.awaiting_rom = true;
    say("[MSU-1] enabled: base='%s'\n", "(awaiting ROM path)");
    return;
  }
  snprintf(s.base, sizeof s.base, "%s", v);
  s.base_set = true;
  msu1_autodetect_base();
  say("[MSU-1] enabled: base='%s'\n", s.base);
}

void msu1_autodetect_base(void) {
  struct stat st;
  if (!s.base_set || stat(s.base, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  char found[MSU1_BASE_MAX + 1];
  int tracks = msu1_find_pack(s.base, found, sizeof found);
  if (!tracks) return;
  memcpy(s.base, found, sizeof found);
  printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", s.base, tracks);
  fflush(stdout);
}

void msu1_set_rom_path(const char *path) {
  if (!s.enabled || !s.awaiting_rom || s.base_set || !path || !path[0]) return;
  snprintf(s.base, sizeof s.base, "%s", path);
  char *dot = strrchr(s.base, '.');
  char *slash = strrchr(s.base, '/'), *back = strrchr(s.base, '\\');
  if (dot && (!slash || dot > slash) && (!back || dot > back)) *dot = 0;
  s.base_set = true;
}

bool msu1_active(void) { return s.enabled && s.base_set; }

// ---- data file ----

static void data_open_once(void) {
  if (s.data_tried) return;
  s.data_tried = true;
  char path[MSU1_BASE_MAX + 8];
  snprintf(path, sizeof path, "%s.msu", s.base);
  s.data = fopen(path, "rb");
  s.data_file_pos = 0;
  if (!s.data) say("[MSU-1] data file %s is missing: $2001 reads 0\n", path);
}

static uint8_t data_read(void) {
  data_open_once();
  uint64_t at = s.data_pos++;
  if (!s.data) return 0;
  if (s.data_file_pos != at && fseeko(s.data, (off_t)at, SEEK_SET) != 0) {
    s.data_file_pos = UINT64_MAX;
    return 0;
  }
  int c = fgetc(s.data);
  s.data_file_pos = c == EOF ? UINT64_MAX : at + 1;
  return c == EOF ? 0 : (uint8_t)c;
}

// ---- track files ----

// Reads up to max frames into s_staging, looping to the loop point when repeat is set;
// *ended tells that the track has nothing more to give.
static uint32_t track_read(Msu1Track *t, uint32_t max, bool repeat, bool *ended) {
  uint32_t n = 0;
  bool read_since_seek = true;
  *ended = false;
  while (n < max) {
    if (t->next >= t->frames) {
      if (!repeat || !read_since_seek || t->loop >= t->frames ||
          fseeko(t->file, (off_t)((uint64_t)t->loop * 4 + t->offset), SEEK_SET) != 0) {
        *ended = true;
        break;
      }
      t->next = t->loop;
      read_since_seek = false;
    }
    uint64_t left = t->frames - t->next;
    uint32_t want = max - n < left ? max - n : (uint32_t)left;
    size_t got = fread(s_bytes, 4, want, t->file);
    for (size_t i = 0; i < got; i++) {
      const uint8_t *b = s_bytes + 4 * i;
      s_staging[2 * (n + i)] = (int16_t)(b[0] | b[1] << 8);
      s_staging[2 * (n + i) + 1] = (int16_t)(b[2] | b[3] << 8);
    }
    n += (uint32_t)got;
    t->next += got;
    if (got) read_since_seek = true;
    if (got < want) t->frames = t->next; // the file ended early: its end is here
  }
  return n;
}

// The frame of t that follows `played` frames of play: past the end it loops into the
// track when repeat is set, else it stays at the end.
static uint64_t frame_after(const Msu1Track *t, uint64_t played, bool repeat) {
  if (played < t->frames) return played;
  if (!repeat || t->loop >= t->frames) return t->frames;
  return t->loop + (played - t->frames) % (t->frames - t->loop);
}

// Opens track number's file positioned at the frame that follows `at` frames of play. False, with one line said, for a missing, short or malformed file.
static bool track_open(uint16_t number, uint64_t at, bool repeat, Msu1Track *t) {
  char path[MSU1_BASE_MAX + 16];
  snprintf(path, sizeof path, "%s-%u.pcm", s.base, number);
  *t = Msu1Track{};
  FILE *f = fopen(path, "rb");
  if (!f) {
    say("[MSU-1] track %s is missing: skipped\n", path);
    return false;
  }
  uint8_t head[8];
  size_t got = fread(head, 1, 8, f);
  bool tagged = got >= 4 && memcmp(head, "MSU1", 4) == 0;
  const char *fault = nullptr;
  if (tagged && got < 8) fault = "has a cut-off header";
  uint64_t size = 0;
  if (!fault && (fseeko(f, 0, SEEK_END) != 0 || (off_t)(size = (uint64_t)ftello(f)) < 0)) fault = "cannot be read";
  if (!fault) {
    t->offset = tagged ? 8 : 0;
    t->loop = tagged ? (uint32_t)(head[4] | head[5] << 8 | head[6] << 16 | (uint32_t)head[7] << 24) : 0;
    t->frames = (size - t->offset) / 4;
    if (t->frames == 0) fault = "holds no audio";
    else if (t->loop >= t->frames) fault = "has its loop point past its end";
  }
  if (!fault) {
    at = frame_after(t, at, repeat);
    if (fseeko(f, (off_t)(t->offset + at * 4), SEEK_SET) != 0) fault = "cannot be read";
  }
  if (fault) {
    printf("[MSU-1] track %s %s: skipped\n", path, fault);
    fflush(stdout);
    fclose(f);
    *t = Msu1Track{};
    return false;
  }
  t->file = f;
  t->next = at;
  return true;
}

// Puts the opened track (or none) in place with n staged frames; played and position
// start the stream's play place. The old file is closed after the swap.
static void install(Msu1Track *next, uint32_t n, bool ended, uint64_t played, double position, bool playing) {
  Msu1Track old = s.track;
  s.track = *next;
  host_audio_lock();
  Msu1Stream *m = &g_stream;
  memcpy(m->ring, s_staging, (size_t)n * 4);
  m->head = 0;
  m->count = n;
  m->generation++;
  m->ended = ended || !s.track.file;
  m->played = played;
  m->position = position;
  m->playing = playing && s.track.file;
  host_audio_unlock();
  close_track(&old);
}

static void select_track(void) {
  Msu1Track t;
  bool ok = track_open(s.track_number, 0, s.repeat, &t);
  bool ended = false;
  uint32_t n = ok ? track_read(&t, MSU1_RING, s.repeat, &ended) : 0;
  s.missing = !ok;
  s.track_selected = ok;
  s.restore_pending = false;
  install(&t, n, ended, 0, 0, false);
}

// A load's track: the selected one opened again at the play place the load gave.
static void restore_track(void) {
  s.restore_pending = false;
  host_audio_lock();
  uint64_t played = g_stream.played;
  double position = g_stream.position;
  bool playing = g_stream.playing;
  host_audio_unlock();
  Msu1Track t{};
  bool ok = s.track_selected && track_open(s.track_number, played, s.repeat, &t);
  bool ended = false;
  uint32_t n = ok ? track_read(&t, MSU1_RING, s.repeat, &ended) : 0;
  install(&t, n, ended, played, position, playing);
}

// Reads ahead again from the present play place, since a change of the repeat bit changes
// what follows the track's end. Frames the mix takes meanwhile are dropped from the read.
static void reread_from_play_place(void) {
  Msu1Track *t = &s.track;
  host_audio_lock();
  uint64_t played = g_stream.played;
  host_audio_unlock();
  uint64_t at = frame_after(t, played, s.repeat);
  bool ended = true;
  uint32_t n = 0;
  if (fseeko(t->file, (off_t)(t->offset + at * 4), SEEK_SET) == 0) {
    t->next = at;
    n = track_read(t, MSU1_RING, s.repeat, &ended);
  } else {
    t->next = t->frames;
  }
  host_audio_lock();
  Msu1Stream *m = &g_stream;
  uint64_t taken = m->played - played;
  uint32_t skip = taken < n ? (uint32_t)taken : n;
  memcpy(m->ring, s_staging + 2 * skip, (size_t)(n - skip) * 4);
  m->head = 0;
  m->count = n - skip;
  m->generation++;
  m->ended = ended;
  host_audio_unlock();
}

void msu1_prefetch(void) {
  if (!msu1_active()) return;
  if (s.restore_pending) restore_track();
  if (!s.track.file) return;
  host_audio_lock();
  uint32_t room = MSU1_RING - g_stream.count, generation = g_stream.generation;
  bool ended = g_stream.ended;
  host_audio_unlock();
  if (room < MSU1_REFILL || (ended && !s.repeat)) return;
  uint32_t n = track_read(&s.track, room, s.repeat, &ended);
  host_audio_lock();
  Msu1Stream *m = &g_stream;
  if (m->generation == generation) {
    for (uint32_t i = 0; i < n; i++) {
      uint32_t at = (m->head + m->count + i) & (MSU1_RING - 1);
      m->ring[2 * at] = s_staging[2 * i];
      m->ring[2 * at + 1] = s_staging[2 * i + 1];
    }
    m->count += n;
    m->ended = ended;
  }
  host_audio_unlock();
}

// ---- registers ----

uint8_t msu1_read(uint16_t address) {
  if (!msu1_active()) return 0;
  switch (address & 7) {
  case 0: {
    host_audio_lock();
    bool playing = g_stream.playing;
    host_audio_unlock();
    return (uint8_t)(s.repeat << 5 | playing << 4 | s.missing << 3 | 1);
  }
  case 1: return data_read();
  default: return (uint8_t)"S-MSU1"[(address & 7) - 2];
  }
}

void msu1_write(uint16_t address, uint8_t value) {
  if (!msu1_active()) return;
  unsigned reg = address & 7;
  switch (reg) {
  case 0: case 1: case 2: s.seek[reg] = value; break;
  case 3:
    s.seek[3] = value;
    data_open_once();
    s.data_pos = le_get32(s.seek);
    break;
  case 4: s.track_number = value; break;
  case 5:
    s.track_number = (uint16_t)(s.track_number | value << 8);
    select_track();
    break;
  case 6:
    host_audio_lock();
    g_stream.volume = value;
    host_audio_unlock();
    break;
  default: {
    bool repeat = value & 2;
    bool changed = repeat != s.repeat;
    s.repeat = repeat;
    if (changed && s.track.file && !s.restore_pending) reread_from_play_place();
    host_audio_lock();
    g_stream.playing = (value & 1) && s.track_selected && !s.missing;
    host_audio_unlock();
    break;
  }
  }
}

// ---- mix ----

static inline void ring_frame(const Msu1Stream *m, uint32_t i, int *l, int *r) {
  if (i >= m->count) {
    *l = *r = 0;
    return;
  }
  uint32_t at = (m->head + i) & (MSU1_RING - 1);
  *l = m->ring[2 * at];
  *r = m->ring[2 * at + 1];
}

static inline int16_t add_clamped(int16_t out, int v) {
  int sum = out + v;
  return (int16_t)(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
}

void msu1_mix(int16_t *frames, int count) {
  Msu1Stream *m = &g_stream;
  if (count <= 0 || !frames || !msu1_active() || !m->playing) return;
  double rate = audio_output_rate();
  double step = rate < 1 ? 1.0 : 44100.0 / rate;
  double position = m->position;
  int volume = m->volume;
  if (volume) {
    for (int i = 0; i < count; i++) {
      double x = i * step + position;
      uint32_t o = (uint32_t)x;
      double t = x - o;
      int l0, r0, l1, r1;
      ring_frame(m, o, &l0, &r0);
      ring_frame(m, o + 1, &l1, &r1);
      int l = (int)(l0 + (l1 - l0) * t), r = (int)(r0 + (r1 - r0) * t);
      frames[2 * i] = add_clamped(frames[2 * i], l * volume / 255);
      frames[2 * i + 1] = add_clamped(frames[2 * i + 1], r * volume / 255);
    }
  }
  double end = count * step + position;
  uint32_t wanted = (uint32_t)end;
  uint32_t taken = wanted < m->count ? wanted : m->count;
  m->head = (m->head + taken) & (MSU1_RING - 1);
  m->count -= taken;
  m->played += taken;
  m->position = end - taken;
  if (taken < wanted) {
    m->position = 0;
    if (m->ended) m->playing = false;
  }
}

// ---- save state ----

// Track number (2), flags (1: repeat, missing, selected, playing), volume (1), seek address
// (4), data place (8), frames played (8), play fraction (8, IEEE double).
void msu1_serialize(StateSerializer *ser) {
  if (!ser || !coproc_tagged_block(ser, "VXM1")) return;
  uint8_t b[MSU1_BLOCK] = {};
  host_audio_lock();
  Msu1Stream *m = &g_stream;
  le_put16(b, s.track_number);
  b[2] = (uint8_t)(s.repeat | s.missing << 1 | s.track_selected << 2 | m->playing << 3);
  b[3] = m->volume;
  memcpy(b + 4, s.seek, 4);
  le_put64(b + 8, s.data_pos);
  le_put64(b + 16, m->played);
  uint64_t bits;
  memcpy(&bits, &m->position, 8);
  le_put64(b + 24, bits);
  ser->transfer(ser, b, sizeof b);
  uint16_t number = le_get16(b);
  bool selected = b[2] & 4, playing = b[2] & 8;
  uint64_t played = le_get64(b + 16);
  bits = le_get64(b + 24);
  double position;
  memcpy(&position, &bits, 8);
  if (!(position >= 0 && position < 64)) position = 0;
  bool repeat = b[2] & 1;
  bool same = repeat == s.repeat && selected == s.track_selected && number == s.track_number &&
              (!selected || played == m->played);
  s.repeat = repeat;
  s.missing = b[2] & 2;
  memcpy(s.seek, b + 4, 4);
  s.data_pos = le_get64(b + 8);
  m->volume = b[3];
  if (!same) {
    s.track_number = number;
    s.track_selected = selected;
    s.restore_pending = true;
    m->head = m->count = 0;
    m->generation++;
    m->ended = false;
    m->played = played;
    m->position = position;
  }
  m->playing = playing && selected && !s.missing;
  host_audio_unlock();
}
