// DSP-1 firmware files: the search at cartridge load and the 8192-byte image in either of
// its two byte orders. Without an image the chip switches to the firmware-free mode.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/guest_file.h"
#include "coprocessors/dsp1.h"

// The order of an image's bytes, from its first program word: 0 straight (little-endian
// words), 1 reversed (big-endian words), -1 neither.
static int byte_order(const uint8_t *b) {
  if ((uint32_t)(b[0] | b[1] << 8 | b[2] << 16) == 0x97C000) return 0;
  if ((uint32_t)(b[0] << 16 | b[1] << 8 | b[2]) == 0x97C000) return 1;
  if ((b[2] & 0xC0) == 0xC0) return 0;
  if ((b[0] & 0xC0) == 0xC0) return 1;
  return -1;
}

int dsp1_load_firmware(Dsp1State *dsp, const char *path) {
  if (!dsp || !path || !*path) return 0;
  GuestFileStatus status;
  FILE *f = guest_file_open(path, &status);
  if (!f) {
    if (status.result == GUEST_FILE_REFUSED) fprintf(stderr, "[dsp1] %s %s - ignoring\n", path, status.reason);
    return 0;
  }
  uint8_t image[DSP1_FIRMWARE_BYTES];
  size_t got = fread(image, 1, sizeof image, f);
  fclose(f);
  if (got != sizeof image || status.size != DSP1_FIRMWARE_BYTES) {
    fprintf(stderr, "[dsp1] %s is %llu bytes, expected 8192 - ignoring\n", path, (unsigned long long)status.size);
    return 0;
  }
  int order = byte_order(image);
  if (order < 0) {
    fprintf(stderr, "[dsp1] %s is not a DSP-1 image in a known byte order - ignoring\n", path);
    return 0;
  }
  for (int i = 0; i < 2048; i++) {
    const uint8_t *w = image + 3 * i;
    dsp->program[i] = order == 0 ? (uint32_t)(w[0] | w[1] << 8 | w[2] << 16)
                                 : (uint32_t)(w[0] << 16 | w[1] << 8 | w[2]);
  }
  for (int i = 0; i < 1024; i++) {
    const uint8_t *w = image + 6144 + 2 * i;
    dsp->data_rom[i] = order == 0 ? (uint16_t)(w[0] | w[1] << 8) : (uint16_t)(w[0] << 8 | w[1]);
  }
  dsp->firmware = 1;
  dsp1_clear_registers(dsp);
  fprintf(stderr, "[dsp1] loaded %s (%s firmware byte order)\n", path,
          order == 0 ? "straight" : "reversed");
  return 1;
}

// An explicit path, when given, is tried before the usual names.
void dsp1_find_firmware(Dsp1State *dsp, const char *path) {
  if (!dsp) return;
  dsp->firmware = 0;
  dsp->firmware_free = 0;
  static const char *const names[] = {"dsp1b.rom",          "dsp1.rom",          "dsp1.bin",
                                      "firmware/dsp1b.rom", "firmware/dsp1.rom", "firmware/dsp1.bin"};
  if (dsp1_load_firmware(dsp, path)) return;
  if (dsp1_load_firmware(dsp, getenv("VANTORIX_DSP1_ROM"))) return;
  for (const char *name : names)
    if (dsp1_load_firmware(dsp, name)) return;
  dsp->firmware_free = 1;
  dsp1_reset(dsp);
  fprintf(stderr, "[dsp1] no firmware found; using firmware-free HLE. Unverified commands stop "
                  "execution and request firmware.\n");
}
