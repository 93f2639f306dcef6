// The save-state browser: state, pad and keyboard handling, slot actions and thumbnails.
// Every change of cursor, status line, slot files or open state clears the drawn flag, so
// the panel (savebrowser_panel.cpp) is drawn again only when it would look different.
// Actions are always local: this host has no shared session to consult. The slot hotkeys
// come through here too, so a slot saved either way gets its thumbnail and its toast, and
// slots are counted from 1 wherever the player reads them.
#include "host/savebrowser.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/log.h"
#include "host/osd.h"
#include "host/rewind.h"
#include "host/runahead.h"
#include "host/sram.h"
#include "host/state_file.h"
#include "host/savebrowser_state.h"
#include "host/temp_file.h"
#include "host/text.h"

// Turns pad words and keys into cursor moves, loads and saves on thirteen slots, all through the
// one g_browser record. The last pad word is kept in held, so a button acts when it is newly down,
// while up and down also repeat. A save goes on to grab the current frame, shrink it into the
// pending picture, write it beside the slot file and read all thumbnails back. A successful load
// closes the browser, and buttons held at a close stay masked from the game until released.
enum {
  PAD_B = 0x1, PAD_SELECT = 0x4, PAD_UP = 0x10, PAD_DOWN = 0x20, PAD_A = 0x100, PAD_X = 0x200, PAD_R = 0x800,
  COMBO = PAD_SELECT | PAD_R, REPEAT_FIRST_MS = 350, REPEAT_NEXT_MS = 90,
};
static const uint32_t kThumbMagic = 0x42485453; // "STHB" little-endian

SaveBrowser g_browser;

static void store_thumbnail(int slot);

// Zeroing also drops the frame grabber and makes the pad hint visible, because that flag is stored
// inverted.
void savebrowser_reset(void) {
  memset(&g_browser, 0, sizeof g_browser);
}

// The failure toast with the reason: "Slot 3: load failed (saved from another ROM)".
static void toast_failed(int shown, const char *what) {
  char text[OSD_TOAST_TEXT];
  const char *why = state_last_error();
  if (shown > 0) snprintf(text, sizeof text, "Slot %d: %s failed%s%s%s", shown, what, *why ? " (" : "", why, *why ? ")" : "");
  else snprintf(text, sizeof text, "Quick slot: %s failed%s%s%s", what, *why ? " (" : "", why, *why ? ")" : "");
  osd_toast(text, 3000);
}

static void set_status(const char *text) {
  snprintf(g_browser.status, sizeof g_browser.status, "%s", text);
  g_browser.drawn = 0;
}

bool savebrowser_is_open(void) { return g_browser.open != 0; }
int savebrowser_cursor(void) { return g_browser.cursor; }
const char *savebrowser_status(void) { return g_browser.status; }
void savebrowser_set_pad_hint(int flag) {
  g_browser.hide_pad_hint = flag == 0;
  g_browser.drawn = 0;
}
int savebrowser_pad_hint(void) { return !g_browser.hide_pad_hint; }
void savebrowser_set_frame_grabber(SaveBrowserFrameGrabber grabber) { g_browser.grabber = grabber; }
bool savebrowser_thumbnail_valid(int slot) {
  return slot >= 0 && slot < SAVEBROWSER_SLOTS && g_browser.thumb_valid[slot];
}

uint32_t savebrowser_close(void) {
  g_browser.open = 0;
  g_browser.repeat_dir = 0;
  g_browser.masked = g_browser.held;
  g_browser.status[0] = 0;
  g_browser.drawn = 0;
  return g_browser.held;
}

// Opens only on the word that completes Select + R, so holding both does not open it again after a
// close. held is overwritten on each call, even when the result is false; a press first seen here
// is no longer new to savebrowser_pad_input, which is also why the opening word cannot close the
// panel at once.
bool savebrowser_open_on_combo(uint32_t pad) {
  uint32_t before = g_browser.held;
  g_browser.held = pad;
  if ((pad & COMBO) != COMBO || g_browser.open || (before & COMBO) == COMBO) return false;
  g_browser.open = 1;
  g_browser.status[0] = 0;
  g_browser.repeat_dir = 0;
  // Makes the next drawing read the thumbnail files again.
  g_browser.thumbs_loaded = 0;
  g_browser.drawn = 0;
  return true;
}

uint32_t input_mask_held_after_overlay(uint32_t pad) {
  // A mask bit is dropped once its button is up. With A (0x100) held at the close, pad 0x110 gives
  // 0x10; after one word without A, the next press of A passes.
  g_browser.masked &= pad;
  return pad & ~g_browser.masked;
}

void savebrowser_move_cursor(int delta) {
  // The remainder keeps the sign in C++: from slot 0, -1 % 13 is -1 and becomes 12, while 12 + 1
  // wraps to 0.
  int c = (g_browser.cursor + delta) % SAVEBROWSER_SLOTS;
  g_browser.cursor = c < 0 ? c + SAVEBROWSER_SLOTS : c;
  set_status("");
}

