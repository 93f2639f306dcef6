// The port_boundary test program's measurements: where they lie in work RAM and what the
// SPC700 must count for them, worked out from the console's timings. Between the program's
// two port writes run STA $2140 and STX $420B (four cycles each: three fetches from slow ROM,
// 8 master cycles apiece, and one access to an I/O register, 6) and the general DMA of 2000
// bytes (12 + 8 + 8 x 2000 master cycles, at the bus's speed whatever the CPU's); the span,
// a little over 12 lines, meets 12 or 13 of the work-RAM refreshes, 40 master cycles each.
// The writes are due span x 17088 / 357368 audio ticks apart (each rounded down). The SPC700
// reads port 0 in a loop of 16 cycles; from the read that sees the first write to the one that
// sees the second there are 35 + 16 x count cycles, and each read comes 0 to 15 cycles after
// the write it sees.
#pragma once
#include <math.h>
#include <stdint.h>

#include "runtime_fixture.h"

enum { PORT_BOUNDARY_RESULTS = 0x0100, PORT_BOUNDARY_SLOTS = 16 };

struct PortCountRange {
  uint32_t low, high;
};

inline PortCountRange port_boundary_counts(uint32_t speed) {
  const double dma = 12 + 8 + 8 * 2000, instructions = 2.0 * (double)at_speed(3 * 8 + 6, speed);
  const double ticks_low = (dma + instructions + 12 * 40) * 17088 / 357368 - 1;
  const double ticks_high = (dma + instructions + 13 * 40) * 17088 / 357368 + 1;
  return {(uint32_t)ceil((ticks_low - 35 - 15) / 16), (uint32_t)floor((ticks_high - 35 + 15) / 16)};
}

inline uint32_t port_boundary_rounds(void) { return g_ram[0x10] | g_ram[0x11] << 8; }

enum { PORT_COUNT_MIDDLE, PORT_COUNT_ACROSS, PORT_COUNT_AFTER, PORT_COUNTS };
inline const char *const k_port_count_names[PORT_COUNTS] = {"from line 100", "across the boundary",
                                                            "from line 100 of the next frame"};

// A round's count: from line 100, across the frame's boundary, from line 100 of the frame
// after.
inline uint32_t port_boundary_count(uint32_t round, int which) {
  uint32_t at = PORT_BOUNDARY_RESULTS + 8 * (round % PORT_BOUNDARY_SLOTS) + 2 * which;
  return g_ram[at] | g_ram[at + 1] << 8;
}

// True while a measurement's writes are under way (between frames: its DMA has run past the
// boundary and its second write comes in the next frame).
inline bool port_boundary_measuring(void) { return g_ram[0x16] != 0; }

// Every round kept in the ring (rounds from `first` on) counted inside the range, all three ways.
inline void expect_port_boundary_counts(uint32_t speed, uint32_t first = 0) {
  const PortCountRange want = port_boundary_counts(speed);
  uint32_t done = port_boundary_rounds();
  ASSERT_GE(done, first + 4) << "rounds measured";
  uint32_t from = done - first > PORT_BOUNDARY_SLOTS ? done - PORT_BOUNDARY_SLOTS : first;
  for (uint32_t r = from; r < done; r++)
    for (int which = 0; which < PORT_COUNTS; which++) {
      uint32_t n = port_boundary_count(r, which);
      EXPECT_GE(n, want.low) << "round " << r << ", " << k_port_count_names[which];
      EXPECT_LE(n, want.high) << "round " << r << ", " << k_port_count_names[which];
    }
}
