// Shared fixture of the PPU tests: a fresh PPU with a 256-column framebuffer, register and
// memory helpers, and line drawing.
#pragma once
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <vector>

#include "console/snes.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_widescreen.h"

struct PpuFixture : ::testing::Test {
  PpuState *ppu = nullptr;
  std::vector<uint32_t> fb;
  int cols = 256;

  void SetUp() override { make(256, 0); }
  void TearDown() override {
    if (g_ppu == ppu) g_ppu = nullptr;
    free(ppu);
  }
  void make(int columns, uint32_t flags) {
    free(ppu);
    ppu = ppu_new();
    cols = columns;
    fb.assign((size_t)cols * 224, 0xDEADBEEF);
    ppu_set_output(ppu, fb.data(), (uint32_t)cols * 4, flags);
  }
  void w(uint8_t reg, uint8_t v) { ppu_write(ppu, reg, v); }
  void w16(uint8_t reg, uint16_t v) {
    ppu_write(ppu, reg, (uint8_t)v);
    ppu_write(ppu, reg, (uint8_t)(v >> 8));
  }
  void color(int index, uint16_t bgr) {
    w(0x21, (uint8_t)index);
    w(0x22, (uint8_t)bgr);
    w(0x22, (uint8_t)(bgr >> 8));
  }
  void sprite(int n, int x, int y, int tile, int attr, bool large = false) {
    ppu->oam[4 * n] = (uint8_t)x;
    ppu->oam[4 * n + 1] = (uint8_t)y;
    ppu->oam[4 * n + 2] = (uint8_t)tile;
    ppu->oam[4 * n + 3] = (uint8_t)attr;
    int sh = 2 * (n & 3);
    ppu->oam_hi[n >> 2] = (uint8_t)((ppu->oam_hi[n >> 2] & ~(3 << sh)) | (((x >> 8) & 1) << sh) |
                                    ((large ? 1 : 0) << (sh + 1)));
  }
  // Fills a 4bpp or 2bpp character with one colour in every pixel.
  void solid_char(int word_addr, int bpp, int colour) {
    for (int row = 0; row < 8; row++)
      for (int p = 0; p < bpp / 2; p++) {
        uint16_t lo = (colour >> (2 * p)) & 1 ? 0xFF : 0, hi = (colour >> (2 * p + 1)) & 1 ? 0xFF : 0;
        ppu->vram[(word_addr + row + 8 * p) & 0x7FFF] = (uint16_t)(lo | (hi << 8));
      }
  }
  // Sets the pixels of a character (word address, bits per pixel) from colour(row, column).
  template <typename F> void char_pixels(int word_addr, int bpp, F colour) {
    for (int row = 0; row < 8; row++)
      for (int p = 0; p < bpp / 2; p++) {
        uint16_t word = 0;
        for (int col = 0; col < 8; col++) {
          int c = colour(row, col);
          word |= (uint16_t)(((c >> (2 * p)) & 1) << (7 - col));
          word |= (uint16_t)(((c >> (2 * p + 1)) & 1) << (15 - col));
        }
        ppu->vram[(word_addr + row + 8 * p) & 0x7FFF] = word;
      }
  }
  void frame_start() { ppu_run_line(ppu, 0); }
  // Draws one line with both renderers from the same state, requires the same row and
  // returns it.
  std::vector<uint32_t> both(int l) {
    PpuState *copy = (PpuState *)malloc(sizeof(PpuState));
    memcpy(copy, ppu, sizeof(PpuState));
    std::vector<uint32_t> fb2(fb.size(), 0xDEADBEEF);
    ppu_set_output(ppu, fb.data(), (uint32_t)cols * 4, PPU_RENDER_OPTIMIZED);
    ppu_set_output(copy, fb2.data(), (uint32_t)cols * 4, 0);
    ppu_run_line(ppu, l);
    ppu_run_line(copy, l);
    free(copy);
    std::vector<uint32_t> a(fb.begin() + (size_t)(l - 1) * cols, fb.begin() + (size_t)l * cols);
    std::vector<uint32_t> b(fb2.begin() + (size_t)(l - 1) * cols, fb2.begin() + (size_t)l * cols);
    EXPECT_EQ(a, b) << "renderers differ on line " << l;
    return b;
  }
  void line(int l) { ppu_run_line(ppu, l); }
  uint32_t px(int l, int x) const { return fb[(size_t)(l - 1) * cols + x]; }
};

// Expected XRGB8888 of a BGR555 colour at full brightness.
inline uint32_t rgb15(uint16_t c) {
  auto e = [](int v) { return (uint32_t)(((v << 3) | (v >> 2))); };
  return e(c & 31) << 16 | e((c >> 5) & 31) << 8 | e((c >> 10) & 31);
}
