// Audio output: host lock, device callback, resampling pull, volume. The callback runs on
// SDL's audio thread inside SDL's device lock; it takes the host mutex directly (without a
// depth), so no SDL audio-device function may be called while the host lock is held.
#include "host/audio_out.h"

#include <SDL.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "console/apu.h"
#include "console/dsp_ring.h"
#include "console/snes.h"
#include "host/config.h"
#include "host/log.h"
#include "host/osd.h"
#include "runtime/apu_sync.h"
#include "runtime/audio_trace.h"

// Plays the DSP ring through an SDL device whose rate may differ from the ring's. SDL calls
// host_audio_callback, which hands out one block at a time and refills it through audio_pull; that
// interpolates between ring frames and bends its speed by up to half a percent to hold the ring
// near PRIME_LEVEL. The emulation thread and the callback share the ring, the block and
// g_audio_pull under one mutex, while the volume travels in an atomic. Releasing that lock can
// also make the emulation wait until the callback has drained the ring.
static constexpr int RING_RATE = 32040, PRIME_LEVEL = 2136, FADE_FRAMES = 64;
static constexpr uint32_t THROTTLE_LEVEL = 4096;

AudioPullState g_audio_pull = {-1.0, 0.0, false, true, 0, FADE_FRAMES, {0, 0}};
std::atomic<int> g_mix_scale{128};

// Kept per thread, so the audio thread starts with a zeroed copy of its own. Without
// throttle_permitted set there, it is not held back when audio_pull releases the lock inside the
// callback.
struct AudioLockThreadState {
  int32_t depth;
  bool throttled;
  bool throttle_permitted;
  uint64_t callbacks_seen;
};

static SDL_mutex *g_host_lock;
static thread_local AudioLockThreadState t_lock;
static uint64_t s_callbacks;
static int s_rate = RING_RATE;
static int s_frames_per_block;
static int16_t *s_block;
// Equal values mean the block is spent and the callback must refill it.
static int s_block_pos, s_block_end; // in frames
static bool s_refill;
static SDL_AudioDeviceID s_device;
static std::atomic<int> s_first_callback{0};
static bool s_volume_changed;

static double sdl_now(void) { return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency(); }
static void sdl_sleep(uint32_t ms) { SDL_Delay(ms); }
static double (*s_now)(void) = sdl_now;
static void (*s_sleep)(uint32_t) = sdl_sleep;

// Null until the console and its APU exist. ring_count then gives 0, which keeps audio_pull from
// peeking into a null ring.
static DspState *ring(void) { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }
static uint32_t ring_count(void) { return ring() ? dsp_ring_count(ring()) : 0; }

bool host_audio_lock_create(void) {
  if (!g_host_lock) g_host_lock = SDL_CreateMutex();
  return g_host_lock != nullptr;
}

void host_audio_lock_destroy(void) {
  SDL_DestroyMutex(g_host_lock);
  g_host_lock = nullptr;
}

void host_audio_lock(void) {
  if (g_host_lock) SDL_LockMutex(g_host_lock);
  t_lock.depth++;
}

// The outermost release waits, on a thread that permits it, until at most 4096 frames are left.
// Each turn gives up the mutex for a 1 ms sleep so that the callback can get in and consume.
void host_audio_unlock(void) {
  t_lock.depth--;
  bool outermost = t_lock.depth <= 0 && t_lock.throttle_permitted;
  if (t_lock.depth < 0) t_lock.depth = 0;
  // After a wait that timed out, further waits are skipped until s_callbacks has moved, so a
  // paused device does not cost a quarter of a second at every release.
  if (outermost && t_lock.throttled) {
    if (s_callbacks == t_lock.callbacks_seen) {
      if (g_host_lock) SDL_UnlockMutex(g_host_lock);
      return;
    }
    t_lock.throttled = false;
  }
  if (outermost && !t_lock.throttled && ring_count() > THROTTLE_LEVEL) {
    double start = s_now();
    bool held_too_long = false;
    while (ring_count() > THROTTLE_LEVEL) {
      if (s_now() - start >= 0.25) {
        held_too_long = true;
        break;
      }
      if (g_host_lock) SDL_UnlockMutex(g_host_lock);
      s_sleep(1);
      if (g_host_lock) SDL_LockMutex(g_host_lock);
    }
    if (held_too_long) {
      t_lock.throttled = true;
      t_lock.callbacks_seen = s_callbacks;
      t_lock.throttle_permitted = false;
    }
  }
  if (g_host_lock) SDL_UnlockMutex(g_host_lock);
}

void host_audio_set_throttle_permitted(bool permitted) { t_lock.throttle_permitted = permitted; }

void host_audio_set_throttle_clock(double (*now_seconds)(void), void (*sleep_ms)(uint32_t ms)) {
  s_now = now_seconds ? now_seconds : sdl_now;
  s_sleep = sleep_ms ? sleep_ms : sdl_sleep;
}

