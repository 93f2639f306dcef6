// Register-write log: a ring of the last REGLOG_CAPACITY writes to the PPU registers and to
// HDMAEN, each tagged with its frame, the drawn line it belongs to and its source. Always on;
// logging is one ring store and a counter increment. The counter is 64-bit and never wraps.
#pragma once
#include <stdint.h>
#include <stdio.h>

enum { REGLOG_CAPACITY = 131072 };

struct RegLogEntry {
  int32_t frame;
  int16_t line;
  uint16_t address;
  uint8_t value;
  uint8_t source;
};

struct RegLog {
  RegLogEntry entries[REGLOG_CAPACITY];
  uint64_t count;
};

struct PpuCurFrame {
  int32_t frame;
  int32_t line_tag;
};

extern RegLog g_reglog;
extern PpuCurFrame g_ppu_cur_frame;

void reglog_log(uint16_t address, uint8_t value);
void reglog_cpu_write(uint32_t address, uint8_t value);
// Copies the entries of frame F (the previous frame's CPU-pass tail as line -1, then the
// writes made while F was drawn); *evicted, when given, says the ring lost the window's start.
int reglog_query_frame(int32_t frame, RegLogEntry *out, int capacity, int *evicted);
// Writes one frame of the log in the ".ppuw.tsv" text format; false on a write error.
bool reglog_write_tsv(FILE *f, int32_t frame);
