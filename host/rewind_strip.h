// The rewind filmstrip picture: the "REWIND" title with the time back, the track, six cells
// of snapshot thumbnails around the browsing cursor and the footer badges, drawn into a
// 512 x 176 image. The ring itself belongs to the rewind module, which describes it here
// through a view; this module only draws.
#pragma once
#include <stdint.h>

enum { REWIND_STRIP_WIDTH = 512, REWIND_STRIP_HEIGHT = 176, REWIND_THUMB_WIDTH = 128, REWIND_THUMB_HEIGHT = 112 };

struct RewindStripView {
  int interval; // frames between snapshots
  int cursor;   // 0 the newest snapshot, k = k older
  int count;    // stored snapshots
  // The 128 x 112 thumbnail of the snapshot u back (0 newest), or null when it has none.
  const uint32_t *(*thumbnail)(int u, void *context);
  void *context;
};

// "-%d.%dS": the time back of the cursor, rounded to tenths.
void rewind_strip_label(int interval, int cursor, char *out, int capacity);
// Draws the filmstrip into pixels (512 x 176, stride 512).
void rewind_strip_draw(uint32_t *pixels, const RewindStripView *view);
// While the ring is browsed: draws the filmstrip and hands it out (512 x 176); else false
// with a null pointer and zero sizes.
bool snes_rewind_render(uint32_t **pixels, int *width, int *height);
