// Deferred-render capture and replay for the main PPU: the CPU pass records, per line, the
// register writes that change a picture (palette writes included), the $420C writes and the
// OAM before the first OAM write of each visible line; the render pass rolls the registers
// and CGRAM back to the frame start and replays the records line by line. After the render
// pass the live register block, latches, CGRAM port, CGRAM and OAM are exactly as the CPU
// pass left them.
#pragma once
#include <stdint.h>

struct PpuState;

// A frame's 357368 master cycles hold at most 44671 bus writes at the fastest writer's pace
// (DMA, 8 master cycles a byte), so every line writing registers and palette through eight
// HDMA channels and IRQ DMA fits; only a general DMA running past the frame end can overflow.
// The limit counts bytes: a run of n bytes to one register is one record holding n of them.
enum { REPLAY_MAX_WRITES = 65536, REPLAY_MAX_OAM = 8 };

// One write, or with run > 0 a run of `run` bytes to the same register on the same line,
// held at bytes[data] of the capture.
struct ReplayWrite {
  uint16_t line;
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

struct ReplayCapture {
  uint8_t regs[64];
  uint8_t scroll_latch, hofs_latch, m7_latch;
  uint8_t cgram_addr, cgram_flip, cgram_low;
  uint16_t cgram[256];
  int32_t write_count;
  int32_t bytes_held; // bytes of the frame's writes, runs counted byte by byte
  ReplayWrite writes[REPLAY_MAX_WRITES];
  uint8_t bytes[REPLAY_MAX_WRITES];
  int32_t oam_count, oam_overflow, end_oam_stored;
  OamSnapshot oam[REPLAY_MAX_OAM];
  uint8_t end_oam[512];
  uint8_t end_oam_hi[32];
};

void replay_capture_begin(PpuState *ppu);
void replay_capture_end(void);
void replay_disable(void);
// Records a write made while the beam was on line `line` (the system record's V).
void replay_record_cpu_write(uint32_t address, int line, uint8_t value);
// Records n bytes written in turn to one register on line `line` as one run.
void replay_record_run(uint32_t address, int line, const uint8_t *values, uint32_t n);
void replay_capture_oam(PpuState *ppu);
void replay_begin(PpuState *ppu);
void replay_to_line(PpuState *ppu, int i);
int replay_take_hdmaen(uint8_t *out);
void replay_end(PpuState *ppu);
// Writes dropped because a frame's buffer was full, since the process started; the first
// drop is reported once on stderr.
uint64_t replay_dropped_writes(void);
