// The two SHA-256 block engines behind sha256: portable rounds and the x86 SHA extensions.
// Both run the compression function over consecutive 64-byte blocks and agree bit for bit.
#pragma once
#include <stddef.h>
#include <stdint.h>

extern const uint32_t k_sha256_round[64];

void sha256_blocks_portable(uint32_t h[8], const uint8_t *data, size_t blocks);
// Whether this processor has the SHA, SSSE3 and SSE4.1 instructions the x86 rounds use.
bool sha256_x86_available(void);
void sha256_blocks_x86(uint32_t h[8], const uint8_t *data, size_t blocks);
