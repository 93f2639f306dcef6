// Rewind: a ring of in-memory save states taken every few frames, each with a 128 x 112
// thumbnail of the frame it was taken at, and the browsing cursor (0 = newest) that
// steps through them and commits one. The filmstrip drawing lives apart.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { REWIND_THUMB_W = 128, REWIND_THUMB_H = 112, REWIND_DEFAULT_DEPTH = 60, REWIND_DEFAULT_INTERVAL = 6 };

struct RewindSlot {
  uint8_t *blob; // owned, allocated on first use and kept
  uint64_t used;
  uint64_t capacity;
  uint32_t thumbnail[REWIND_THUMB_W * REWIND_THUMB_H];
  uint8_t has_thumbnail;
  uint8_t valid;
};

// The ring as the filmstrip reads it.
struct RewindView {
  const RewindSlot *ring;
  int depth, interval, write_index, count, cursor;
  bool browsing;
};

void snes_rewind_configure(int enabled, int depth, int interval);
void snes_rewind_init(void);
void snes_rewind_shutdown(void);
void snes_rewind_capture_thumbnail(const uint32_t *pixels, int width, int height);
// Whether the next snes_rewind_capture takes a snapshot (its thumbnail is needed only then).
bool snes_rewind_capture_due(void);
void snes_rewind_capture(void);
bool snes_rewind_open(void);
bool snes_rewind_is_open(void);
void snes_rewind_step(int direction);
void snes_rewind_commit(void);
void snes_rewind_cancel(void);
void snes_rewind_view(RewindView *out);
