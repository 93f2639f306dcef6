// Diagnostic files written from the host without changing what the player sees: the frame
// BMP dumps (VANTORIX_FRAME_BMP and companions), the "--framedump" series (work-RAM CRC and
// image per frame, optionally the picture, VRAM, CGRAM and the PPU registers) and the state
// dump of an input script's "dump" command. File names are bounded; files that cannot be
// opened are skipped. Main thread only, between frames.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct PpuState;

// 32-bit BMP, rows top-down, pixels as the framebuffer holds them; false on a write error.
bool bmp_write32(FILE *f, const uint32_t *pixels, int pitch_bytes, int width, int height);
// 24-bit BMP, rows bottom-up, of rows of width pixels packed (stride = width).
bool bmp_write24(FILE *f, const uint32_t *pixels, int width, int height);

void frame_copy_and_bmp_dump(void *dst, int dst_pitch, const uint32_t *src, int width, int height);
// Forgets the VANTORIX_FRAME_BMP settings read on the first call; for tests.
void frame_bmp_reset(void);

void framedump_init(const char *dir);
void framedump_frame_cb(uint32_t frame, uint8_t *wram);
void framedump_write_bmp(uint32_t frame, const uint32_t *pixels, int pitch, int width, int height);
void framedump_write_video(uint32_t frame, const PpuState *ppu);

int state_dump(const char *dir, const char *stem, const uint32_t *framebuffer, int pitch, int x_offset, int height,
               uint32_t frame);
int state_dump_write_file(const char *dir, const char *stem, const char *ending, const void *data, size_t length);
