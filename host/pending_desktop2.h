// Operations the desktop entry and the main loop call but the state modules own, each with a do-nothing default in host/pending_desktop2.cpp marked with its owner.
#pragma once
#include <stdint.h>

// Owner: host/sram. Battery RAM file at start-up and at exit.
void sram_load(void);
void sram_save(void);
// Owner: host/state_file. The autosave slot, a file of its own beside the numbered slots
// (load non-zero loads it); false when nothing was loaded or saved.
bool state_autosave_op(int load);
// Owner: host/state_file. Loads a state file; false leaves the machine unchanged.
bool state_load_file(const char *path);
// Owner: host/runahead.
void runahead_set_frames(int frames);
void runahead_init_from_env(void);
// Runs the frame with run-ahead; false when run-ahead is off (the caller runs it plainly).
bool runahead_run_frame(uint32_t pad_word);
void runahead_free(void);
void runahead_set_capture_callback(void (*callback)(uint32_t *frame_counter, int phase), uint32_t *frame_counter);
// Owner: host/rewind.
void snes_rewind_init(void);
void snes_rewind_shutdown(void);
void snes_rewind_configure(int enabled, int depth, int interval);
bool snes_rewind_open(void);
bool snes_rewind_is_open(void);
void snes_rewind_capture_thumbnail(const uint32_t *pixels, int width, int height);
void snes_rewind_capture(void);
