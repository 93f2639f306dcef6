// The MSU-1: a data file read through $2001 from a 32-bit seek address, and 44.1 kHz
// stereo tracks played into the console's sound, all named from one pack base. A track
// plays on the console's clock: the S-DSP hands every output frame to msu1_mix, which adds
// the track there and moves its play place by one S-DSP step of console time, so the
// track keeps step with the game at any speed and goes back with the machine in a state
// load. Everything runs on the emulation thread. The track is read into a window of frames
// in memory; the window moves rarely and a whole short track or loop stays in it, so
// neither a tiny track nor a busy guest costs file traffic. The last few tracks selected stay
// open with their windows, and so does the answer that a number has no track, so a guest
// that switches between tracks opens each once; a track refused is said once a start.
// Offsets into files are 64-bit.
#include "coprocessors/msu1.h"

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console/guest_file.h"
#include "coprocessors/coproc.h"

enum {
  MSU1_WINDOW = 16384, // track frames held in memory
  MSU1_BEHIND = 4096,  // of them, the frames kept before the play place when the window moves
  MSU1_AHEAD = 2048,   // the window moves on once fewer frames than this lie ahead of the play
  MSU1_BASE_MAX = 1023,
  MSU1_BLOCK = 32,     // save block after its tag
  MSU1_KEPT = 4,       // tracks kept open (or known to be refused) after their select
};

// Track frames per S-DSP output frame, exactly: 44100 Hz of track over one S-DSP step of 32
// audio ticks, 17088 of which pass in 357368 master cycles of 21477272 Hz.
static const uint64_t STEP_FRAMES = 328331850, STEP_PHASES = 238934651;

// A track number's file kept open with its window of frames, or the answer that the number
// has no track.
struct Msu1Track {
  bool held;       // the slot holds a number's answer
  uint16_t number;
  FILE *file;      // null: the number's track was refused
  uint32_t loop;   // sample frames
  uint32_t offset; // 8 with the "MSU1" header, else 0
  uint64_t frames; // whole frames of audio in the file
  uint64_t window_start; // first track frame of the window
  uint32_t window_count;
  int16_t *window;       // stereo frames
  uint64_t last_select;  // when it was selected last, in selects
};

struct Msu1State {
  bool enabled, awaiting_rom, base_set;
  char base[MSU1_BASE_MAX + 1];
  uint16_t track_number;
  bool repeat, missing, track_selected, playing;
  uint8_t volume;
  Msu1Track kept[MSU1_KEPT];
  Msu1Track *track;      // the selected track; null when none is
  uint64_t selects;
  uint8_t said[65536 / 8]; // track numbers whose refusal was said
  uint64_t position;     // the track frame playing
  uint64_t phase;        // how far into it, in 1 / STEP_PHASES of a frame
  FILE *data;
  bool data_tried;
  uint64_t data_pos, data_file_pos; // logical place and where the file stands
  uint8_t seek[4];
};

static Msu1State s;
static int16_t s_windows[MSU1_KEPT][MSU1_WINDOW * 2];
static uint8_t s_bytes[MSU1_WINDOW * 4];

// One line on stdout, flushed at once.
static void say(const char *format, const char *text, const char *reason = nullptr) {
  printf(format, text, reason);
  fflush(stdout);
}

static void close_tracks(void) {
  for (Msu1Track &t : s.kept)
    if (t.file) fclose(t.file);
}

