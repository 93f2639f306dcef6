// Picture processing unit: the record of one PPU (register images, data-port latches, video
// memories, widescreen parameters, sprite tracker, key lines, output) and its register port.
// The 64-byte register block has a fixed layout shared with save states, the deferred-render
// capture and the title module; CGRAM, the two OAM tables and VRAM lie back to back so that
// the save block moves them in one transfer. A copy of the whole record is itself a PPU.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "console/serialize.h"

enum {
  PPU_KEY_COLS = 800,    // key line columns -272..527
  PPU_KEY_ORIGIN = 272,  // element of picture column 0
  PPU_WS_MAX = 272,      // widest extension or margin on one side
  PPU_REMAP_BANDS = 6,
  PPU_REMAP_SEGMENTS = 8,
  PPU_BLOCK_SIZE = 66664, // the "PPU0" save block
  PPU_AUX_SIZE = 920,     // PpuAuxState
};

enum PpuRenderFlag : uint32_t {
  PPU_RENDER_OPTIMIZED = 1u << 0, // optimized line renderer (every mode) instead of the per-pixel one
  PPU_RENDER_NO_LIMITS = 1u << 3, // lift the 32-sprite and 34-sliver line limits
};

enum PpuWriteSource : uint8_t {
  PPU_SRC_CPU = 0, PPU_SRC_DMA = 1, PPU_SRC_HDMA = 2, PPU_SRC_REPLAY = 3,
};

// Register images, layout binding (little-endian 16-bit fields).
struct PpuRegs {
  uint8_t inidisp, obsel, oamaddl, oamaddh, bgmode, mosaic;
  uint8_t bgsc[4];
  uint8_t bg12nba, bg34nba, m7sel, setini;
  uint16_t hofs[4], vofs[4];
  uint16_t m7a, m7b, m7c, m7d, m7x, m7y, m7hofs, m7vofs;
  uint16_t coldata; // BGR555
  uint8_t w12sel, w34sel, wobjsel, reserved;
  uint8_t wh[4];
  uint8_t wbglog, wobjlog, tm, ts, tmw, tsw, cgadsub, cgwsel;
};

struct PpuRemapSegment {
  int16_t src_x0, src_x1, dst_x0, dst_x1;
};

struct PpuRemapBand {
  uint8_t first_line, end_line, count;
  PpuRemapSegment seg[PPU_REMAP_SEGMENTS];
};

struct PpuState {
  PpuRegs regs;
  // Port latches.
  uint16_t vram_addr;
  uint8_t vram_inc_high, vram_remap_mode, vram_inc;
  uint16_t vram_read_latch;
  uint8_t cgram_addr, cgram_flip, cgram_low;
  uint8_t oam_addr, oam_high, oam_flip, oam_low;
  uint8_t time_over, range_over;
  uint8_t scroll_latch, hofs_latch, mosaic_start, m7_latch, field;
  uint8_t overscan_latch, interlace_latch;
  uint16_t hcount_latch, vcount_latch;
  uint8_t ophct_flip, opvct_flip, counter_latched;
  // Widescreen parameters.
  uint16_t ext_left, ext_right, margin;
  uint8_t anchor_x_lo, anchor_x_hi, anchor_first, anchor_count, anchor_y_limit;
  uint8_t bg3_ws_line;
  PpuRemapBand bands[PPU_REMAP_BANDS][4];
  // Sprite tracker.
  uint8_t tracker_enabled;
  int16_t tracker_last_line;
  int16_t tracker_x[128];
  uint32_t tracker_key[128];
  uint8_t tracker_seen[16];
  uint8_t tracker_motion[128];
  // Frame caches.
  uint8_t mosaic_cache, brightness_cache, obj_present;
  // The render pass's watch of a horizontal blank (ppu_hblank_begin): bit 0 armed until the
  // next line is drawn, bit 7 force blank on at some moment of it before INIDISP's last write.
  uint8_t hblank_watch;
  uint32_t render_flags;
  // Key lines (priority keys) and, for direct colour, the tile palette behind BG1 keys.
  uint16_t key_main[PPU_KEY_COLS], key_sub[PPU_KEY_COLS], key_obj[PPU_KEY_COLS];
  uint8_t dc_main[PPU_KEY_COLS], dc_sub[PPU_KEY_COLS];
  int32_t m7_x0, m7_y0; // mode-7 line origin of the per-pixel renderer
  // Output.
  uint32_t pitch;
  uint32_t *framebuffer;
  const uint16_t *vram_override;
  uint32_t vram_gen, oam_gen;
  uint8_t bright[63], bright_half[64];
  uint8_t mosaic_table[256];
  uint16_t cgram[256];
  uint8_t oam[512];
  uint8_t oam_hi[32];
  uint16_t vram[32768];
};

// Side block of run-ahead snapshots, PPU_AUX_SIZE bytes, layout binding.
struct PpuAuxState {
  uint8_t oam_addr, oam_high, oam_flip, oam_low;
  int16_t tracker_last_line;
  int16_t tracker_x[128];
  uint8_t reserved[2];
  uint32_t tracker_key[128];
  uint8_t tracker_seen[16];
  uint8_t tracker_motion[128];
};

extern uint8_t g_ppu_write_source; // PpuWriteSource of the write in progress
// The beam position of the general-DMA byte being written, in master cycles from the start
// of line 0 (below one frame's); the bytes of a run follow 8 master cycles apart. The DMA
// unit sets it before it hands the PPU a byte or a run.
extern uint32_t g_ppu_dma_beam;
extern PpuState *g_ppu;             // the main PPU, defined by the console core

PpuState *ppu_new(void);
void ppu_reset(PpuState *ppu);
void ppu_write(PpuState *ppu, uint8_t reg, uint8_t value);
// n bytes written in turn to registers `even` and `odd` (the same one for a run to one
// register), as ppu_write of each; a run to the VRAM data port or to CGRAM is stored in one
// pass, and a run to one register is one entry of the register log and one record of the
// deferred-render capture.
void ppu_write_run(PpuState *ppu, uint8_t even, uint8_t odd, const uint8_t *values, uint32_t n);
// A 16-bit CPU store to VMDATAL and VMDATAH in one piece where that is the same as its two
// byte writes (no address translation, the step after the high byte): true when taken,
// false, with nothing done, otherwise. The pair lands, or is lost, as one.
bool ppu_write_vmdata_word(PpuState *ppu, uint16_t value);
uint8_t ppu_read(PpuState *ppu, uint8_t reg);
uint16_t ppu_vram_remap(uint16_t address, uint8_t mode);
// Saves or loads the "PPU0" block. A load whose tag or length is wrong changes nothing in
// the record and makes ppu_last_load_ok() false until the next good load.
void ppu_serialize(PpuState *ppu, StateSerializer *s);
bool ppu_last_load_ok(void);
void ppu_sprite_tracker_reset(PpuState *ppu);
void ppu_aux_state_get(const PpuState *ppu, PpuAuxState *out);
void ppu_aux_state_set(PpuState *ppu, const PpuAuxState *in);
