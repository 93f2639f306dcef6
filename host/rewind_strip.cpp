// The rewind filmstrip drawing: a translucent 512 x 176 panel with the title, the time label,
// the track, six thumbnail cells (oldest left, the cursor's cell framed in white) and the
// footer, drawn over the rewind module's view of its ring into one image of its own.
#include "host/rewind_strip.h"

#include <stdio.h>
#include <string.h>

#include "host/draw.h"
#include "host/rewind.h"

// Draws the filmstrip for the rewind browser. snes_rewind_render takes a view of the ring, wraps
// it in a RewindStripView whose callback is ring_thumbnail, and has rewind_strip_draw paint it.
// The drawing thus reaches snapshots only through that callback, by their distance from the
// newest, and knows nothing of slot order.
enum { W = REWIND_STRIP_WIDTH, H = REWIND_STRIP_HEIGHT, CELL_W = 72, CELL_H = 63 };

// Assumes 60 frames a second. Interval 6 and cursor 5 give "-0.5S". Tenths can round up to 10,
// which carries: interval 1 and cursor 59 are 0.983 s and give "-1.0S".
void rewind_strip_label(int interval, int cursor, char *out, int capacity) {
  float t = (float)interval * (float)cursor / 60.0f;
  int whole = (int)t;
  int tenths = (int)((t - (float)whole) * 10.0f + 0.5f);
  if (tenths >= 10) {
    whole++;
    tenths = 0;
  }
  snprintf(out, (size_t)capacity, "-%d.%dS", whole, tenths);
}

// Cells start 78 pixels apart and are 72 wide, which leaves room for the frames. A null thumb
// gives a plain dark cell.
static void draw_cell(uint32_t *pixels, int j, const uint32_t *thumb) {
  int x0 = 12 + 78 * j, y0 = 42;
  for (int row = 0; row < CELL_H; row++)
    for (int col = 0; col < CELL_W; col++)
      pixels[(y0 + row) * W + x0 + col] =
          thumb ? thumb[(row * REWIND_THUMB_HEIGHT / CELL_H) * REWIND_THUMB_WIDTH + col * REWIND_THUMB_WIDTH / CELL_W] |
                      0xFF000000u
                : 0xFF202028u;
}

void rewind_strip_draw(uint32_t *pixels, const RewindStripView *view) {
  char label[32];
  draw_fill_rect(pixels, W, H, 0, 0, W, H, 0xE0101014);
  draw_text(pixels, W, H, 12, 10, "REWIND", 0xFFFFD24D, 2);
  rewind_strip_label(view->interval, view->cursor, label, sizeof label);
  // Right-aligned to x 500 at 16 pixels a character: five characters start at 420.
  draw_text(pixels, W, H, 500 - 16 * (int)strlen(label), 10, label, 0xFFE2E5EB, 2);
  draw_fill_rect(pixels, W, H, 12, 30, 488, 4, 0xFF303030);
  // The division needs at least two snapshots. The bar is full at the newest and shrinks to 2
  // pixels at the oldest, so it never vanishes.
  if (view->count > 1) {
    int filled = 488 - view->cursor * 488 / (view->count - 1);
    draw_fill_rect(pixels, W, H, 12, 30, filled > 2 ? filled : 2, 4, 0xFFE0E0E0);
  }
  draw_fill_rect(pixels, W, H, 0, 132, 512, 44, 0xFF171B25);
  draw_button_badge(pixels, W, H, 12, 145, 'A', 0xFF6BE06B);
  draw_text(pixels, W, H, 36, 150, "SELECT", 0xFFE2E5EB, 1);
  draw_button_badge(pixels, W, H, 120, 145, 'B', 0xFFFF6B6B);
  draw_text(pixels, W, H, 144, 150, "BACK", 0xFFE2E5EB, 1);
  // Picks the newest snapshot shown, keeping the cursor inside the strip. With count 60 and cursor
  // 10, first is 7, the cells run from 12 down to 7 and the cursor is in cell 2. With three
  // snapshots first is 0, and only the three right cells are drawn.
  int first = view->cursor - 3 < view->count - 6 ? view->cursor - 3 : view->count - 6;
  if (first < 0) first = 0;
  for (int j = 0; j < 6; j++) {
    int u = first + 5 - j;
    if (u < 0 || u >= view->count) continue;
    draw_cell(pixels, j, view->thumbnail ? view->thumbnail(u, view->context) : nullptr);
    int bx = 11 + 78 * j, by = 41, bw = 74, bh = 65;
    if (u == view->cursor) {
      draw_rect_outline(pixels, W, H, bx, by, bw, bh, 0xFFFFFFFF);
      draw_rect_outline(pixels, W, H, bx + 1, by + 1, bw - 2, bh - 2, 0xFFFFFFFF);
    } else {
      draw_rect_outline(pixels, W, H, bx, by, bw, bh, 0xFF404048);
    }
  }
}

// The ring's snapshot u back from the newest, or null when it has no thumbnail.
static const uint32_t *ring_thumbnail(int u, void *context) {
  const RewindView *v = static_cast<const RewindView *>(context);
  if (u < 0 || u >= v->count || v->depth < 1) return nullptr;
  // The same slot arithmetic as in snes_rewind_commit, so the picture shown is that of the state
  // that would be loaded.
  int index = ((v->write_index - 1 - u) % v->depth + v->depth) % v->depth;
  const RewindSlot *slot = &v->ring[index];
  return slot->valid && slot->has_thumbnail ? slot->thumbnail : nullptr;
}

bool snes_rewind_render(uint32_t **pixels, int *width, int *height) {
  // The caller borrows this image and must not free it; the next successful call draws over it.
  static uint32_t s_image[W * H];
  RewindView view;
  snes_rewind_view(&view);
  if (!view.browsing || !view.ring) {
    *pixels = nullptr;
    *width = *height = 0;
    return false;
  }
  RewindStripView strip = {view.interval, view.cursor, view.count, ring_thumbnail, &view};
  rewind_strip_draw(s_image, &strip);
  *pixels = s_image;
  *width = W;
  *height = H;
  return true;
}
