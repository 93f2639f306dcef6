// Do-nothing defaults of the operations declared in host/pending_desktop2.h; each goes away
// when its owner's module lands.
#include "host/pending_desktop2.h"

void sram_load(void) {}                                                  // owner: host/sram
void sram_save(void) {}                                                  // owner: host/sram
bool state_autosave_op(int) { return false; }                            // owner: host/state_file
bool state_load_file(const char *) { return false; }                     // owner: host/state_file
void runahead_set_frames(int) {}                                         // owner: host/runahead
void runahead_init_from_env(void) {}                                     // owner: host/runahead
bool runahead_run_frame(uint32_t) { return false; }                      // owner: host/runahead
void runahead_free(void) {}                                              // owner: host/runahead
void runahead_set_capture_callback(void (*)(uint32_t *, int), uint32_t *) {} // owner: host/runahead
void snes_rewind_init(void) {}                                           // owner: host/rewind
void snes_rewind_shutdown(void) {}                                       // owner: host/rewind
void snes_rewind_configure(int, int, int) {}                             // owner: host/rewind
bool snes_rewind_open(void) { return false; }                            // owner: host/rewind
bool snes_rewind_is_open(void) { return false; }                         // owner: host/rewind
void snes_rewind_capture_thumbnail(const uint32_t *, int, int) {}        // owner: host/rewind
void snes_rewind_capture(void) {}                                        // owner: host/rewind
