// Register-write log: the entry ring and the byte ring of runs, the frame tag of the last
// drawn line, and the query that cuts one picture's window out of the ring (the previous
// frame's CPU-pass tail followed by the writes made while the picture was drawn), runs
// given back byte by byte.
#include "ppu/reglog.h"

#include "ppu/outcalls.h"
#include "ppu/ppu.h"

RegLog g_reglog;
PpuCurFrame g_ppu_cur_frame = {-1, 225};

static RegLogEntry *next_entry(uint16_t address) {
  int32_t frame = (int32_t)g_frame_counter;
  RegLogEntry *e = &g_reglog.entries[g_reglog.count % REGLOG_CAPACITY];
  e->frame = frame;
  e->line = (int16_t)(g_ppu_cur_frame.frame == frame ? g_ppu_cur_frame.line_tag : 0);
  e->address = address;
  e->source = g_ppu_write_source;
  g_reglog.count++;
  return e;
}

void reglog_log(uint16_t address, uint8_t value) {
  RegLogEntry *e = next_entry(address);
  e->value = value;
  e->run = 0;
}

// Runs longer than the byte ring keep their last REGLOG_CAPACITY bytes' worth in pieces.
void reglog_log_run(uint16_t address, const uint8_t *values, uint32_t n) {
  while (n) {
    uint32_t part = n < 0xFFFF ? n : 0xFFFF;
    RegLogEntry *e = next_entry(address);
    e->value = values[0];
    e->run = (uint16_t)part;
    e->data = g_reglog.byte_count;
    for (uint32_t i = 0; i < part; i++) g_reglog.bytes[(g_reglog.byte_count + i) % REGLOG_CAPACITY] = values[i];
    g_reglog.byte_count += part;
    values += part;
    n -= part;
  }
}

// Appends entry e's writes to out (a run byte by byte, what the byte ring still holds);
// false when a byte was lost.
static bool expand(const RegLogEntry &e, RegLogEntry *out, int capacity, int *n) {
  if (!e.run) {
    if (*n < capacity) out[(*n)++] = e;
    return true;
  }
  uint64_t oldest = g_reglog.byte_count > REGLOG_CAPACITY ? g_reglog.byte_count - REGLOG_CAPACITY : 0;
  bool whole = e.data >= oldest;
  for (uint32_t i = 0; i < e.run && *n < capacity; i++) {
    if (e.data + i < oldest) continue;
    RegLogEntry &o = out[(*n)++];
    o = e;
    o.value = g_reglog.bytes[(e.data + i) % REGLOG_CAPACITY];
    o.run = 0;
  }
  return whole;
}

void reglog_cpu_write(uint32_t address, uint8_t value) { reglog_log((uint16_t)address, value); }

int reglog_query_frame(int32_t frame, RegLogEntry *out, int capacity, int *evicted) {
  uint64_t total = g_reglog.count;
  uint64_t oldest = total >= REGLOG_CAPACITY ? total - REGLOG_CAPACITY : 0;
  uint32_t prev = (uint32_t)frame - 1;
  if (evicted) {
    *evicted = 0;
    if (total >= REGLOG_CAPACITY) {
      const RegLogEntry *o = &g_reglog.entries[oldest % REGLOG_CAPACITY];
      uint32_t of = (uint32_t)o->frame;
      if (of > prev || (of == prev && o->line > 224)) *evicted = 1;
    }
  }
  if (total == 0 || capacity < 1 || !out) return 0;
  int n = 0;
  bool whole = true;
  for (uint64_t i = oldest; i < total && n < capacity; i++) {
    const RegLogEntry *e = &g_reglog.entries[i % REGLOG_CAPACITY];
    if ((uint32_t)e->frame == prev && e->line >= 225) {
      RegLogEntry tail = *e;
      tail.frame = frame;
      tail.line = -1;
      whole &= expand(tail, out, capacity, &n);
    } else if (e->frame == frame && e->line <= 224) {
      whole &= expand(*e, out, capacity, &n);
    }
  }
  if (evicted && !whole) *evicted = 1;
  return n;
}

bool reglog_write_tsv(FILE *f, int32_t frame) {
  enum { MAX_ENTRIES = 65536 };
  static RegLogEntry entries[MAX_ENTRIES];
  static const char *const names[4] = {"cpu", "dma", "hdma", "replay"};
  int evicted = 0;
  int n = reglog_query_frame(frame, entries, MAX_ENTRIES, &evicted);
  bool ok = fprintf(f, "# frame\tline\taddr\tvalue\tsource%s\n",
                    evicted ? "\t(ring evicted part of this frame)" : "") >= 0;
  for (int i = 0; i < n && ok; i++) {
    const RegLogEntry *e = &entries[i];
    ok = fprintf(f, "%u\t%d\t%04X\t%02X\t%s\n", (unsigned)e->frame, e->line, e->address, e->value,
                 e->source < 4 ? names[e->source] : "?") >= 0;
  }
  return ok;
}
