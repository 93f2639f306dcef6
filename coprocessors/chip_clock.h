// A chip clock against the master clock: the whole chip cycles in a span of master time,
// the fraction carried from span to span so that no time drifts.
#pragma once
#include <stdint.h>

static inline uint64_t chip_clock_cycles(uint64_t elapsed, uint32_t chip_hz, uint32_t master_hz,
                                         uint32_t *remainder) {
  if (elapsed < (1ull << 38)) { // the common case fits 64 bits
    uint64_t x = elapsed * chip_hz + *remainder;
    uint64_t whole = x / master_hz;
    *remainder = (uint32_t)(x - whole * master_hz);
    return whole;
  }
  unsigned __int128 x = (unsigned __int128)elapsed * chip_hz + *remainder;
  *remainder = (uint32_t)(x % master_hz);
  return (uint64_t)(x / master_hz);
}
