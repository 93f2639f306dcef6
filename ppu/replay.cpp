// Deferred-render capture and replay. Owns the two alternating ReplayCapture buffers and the
// replay cursor state. Capture lines count from the start of vertical blanking (V 225 is
// line 0, V 0 is line 37); each line has two points, before and from its HDMA point, so that
// the render pass applies a write on the side of the line's HDMA where it was made.
// Invariant: replay_end puts the live register block, the write latches, the CGRAM port,
// CGRAM, the OAM port and the OAM back exactly as they were when replay_begin ran.
#include "ppu/replay.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "console/dma.h"
#include "console/snes.h"
#include "ppu/ppu.h"

namespace {

enum { REPLAY_MAX_OAM = 8, REPLAY_FIRST_ROOM = 65536 };

// One write, or with run > 0 a run of `run` bytes to the same register at the same point,
// held at bytes[data] of the capture. point = capture line x 2, + 1 from the HDMA point on.
struct ReplayWrite {
  uint16_t point;
  uint16_t address;
  uint8_t value;
  uint16_t run;
  uint32_t data;
};

struct OamSnapshot {
  uint16_t line;
  uint8_t oam[512];
  uint8_t oam_hi[32];
};

// A frame's record. The write and byte stores start at REPLAY_FIRST_ROOM entries and double
// when a frame needs more (a general DMA of a whole bank per channel into one register can
// run past a frame); they are kept for the next frames.
struct ReplayCapture {
  uint8_t regs[64];
  uint8_t scroll_latch, hofs_latch, m7_latch;
  uint8_t cgram_addr, cgram_flip, cgram_low;
  uint16_t cgram[256];
  uint8_t hdmaen; // the channels running HDMA when the frame began
  uint32_t write_count, write_room;
  uint32_t bytes_held, byte_room; // bytes of the frame's runs
  ReplayWrite *writes;
  uint8_t *bytes;
  int32_t oam_count, oam_overflow, end_oam_stored;
  OamSnapshot oam[REPLAY_MAX_OAM];
  uint8_t end_oam[512];
  uint8_t end_oam_hi[32];
};

struct LiveCopy {
  PpuRegs regs;
  uint8_t scroll_latch, hofs_latch, m7_latch, mosaic_start;
  uint8_t oam_addr, oam_high, oam_flip, oam_low;
  uint8_t cgram_addr, cgram_flip, cgram_low;
  uint16_t cgram[256];
  uint8_t oam[512];
  uint8_t oam_hi[32];
};

struct ReplayState {
  uint8_t capture_on;
  uint8_t current;
  uint8_t valid;
  uint8_t active;
  ReplayCapture *buffer;
  uint32_t cursor;
  uint8_t pending_hdmaen, pending;
  uint8_t oam_active;
  int32_t oam_cursor;
  LiveCopy live;
  uint64_t dropped;
  ReplayCapture bufs[2];
};

ReplayState g_replay;

} // namespace

static int capture_line(int v) { return v < 225 ? v + 37 : v - 225; }

static uint16_t capture_point(int v, int h) { return (uint16_t)(capture_line(v) * 2 + (h >= SNES_HDMA_POINT)); }

static bool recorded_address(uint32_t a) {
  if (a == 0x420C) return true;
  if (a < 0x2100 || a > 0x2133) return false;
  uint32_t r = a - 0x2100;
  return r != 0x04 && !(r >= 0x15 && r <= 0x19);
}

static void start_buffer(ReplayCapture *b, const PpuState *ppu) {
  memcpy(b->regs, &ppu->regs, sizeof(b->regs));
  b->scroll_latch = ppu->scroll_latch;
  b->hofs_latch = ppu->hofs_latch;
  b->m7_latch = ppu->m7_latch;
  b->cgram_addr = ppu->cgram_addr;
  b->cgram_flip = ppu->cgram_flip;
  b->cgram_low = ppu->cgram_low;
  memcpy(b->cgram, ppu->cgram, sizeof(b->cgram));
  b->hdmaen = g_snes ? hdma_enabled(g_snes->dma) : 0;
  b->write_count = 0;
  b->bytes_held = 0;
  b->oam_count = 0;
  b->oam_overflow = 0;
  b->end_oam_stored = 0;
}

static bool capturing(void) {
  return g_replay.capture_on && !g_replay.active && g_ppu_write_source != PPU_SRC_REPLAY;
}

void replay_capture_begin(PpuState *ppu) {
  g_replay.active = 0;
  if (g_replay.capture_on || !ppu) return;
  g_replay.capture_on = 1;
  g_replay.current = 0;
  g_replay.valid = 0;
  start_buffer(&g_replay.bufs[0], ppu);
}

