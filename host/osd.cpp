// Status OSD state and panel rendering. The status panel holds the status line (at most 63
// characters) and the toast (at most OSD_TOAST_TEXT - 1, a longer one shortened at a word
// with "..."), at scale 2, wrapped at spaces into as many lines as the width the picture
// leaves needs; the volume panel is a 60 x 160 bar with its percentage. The frame rate is
// sampled afresh whenever turbo starts or ends, so it never mixes the two speeds.
// All state is process-wide.
#include "host/osd.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include "host/draw.h"
#include "host/log.h"

// The widest panel holds 64 characters of 16 pixels and a margin of 4 on either side: 64 x 16 + 8
// = 1032.
static constexpr int GLYPH_W = 16, LINE_H = 18, STATUS_MAX_W = 1032, MIN_LINE_CHARS = 4;
// Wrapped at the narrowest width, each of the two texts takes at most this many lines.
static constexpr int STATUS_TEXT_LINES = 63 / MIN_LINE_CHARS + 1;
static constexpr int TOAST_TEXT_LINES = (OSD_TOAST_TEXT - 1) / MIN_LINE_CHARS + 1;
static constexpr int STATUS_LINES = STATUS_TEXT_LINES + TOAST_TEXT_LINES;
// With 16 status lines and 32 toast lines the height is 48 x 18 + 6 = 870 rows. The static pixel
// buffer is sized from this, so a change of line height or toast room resizes it too.
static constexpr int STATUS_MAX_H = STATUS_LINES * LINE_H + 6, VOLUME_W = 60, VOLUME_H = 160;
static constexpr int FPS_RING = 64;

static uint32_t sdl_ticks(void) { return SDL_GetTicks(); }
static uint64_t sdl_counter(void) { return SDL_GetPerformanceCounter(); }
static uint64_t sdl_frequency(void) { return SDL_GetPerformanceFrequency(); }
static const OsdClock k_sdl_clock = {sdl_ticks, sdl_counter, sdl_frequency};
static OsdClock s_clock = k_sdl_clock;

static int s_fps_on, s_turbo_on, s_paused_on, s_status_held_back;
static float s_ring[FPS_RING];
static float s_mean;
// s_ring_index is the slot written next. s_ring_filled turns 1 when it first wraps, and from then
// on every slot holds a sample.
static int s_ring_index, s_ring_filled;
// 0 means there is no earlier tick to measure from.
static uint64_t s_last_counter;
static int s_shown_rate; // kept while a fresh sampling has no sample yet

static char s_status[64];
static int s_status_visible;
static char s_toast[OSD_TOAST_TEXT];
static int s_toast_active;
static uint32_t s_toast_expiry;

static uint32_t s_status_px[STATUS_MAX_W * STATUS_MAX_H];
// s_status_valid at 0 marks the pixels and size as out of date; the next render rebuilds them.
static int s_status_w, s_status_h, s_status_valid;
static int s_fit_width = STATUS_MAX_W;

static uint32_t s_volume_px[VOLUME_W * VOLUME_H];
static int s_volume_shown = -1, s_volume_dirty, s_volume_visible;
static uint32_t s_volume_hide;

static int s_needs_clear;
static uint32_t s_revision;

void osd_set_clock(const OsdClock *clock) { s_clock = clock ? *clock : k_sdl_clock; }

// The signed difference survives the wrap of the tick counter: now 5 and when 0xFFFFFFF0 differ by
// 21, so the time is reached. It holds while the two lie less than 2^31 ms, about 24 days, apart.
static bool reached(uint32_t now, uint32_t when) { return (int32_t)(now - when) >= 0; }

// Drops the samples taken so far; the next tick's interval is the first sample.
static void restart_sampling(void) {
  // The slots must be zero, not just forgotten: osd_fps_tick subtracts the old value of the slot
  // it overwrites from the mean.
  memset(s_ring, 0, sizeof s_ring);
  s_mean = 0;
  s_ring_index = 0;
  s_ring_filled = 0;
}

// Also forgets the last tick, so the next one only takes a reading and the one after it gives the
// first sample. Until then the rate shows as 0.
static void reset_sampler(void) {
  restart_sampling();
  s_last_counter = 0;
  s_shown_rate = 0;
}

