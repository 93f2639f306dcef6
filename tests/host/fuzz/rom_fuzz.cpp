// Fuzz target of the cartridge loader and the first frames of a guest program: each input
// becomes a ROM image that SnesInit builds a machine from; an image it accepts runs two
// frames through the interpreter-floor driver, with the render pass and the audio drain a
// real run does. Every input builds the machine again, so what a load or a re-init leaves
// behind shows up in the leak check.
//
// The first input byte picks how the image is made:
//   bit 7 set: the rest of the input is the image as it stands (copier headers, odd and
//              tiny sizes, the loader's header scoring);
//   bit 7 clear: an image of 32 KiB << (bits 0-1) filled by repeating the rest of the input,
//              with, when bit 2 is set, a header that the loader trusts written at $7FC0
//              (bit 3 clear) or $FFC0 (bit 3 set): the map byte, chip byte and battery
//              RAM size come from the next three bytes, and the vectors point into the
//              image, so the guest runs the fuzzer's own code.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "console/apu.h"
#include "console/dsp_ring.h"
#include "console/snes.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/aot.h"
#include "runtime/bridge.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

// What the engine reaches in the host: the audio lock and pull, the log, the run-ahead
// depth and the executable's path.
void host_audio_lock(void) {}
void host_audio_unlock(void) {}
void audio_pull_restart(void) {}
void sfx_stop_all(void) {}
void host_log(const char *, ...) {}
int platform_exe_path(char *, size_t) { return -1; }
int runahead_frame_count(void) { return 0; }

enum { FRAMES = 2, IMAGE_MIN = 0x8000 };

static std::vector<uint32_t> s_fb(256 * 224);
static std::vector<uint8_t> s_image;

static void render(void) { frame_render_ppu_only(nullptr, nullptr); }

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static TitleRuntimeHooks hooks{};
  hooks.name = "romfuzz";
  hooks.run_frame = frame_run_interpreter;
  hooks.render_frame = render;
  hooks.save_prefix = "save";
  hooks.driver_reset = frame_driver_reset;
  aot_set_tables(nullptr, 0, nullptr, 0);
  ibr_set_lle_bounce_mode(0);
  snes_set_title_hooks(&hooks);
  return 0;
}

static void write_header(uint8_t *image, uint32_t size, uint32_t at, const uint8_t *bytes) {
  uint8_t *h = image + at;
  memcpy(h, "FUZZ CARTRIDGE       ", 21);
  h[0x15] = bytes[0];
  h[0x16] = bytes[1];
  uint8_t rom_code = 0;
  while ((1024u << rom_code) < size) rom_code++;
  h[0x17] = rom_code;
  h[0x18] = bytes[2] & 7;
  h[0x19] = 1;
  h[0x1A] = 0x33;
  h[0x1B] = 0;
  // The vectors: every one into the first bank's $8000-$80FF.
  for (int v = 0x20; v < 0x40; v += 2) {
    h[v] = (uint8_t)(v * 4);
    h[v + 1] = 0x80;
  }
  h[0x3C] = 0x00;
  h[0x3D] = 0x80;
  // A checksum that adds up, so the scoring takes this header.
  h[0x1C] = h[0x1D] = 0xFF;
  h[0x1E] = h[0x1F] = 0x00;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < size; i++) sum += image[i];
  uint16_t checksum = (uint16_t)sum;
  h[0x1C] = (uint8_t)~checksum;
  h[0x1D] = (uint8_t)(~checksum >> 8);
  h[0x1E] = (uint8_t)checksum;
  h[0x1F] = (uint8_t)(checksum >> 8);
}

static bool build_image(const uint8_t *data, size_t size) {
  if (size < 1) return false;
  uint8_t mode = data[0];
  data++;
  size--;
  if (mode & 0x80) {
    s_image.assign(data, data + size);
    return true;
  }
  if (size < 4) return false;
  uint32_t length = (uint32_t)IMAGE_MIN << (mode & 3);
  s_image.resize(length);
  const uint8_t *fill = data + 3;
  size_t fill_size = size - 3;
  if (fill_size == 0) {
    memset(s_image.data(), 0, length);
  } else {
    for (uint32_t i = 0; i < length; i++) s_image[i] = fill[i % fill_size];
  }
  if (mode & 4) {
    uint32_t at = (mode & 8) ? 0xFFC0 : 0x7FC0;
    if (at + 0x40 > length) at = 0x7FC0;
    write_header(s_image.data(), length, at, data);
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!build_image(data, size) || s_image.empty() || s_image.size() > 0x1000000) return -1;
  if (!SnesInit(s_image.data(), (uint32_t)s_image.size())) return 0;
  ppu_set_output(g_ppu, s_fb.data(), 256 * 4, PPU_RENDER_OPTIMIZED);
  for (int f = 0; f < FRAMES; f++) {
    snes_run_frame(f == 1 ? 0x0F0F : 0); // the second with buttons held
    render();
    DspState *dsp = g_snes->apu->dsp;
    dsp_ring_consume(dsp, dsp_ring_count(dsp));
  }
  return 0;
}
