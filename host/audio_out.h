// Sound from the S-DSP output ring to the audio device: the host lock between the emulation
// thread and the audio callback, the callback that hands out blocks of one guest frame's
// sound at the device rate, the resampling pull with its drift correction and fades, the
// volume, pause and flush. Everything the callback reads changes only under the host lock;
// the lock is recursive per thread and its outermost release may hold the emulation back
// while more than 4096 frames wait.
#pragma once
#include <stdint.h>

#include <atomic>

// The resampler's state, restarted on console resets and state loads.
struct AudioPullState {
  double fill_average; // frames; negative: unset
  double position;     // fractional ring position, 0 <= position < 1 after a pull
  bool primed;
  bool fade_in_armed;
  int32_t fade_in_count;
  int32_t fade_out_countdown;
  int16_t held[2];
};

extern AudioPullState g_audio_pull;
extern std::atomic<int> g_mix_scale; // volume factor, 128 = unity

// The lock; created before the device and destroyed after it.
bool host_audio_lock_create(void);
void host_audio_lock_destroy(void);
void host_audio_lock(void);
void host_audio_unlock(void);
// The main loop permits holding this thread back around a paced frame's emulation step.
void host_audio_set_throttle_permitted(bool permitted);
// Clocks of the throttle (seconds and a 1 ms sleep); tests inject their own, null restores SDL's.
void host_audio_set_throttle_clock(double (*now_seconds)(void), void (*sleep_ms)(uint32_t ms));

// Opens the device at [Sound] AudioFreq (paused); false after logging when it cannot.
bool host_audio_open(void);
void host_audio_close(void);
bool host_audio_is_open(void);
// Sizes the block for a device rate: (rate x 534 + 16020) / 32040 frames.
int host_audio_configure(int rate);
int host_audio_rate(void);

// SDL's audio callback: fills len bytes of signed 16-bit stereo.
void host_audio_callback(void *userdata, uint8_t *stream, int len);
// Fills n interleaved frames from the ring at the device rate.
void audio_pull(int16_t *out, int n, int channels);
// Restarts the pull after a reset or a state load (under the host lock).
void audio_pull_restart(void);
void host_audio_flush(void);
void host_volume_step(int delta);
// Sets [Sound] Volume's scale without showing the panel (start-up).
void host_audio_apply_volume(int volume);
bool host_audio_volume_changed(void);
void host_audio_set_paused(bool paused);
void sfx_stop_all(void);