// Rounds to the nearest frame: 48000 gives 800 and 44100 gives 735. The old block is freed without
// taking the lock, so no callback may be running; host_audio_open calls this while the new device
// is still paused.
int host_audio_configure(int rate) {
  s_rate = rate;
  s_frames_per_block = (int)(((int64_t)rate * 534 + 16020) / 32040);
  free(s_block);
  s_block = static_cast<int16_t *>(calloc((size_t)s_frames_per_block * 2, sizeof(int16_t)));
  // The block starts out spent, so the first callback refills it at once.
  s_block_pos = s_block_end = s_block ? s_frames_per_block : 0;
  s_refill = false;
  return s_frames_per_block;
}

int host_audio_rate(void) { return s_rate; }

bool host_audio_open(void) {
  int devices = SDL_GetNumAudioDevices(0);
  host_log("audio outputs: %d device(s)", devices < 0 ? 0 : devices);
  for (int i = 0; i < devices && i < 8; i++) host_log("audio output[%d]: %s", i, SDL_GetAudioDeviceName(i, 0));
  SDL_AudioSpec want = {}, have = {};
  want.freq = g_config.AudioFreq;
  want.format = AUDIO_S16LSB;
  want.channels = 2;
  want.samples = g_config.AudioSamples ? g_config.AudioSamples : 1024;
  want.callback = host_audio_callback;
  s_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  if (!s_device) {
    host_log("audio device open FAILED: %s", SDL_GetError());
    printf("Failed to open audio device: %s\n", SDL_GetError());
    return false;
  }
  audio_set_output_rate(have.freq);
  host_audio_configure(have.freq);
  if (!s_block) {
    host_audio_close();
    host_log("audio device open FAILED: out of memory");
    return false;
  }
  host_log("audio device opened: freq=%d (want %d) ch=%d samples=%d frames_per_block=%d", have.freq,
           (int)g_config.AudioFreq, (int)have.channels, (int)g_config.AudioSamples, s_frames_per_block);
  return true;
}

// Closing waits for a running callback, which may itself be waiting for the host mutex, so a
// caller holding that lock would deadlock. The block stays allocated until the next
// host_audio_configure.
void host_audio_close(void) {
  if (s_device) {
    SDL_PauseAudioDevice(s_device, 1);
    SDL_CloseAudioDevice(s_device);
  }
  s_device = 0;
}

bool host_audio_is_open(void) { return s_device != 0; }

void host_audio_callback(void *, uint8_t *stream, int len) {
  if (len <= 0) return;
  int expected = 0;
  if (s_first_callback.compare_exchange_strong(expected, 1)) host_log("first audio callback (len=%d)", len);
  if (g_host_lock) SDL_LockMutex(g_host_lock);
  s_callbacks++;
  int scale = g_mix_scale.load(std::memory_order_relaxed);
  int done = 0;
  while (done < len) {
    if (!s_block) {
      memset(stream + done, 0, (size_t)(len - done));
      break;
    }
    if (s_block_pos >= s_block_end) {
      uint32_t waiting = ring_count();
      // Pulling starts once 2136 frames wait, four times the 534 or so that a block uses, and goes
      // on until a pull leaves 3 or fewer. The gap between the levels stops the sound from
      // flickering on and off around one threshold.
      if (s_refill || waiting > PRIME_LEVEL - 1) {
        s_refill = true;
        audio_pull(s_block, s_frames_per_block, 2);
        if (ring_count() <= 3) s_refill = false;
      } else {
        memset(s_block, 0, (size_t)s_frames_per_block * 4);
        audio_stats_underflow(waiting, (uint32_t)s_frames_per_block);
      }
      s_block_pos = 0;
      s_block_end = s_frames_per_block;
    }
    int bytes = (s_block_end - s_block_pos) * 4;
    // Rounded down to whole 4-byte stereo frames. With 2 bytes left this gives 0, and they are
    // zeroed below.
    if (bytes > len - done) bytes = (len - done) & ~3;
    if (bytes <= 0) {
      memset(stream + done, 0, (size_t)(len - done));
      break;
    }
    const uint8_t *src = reinterpret_cast<const uint8_t *>(s_block + s_block_pos * 2);
    if (scale == 128) {
      memcpy(stream + done, src, (size_t)bytes);
    } else {
      // SDL mixes into what the stream already holds, so it has to be zeroed first.
      memset(stream + done, 0, (size_t)bytes);
      SDL_MixAudioFormat(stream + done, src, AUDIO_S16LSB, (Uint32)bytes, scale);
    }
    s_block_pos += bytes / 4;
    done += bytes;
  }
  if (g_host_lock) SDL_UnlockMutex(g_host_lock);
}

// Fades the last frame to zero, then writes silence. The countdown drops before use, so a held
// 6400 goes out as 6300, then 6200. It lives in g_audio_pull, so a fade cut off by the end of one
// pull carries on in the next.
static void fade_held(int16_t *out, int from, int n, int channels) {
  AudioPullState *p = &g_audio_pull;
  for (int i = from; i < n; i++) {
    if (p->fade_out_countdown > 0) p->fade_out_countdown--;
    int k = p->fade_out_countdown;
    for (int ch = 0; ch < channels; ch++) out[i * channels + ch] = (int16_t)(p->held[ch & 1] * k / FADE_FRAMES);
    if (k == 0) p->held[0] = p->held[1] = 0;
  }
}

