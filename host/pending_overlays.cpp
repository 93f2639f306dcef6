// Do-nothing defaults of the operations declared in host/pending_overlays.h; each is replaced
// by its owner's definition (and removed here) when that module lands. The slot paths are
// formed as the state module forms them, so that the browser's thumbnails land beside them.
#include "host/pending_overlays.h"

#include <stdio.h>
#include <sys/stat.h>

bool state_save_file(const char *) { return true; }  // owner: host/state_file
void state_slot_path(int slot, char *out, size_t capacity) { // owner: host/state_file
  if (slot == 12) snprintf(out, capacity, "saves/quick.sav");
  else snprintf(out, capacity, "saves/%d.sav", slot);
}
void saves_make_dirs(void) { mkdir("saves", 0777); }        // owner: host/state_file
void snes_rewind_step(int) {}                                // owner: host/rewind
void snes_rewind_commit(void) {}                             // owner: host/rewind
void snes_rewind_cancel(void) {}                             // owner: host/rewind
bool snes_rewind_render(uint32_t **pixels, int *width, int *height) { // owner: host/rewind
  *pixels = nullptr;
  *width = *height = 0;
  return false;
}
