// The stand-in editions: read from the assembled test ROM once; their digests are the text
// rom_identify writes for any image.
#include "standin/standin.h"

#include <stdio.h>

#include <string>

std::vector<uint8_t> standin_rom(void) {
  std::vector<uint8_t> rom;
  if (FILE *f = fopen(VX_TEST_ROM_DIR "/kvlo_standin.sfc", "rb")) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) rom.insert(rom.end(), buffer, buffer + n);
    fclose(f);
  }
  return rom;
}

std::vector<uint8_t> standin_usa_rom(void) {
  std::vector<uint8_t> rom = standin_rom();
  if (rom.size() > 0x7000) rom[0x7000] ^= 0x5A; // inside the $FF fill before the header
  return rom;
}

const RomIdentityRow *standin_rows(void) {
  static char europe[KVLO_IDENTITY_TEXT], usa[KVLO_IDENTITY_TEXT];
  static RomIdentityRow rows[2];
  if (!rows[0].id) {
    std::vector<uint8_t> a = standin_rom(), b = standin_usa_rom();
    rom_identify(a.data(), (uint32_t)a.size(), europe);
    rom_identify(b.data(), (uint32_t)b.size(), usa);
    rows[0] = {KVLO_ROW_EUROPE, europe, g_kvlo_rom_rows[0].region_name, g_kvlo_rom_rows[0].verified};
    rows[1] = {KVLO_ROW_USA, usa, g_kvlo_rom_rows[1].region_name, g_kvlo_rom_rows[1].verified};
  }
  return rows;
}
