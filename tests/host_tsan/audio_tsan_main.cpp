// Runs the audio callback on its own thread against an emulation thread that fills the
// S-DSP ring with an MSU-1 track mixed in, locks and unlocks the host lock (with the hold
// permitted), flushes and changes the volume, resets the audio unit (as every console reset
// does), and starts, moves on and restarts the track, for a bounded time. ThreadSanitizer
// ends the program with status 66 on a race.
#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "console/apu.h"
#include "console/dsp.h"
#include "console/dsp_ring.h"
#include "console/snes.h"
#include "coprocessors/msu1.h"
#include "host/audio_out.h"
#include "host/config.h"

SnesState *g_snes;
HostConfig g_config;

// The audio trace's counters are not under test here.
void audio_stats_consume(uint32_t, uint32_t) {}
void audio_stats_underflow(uint32_t, uint32_t) {}
void audio_stats_priming(uint32_t) {}
void audio_set_output_rate(int) {}
void audio_trace_dsp_write(uint8_t, uint8_t) {}
void audio_trace_frame(int16_t, int16_t, bool, uint32_t) {}
void audio_trace_port_deliver(uint8_t, uint8_t) {}
void audio_trace_spc_port_read(uint8_t, uint8_t) {}
void audio_trace_spc_port_write(uint8_t, uint8_t) {}

static char s_pack_dir[] = "/tmp/audio_tsan_msu1_XXXXXX";
static std::string s_track;

// A pack of one looping track in a fresh folder; the MSU-1 is switched on for it.
static bool make_pack(void) {
  if (!mkdtemp(s_pack_dir)) return false;
  const char *dir = s_pack_dir;
  std::string &track = s_track;
  track = std::string(dir) + "/t-1.pcm";
  FILE *f = fopen(track.c_str(), "wb");
  if (!f) return false;
  fwrite("MSU1\0\0\0\0", 1, 8, f);
  for (int i = 0; i < 44100; i++) {
    int16_t frame[2] = {(int16_t)(i * 5), (int16_t)-i};
    fwrite(frame, 2, 2, f);
  }
  fclose(f);
  setenv("VANTORIX_MSU1", dir, 1);
  msu1_init();
  return msu1_active();
}

static void msu1_play(void) {
  msu1_write(0x2004, 1);
  msu1_write(0x2005, 0);
  msu1_write(0x2007, 3);
}

int main() {
  static SnesState snes;
  ApuState &apu = *apu_create();
  snes.apu = &apu;
  g_snes = &snes;
  if (!host_audio_lock_create()) return 1;
  host_audio_configure(48000);
  if (!make_pack()) return 1;
  msu1_play();
  std::atomic<bool> stop{false};
  std::atomic<long> callbacks{0};
  std::thread audio([&] {
    std::vector<uint8_t> stream(4096);
    while (!stop) {
      host_audio_callback(nullptr, stream.data(), (int)stream.size());
      callbacks++;
      SDL_Delay(1);
    }
  });
  uint32_t start = SDL_GetTicks();
  int16_t s = 0;
  while (SDL_GetTicks() - start < 1500) {
    host_audio_set_throttle_permitted(true);
    host_audio_lock();
    for (int i = 0; i < 534; i++, s += 37) {
      int16_t frame[2] = {s, (int16_t)-s};
      msu1_mix(frame, 1); // as the S-DSP does with every frame it puts out
      dsp_ring_append(apu.dsp, frame[0], frame[1]);
    }
    host_audio_unlock();
    if (s % 7 == 0) host_audio_flush();
    if (s % 11 == 0) host_volume_step(s % 2 ? 1 : -1);
    if (s % 13 == 0) audio_pull_restart();
    msu1_prefetch();
    if (s % 17 == 0) msu1_write(0x2006, (uint8_t)s);
    if (s % 19 == 0) msu1_play();
    if (msu1_read(0x2000) & 8) return 1;
    if (s % 17 == 0) apu_reset(&apu);
    SDL_Delay(2);
  }
  stop = true;
  audio.join();
  unsetenv("VANTORIX_MSU1");
  msu1_init();
  remove(s_track.c_str());
  rmdir(s_pack_dir);
  printf("audio_tsan: %ld callbacks, ring %u\n", callbacks.load(), dsp_ring_count(apu.dsp));
  apu_free(&apu);
  return callbacks > 0 ? 0 : 1;
}
