// The two supported editions of the game and the functions that recognise an image: its
// row in the identity table, the region name and verified flag of a row, the CRC-32 text,
// and the memo that makes a recognised command-line or launcher ROM the descriptor's
// expected ROM. An image whose length modulo 1024 is 512 carries a copier header, which
// every digest and checksum here leaves out. Plain functions, main thread.
#pragma once
#include <stdint.h>

struct RomIdentityRow {
  int32_t id;              // 1 or 2; 0 stands for "not recognised" and is in no row
  const char *digest;      // SHA-256 of the image without copier header, lower-case hex
  const char *region_name; // shown to the player (Spanish)
  int32_t verified;        // 1 when the edition is known to play correctly
};

enum {
  KVLO_ROW_NONE = 0,
  KVLO_ROW_EUROPE = 1,
  KVLO_ROW_USA = 2,
  KVLO_IDENTITY_TEXT = 65, // 64 hex digits and a NUL
  KVLO_CRC_TEXT = 9,       // 8 hex digits and a NUL
};

// The table the program ships with, in lookup order.
extern const RomIdentityRow g_kvlo_rom_rows[2];

// Row id of the image (0 when not recognised); identity, when given, receives the SHA-256
// text (empty for a null image or one under 32768 bytes).
int rom_identify(const uint8_t *data, uint32_t length, char *identity);
// "desconocida" for an id that is neither 1 nor 2.
const char *rom_region_name(int id);
int rom_is_verified(int id);
// Writes the CRC-32 text of the image into text (9 bytes); returns the digits written.
int rom_crc32_hex(const uint8_t *data, uint32_t length, char *text);
// The edition's name ("Karvelo (Europe)", "Karvelo (USA)") of a supported image, else null.
const char *kvlo_rom_edition(const uint8_t *data, uint32_t length);
// Reads the file (1 byte to 8 MiB); when it is a supported edition its SHA-256 and CRC-32
// become the descriptor's expected values. Anything else changes nothing.
void kvlo_remember_rom(const char *path);
// The same for an image in memory; returns its row id (0: nothing changed) and, when
// identity is given, its SHA-256 text as rom_identify writes it.
int kvlo_remember_image(const uint8_t *data, uint32_t length, char *identity);

// Test seam: looks rows up in another table (null: the shipped one). Tests only.
void rom_identity_use_table(const RomIdentityRow *rows, int count);
