// Register-write log: a ring of the last REGLOG_CAPACITY writes to the PPU registers and to
// HDMAEN, each tagged with its frame, the drawn line it belongs to and its source. A run of
// bytes to one register (a DMA) is one entry whose bytes lie in a ring of their own. Always
// on; logging is one ring store and a counter increment. The counters are 64-bit and never
// wrap. Queries hand back one entry per byte written.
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
  uint16_t run;  // 0 for one write, else the run's length (queries give 0)
  uint64_t data; // the run's first byte in the byte ring, counted since the start
};

struct RegLog {
  RegLogEntry entries[REGLOG_CAPACITY];
  uint64_t count;
  uint8_t bytes[REGLOG_CAPACITY];
  uint64_t byte_count;
};

struct PpuCurFrame {
  int32_t frame;
  int32_t line_tag;
};

extern RegLog g_reglog;
extern PpuCurFrame g_ppu_cur_frame;

void reglog_log(uint16_t address, uint8_t value);
// n bytes written in turn to one register, as one entry.
void reglog_log_run(uint16_t address, const uint8_t *values, uint32_t n);
void reglog_cpu_write(uint32_t address, uint8_t value);
// Copies the entries of frame F (the previous frame's CPU-pass tail as line -1, then the
// writes made while F was drawn); *evicted, when given, says the ring lost the window's start.
int reglog_query_frame(int32_t frame, RegLogEntry *out, int capacity, int *evicted);
// Writes one frame of the log in the ".ppuw.tsv" text format; false on a write error.
bool reglog_write_tsv(FILE *f, int32_t frame);