void savebrowser_pad_input(uint32_t pad, uint32_t now_ms) {
  uint32_t before = g_browser.held;
  // Recorded even while closed, so a button already down when the panel opens is not taken for a
  // new press.
  g_browser.held = pad;
  if (!g_browser.open) return;
  uint32_t pressed = pad & ~before;
  if (((pad & COMBO) == COMBO && (pressed & COMBO)) || (pressed & PAD_B)) {
    savebrowser_close();
    return;
  }
  if (pressed & PAD_A) {
    savebrowser_activate(0);
    return;
  }
  if (pressed & PAD_X) {
    savebrowser_activate(1);
    return;
  }
  int dir = (pad & PAD_DOWN) ? 1 : (pad & PAD_UP) ? -1 : 0;
  if (dir == 0) {
    g_browser.repeat_dir = 0;
  } else if (dir != g_browser.repeat_dir) {
    g_browser.repeat_dir = dir;
    savebrowser_move_cursor(dir);
    // A press at 1000 ms moves at once, again from 1350 and then about every 90 ms. The signed
    // difference in the next test stays right when the 32-bit clock wraps.
    g_browser.next_repeat = now_ms + REPEAT_FIRST_MS;
  } else if ((int32_t)(now_ms - g_browser.next_repeat) >= 0) {
    savebrowser_move_cursor(dir);
    g_browser.next_repeat = now_ms + REPEAT_NEXT_MS;
  }
}

void savebrowser_key_input(int key, int repeat) {
  if (repeat || !g_browser.open) return;
  int slot = -1;
  if (key == 8 || key == 27) {
    savebrowser_close();
    return;
  }
  // These keys only move the cursor, along the keyboard's top row: 1 is slot 0, 0 is slot 9 and =
  // is slot 11.
  if (key >= '1' && key <= '9') slot = key - '1';
  else if (key == '0') slot = 9;
  else if (key == '-') slot = 10;
  else if (key == '=') slot = 11;
  else if (key == 'q') slot = SAVEBROWSER_QUICK;
  if (slot < 0) return;
  g_browser.cursor = slot;
  set_status("");
}

bool savebrowser_footer_key(int key, int repeat) {
  if (!g_browser.open) return false;
  switch (key) {
  case 'w': savebrowser_move_cursor(-1); return true;
  case 's': savebrowser_move_cursor(1); return true;
  case 'l':
    if (!repeat) savebrowser_activate(0);
    return true;
  case 'i':
    if (!repeat) savebrowser_activate(1);
    return true;
  case 27:
    if (!repeat) savebrowser_close();
    return true;
  default: return false;
  }
}

// A slot is empty with nothing at its name or an empty file there; anything else (a folder,
// a pipe) is tried, so the load names what is there.
static bool slot_file_present(int slot) {
  char path[128];
  state_slot_read_path(slot, path, sizeof path);
  GuestFileStatus opened;
  FILE *f = host_file_open(path, &opened);
  if (!f) return opened.result != GUEST_FILE_MISSING;
  bool present = fgetc(f) != EOF;
  fclose(f);
  return present;
}

// Acts on the cursor's slot. A save, good or failed, leaves the panel open with a status line;
// only a successful load closes it.
void savebrowser_activate(int save) {
  int slot = g_browser.cursor, n = slot + 1;
  bool quick = slot == SAVEBROWSER_QUICK;
  char text[48];
  if (save) {
    if (savebrowser_save_slot(slot)) {
      if (quick) {
        set_status("GUARDADO RAPIDO HECHO");
        osd_toast("Quick state saved", 0);
      } else {
        snprintf(text, sizeof text, "GUARDADO EN RANURA %02d", n);
        set_status(text);
        osd_toast_slot_saved(n);
      }
    } else if (quick) {
      set_status("ERROR AL GUARDAR LA RAPIDA");
      toast_failed(0, "save");
    } else {
      snprintf(text, sizeof text, "ERROR AL GUARDAR: RANURA %02d", n);
      set_status(text);
      toast_failed(n, "save");
    }
    return;
  }
  if (!slot_file_present(slot)) {
    if (quick) {
      set_status("RANURA RAPIDA VACIA");
      osd_toast("Quick slot is empty", 0);
    } else {
      snprintf(text, sizeof text, "RANURA %02d VACIA", n);
      set_status(text);
      osd_toast_slot_empty(n);
    }
    return;
  }
  char path[128];
  state_slot_read_path(slot, path, sizeof path);
  host_log("save-state browser: load %s", path);
  if (state_load_file(path)) {
    if (quick) osd_toast("Quick state loaded", 0);
    else osd_toast_slot_loaded(n);
    savebrowser_close();
  } else if (quick) {
    set_status("ERROR AL CARGAR LA RAPIDA");
    toast_failed(0, "load");
  } else {
    snprintf(text, sizeof text, "ERROR AL CARGAR: RANURA %02d", n);
    set_status(text);
    toast_failed(n, "load");
  }
}

