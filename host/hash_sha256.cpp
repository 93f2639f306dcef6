// SHA-256 as FIPS 180-4 defines it. Whole blocks go through the compression function, which
// uses the processor's SHA extensions when it has them and the portable rounds otherwise;
// both give the same digest. The state lives on the caller's stack.
#include <string.h>

#include "host/hash.h"
#include "host/hash_sha256_impl.h"

// Hashes a message in two passes over one chaining state: the caller's whole blocks are read in
// place, then the remainder and its padding go through a local buffer. Both passes, and the
// single-block entry point, meet in sha256_blocks, which picks the engine. The round constants
// serve both engines; the extern declaration in hash_sha256_impl.h gives this const table the
// external linkage the x86 engine needs.
const uint32_t k_sha256_round[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

static const uint32_t k_initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be 1 to 31: a count of 0 would shift by 32, which is undefined.
static inline uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Built byte by byte, so the data needs no alignment and the host's byte order does not matter: 01
// 02 03 04 gives 0x01020304.
static inline uint32_t load_be32(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void sha256_blocks_portable(uint32_t h[8], const uint8_t *data, size_t blocks) {
  for (; blocks; blocks--, data += 64) {
    uint32_t w[64];
    for (int t = 0; t < 16; t++) w[t] = load_be32(data + 4 * t);
    // Each later word draws on earlier ones, wrapping modulo 2^32: w[16] comes from w[0], w[1],
    // w[9] and w[14].
    for (int t = 16; t < 64; t++) {
      uint32_t s0 = ror(w[t - 15], 7) ^ ror(w[t - 15], 18) ^ (w[t - 15] >> 3);
      uint32_t s1 = ror(w[t - 2], 17) ^ ror(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int t = 0; t < 64; t++) {
      uint32_t t1 = hh + (ror(e, 6) ^ ror(e, 11) ^ ror(e, 25)) + ((e & f) ^ (~e & g)) + k_sha256_round[t] + w[t];
      uint32_t t2 = (ror(a, 2) ^ ror(a, 13) ^ ror(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The variables move from hh down to a, so each is copied before it is overwritten; t1 and
      // t2 must already hold the old values.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
  }
}

static void sha256_blocks(uint32_t h[8], const uint8_t *data, size_t blocks) {
  // Initialised on the first call, which C++ makes thread-safe, so the processor is probed once.
  static const bool accelerated = sha256_x86_available();
  if (accelerated)
    sha256_blocks_x86(h, data, blocks);
  else
    sha256_blocks_portable(h, data, blocks);
}

void sha256_block(Sha256State *state, const uint8_t block[64]) { sha256_blocks(state->h, block, 1); }

void sha256(const void *data, size_t length, uint8_t out[32]) {
  const uint8_t *p = static_cast<const uint8_t *>(data);
  uint32_t h[8];
  memcpy(h, k_initial, sizeof h);
  size_t whole = length / 64;
  sha256_blocks(h, p, whole);

  uint8_t tail[128] = {};
  size_t rest = length - whole * 64;
  // The guard keeps memcpy from getting a null pointer when data is null and length is 0.
  if (rest) memcpy(tail, p + whole * 64, rest);
  tail[rest] = 0x80;
  // The padding needs 9 bytes, 0x80 and a 64-bit length: a rest of 55 fills one block exactly, 56
  // spills into a second.
  size_t tail_len = rest < 56 ? 64 : 128;
  uint64_t bits = (uint64_t)length * 8;
  // The bit count is stored big-endian at the very end: a 3-byte message puts 24 in tail[63].
  for (int i = 0; i < 8; i++) tail[tail_len - 1 - i] = (uint8_t)(bits >> (8 * i));
  sha256_blocks(h, tail, tail_len / 64);

  for (int i = 0; i < 8; i++) {
    out[4 * i] = (uint8_t)(h[i] >> 24);
    out[4 * i + 1] = (uint8_t)(h[i] >> 16);
    out[4 * i + 2] = (uint8_t)(h[i] >> 8);
    out[4 * i + 3] = (uint8_t)h[i];
  }
}