void replay_capture_end(void) {
  if (!g_snes || !g_ppu || !g_replay.capture_on) return;
  g_replay.active = 0;
  ReplayCapture *cur = &g_replay.bufs[g_replay.current];
  if (cur->oam_count > 0) {
    memcpy(cur->end_oam, g_ppu->oam, sizeof(cur->end_oam));
    memcpy(cur->end_oam_hi, g_ppu->oam_hi, sizeof(cur->end_oam_hi));
    cur->end_oam_stored = 1;
  }
  g_replay.current ^= 1;
  g_replay.valid = 1;
  start_buffer(&g_replay.bufs[g_replay.current], g_ppu);
}

void replay_disable(void) {
  g_replay.capture_on = 0;
  g_replay.valid = 0;
  g_replay.active = 0;
  g_replay.buffer = nullptr;
  g_replay.pending = 0;
  g_replay.oam_active = 0;
}

// Grows a store to hold `need` entries of `size` bytes; false, the store as it was, when
// memory runs out (the first time reported once).
static bool grow(void **store, uint32_t *room, uint32_t need, size_t size) {
  if (need <= *room) return true;
  uint32_t to = *room ? *room : (uint32_t)REPLAY_FIRST_ROOM;
  while (to < need) to *= 2;
  void *p = realloc(*store, (size_t)to * size);
  if (!p) {
    if (g_replay.dropped == 0)
      fprintf(stderr, "[replay] out of memory for the frame's picture writes: later ones are not drawn\n");
    return false;
  }
  *store = p;
  *room = to;
  return true;
}

// Room for `writes` more records and `bytes` more run bytes in b, else the writes are dropped.
static bool room_for(ReplayCapture *b, uint32_t writes, uint32_t bytes) {
  if (b->write_count + writes <= b->write_room && b->bytes_held + bytes <= b->byte_room) return true;
  if (grow((void **)&b->writes, &b->write_room, b->write_count + writes, sizeof(ReplayWrite)) &&
      grow((void **)&b->bytes, &b->byte_room, b->bytes_held + bytes, 1))
    return true;
  g_replay.dropped += bytes ? bytes : writes;
  return false;
}

void replay_record_cpu_write(uint32_t address, int line, int h, uint8_t value) {
  if (!capturing() || !recorded_address(address)) return;
  ReplayCapture *b = &g_replay.bufs[g_replay.current];
  if (!room_for(b, 1, 0)) return;
  ReplayWrite *w = &b->writes[b->write_count++];
  w->point = capture_point(line, h);
  w->address = (uint16_t)address;
  w->value = value;
  w->run = 0;
}

void replay_record_run(uint32_t address, int line, int h, const uint8_t *values, uint32_t n) {
  if (!capturing() || !recorded_address(address) || !n) return;
  ReplayCapture *b = &g_replay.bufs[g_replay.current];
  if (!room_for(b, (n + 0xFFFE) / 0xFFFF, n)) return;
  while (n) {
    uint32_t part = n < 0xFFFF ? n : 0xFFFF;
    ReplayWrite *w = &b->writes[b->write_count++];
    w->point = capture_point(line, h);
    w->address = (uint16_t)address;
    w->value = values[0];
    w->run = (uint16_t)part;
    w->data = b->bytes_held;
    memcpy(&b->bytes[b->bytes_held], values, part);
    b->bytes_held += part;
    values += part;
    n -= part;
  }
}

void replay_capture_oam(PpuState *ppu) {
  if (!capturing() || !g_snes || g_snes->v < 1 || g_snes->v > 224) return;
  ReplayCapture *b = &g_replay.bufs[g_replay.current];
  uint16_t c = (uint16_t)(g_snes->v + 37);
  if (b->oam_count > 0 && b->oam[b->oam_count - 1].line == c) return;
  if (b->oam_count >= REPLAY_MAX_OAM) {
    b->oam_overflow = 1;
    return;
  }
  OamSnapshot *o = &b->oam[b->oam_count++];
  o->line = c;
  memcpy(o->oam, ppu->oam, sizeof(o->oam));
  memcpy(o->oam_hi, ppu->oam_hi, sizeof(o->oam_hi));
}

static void install_oam(PpuState *ppu, const uint8_t *low, const uint8_t *high) {
  memcpy(ppu->oam, low, sizeof(ppu->oam));
  memcpy(ppu->oam_hi, high, sizeof(ppu->oam_hi));
  ppu->oam_gen++;
}

