// The browser's 512 x 448 panel: header, the three cards around the cursor with their
// thumbnails and file dates, the footer with the button badges and the status line. A slot
// whose file a load would refuse shows as not valid in place of its picture. The picture is
// kept and redrawn only while the drawn flag is clear.
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include "host/draw.h"
#include "host/rewind.h"
#include "host/state_file.h"
#include "host/savebrowser_state.h"

enum { W = SAVEBROWSER_WIDTH, H = SAVEBROWSER_HEIGHT };

static void text(int x, int y, const char *s, uint32_t colour, int scale = 1) {
  draw_text(g_browser.panel, W, H, x, y, s, colour, scale);
}
static void fill(int x, int y, int w, int h, uint32_t colour) { draw_fill_rect(g_browser.panel, W, H, x, y, w, h, colour); }

// The slot file's modification time, or 0 when it is missing or empty; *usable tells
// whether a load would take the file (a damaged one, or one of another game, is not).
static time_t slot_file_time(int slot, bool *usable) {
  char path[128];
  struct stat st;
  state_slot_read_path(slot, path, sizeof path);
  *usable = false;
  if (stat(path, &st) != 0 || st.st_size == 0) return 0;
  *usable = state_file_loadable(path);
  return st.st_mtime;
}

static void draw_thumbnail(int slot, int bx, int by) {
  const uint32_t *src = g_browser.thumbs[slot];
  for (int row = 0; row < 100; row++)
    for (int col = 0; col < 116; col++)
      g_browser.panel[(by + row) * W + bx + col] = src[(row * THUMB_HEIGHT / 100) * THUMB_WIDTH + col * THUMB_WIDTH / 116];
}

static void draw_card(int slot, int y) {
  bool chosen = slot == g_browser.cursor;
  char label[24];
  fill(20, y, 472, 106, chosen ? 0xFF2B2830 : 0xFF191D27);
  draw_rect_outline(g_browser.panel, W, H, 20, y, 472, 106, chosen ? 0xFFFFD24D : 0xFF303746);
  if (slot == SAVEBROWSER_QUICK) snprintf(label, sizeof label, "RAPIDA");
  else snprintf(label, sizeof label, "RANURA %02d", slot + 1);
  text(32, y + 14, label, chosen ? 0xFFFFD24D : 0xFFE2E5EB);
  bool usable;
  time_t when = slot_file_time(slot, &usable);
  if (when != 0 && !usable) {
    fill(108, y + 3, 116, 100, 0xFF242A35);
    text(130, y + 46, "NO VALIDA", 0xFFFF6B6B);
    text(242, y + 58, "NO SE PUEDE CARGAR", 0xFFFF6B6B);
  } else if (g_browser.thumb_valid[slot]) {
    draw_thumbnail(slot, 108, y + 3);
  } else {
    fill(108, y + 3, 116, 100, 0xFF242A35);
    if (when == 0) text(142, y + 46, "VACIA", 0xFF707887);
    else text(142, y + 46, "GUARDADA", 0xFF9AA3B2);
  }
  draw_rect_outline(g_browser.panel, W, H, 108, y + 3, 116, 100, 0xFF3A4352);
  char date[32] = "NEW SLOT";
  if (when != 0) {
    struct tm local;
    localtime_r(&when, &local);
    strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
  }
  text(242, y + 42, date, chosen ? 0xFFFFFFFF : 0xFFB2B8C2);
  if (chosen) text(420, y + 84, "ELEGIDA", 0xFFFFD24D);
}

bool savebrowser_render(uint32_t **pixels, int *width, int *height) {
  if (!g_browser.open) {
    *pixels = nullptr;
    *width = *height = 0;
    return false;
  }
  if (!g_browser.drawn) {
    fill(0, 0, W, H, 0xFF0F1118);
    fill(0, 0, W, SAVEBROWSER_HEADER_HEIGHT, 0xFF171B25);
    text(20, 12, "PARTIDAS", 0xFFFFD24D, 2);
    if (!g_browser.hide_pad_hint) text(308, 16, "MANDO: SELECT (VIEW)+RB", 0xFFB8BDC8);
    if (!g_browser.thumbs_loaded) savebrowser_load_thumbnails();
    int first = g_browser.cursor > 10 ? 10 : (g_browser.cursor - 1 > 0 ? g_browser.cursor - 1 : 0);
    char range[24];
    snprintf(range, sizeof range, "%02d-%02d / %02d", first + 1, first + 3, SAVEBROWSER_SLOTS);
    text(20, 42, range, 0xFF7F8796);
    for (int i = first; i < first + 3; i++) draw_card(i, 52 + 112 * (i - first));
    fill(0, 388, W, 60, 0xFF171B25);
    // The badges name the SNES buttons, as the game, the key layout and the filmstrip do.
    draw_button_badge(g_browser.panel, W, H, 20, 398, 'A', 0xFF6BE06B);
    text(44, 402, "CARGAR", 0xFFE2E5EB);
    draw_button_badge(g_browser.panel, W, H, 116, 398, 'X', 0xFFFFD24D);
    text(140, 402, "GUARDAR", 0xFFE2E5EB);
    draw_button_badge(g_browser.panel, W, H, 212, 398, 'B', 0xFFFF6B6B);
    text(236, 402, "VOLVER", 0xFFE2E5EB);
    text(316, 402, "ARRIBA/ABAJO RANURA", 0xFF7F8796);
    text(20, 422, "TECLADO: W/S RANURA  L CARGAR  I GUARDAR  ESC VOLVER", 0xFFB8BDC8);
    if (g_browser.status[0]) text(20, 436, g_browser.status, 0xFFFFD24D);
    g_browser.drawn = 1;
  }
  *pixels = g_browser.panel;
  *width = W;
  *height = H;
  return true;
}

bool savebrowser_changed(void) { return g_browser.open && !g_browser.drawn; }