static void rebuild_status_text(void) {
  if (s_ring_filled || s_ring_index > 0) {
    // s_mean is the sum over all 64 slots divided by 64, even while some are empty. Four samples
    // of 60 give 240 / 64 = 3.75, and 3.75 x 64 / 4 brings back 60.
    double rate = s_ring_filled ? s_mean : (double)s_mean * FPS_RING / s_ring_index;
    s_shown_rate = (int)(rate + 0.5);
  }
  int shown = s_shown_rate;
  char text[64];
  if (s_fps_on && s_turbo_on)
    snprintf(text, sizeof text, "%d FPS  TURBO", shown);
  else if (s_fps_on)
    snprintf(text, sizeof text, "%d FPS", shown);
  else if (s_turbo_on)
    snprintf(text, sizeof text, "TURBO");
  else
    text[0] = '\0';
  if (s_paused_on) snprintf(text + strlen(text), sizeof text - strlen(text), "%sPAUSED", text[0] ? "  " : "");
  // Emptied last, after the rate has been worked out, so s_shown_rate stays current while the line
  // is held back.
  if (s_status_held_back) text[0] = '\0';
  // An unchanged text leaves the revision and the pixels alone, so a steady frame rate costs no
  // rebuild.
  if (strcmp(text, s_status) == 0) return;
  if (s_status_visible && !text[0]) s_needs_clear = 1;
  snprintf(s_status, sizeof s_status, "%s", text);
  s_status_visible = s_status[0] != '\0';
  s_status_valid = 0;
  s_revision++;
}

void osd_toggle_fps(void) {
  s_fps_on = !s_fps_on;
  if (s_fps_on) reset_sampler();
  rebuild_status_text();
}

void osd_set_fps_visible(int on) {
  // The flag is always 0 or 1, so it compares directly with on != 0. Setting the state it already
  // has keeps the samples.
  if (s_fps_on == (on != 0)) return;
  s_fps_on = on != 0;
  if (s_fps_on) reset_sampler();
  rebuild_status_text();
}

int osd_fps_visible(void) { return s_fps_on; }

void osd_set_turbo(int on) {
  if (s_turbo_on == (on != 0)) return;
  s_turbo_on = on != 0;
  // Must come before the rebuild, which then finds no samples and keeps the number last shown
  // instead of averaging the old speed.
  restart_sampling();
  rebuild_status_text();
}

void osd_set_paused(int on) {
  if (s_paused_on == (on != 0)) return;
  s_paused_on = on != 0;
  rebuild_status_text();
}

void osd_hold_back_status(int on) {
  if (s_status_held_back == (on != 0)) return;
  s_status_held_back = on != 0;
  rebuild_status_text();
}

void osd_fps_tick(void) {
  uint64_t c = s_clock.counter(), f = s_clock.frequency();
  // An unchanged counter would divide by zero, and without an earlier tick there is no interval.
  // Either way the reading is still stored below for the next tick.
  if (c != s_last_counter && f != 0 && s_last_counter != 0) {
    float sample = (float)((double)f / (double)(c - s_last_counter));
    // The running mean gives up the oldest sample's share and takes the new one's, without summing
    // the ring: replacing 30 by 62 raises it by 32 / 64 = 0.5.
    s_mean = s_mean + (sample - s_ring[s_ring_index]) / FPS_RING;
    s_ring[s_ring_index] = sample;
    s_ring_index = (s_ring_index + 1) % FPS_RING;
    if (s_ring_index == 0) s_ring_filled = 1;
    if (s_fps_on) rebuild_status_text();
  }
  s_last_counter = c;
}

// text into the toast; one too long for it ends at the last word that fits, then "...".
static void keep_toast_text(const char *text) {
  size_t length = strlen(text);
  if (length < sizeof s_toast) {
    memcpy(s_toast, text, length + 1);
    return;
  }
  // Room for "..." and the terminator leaves 124 characters. The search starts at text[124], the
  // first character left out, so a word ending exactly there is kept whole.
  size_t room = sizeof s_toast - 4, cut = room;
  while (cut > 0 && text[cut] != ' ') cut--;
  while (cut > 0 && text[cut - 1] == ' ') cut--;
  // Without a space to cut at, the text is cut inside the word.
  if (cut == 0) cut = room;
  snprintf(s_toast, sizeof s_toast, "%.*s...", (int)cut, text);
}