void replay_begin(PpuState *ppu) {
  if (!g_replay.capture_on || !ppu) return;
  LiveCopy *l = &g_replay.live;
  memcpy(&l->regs, &ppu->regs, sizeof(l->regs));
  l->scroll_latch = ppu->scroll_latch;
  l->hofs_latch = ppu->hofs_latch;
  l->m7_latch = ppu->m7_latch;
  l->mosaic_start = ppu->mosaic_start;
  l->oam_addr = ppu->oam_addr;
  l->oam_high = ppu->oam_high;
  l->oam_flip = ppu->oam_flip;
  l->oam_low = ppu->oam_low;
  l->cgram_addr = ppu->cgram_addr;
  l->cgram_flip = ppu->cgram_flip;
  l->cgram_low = ppu->cgram_low;
  memcpy(l->cgram, ppu->cgram, sizeof(l->cgram));
  ReplayCapture *b = &g_replay.bufs[g_replay.valid ? g_replay.current ^ 1 : g_replay.current];
  memcpy(&ppu->regs, b->regs, sizeof(ppu->regs));
  ppu->scroll_latch = b->scroll_latch;
  ppu->hofs_latch = b->hofs_latch;
  ppu->m7_latch = b->m7_latch;
  ppu->cgram_addr = b->cgram_addr;
  ppu->cgram_flip = b->cgram_flip;
  ppu->cgram_low = b->cgram_low;
  memcpy(ppu->cgram, b->cgram, sizeof(ppu->cgram));
  g_replay.buffer = b;
  g_replay.cursor = 0;
  g_replay.pending = 0;
  g_replay.active = 1;
  g_replay.oam_active = 0;
  if (g_replay.valid && b->oam_count > 0 && b->end_oam_stored && !b->oam_overflow) {
    memcpy(l->oam, ppu->oam, sizeof(l->oam));
    memcpy(l->oam_hi, ppu->oam_hi, sizeof(l->oam_hi));
    install_oam(ppu, b->oam[0].oam, b->oam[0].oam_hi);
    g_replay.oam_cursor = 0;
    g_replay.oam_active = 1;
  }
}

static void replay_oam_step(PpuState *ppu, int c) {
  const ReplayCapture *b = g_replay.buffer;
  int k = g_replay.oam_cursor;
  if (k >= b->oam_count || c < b->oam[k].line) return;
  int j = k + 1;
  while (j < b->oam_count && c >= b->oam[j].line) j++;
  if (j == b->oam_count) install_oam(ppu, b->end_oam, b->end_oam_hi);
  else install_oam(ppu, b->oam[j].oam, b->oam[j].oam_hi);
  g_replay.oam_cursor = j;
}

// Applies the recorded writes up to capture point `point`.
static void replay_to_point(PpuState *ppu, int point) {
  const ReplayCapture *b = g_replay.buffer;
  while (g_replay.cursor < b->write_count && b->writes[g_replay.cursor].point <= point) {
    const ReplayWrite *w = &b->writes[g_replay.cursor++];
    if (w->address == 0x420C) {
      g_replay.pending_hdmaen = w->value;
      g_replay.pending = 1;
      continue;
    }
    uint8_t saved = g_ppu_write_source;
    g_ppu_write_source = PPU_SRC_REPLAY;
    if (w->run) ppu_write_run(ppu, (uint8_t)w->address, (uint8_t)w->address, &b->bytes[w->data], w->run);
    else ppu_write(ppu, (uint8_t)w->address, w->value);
    g_ppu_write_source = saved;
  }
}

void replay_to_hdma(PpuState *ppu, int i) {
  if (i < 0 || !g_replay.capture_on || !g_replay.buffer || !ppu) return;
  replay_to_point(ppu, capture_line(i) * 2);
}

void replay_to_line(PpuState *ppu, int i) {
  if (i < 0 || !g_replay.capture_on || !g_replay.buffer || !ppu) return;
  int c = capture_line(i);
  replay_to_point(ppu, c * 2 + 1);
  if (g_replay.oam_active) replay_oam_step(ppu, c);
}

uint8_t replay_hdmaen_at_start(void) { return g_replay.buffer ? g_replay.buffer->hdmaen : 0; }

int replay_take_hdmaen(uint8_t *out) {
  if (!g_replay.pending) return 0;
  g_replay.pending = 0;
  if (out) *out = g_replay.pending_hdmaen;
  return 1;
}

void replay_end(PpuState *ppu) {
  if (!g_replay.capture_on || !g_replay.active || !ppu) return;
  g_replay.active = 0;
  const LiveCopy *l = &g_replay.live;
  memcpy(&ppu->regs, &l->regs, sizeof(ppu->regs));
  ppu->scroll_latch = l->scroll_latch;
  ppu->hofs_latch = l->hofs_latch;
  ppu->m7_latch = l->m7_latch;
  ppu->mosaic_start = l->mosaic_start;
  ppu->oam_addr = l->oam_addr;
  ppu->oam_high = l->oam_high ? 1 : 0;
  ppu->oam_flip = l->oam_flip ? 1 : 0;
  ppu->oam_low = l->oam_low;
  ppu->cgram_addr = l->cgram_addr;
  ppu->cgram_flip = l->cgram_flip;
  ppu->cgram_low = l->cgram_low;
  memcpy(ppu->cgram, l->cgram, sizeof(ppu->cgram));
  if (g_replay.oam_active) install_oam(ppu, l->oam, l->oam_hi);
  g_replay.oam_active = 0;
}

uint64_t replay_dropped_writes(void) { return g_replay.dropped; }
