// The save-state browser "PARTIDAS": twelve numbered slots and the quick slot, three shown at
// a time as cards with the saved picture, the file date and a status line. It owns the
// cursor, the pad repeat, the masked buttons after a close, the thumbnails (128 x 112, files
// "<slot file>.thumb") and the 512 x 448 panel picture, redrawn only when something changed.
// Main thread only.
#pragma once
#include <stdint.h>

enum {
  SAVEBROWSER_SLOTS = 13, // 0-11 numbered, 12 the quick slot
  SAVEBROWSER_QUICK = 12,
  THUMB_WIDTH = 128,
  THUMB_HEIGHT = 112,
  SAVEBROWSER_WIDTH = 512,
  SAVEBROWSER_HEIGHT = 448,
  SAVEBROWSER_HEADER_HEIGHT = 40, // the bar with the heading and the pad hint
  SAVEBROWSER_GRAB_PIXELS = 0x40000,
};

typedef bool (*SaveBrowserFrameGrabber)(uint32_t *buffer, int capacity, int *width, int *height);

bool savebrowser_is_open(void);
uint32_t savebrowser_close(void);
bool savebrowser_open_on_combo(uint32_t pad);
void savebrowser_pad_input(uint32_t pad, uint32_t now_ms);
void savebrowser_key_input(int key, int repeat);
// The footer's keyboard keys, whatever the key map: W/S move the cursor (also on repeat),
// L loads, I saves, Escape closes. true when the key was one of them; such a key never
// reaches the pad.
bool savebrowser_footer_key(int key, int repeat);
void savebrowser_activate(int save);
void savebrowser_move_cursor(int delta);
int savebrowser_cursor(void);
const char *savebrowser_status(void);
bool savebrowser_save_slot(int slot);
// The load and save hotkeys: the slot operation with the thumbnail and the toasts the
// browser shows (saved, loaded, empty, failed with the reason); slot 0 is "Slot 1".
void savebrowser_hotkey(int save, int slot);
void savebrowser_set_frame_grabber(SaveBrowserFrameGrabber grabber);
void savebrowser_write_thumbnail(int slot);
void savebrowser_load_thumbnails(void);
// Reads one ".thumb" file: true with all 14336 pixels only when the header matches.
bool savebrowser_read_thumbnail(const char *path, uint32_t *pixels);
bool savebrowser_thumbnail_valid(int slot);
void savebrowser_set_pad_hint(int flag);
int savebrowser_pad_hint(void);
uint32_t input_mask_held_after_overlay(uint32_t pad);
bool savebrowser_render(uint32_t **pixels, int *width, int *height);
// Whether the open browser's panel would look different from its last drawing.
bool savebrowser_changed(void);
// Back to the start-up state (closed, cursor 0, nothing pending); for tests.
void savebrowser_reset(void);
