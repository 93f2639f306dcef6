// The ROM identity trailer of save files; see the header for the layout.
#include "host/rom_identity.h"

#include <stdio.h>
#include <string.h>

// Remembers the running ROM's digest, writes it with the magic as a save trailer, and on reading
// strips that trailer and compares. While no digest is set, no trailer is produced, and one found
// in a file counts as the same ROM.
static const uint8_t kMagic[8] = {'V', 'X', 'R', 'O', 'M', 'I', 'D', 0x01};
static uint8_t s_digest[32];
static bool s_known;
static char s_short[9];

void rom_identity_set(const uint8_t digest[32]) {
  s_known = digest != nullptr;
  if (digest) memcpy(s_digest, digest, sizeof s_digest);
  if (digest) rom_identity_short(digest, s_short);
  else s_short[0] = '\0';
}

bool rom_identity_trailer(uint8_t out[ROM_IDENTITY_TRAILER]) {
  if (!s_known) return false;
  memcpy(out, s_digest, 32);
  memcpy(out + 32, kMagic, 8);
  return true;
}

RomIdentityMatch rom_identity_check(const uint8_t *data, size_t *size, uint8_t other[32]) {
  // The size test comes first so the offsets cannot wrap. In a 100-byte file the magic is tested
  // at 92, the digest read at 60, and *size becomes 60.
  if (!data || *size < ROM_IDENTITY_TRAILER || memcmp(data + *size - 8, kMagic, 8) != 0) return ROM_IDENTITY_NONE;
  const uint8_t *digest = data + *size - ROM_IDENTITY_TRAILER;
  if (other) memcpy(other, digest, 32);
  *size -= ROM_IDENTITY_TRAILER;
  return !s_known || memcmp(digest, s_digest, 32) == 0 ? ROM_IDENTITY_SAME : ROM_IDENTITY_OTHER;
}

void rom_identity_short(const uint8_t digest[32], char out[9]) {
  for (int i = 0; i < 4; i++) snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

const char *rom_identity_running_short(void) { return s_short; }

bool rom_identity_running_name(char out[17]) {
  if (!s_known) return false;
  for (int i = 0; i < 8; i++) snprintf(out + 2 * i, 3, "%02x", s_digest[i]);
  return true;
}