void msu1_init(void) {
  close_tracks();
  if (s.data) fclose(s.data);
  s = Msu1State{};
  s.volume = 255;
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
  GuestFileStatus status;
  s.data = guest_file_open(path, &status);
  s.data_file_pos = 0;
  if (!s.data) say("[MSU-1] data file %s %s: $2001 reads 0\n", path, status.reason);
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

// Reads up to bytes at offset; the count read (short only at the file's end or on an error).
static size_t read_at(FILE *f, uint8_t *into, size_t bytes, uint64_t offset) {
  size_t done = 0;
  while (done < bytes) {
    ssize_t got = pread(fileno(f), into + done, bytes - done, (off_t)(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += (size_t)got;
  }
  return done;
}

// Says why track number's file at path is refused, the first time only.
static void say_refused(uint16_t number, const char *path, const char *reason) {
  uint8_t bit = (uint8_t)(1u << (number & 7));
  if (s.said[number >> 3] & bit) return;
  s.said[number >> 3] |= bit;
  say("[MSU-1] track %s %s: skipped\n", path, reason);
}

// Opens track number's file into t; without a file (missing, refused, short or malformed) t
// holds the refusal.
static void track_open(Msu1Track *t, uint16_t number) {
  if (t->file) fclose(t->file);
  *t = Msu1Track{};
  t->held = true;
  t->number = number;
  t->window = s_windows[t - s.kept];
  char path[MSU1_BASE_MAX + 16];
  snprintf(path, sizeof path, "%s-%u.pcm", s.base, number);
  GuestFileStatus status;
  FILE *f = guest_file_open(path, &status);
  if (!f) {
    say_refused(number, path, status.reason);
    return;
  }
  uint8_t head[8];
  size_t got = read_at(f, head, 8, 0);
  bool tagged = got >= 4 && memcmp(head, "MSU1", 4) == 0;
  t->offset = tagged ? 8 : 0;
  t->loop = tagged && got == 8 ? le_get32(head + 4) : 0;
  t->frames = status.size > t->offset ? (status.size - t->offset) / 4 : 0;
  const char *fault = tagged && got < 8 ? "has a cut-off header"
                      : t->frames == 0   ? "holds no audio"
                      : t->loop >= t->frames ? "has its loop point past its end"
                                             : nullptr;
  if (fault) {
    say_refused(number, path, fault);
    fclose(f);
    return;
  }
  t->file = f;
}

// Track number, from the kept ones when it is there, else opened in place of the one selected
// longest ago; null when it has no track.
static Msu1Track *track_take(uint16_t number) {
  Msu1Track *t = nullptr;
  for (Msu1Track &k : s.kept)
    if (k.held && k.number == number) t = &k;
  if (!t) {
    t = &s.kept[0];
    for (Msu1Track &k : s.kept)
      if (k.last_select < t->last_select) t = &k;
    track_open(t, number);
  }
  t->last_select = ++s.selects;
  return t->file ? t : nullptr;
}

// Makes the window hold track frame f and what will likely play after it: the whole track
// when it fits, else the loop when it fits and f lies in it (repeat set), else a window's
// worth from a little before f. A read that comes up short ends the track there. False
// when f cannot be read.
static bool window_load(uint64_t f) {
  Msu1Track *t = s.track;
  uint64_t from, count;
  if (t->frames <= MSU1_WINDOW) {
    from = 0;
    count = t->frames;
  } else if (s.repeat && f >= t->loop && t->frames - t->loop <= MSU1_WINDOW) {
    from = t->loop;
    count = t->frames - t->loop;
  } else {
    from = f > MSU1_BEHIND ? f - MSU1_BEHIND : 0;
    count = t->frames - from < (uint64_t)MSU1_WINDOW ? t->frames - from : (uint64_t)MSU1_WINDOW;
  }
  size_t n = read_at(t->file, s_bytes, (size_t)count * 4, t->offset + from * 4) / 4;
  for (size_t i = 0; i < n; i++) {
    const uint8_t *b = s_bytes + 4 * i;
    t->window[2 * i] = (int16_t)(b[0] | b[1] << 8);
    t->window[2 * i + 1] = (int16_t)(b[2] | b[3] << 8);
  }
  t->window_start = from;
  t->window_count = (uint32_t)n;
  if (n < count) t->frames = from + n; // the file ended early: its end is here
  return f - from < n;
}

static inline bool in_window(uint64_t f) { return f - s.track->window_start < s.track->window_count; }

// Frame f of the track (silence when it cannot be read).
static inline void frame_at(uint64_t f, int *l, int *r) {
  if (!in_window(f) && !window_load(f)) {
    *l = *r = 0;
    return;
  }
  uint64_t i = f - s.track->window_start;
  *l = s.track->window[2 * i];
  *r = s.track->window[2 * i + 1];
}

// The play place after the track's end: the loop with repeat set, else the end itself,
// where the track stops.
static void wrap_or_stop(void) {
  const Msu1Track *t = s.track;
  if (s.position < t->frames) return;
  if (s.repeat && t->loop < t->frames) {
    s.position = t->loop + (s.position - t->frames) % (t->frames - t->loop);
    return;
  }
  s.position = t->frames;
  s.phase = 0;
  s.playing = false;
}

// Selects the track of the number registers, stopped at its start. A kept track is not
// opened again: selecting the same tracks over and over costs nothing.
static void select_track(void) {
  s.playing = false;
  s.position = s.phase = 0;
  s.track = track_take(s.track_number);
  s.track_selected = s.track != nullptr;
  s.missing = !s.track_selected;
}

void msu1_prefetch(void) {
  if (!s.playing) return;
  uint64_t ahead = s.position + MSU1_AHEAD;
  if (ahead >= s.track->frames) ahead = s.track->frames - 1; // the loop is read when it is reached
  if (!in_window(s.position) || !in_window(ahead)) window_load(s.position);
}

// ---- registers ----

uint8_t msu1_read(uint16_t address) {
  if (!msu1_active()) return 0;
  switch (address & 7) {
  case 0: return (uint8_t)(s.repeat << 5 | s.playing << 4 | s.missing << 3 | 1);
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
  case 6: s.volume = value; break;
  default:
    s.repeat = value & 2;
    s.playing = (value & 1) && s.track_selected && !s.missing;
    if (s.playing) wrap_or_stop(); // a track stopped at its end goes on only into its loop
    break;
  }
}

// ---- mix ----

static inline int16_t add_clamped(int16_t out, int v) {
  int sum = out + v;
  return (int16_t)(sum < -32768 ? -32768 : sum > 32767 ? 32767 : sum);
}

void msu1_mix(int16_t *frames, int count) {
  if (!s.playing) return;
  for (int i = 0; i < count && s.playing; i++) {
    const Msu1Track *t = s.track;
    if (s.volume) {
      int l0, r0, l1 = 0, r1 = 0;
      frame_at(s.position, &l0, &r0);
      uint64_t next = s.position + 1;
      if (next < t->frames) frame_at(next, &l1, &r1);
      else if (s.repeat && t->loop < t->frames) frame_at(t->loop, &l1, &r1);
      int64_t phase = (int64_t)s.phase, whole = (int64_t)STEP_PHASES;
      int l = l0 + (int)((l1 - l0) * phase / whole), r = r0 + (int)((r1 - r0) * phase / whole);
      frames[2 * i] = add_clamped(frames[2 * i], l * s.volume / 255);
      frames[2 * i + 1] = add_clamped(frames[2 * i + 1], r * s.volume / 255);
    }
    s.phase += STEP_FRAMES; // one or two whole frames and a part
    for (; s.phase >= STEP_PHASES; s.phase -= STEP_PHASES) s.position++;
    wrap_or_stop();
  }
}

// ---- save state ----

// Track number (2), flags (1: repeat, missing, selected, playing), volume (1), seek address
// (4), data place (8), the track frame playing (8), how far into it (8, IEEE double). A
// frame past the track's end, as older states hold after a loop, is followed into the loop.
void msu1_serialize(StateSerializer *ser) {
  if (!ser || !coproc_tagged_block(ser, "VXM1")) return;
  uint8_t b[MSU1_BLOCK] = {};
  le_put16(b, s.track_number);
  b[2] = (uint8_t)(s.repeat | s.missing << 1 | s.track_selected << 2 | s.playing << 3);
  b[3] = s.volume;
  memcpy(b + 4, s.seek, 4);
  le_put64(b + 8, s.data_pos);
  le_put64(b + 16, s.position);
  double fraction = (double)s.phase / (double)STEP_PHASES;
  uint64_t bits;
  memcpy(&bits, &fraction, 8);
  le_put64(b + 24, bits);
  ser->transfer(ser, b, sizeof b);
  uint16_t number = le_get16(b);
  bool selected = b[2] & 4, playing = b[2] & 8;
  uint64_t position = le_get64(b + 16);
  bits = le_get64(b + 24);
  memcpy(&fraction, &bits, 8);
  if (!(fraction >= 0 && fraction < 64)) fraction = 0;
  position += (uint64_t)fraction;
  uint64_t phase = (uint64_t)llround((fraction - floor(fraction)) * (double)STEP_PHASES);
  if (phase >= STEP_PHASES) phase = STEP_PHASES - 1;
  s.repeat = b[2] & 1;
  s.missing = b[2] & 2;
  s.volume = b[3];
  memcpy(s.seek, b + 4, 4);
  s.data_pos = le_get64(b + 8);
  if (number == s.track_number && selected == s.track_selected && position == s.position && phase == s.phase &&
      playing == s.playing)
    return; // a save, or a load of the present play
  s.track_number = number;
  if (!selected || !msu1_active()) s.track = nullptr;
  else if (!s.track || s.track->number != number) s.track = track_take(number);
  s.track_selected = s.track != nullptr;
  if (selected && !s.track_selected) s.missing = true; // the state's track is gone
  s.position = s.track_selected ? position : 0;
  s.phase = s.track_selected ? phase : 0;
  s.playing = playing && s.track_selected && !s.missing;
  if (s.track_selected) wrap_or_stop();
}