// A new toast replaces the current one and its time. A null or empty text changes nothing, and a
// duration below 1 becomes 2000 ms.
void osd_toast(const char *text, int milliseconds) {
  if (!text || !*text) return;
  keep_toast_text(text);
  s_toast_expiry = s_clock.ticks_ms() + (uint32_t)(milliseconds < 1 ? 2000 : milliseconds);
  s_toast_active = 1;
  s_status_valid = 0;
  s_needs_clear = 0;
  s_revision++;
  host_log("osd: %s", s_toast);
}

// format must take exactly one int.
static void toast_slot(const char *format, int slot) {
  char text[OSD_TOAST_TEXT];
  snprintf(text, sizeof text, format, slot);
  osd_toast(text, 2000);
}

void osd_toast_slot_saved(int slot) { toast_slot("Slot %d saved", slot); }
void osd_toast_slot_loaded(int slot) { toast_slot("Slot %d loaded", slot); }
void osd_toast_slot_empty(int slot) { toast_slot("Slot %d empty", slot); }

void osd_set_volume(int volume) {
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  // The shown volume starts at -1, outside the clamped range, so the first call always marks the
  // panel for drawing. The mark stays until a render, so several changes in between cost one
  // rebuild.
  if (volume != s_volume_shown) s_volume_dirty = 1;
  // Showing a hidden panel again counts as a change even at the same volume. Repeating the volume
  // of a drawn, visible panel only extends its 1500 ms.
  if (s_volume_dirty || !s_volume_visible) s_revision++;
  s_volume_shown = volume;
  s_volume_visible = 1;
  s_volume_hide = s_clock.ticks_ms() + 1500;
}

// Callers may pass null for any result they do not need.
static void give(const uint32_t *px, int w, int h, const uint32_t **pixels, int *width, int *height) {
  if (pixels) *pixels = px;
  if (width) *width = w;
  if (height) *height = h;
}

void osd_fit_width(int width) {
  // The pixel buffer is STATUS_MAX_W wide, so a larger width is cut to it, and 0 or less means the
  // full width.
  int fit = width < 1 || width > STATUS_MAX_W ? STATUS_MAX_W : width;
  if (fit == s_fit_width) return;
  s_fit_width = fit;
  s_status_valid = 0;
  s_revision++;
}

// For width 104 a line holds (104 - 8) / 16 = 6 characters, and "Slot 3 saved" becomes {0, 6}
// "Slot 3" and {7, 5} "saved". Text beyond room lines is left out.
int osd_layout(const char *text, int width, OsdLine *lines, int room) {
  int per_line = (width - 8) / GLYPH_W;
  if (per_line < MIN_LINE_CHARS) per_line = MIN_LINE_CHARS;
  int count = 0;
  const char *p = text;
  while (*p && count < room) {
    while (*p == ' ') p++;
    int left = (int)strlen(p);
    if (!left) break;
    int take = left <= per_line ? left : per_line;
    if (take < left) {
      // The search begins one past the line's last character, so a word that ends exactly at the
      // edge stays on this line.
      int space = take;
      while (space > 0 && p[space] != ' ') space--;
      // Leading spaces are already skipped, so reaching 0 means the word is longer than the line,
      // and take stays at the full line.
      if (space > 0) take = space;
    }
    int shown = take;
    while (shown > 0 && p[shown - 1] == ' ') shown--;
    // The length leaves out trailing spaces, though p still moves past them with take.
    lines[count++] = {(int)(p - text), shown};
    p += take;
  }
  return count;
}

const char *osd_toast_text(void) { return s_toast_active ? s_toast : ""; }

