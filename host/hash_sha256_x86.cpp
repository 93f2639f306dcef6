// SHA-256 compression on the x86 SHA extensions. The state is kept as the two lanes the
// instructions want (ABEF and CDGH); message words are scheduled four at a time with
// sha256msg1/sha256msg2 in a rolling window of four vectors.
#include "host/hash_sha256_impl.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

// Probes the processor and compresses blocks with its SHA instructions. The block function may run
// only after the probe has returned true, since its target attribute allows instructions other
// processors fault on. The state is rearranged once before the block loop and put back once after
// it. On other architectures the probe answers false and an empty body satisfies the linker.
bool sha256_x86_available(void) {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  bool ssse3 = c & (1u << 9), sse41 = c & (1u << 19);
  // This call overwrites the registers, so the leaf 1 flags are taken before it.
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  bool sha = b & (1u << 29);
  return ssse3 && sse41 && sha;
}

__attribute__((target("sha,ssse3,sse4.1"))) void sha256_blocks_x86(uint32_t h[8], const uint8_t *data,
                                                                    size_t blocks) {
  const uint32_t *k = k_sha256_round;
  const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + 4));
  // Vector names read from the highest lane to the lowest; h[0] loads into the lowest, hence dcba.
  __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

  for (; blocks; blocks--, data += 64) {
    const __m128i abef_in = abef, cdgh_in = cdgh;
    __m128i w[4];
    for (int g = 0; g < 16; g++) {
      if (g < 4) {
        w[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), byte_swap);
      } else {
        // w[g & 3] still holds the oldest four words. For g = 4, the alignr picks words 9 to 12,
        // the w[t - 7] terms of words 16 to 19.
        __m128i t = _mm_sha256msg1_epu32(w[g & 3], w[(g - 3) & 3]);
        t = _mm_add_epi32(t, _mm_alignr_epi8(w[(g - 1) & 3], w[(g - 2) & 3], 4));
        w[g & 3] = _mm_sha256msg2_epu32(t, w[(g - 1) & 3]);
      }
      __m128i wk = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i *>(k + 4 * g)));
      // Each instruction does two rounds and returns the new ABEF, while the old ABEF serves as
      // the new CDGH. The two variables therefore swap roles and are back in place after four
      // rounds.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
    }
    abef = _mm_add_epi32(abef, abef_in);
    cdgh = _mm_add_epi32(cdgh, cdgh_in);
  }

  __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_blend_epi16(feba, dchg, 0xF0));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(h + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else

bool sha256_x86_available(void) { return false; }
void sha256_blocks_x86(uint32_t *, const uint8_t *, size_t) {}

#endif
