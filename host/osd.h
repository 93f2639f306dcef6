// The on-screen display: a status panel (frame rate, turbo, and a short-lived toast) in the
// top-left corner and a volume panel at the right edge. The OSD only builds images; the host
// draws them into each presented frame. Panels are rebuilt lazily when their content
// changed. Main thread only. Times compare by signed 32-bit differences of millisecond ticks.
#pragma once
#include <stdint.h>

// The clocks the OSD reads; tests inject their own, null restores SDL's.
struct OsdClock {
  uint32_t (*ticks_ms)(void);
  uint64_t (*counter)(void);
  uint64_t (*frequency)(void);
};
void osd_set_clock(const OsdClock *clock);

void osd_toggle_fps(void);
void osd_set_fps_visible(int on);
int osd_fps_visible(void);
// A change of turbo starts the frame rate's sampling afresh: the rate shown is that of the
// frames since (the number shown before stays until the first of them).
void osd_set_turbo(int on);
// Shows "PAUSED" in the status line while on.
void osd_set_paused(int on);
// While on, the status line (frame rate, turbo, pause) is left out and only toasts show: a
// modal panel that fills the picture keeps its heading, and no frame runs to be counted.
void osd_hold_back_status(int on);
// Once per presented frame: samples the frame rate.
void osd_fps_tick(void);

// Room of a toast's text, its terminator included: a longer text is shortened at a word.
enum { OSD_TOAST_TEXT = 128 };
void osd_toast(const char *text, int milliseconds);
void osd_toast_slot_saved(int slot);
void osd_toast_slot_loaded(int slot);
void osd_toast_slot_empty(int slot);
void osd_set_volume(int volume);

// The widest status panel the picture has room for, in panel pixels (0: no limit); longer
// lines wrap at spaces into more lines.
void osd_fit_width(int width);
// One line of a text laid out in the status panel: where it starts in the text, its length.
struct OsdLine {
  int start, length;
};
// The lines text takes in a status panel width pixels wide: at most (width - 8) / 16
// characters each (4 at the least), broken at spaces (dropped there), inside a word only
// when the word alone is longer than a line; at most room lines, the count returned.
int osd_layout(const char *text, int width, OsdLine *lines, int room);
// The toast's text as kept and shown; "" without a toast.
const char *osd_toast_text(void);
// 1 with the panel's pixels and size, or 0 with null and zeros when nothing is shown.
int osd_render_status(const uint32_t **pixels, int *width, int *height);
int osd_render_volume(const uint32_t **pixels, int *width, int *height);
void osd_ack_cleared(void);
// Grows with every change of what the panels show, a toast or the volume panel running out
// of time included: a frame drawn at one revision shows the OSD as it still is.
uint32_t osd_revision(void);