void savebrowser_hotkey(int save, int slot) {
  int shown = slot == SAVEBROWSER_QUICK ? 0 : slot + 1;
  if (save) {
    if (state_slot_op(1, slot)) {
      store_thumbnail(slot);
      if (shown) osd_toast_slot_saved(shown);
      else osd_toast("Quick state saved", 0);
    } else {
      toast_failed(shown, "save");
    }
    return;
  }
  if (!slot_file_present(slot)) {
    if (shown) osd_toast_slot_empty(shown);
    else osd_toast("Quick slot is empty", 0);
    host_log("savestate load: slot %d is empty", slot + 1);
    return;
  }
  if (!state_slot_op(0, slot)) toast_failed(shown, "load");
  else if (shown) osd_toast_slot_loaded(shown);
  else osd_toast("Quick state loaded", 0);
}

static void sample_thumbnail(const uint32_t *pixels, int width, int height) {
  // Takes one source pixel for each thumbnail pixel by integer scaling: in a 256 x 224 frame, x
  // 10, y 5 reads column 20, row 10. Rows are expected without padding, width pixels each, and the
  // alpha byte is forced opaque.
  for (int y = 0; y < THUMB_HEIGHT; y++)
    for (int x = 0; x < THUMB_WIDTH; x++)
      g_browser.pending[y * THUMB_WIDTH + x] =
          pixels[(size_t)(height * y / THUMB_HEIGHT) * width + x * width / THUMB_WIDTH] | 0xFF000000u;
  g_browser.pending_valid = 1;
}

// The slot's thumbnail from the current frame, grabbed now (else the last one grabbed): the
// only time a picture is sampled for the browser.
static void store_thumbnail(int slot) {
  if (g_browser.grabber) {
    uint32_t *buffer = (uint32_t *)malloc(SAVEBROWSER_GRAB_PIXELS * sizeof(uint32_t));
    int w = 0, h = 0;
    // The product is taken in 64 bits so large sizes cannot overflow past the limit; a refusal
    // leaves the last pending picture in place.
    if (buffer && g_browser.grabber(buffer, SAVEBROWSER_GRAB_PIXELS, &w, &h) && w > 0 && h > 0 &&
        (int64_t)w * h <= SAVEBROWSER_GRAB_PIXELS)
      sample_thumbnail(buffer, w, h);
    free(buffer);
  }
  savebrowser_write_thumbnail(slot);
}

bool savebrowser_save_slot(int slot) {
  char path[128];
  saves_make_dirs();
  state_slot_path(slot, path, sizeof path);
  host_log("save-state browser: save %s", path);
  if (!state_save_file(path)) return false;
  store_thumbnail(slot);
  return true;
}

static void put_u32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
static uint32_t get_u32(const uint8_t *p) {
  // The casts keep the shifts unsigned: a top byte of 0x80 or more shifted as int would reach the
  // sign bit.
  return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void savebrowser_write_thumbnail(int slot) {
  if (slot < 0 || slot > SAVEBROWSER_QUICK) return;
  if (g_browser.pending_valid) {
    // thumb has room for the longest path, 127 characters, plus ".thumb" and the terminator: 134
    // of 140 bytes.
    char path[128], thumb[140];
    state_slot_path(slot, path, sizeof path);
    snprintf(thumb, sizeof thumb, "%s.thumb", path);
    static uint8_t file[12 + THUMB_WIDTH * THUMB_HEIGHT * 4];
    put_u32(file, kThumbMagic);
    put_u32(file + 4, THUMB_WIDTH);
    put_u32(file + 8, THUMB_HEIGHT);
    for (int i = 0; i < THUMB_WIDTH * THUMB_HEIGHT; i++) put_u32(file + 12 + 4 * i, g_browser.pending[i]);
    if (!temp_file_replace(thumb, file, sizeof file)) host_log("save-state browser: cannot write %s", thumb);
  }
  // Read back even when nothing was written, so the panel shows what the files hold.
  savebrowser_load_thumbnails();
}

bool savebrowser_read_thumbnail(const char *path, uint32_t *pixels) {
  FILE *f = host_file_open(path, nullptr);
  if (!f) return false;
  uint8_t header[12];
  // The length test comes first, so a short file never has unread header bytes compared.
  bool ok = fread(header, 1, sizeof header, f) == sizeof header && get_u32(header) == kThumbMagic &&
            get_u32(header + 4) == THUMB_WIDTH && get_u32(header + 8) == THUMB_HEIGHT;
  // A file that ends early leaves pixels partly overwritten, so the caller must go by the result,
  // which savebrowser_load_thumbnails keeps in thumb_valid.
  for (int i = 0; ok && i < THUMB_WIDTH * THUMB_HEIGHT; i++) {
    uint8_t px[4];
    ok = fread(px, 1, 4, f) == 4;
    if (ok) pixels[i] = get_u32(px);
  }
  fclose(f);
  return ok;
}

void savebrowser_load_thumbnails(void) {
  for (int slot = 0; slot < SAVEBROWSER_SLOTS; slot++) {
    char path[128], thumb[140];
    state_slot_read_path(slot, path, sizeof path);
    snprintf(thumb, sizeof thumb, "%s.thumb", path);
    g_browser.thumb_valid[slot] = savebrowser_read_thumbnail(thumb, g_browser.thumbs[slot]);
  }
  g_browser.thumbs_loaded = 1;
  g_browser.drawn = 0;
}
