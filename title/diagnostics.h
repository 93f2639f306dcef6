// The title's own diagnostics, each behind a KVLO_ switch read once: audio dumps at chosen
// frames, work-RAM dumps, a per-frame diagnostic log with video-RAM and frame dumps,
// periodic screenshots of the presented picture, debug and interpolation lines on stderr,
// and a statistics line drawn into the picture while the host's FPS display is on. Every
// file is written under a temporary name and renamed into place (diag.log at every
// twentieth frame and at the end of the run or process); file names are the title's own,
// joined to the folder that the switch names. Main thread only.
#pragma once
#include <stdint.h>

struct KvloLerpFrame;

// The second step of the frame-end hook: the audio dumps.
void kvlo_diag_audio_frame(void);
// The framebuffer hook's diagnostics for frame number frame.
void kvlo_diag_frame(const uint32_t *framebuffer, uint32_t frame);
// A new run or a console reset: every switch read again at its next use, every counter
// from 0; diag.log goes on when KVLO_DIAG_DIR still names its folder, else it is finished
// under its own name.
void kvlo_diag_reset(void);
// Counts a frame checked for a key frame (key non-zero when it was one).
void kvlo_diag_count_frame(int key);
void kvlo_lerp_log_key(uint32_t frame, const KvloLerpFrame *now, const KvloLerpFrame *key);
int kvlo_lerp_log_on(void); // the interpolation log is asked for
void kvlo_lerp_log_present(uint32_t field, uint32_t key, uint32_t k, uint32_t period, double phase, int scene);
// Once per composed picture, in this order.
void kvlo_capture_bmp(void *pixels, int pitch, int width, int height);
void kvlo_osd_stats(void *pixels, int pitch, int width, int height, int interpolated);

// Writes a 32-bit top-down BMP (54-byte header, rows as B, G, R, 0) under a temporary name
// and renames it to path; false when it cannot be written.
bool kvlo_write_bmp(const char *path, const void *pixels, int pitch, int width, int height);
// folder + "/" + name into out; false when the name is not one plain file name or the
// result does not fit.
bool kvlo_diag_path(char *out, unsigned size, const char *folder, const char *name);
