// The system's two digests: SHA-256 (FIPS 180-4) for ROM identity, coverage keys, mods and
// updates, and the IEEE CRC-32 (reflected 0xEDB88320, initial value and final xor all ones)
// for guarded save states, dumps and start-up checks. All functions are pure and may run on
// any thread; the CRC tables are built at compile time.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Sha256State {
  uint32_t h[8];
};

// The FIPS 180-4 compression function on one 64-byte block.
void sha256_block(Sha256State *state, const uint8_t block[64]);
// Digest of any length (0 included) into 32 bytes, big-endian words.
void sha256(const void *data, size_t length, uint8_t out[32]);

// CRC-32 of the data; a length of 0 gives 0.
uint32_t crc32(const void *data, size_t length);
// The same update without the initial and final inversion: continues a running register.
uint32_t crc32_update(uint32_t crc, const void *data, size_t length);
