// Frame interpolation: records each produced frame's line registers and sprite tables,
// recognises key frames (frames whose picture really changed) and the game's picture
// period, and presents pictures between two key frames with background scrolls and sprite
// positions moved part of the way; outside races a widened picture is pillarboxed.
// Main thread only.
#pragma once
#include <stdint.h>

struct PpuState;

enum { KVLO_LERP_LINES = 224, KVLO_LERP_SNAPSHOTS = 4, KVLO_PPU_REGS = 64 };

// The sprite table as it stood from first_line on.
struct KvloOamSnapshot {
  uint32_t first_line;
  uint8_t oam[512];
  uint8_t high[32];
};

// One produced frame: the PPU's registers per line (record 0 unused) and its sprite tables.
struct KvloLerpFrame {
  uint8_t lines[KVLO_LERP_LINES + 1][KVLO_PPU_REGS];
  uint32_t snapshot_count;
  KvloOamSnapshot snapshots[KVLO_LERP_SNAPSHOTS];
  uint32_t frame;
  uint32_t valid;
  int32_t extra;
};

// Byte offsets of the registers in a line record.
enum {
  KVLO_REG_INIDISP = 0,
  KVLO_REG_BGMODE = 4,
  KVLO_REG_BG1SC = 6,
  KVLO_REG_BG12NBA = 10,
  KVLO_REG_HOFS = 14,
  KVLO_REG_VOFS = 22,
  KVLO_REG_TM = 58,
};

// The render pass's per-line callback: line 1 to 224 was just drawn.
void kvlo_capture_line(PpuState *ppu, int line, void *user);
// The key-frame step of the framebuffer hook, for the frame number the host gave.
void kvlo_lerp_frame(uint32_t frame);
// The compose hook: the picture at alpha (0 to 1) between the last frame and the next.
int kvlo_present(void *dst, int dst_pitch, const uint32_t *src, int width, int height, double alpha);
// Clears every record, the period and the race view's caches.
void kvlo_reset_lerp(void);
// A new run or a console reset: the above, the frame numbers and which record is current.
void kvlo_lerp_restart(void);

// The newest table with each sprite that pairs with one of the previous table moved the
// fraction a of the way from its previous place.
void kvlo_blend_sprites(const KvloOamSnapshot &prev, const KvloOamSnapshot &next, double a, KvloOamSnapshot *out);

// The record being filled this frame, for the race view and the diagnostics.
const KvloLerpFrame *kvlo_lerp_capture(void);
uint32_t kvlo_lerp_period(void);
uint16_t kvlo_line_word(const KvloLerpFrame *frame, int line, int offset);