static int16_t clamp16(double v) {
  if (v < -32768) return -32768;
  if (v > 32767) return 32767;
  return (int16_t)v;
}

void audio_pull(int16_t *out, int n, int channels) {
  host_audio_lock();
  AudioPullState *p = &g_audio_pull;
  DspState *dsp = ring();
  uint32_t c = ring_count();
  if (!p->primed && (p->fade_out_countdown > 0 || c < PRIME_LEVEL)) {
    fade_held(out, 0, n, channels);
    audio_stats_priming(c);
  } else {
    if (!p->primed) {
      p->primed = true;
      p->fade_in_armed = true;
      p->fade_in_count = 0;
      p->fill_average = c;
    } else {
      p->fill_average = p->fill_average < 0 ? c : p->fill_average + (c - p->fill_average) * 0.05;
    }
    // An average 10 percent too high, about 2350 frames, gives 1 + 0.1 * 0.05 = 1.005 and reads
    // slightly faster. The clamp limits the change of pitch however far the level strays.
    double ratio = 1.0 + (p->fill_average - PRIME_LEVEL) / PRIME_LEVEL * 0.05;
    if (ratio < 0.995) ratio = 0.995;
    if (ratio > 1.005) ratio = 1.005;
    double step = (double)RING_RATE / s_rate * ratio;
    int m = n;
    // Each output frame reads two neighbouring ring frames. With 10 waiting, step 0.6675 and
    // position 0, room is 8 and m is floor(11.98) + 1 = 12; the last output sits at 7.34 and reads
    // ring frames 7 and 8.
    if ((double)c < floor((n - 1) * step + p->position) + 2) {
      double room = (double)c - 2 - p->position;
      if (c < 2 || room <= 0)
        m = 0;
      else
        m = (int)fmin(n, floor(room / step) + 1);
    }
    for (int i = 0; i < m; i++) {
      double x = i * step + p->position;
      uint32_t j = (uint32_t)floor(x);
      int16_t a[2], b[2];
      dsp_ring_peek(dsp, j, &a[0], &a[1]);
      dsp_ring_peek(dsp, j + 1, &b[0], &b[1]);
      double t = x - j;
      int16_t frame[2] = {clamp16(trunc(a[0] + (b[0] - a[0]) * t)), clamp16(trunc(a[1] + (b[1] - a[1]) * t))};
      if (p->fade_in_armed) {
        int k = p->fade_in_count < FADE_FRAMES ? p->fade_in_count : FADE_FRAMES;
        frame[0] = (int16_t)(frame[0] * k / FADE_FRAMES);
        frame[1] = (int16_t)(frame[1] * k / FADE_FRAMES);
        if (p->fade_in_count++ >= FADE_FRAMES - 1) p->fade_in_armed = false;
      }
      for (int ch = 0; ch < channels; ch++) out[i * channels + ch] = frame[ch & 1];
      p->held[0] = frame[0];
      p->held[1] = frame[1];
    }
    if (m > 0) {
      // Whole frames are consumed and the fraction starts the next pull, so successive blocks join
      // without a jump.
      double e = m * step + p->position;
      dsp_ring_consume(dsp, (uint32_t)floor(e));
      p->position = e - floor(e);
    }
    if (m < n) {
      p->fade_in_armed = true;
      p->fade_in_count = 0;
      p->primed = false;
      p->position = 0;
      p->fade_out_countdown = FADE_FRAMES;
      audio_stats_underflow(c, (uint32_t)(n - m));
      fade_held(out, m, n, channels);
    }
  }
  host_audio_unlock();
}

// Leaves held alone, so the next pull fades out from the last frame instead of cutting to zero.
void audio_pull_restart(void) {
  host_audio_lock();
  g_audio_pull.position = 0;
  g_audio_pull.fill_average = -1.0;
  g_audio_pull.primed = false;
  g_audio_pull.fade_in_armed = true;
  g_audio_pull.fade_in_count = 0;
  g_audio_pull.fade_out_countdown = FADE_FRAMES;
  host_audio_unlock();
}

void host_audio_flush(void) {
  host_audio_lock();
  s_block_pos = s_block_end;
  s_refill = false;
  host_audio_unlock();
}

void host_audio_apply_volume(int volume) {
  if (volume < 0) volume = 0;
  if (volume > 100) volume = 100;
  g_config.Volume = volume;
  // The 48 keeps the ends exact: 100 gives 12848 / 100 = 128, the callback's plain copy, and 1
  // still gives 1.
  g_mix_scale.store((volume * 128 + 48) / 100);
}

void host_volume_step(int delta) {
  host_audio_apply_volume(g_config.Volume + 5 * delta);
  s_volume_changed = true;
  osd_set_volume(g_config.Volume);
}

bool host_audio_volume_changed(void) { return s_volume_changed; }

void host_audio_set_paused(bool paused) {
  if (s_device) SDL_PauseAudioDevice(s_device, paused ? 1 : 0);
}

// The sample mixer has no voices to clear: nothing in the system starts one, so every
// pulled block passes unchanged.
void sfx_stop_all(void) {}
