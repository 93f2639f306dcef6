// Run-ahead: after the real frame, an in-memory snapshot of the machine (a save state plus
// an exact-timing trailer), 1 to 4 speculative frames with the same pad word whose last
// picture the host shows, then the restore. The host lock is held from the snapshot's
// audio mark to the restore, so the audio callback never plays speculative sound.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { RUNAHEAD_MAX_FRAMES = 4, RUNAHEAD_TRAILER_SIZE = 18568, RUNAHEAD_TAIL = 18572 };

// The host's frame capture: phase 0 after the real frame, 1 for the picture to show.
typedef void (*RunaheadCaptureFn)(void *user, uint32_t phase);

void runahead_set_frames(int n);
void runahead_init_from_env(void);
void runahead_set_capture_callback(RunaheadCaptureFn fn, void *user);
bool runahead_active(void);
int runahead_frame_count(void);
bool runahead_run_frame(uint32_t pad_word);
void runahead_free(void);

size_t snapshot_size(void);
size_t snapshot_save(uint8_t *buffer, size_t capacity);
bool snapshot_load(const uint8_t *buffer, size_t size);

uint32_t dsp_ring_written_locked(void);
void dsp_ring_set_written_locked(uint32_t count);
