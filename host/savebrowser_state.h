// The browser's one state record, shared by its input code and its panel drawing.
#pragma once
#include <stdint.h>

#include "host/savebrowser.h"

struct SaveBrowser {
  uint8_t open, hide_pad_hint, drawn, pending_valid, thumbs_loaded; // the pad hint shows while clear
  int cursor;                 // 0-12, 12 the quick slot
  uint32_t held;              // pad word of the last call
  int repeat_dir;             // -1, 0, 1
  uint32_t next_repeat;       // ms
  uint32_t masked;            // pad bits still held when the browser closed
  char status[48];            // empty = none
  uint32_t pending[THUMB_WIDTH * THUMB_HEIGHT];
  uint32_t thumbs[SAVEBROWSER_SLOTS][THUMB_WIDTH * THUMB_HEIGHT];
  uint8_t thumb_valid[SAVEBROWSER_SLOTS];
  SaveBrowserFrameGrabber grabber;
  uint32_t panel[SAVEBROWSER_WIDTH * SAVEBROWSER_HEIGHT];
};
extern SaveBrowser g_browser;
