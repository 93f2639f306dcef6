// The CX4's data ROM: the 1024 constants (reciprocals, square roots, sine, arcsine,
// tangent and cosine tables) computed from closed forms, and the cross-check against a
// dump of the real ROM when the player has one.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/guest_file.h"
#include "coprocessors/cx4.h"

// Builds the 1024-entry table of 24-bit constants from formulas, then lets a 3072-byte file
// confirm or replace it. The loader computes the table first because the file check compares
// against what is already in the state. It then tries candidate files in order and stops at the
// first one long enough to compare, whether or not it matches. With no such file, the computed
// table stays in use.
static uint32_t to24(double v) { return (uint32_t)((int64_t)floor(v) & 0xFFFFFF); }

// The double root is a starting estimate; the two loops settle it so that r * r <= x < (r + 1) *
// (r + 1).
static uint32_t isqrt64(uint64_t x) {
  uint64_t r = (uint64_t)sqrt((double)x);
  while (r * r > x) r--;
  while ((r + 1) * (r + 1) <= x) r++;
  return (uint32_t)r;
}

void cx4_synthesize_data_rom(uint32_t table[1024]) {
  const double pi = 3.141592653589793;
  table[0] = 0xFFFFFF;
  for (uint32_t n = 1; n < 256; n++) table[n] = 0x800000 / n;
  // The shift by 40 yields sqrt(k) scaled by 2^20: k = 1 gives 0x100000, and k = 255 still fits in
  // 24 bits.
  for (uint32_t k = 0; k < 256; k++) table[256 + k] = isqrt64((uint64_t)k << 40) & 0xFFFFFF;
  for (int k = 0; k < 128; k++) {
    table[512 + k] = to24(sin(k * pi * 0.00390625) * 16777216.0);
    table[640 + k] = to24(asin(k * 0.0078125) * 5340353.715440872);
    // In double arithmetic tan(pi/4) falls just below 1, so flooring would store 0xFFFF; entry 64
    // is therefore given directly.
    table[768 + k] = k == 64 ? 0x010000 : to24(tan(k * pi * 0.00390625) * 65536.0);
    double c = cos(k * pi * 0.00390625) * 16777216.0;
    // For k = 0 the product is 0x1000000, which the 24-bit mask would turn into zero, so it
    // saturates.
    table[896 + k] = c > 16777215.0 ? 0xFFFFFF : to24(c);
  }
}

int cx4_check_data_rom_file(Cx4State *cx4, const char *path) {
  if (!cx4 || !path || !*path) return 0;
  GuestFileStatus status;
  FILE *f = guest_file_open(path, &status);
  if (!f) {
    if (status.result == GUEST_FILE_REFUSED) fprintf(stderr, "[cx4] %s %s — ignoring\n", path, status.reason);
    return 0;
  }
  uint8_t bytes[CX4_DATA_ROM_BYTES];
  size_t got = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  if (got < sizeof bytes) {
    fprintf(stderr, "[cx4] %s is %u bytes, expected 3072 — ignoring\n", path, (unsigned)got);
    return 0;
  }
  uint32_t differ = 0, first = 0;
  for (uint32_t i = 0; i < 1024; i++) {
    uint32_t v = (uint32_t)(bytes[3 * i] | bytes[3 * i + 1] << 8 | bytes[3 * i + 2] << 16);
    // The increment runs on each mismatch, but first is set just when the earlier count was zero.
    if (v != cx4->data_rom[i] && !differ++) first = i;
  }
  if (!differ) {
    fprintf(stderr, "[cx4] data ROM synthesis VERIFIED bit-exact against %s (1024/1024)\n", path);
    return 1;
  }
  uint32_t file_value = (uint32_t)(bytes[3 * first] | bytes[3 * first + 1] << 8 | bytes[3 * first + 2] << 16);
  fprintf(stderr,
          "\n[cx4] ***  SYNTHESIS MISMATCH  ***\n[cx4] %u of 1024 synthesized entries differ from %s "
          "(first at %u:\n[cx4] synth=%#08x file=%#08x). Trusting the FILE and continuing.\n"
          "[cx4] The closed-form model disagrees with this platform's maths library here;\n"
          "[cx4] please report it with the platform and the file's checksum.\n\n",
          differ, path, first, cx4->data_rom[first], file_value);
  for (uint32_t i = 0; i < 1024; i++)
    cx4->data_rom[i] = (uint32_t)(bytes[3 * i] | bytes[3 * i + 1] << 8 | bytes[3 * i + 2] << 16);
  return 1;
}

void cx4_load_firmware(Cx4State *cx4, const char *rom_path) {
  if (!cx4) return;
  cx4_synthesize_data_rom(cx4->data_rom);
  cx4->data_rom_ready = 1;
  const char *env = getenv("VANTORIX_CX4_ROM");
  const char *const names[] = {env, "cx4.rom", "cx4.data.rom", "firmware/cx4.rom"};
  for (const char *name : names)
    if (cx4_check_data_rom_file(cx4, name)) return;
  // The limit leaves room for the seven-character name and its terminator even if the whole path
  // is a directory.
  if (rom_path && *rom_path && strlen(rom_path) <= 1007) {
    char beside[1024];
    size_t dir = 0;
    for (size_t i = 0; rom_path[i]; i++)
      if (rom_path[i] == '/' || rom_path[i] == '\\') dir = i + 1;
    snprintf(beside, sizeof beside, "%.*scx4.rom", (int)dir, rom_path);
    if (cx4_check_data_rom_file(cx4, beside)) return;
  }
  fprintf(stderr, "[cx4] data ROM synthesized from closed forms (no cx4.rom present to "
                  "cross-check against; none is required)\n");
}
