// IEEE CRC-32 with slicing-by-8: eight 256-entry tables built at compile time from the
// reflected polynomial 0xEDB88320, so the values equal the byte-at-a-time definition
// crc := table[(crc ^ byte) & 0xFF] ^ (crc >> 8) and no table is filled at run time.
#include <string.h>

#include "host/hash.h"

struct CrcTables {
  uint32_t t[8][256];
};

static constexpr CrcTables make_tables() {
  CrcTables tables{};
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t c = i;
    for (int b = 0; b < 8; b++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    tables.t[0][i] = c;
  }
  for (int s = 1; s < 8; s++)
    for (uint32_t i = 0; i < 256; i++)
      tables.t[s][i] = tables.t[0][tables.t[s - 1][i] & 0xFF] ^ (tables.t[s - 1][i] >> 8);
  return tables;
}

static constexpr CrcTables k_crc = make_tables();

uint32_t crc32_update(uint32_t crc, const void *data, size_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  while (length >= 8) {
    uint32_t lo, hi;
    memcpy(&lo, p, 4);
    memcpy(&hi, p + 4, 4);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    lo = __builtin_bswap32(lo);
    hi = __builtin_bswap32(hi);
#endif
    lo ^= crc;
    crc = k_crc.t[7][lo & 0xFF] ^ k_crc.t[6][(lo >> 8) & 0xFF] ^ k_crc.t[5][(lo >> 16) & 0xFF] ^
          k_crc.t[4][lo >> 24] ^ k_crc.t[3][hi & 0xFF] ^ k_crc.t[2][(hi >> 8) & 0xFF] ^
          k_crc.t[1][(hi >> 16) & 0xFF] ^ k_crc.t[0][hi >> 24];
    p += 8;
    length -= 8;
  }
  while (length--) crc = k_crc.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
  return crc;
}

uint32_t crc32(const void *data, size_t length) {
  return crc32_update(0xFFFFFFFFu, data, length) ^ 0xFFFFFFFFu;
}