static void rebuild_status_panel(void) {
  OsdLine lines[STATUS_LINES];
  // Line starts are offsets into their own string, so each line also remembers whether it came
  // from the status or the toast.
  const char *texts[STATUS_LINES];
  int count = 0;
  if (s_status[0]) {
    int n = osd_layout(s_status, s_fit_width, lines + count, STATUS_TEXT_LINES);
    for (int i = 0; i < n; i++) texts[count++] = s_status;
  }
  if (s_toast_active) {
    int n = osd_layout(s_toast, s_fit_width, lines + count, TOAST_TEXT_LINES);
    for (int i = 0; i < n; i++) texts[count++] = s_toast;
  }
  int longest = 0;
  for (int i = 0; i < count; i++)
    if (lines[i].length > longest) longest = lines[i].length;
  // The size must be known before drawing: the drawing calls and the caller treat the buffer as an
  // image of exactly this width, not of STATUS_MAX_W.
  s_status_w = longest * GLYPH_W + 8;
  s_status_h = count * LINE_H + 6;
  draw_fill_rect(s_status_px, s_status_w, s_status_h, 0, 0, s_status_w, s_status_h, 0xFF202020u);
  for (int i = 0; i < count; i++) {
    char text[OSD_TOAST_TEXT];
    // Copies the line out so that it ends in a terminator; in s_status or s_toast the text runs on
    // past it.
    snprintf(text, sizeof text, "%.*s", lines[i].length, texts[i] + lines[i].start);
    draw_text_full(s_status_px, s_status_w, s_status_h, 4, 4 + LINE_H * i, text, 0xFFFFFFFFu, 2);
  }
  s_status_valid = 1;
}

// Ends the toast and hides the volume panel once their time is up.
static void expire(void) {
  // The status line may remain after the toast, so its panel has to be laid out again without it.
  if (s_toast_active && reached(s_clock.ticks_ms(), s_toast_expiry)) {
    s_toast_active = 0;
    s_toast[0] = '\0';
    s_status_valid = 0;
    s_needs_clear = 1;
    s_revision++;
  }
  // The volume pixels are not marked dirty here: the same volume shown again can use them as they
  // are.
  if (s_volume_visible && reached(s_clock.ticks_ms(), s_volume_hide)) {
    s_volume_visible = 0;
    s_needs_clear = 1;
    s_revision++;
  }
}

// Expires first, so that asking for the revision is enough to notice a panel whose time has run
// out.
uint32_t osd_revision(void) {
  expire();
  return s_revision;
}

// The pixels belong to the OSD and are overwritten by the next rebuild, so a caller that needs
// them longer must copy them.
int osd_render_status(const uint32_t **pixels, int *width, int *height) {
  give(nullptr, 0, 0, pixels, width, height);
  expire();
  if (!s_toast_active && !s_status[0]) return 0;
  if (!s_status_valid) rebuild_status_panel();
  give(s_status_px, s_status_w, s_status_h, pixels, width, height);
  return 1;
}

static void rebuild_volume_panel(void) {
  uint32_t *px = s_volume_px;
  draw_fill_rect(px, VOLUME_W, VOLUME_H, 0, 0, VOLUME_W, VOLUME_H, 0xC0202020u);
  draw_fill_rect(px, VOLUME_W, VOLUME_H, 22, 4, 16, 128, 0xFF505050u);
  // The level is rounded to 64 steps of two pixels on a track from row 4 to row 132. Volume 50
  // gives d = 32, a bar of 64 pixels starting at row 68.
  int d = (s_volume_shown * 64 + 50) / 100;
  draw_fill_rect(px, VOLUME_W, VOLUME_H, 22, 132 - 2 * d, 16, 2 * d, 0xFFFFFFFFu);
  // These rows are the bar's top at 25, 50 and 75 percent, so they must follow any change to the
  // track.
  static const int tick_rows[] = {100, 68, 36};
  for (int row : tick_rows) {
    draw_fill_rect(px, VOLUME_W, VOLUME_H, 20, row, 2, 2, 0xFFC0C0C0u);
    draw_fill_rect(px, VOLUME_W, VOLUME_H, 38, row, 2, 2, 0xFFC0C0C0u);
  }
  char label[8];
  int length = snprintf(label, sizeof label, "%d%%", s_volume_shown);
  // Centres the label: half the panel is 30 and half a glyph is 8, so "50%" starts at 30 - 24 = 6.
  draw_text_full(px, VOLUME_W, VOLUME_H, 30 - 8 * length, 138, label, 0xFFFFFFFFu, 2);
}

int osd_render_volume(const uint32_t **pixels, int *width, int *height) {
  give(nullptr, 0, 0, pixels, width, height);
  expire();
  if (!s_volume_visible) return 0;
  if (s_volume_dirty) {
    rebuild_volume_panel();
    s_volume_dirty = 0;
  }
  give(s_volume_px, VOLUME_W, VOLUME_H, pixels, width, height);
  return 1;
}

void osd_ack_cleared(void) { s_needs_clear = 0; }
