// The identity table of the two supported editions and the functions that judge an image
// against it. The remembered identity lives in static storage here, so the descriptor's
// expected SHA-256 and CRC-32 can point at it for the whole run.
#include "title/identity.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/hash.h"
#include "host/text.h"
#include "title/descriptor.h"

// Hashes an image to SHA-256 text and looks that text up in the active row table; the row id found
// is what the edition and remembering functions act on. Remembering runs from file to memory image
// to lookup, and only ids 1 and 2 fill the two memo buffers and point the descriptor at them. A
// later recognised image overwrites the same buffers, so what the descriptor shows changes with
// them.
const RomIdentityRow g_kvlo_rom_rows[2] = {
    {KVLO_ROW_EUROPE, "1bdf422695a30e704e8abb7743b9c178d1ef2b200515a83cd41daef85e6b99e2", "Europa", 1},
    {KVLO_ROW_USA, "2ada8919688087be60a6a48cace8f877add60c45d2e5d09e2442faa55be62a49", "USA", 0},
};

static const RomIdentityRow *s_rows = g_kvlo_rom_rows;
static int s_row_count = 2;
static char s_memo_sha256[KVLO_IDENTITY_TEXT];
static char s_memo_crc32[KVLO_CRC_TEXT];

enum { MIN_IMAGE = 32768, MAX_REMEMBERED = 8 * 1024 * 1024 };

// The rows are used in place, not copied, so they must outlive every lookup; with null rows the
// count is ignored.
void rom_identity_use_table(const RomIdentityRow *rows, int count) {
  s_rows = rows ? rows : g_kvlo_rom_rows;
  s_row_count = rows ? count : 2;
}

// The image without a copier header: an image whose length modulo 1024 is 512 has one.
static void strip_header(const uint8_t **data, uint32_t *length) {
  // 524800 bytes leave 512 over, so 524288 remain; a length of 0 or any multiple of 1024 passes
  // unchanged.
  if (*length % 1024 == 512) {
    *data += 512;
    *length -= 512;
  }
}

static const RomIdentityRow *find_row(int id) {
  for (int i = 0; i < s_row_count; i++)
    if (s_rows[i].id == id) return &s_rows[i];
  return nullptr;
}

int rom_identify(const uint8_t *data, uint32_t length, char *identity) {
  // Tested before the header goes, yet at least 32768 bytes still remain: the shortest accepted
  // image with a header has 33280.
  if (!data || length < MIN_IMAGE) {
    if (identity) identity[0] = '\0';
    return KVLO_ROW_NONE;
  }
  strip_header(&data, &length);
  uint8_t digest[32];
  sha256(data, length, digest);
  char text[KVLO_IDENTITY_TEXT];
  // Each step writes two digits and a NUL that the next step overwrites; the last NUL lands at
  // index 64.
  for (int i = 0; i < 32; i++) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  if (identity) memcpy(identity, text, sizeof text);
  // The first matching row wins, and a row with a null digest is passed over.
  for (int i = 0; i < s_row_count; i++)
    if (s_rows[i].digest && !strcmp(s_rows[i].digest, text)) return s_rows[i].id;
  return KVLO_ROW_NONE;
}

const char *rom_region_name(int id) {
  // Other ids are refused before the search, even if a substituted table holds them; the row may
  // still be null when that table lacks the id.
  const RomIdentityRow *row = id == KVLO_ROW_EUROPE || id == KVLO_ROW_USA ? find_row(id) : nullptr;
  return row ? row->region_name : "desconocida";
}

int rom_is_verified(int id) {
  const RomIdentityRow *row = id == KVLO_ROW_EUROPE || id == KVLO_ROW_USA ? find_row(id) : nullptr;
  return row ? row->verified : 0;
}

int rom_crc32_hex(const uint8_t *data, uint32_t length, char *text) {
  // Null data counts as an empty image; unlike rom_identify there is no minimum size.
  if (!data) length = 0;
  strip_header(&data, &length);
  return snprintf(text, KVLO_CRC_TEXT, "%08x", crc32(data, length));
}

const char *kvlo_rom_edition(const uint8_t *data, uint32_t length) {
  switch (rom_identify(data, length, nullptr)) {
  case KVLO_ROW_EUROPE: return "Karvelo (Europe)";
  case KVLO_ROW_USA: return "Karvelo (USA)";
  default: return nullptr;
  }
}

int kvlo_remember_image(const uint8_t *data, uint32_t length, char *identity) {
  char sha[KVLO_IDENTITY_TEXT];
  int id = rom_identify(data, length, sha);
  // The caller gets the text before the id is judged, so an unrecognised image still reports its
  // digest.
  if (identity) memcpy(identity, sha, sizeof sha);
  if (id != KVLO_ROW_EUROPE && id != KVLO_ROW_USA) return KVLO_ROW_NONE;
  memcpy(s_memo_sha256, sha, sizeof sha);
  rom_crc32_hex(data, length, s_memo_crc32);
  g_kvlo_descriptor.expected_rom_sha256 = s_memo_sha256;
  g_kvlo_descriptor.expected_rom_crc32 = s_memo_crc32;
  return id;
}

void kvlo_remember_rom(const char *path) {
  size_t length = 0;
  uint8_t *image = path ? (uint8_t *)file_read_all_max(path, MAX_REMEMBERED, &length, nullptr) : nullptr;
  if (image && length >= 1) kvlo_remember_image(image, (uint32_t)length, nullptr);
  // The memo holds copies of the texts, so the file's buffer can go; free accepts null after a
  // failed read.
  free(image);
}
