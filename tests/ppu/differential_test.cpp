// The optimized and the per-pixel renderer must draw the same 256-column picture for the same
// state. Scenes are generated from fixed seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string.h>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_widescreen.h"

namespace {

struct Scene {
  int mode;
  uint32_t seed;
  bool mosaic;
  bool wide; // draw with 64 extra columns on each side and compare the central 256
};

[[maybe_unused]] void PrintTo(const Scene &s, std::ostream *os) {
  *os << "mode " << s.mode << " seed " << s.seed << (s.mosaic ? " mosaic" : "") << (s.wide ? " wide" : "");
}

void build(PpuState *p, const Scene &sc) {
  std::mt19937 rng(sc.seed);
  auto r8 = [&] { return (uint8_t)rng(); };
  auto chance = [&](int pct) { return (int)(rng() % 100) < pct; };
  for (auto &v : p->vram) v = (uint16_t)rng();
  // Sparse characters so that layers behind show through.
  for (int i = 0; i < 32768; i += 1) if (chance(35)) p->vram[i] &= (uint16_t)rng();
  for (auto &c : p->cgram) c = (uint16_t)(rng() & 0x7FFF);
  for (int n = 0; n < 128; n++) {
    p->oam[4 * n] = r8();
    p->oam[4 * n + 1] = (uint8_t)(rng() % 240);
    p->oam[4 * n + 2] = r8();
    p->oam[4 * n + 3] = r8();
  }
  for (auto &h : p->oam_hi) h = r8();
  PpuRegs *r = &p->regs;
  r->inidisp = (uint8_t)(1 + rng() % 15);
  r->obsel = r8();
  r->bgmode = (uint8_t)((sc.mode & 7) | (r8() & 0xF8));
  if (sc.mode == 7) r->bgmode = 7;
  for (int i = 0; i < 4; i++) {
    r->bgsc[i] = r8();
    r->hofs[i] = (uint16_t)(rng() & 0x3FF);
    r->vofs[i] = (uint16_t)(rng() & 0x3FF);
  }
  r->bg12nba = r8();
  r->bg34nba = r8();
  r->mosaic = sc.mosaic ? r8() : 0;
  r->setini = (uint8_t)(r8() & 0x42);
  r->m7sel = (uint8_t)(r8() & 0xC3);
  r->m7a = (uint16_t)(0x80 + rng() % 0x100);
  r->m7b = (uint16_t)(rng() % 0x80 - 0x40);
  r->m7c = (uint16_t)(rng() % 0x80 - 0x40);
  r->m7d = (uint16_t)(0x80 + rng() % 0x100);
  r->m7x = (uint16_t)(rng() & 0x1FFF);
  r->m7y = (uint16_t)(rng() & 0x1FFF);
  r->m7hofs = (uint16_t)(rng() & 0x1FFF);
  r->m7vofs = (uint16_t)(rng() & 0x1FFF);
  r->coldata = (uint16_t)(rng() & 0x7FFF);
  r->w12sel = r8();
  r->w34sel = r8();
  r->wobjsel = r8();
  for (auto &wh : r->wh) wh = r8();
  r->wbglog = r8();
  r->wobjlog = r8();
  r->tm = (uint8_t)((r8() | 0x13) & 0x1F);
  r->ts = (uint8_t)(r8() & 0x1F);
  r->tmw = chance(50) ? r8() : 0;
  r->tsw = chance(50) ? r8() : 0;
  r->cgwsel = (uint8_t)(r8() & (chance(25) ? 0xBF : 0x3F));
  r->cgadsub = r8();
}

// Per-line changes that a game makes with HDMA: scroll, mode-7 matrix, colour and windows.
void vary(PpuState *p, int line, uint32_t seed) {
  std::mt19937 rng(seed * 7919u + (uint32_t)line);
  PpuRegs *r = &p->regs;
  r->hofs[rng() & 3] = (uint16_t)(rng() & 0x3FF);
  r->m7a = (uint16_t)(r->m7a + 3);
  r->m7d = (uint16_t)(r->m7d - 2);
  if (rng() % 8 == 0) r->wh[rng() & 3] = (uint8_t)rng();
  if (rng() % 16 == 0) r->coldata = (uint16_t)(rng() & 0x7FFF);
}

class Differential : public ::testing::TestWithParam<Scene> {};

TEST_P(Differential, RenderersDrawTheSamePicture) {
  const Scene sc = GetParam();
  PpuState *fast = ppu_new();
  PpuState *slow = ppu_new();
  ASSERT_TRUE(fast && slow);
  build(fast, sc);
  const int extra = sc.wide ? 64 : 0, cols = 256 + 2 * extra;
  std::vector<uint32_t> fb_fast((size_t)cols * 224, 1), fb_slow((size_t)cols * 224, 2);
  memcpy(slow, fast, sizeof(PpuState));
  ppu_set_output(fast, fb_fast.data(), (uint32_t)cols * 4, PPU_RENDER_OPTIMIZED);
  ppu_set_output(slow, fb_slow.data(), (uint32_t)cols * 4, 0);
  ppu_set_ws_extra(fast, (uint16_t)extra);
  ppu_set_ws_extra(slow, (uint16_t)extra);
  for (int line = 0; line <= 224; line++) {
    if (line > 0) {
      vary(fast, line, sc.seed);
      vary(slow, line, sc.seed);
    }
    ppu_run_line(fast, line);
    ppu_run_line(slow, line);
  }
  std::vector<uint32_t> centre_fast, centre_slow;
  for (int l = 0; l < 224; l++)
    for (int x = 0; x < 256; x++) {
      centre_fast.push_back(fb_fast[(size_t)l * cols + extra + x]);
      centre_slow.push_back(fb_slow[(size_t)l * cols + extra + x]);
    }
  fb_fast.swap(centre_fast);
  fb_slow.swap(centre_slow);
  std::vector<uint32_t> distinct(fb_fast.begin(), fb_fast.end());
  std::sort(distinct.begin(), distinct.end());
  size_t colours = std::unique(distinct.begin(), distinct.end()) - distinct.begin();
  EXPECT_GT(colours, 32u) << "scene draws too little to compare: " << colours;
  int mismatches = 0;
  for (int i = 0; i < 256 * 224 && mismatches < 5; i++) {
    if (fb_fast[i] != fb_slow[i]) {
      ADD_FAILURE() << "mode " << sc.mode << " seed " << sc.seed << " line " << i / 256 + 1 << " x " << i % 256
                    << ": optimized " << std::hex << fb_fast[i] << " per-pixel " << fb_slow[i];
      mismatches++;
    }
  }
  free(fast);
  free(slow);
}

std::vector<Scene> scenes() {
  std::vector<Scene> v;
  for (int mode : {0, 1, 2, 3, 7})
    for (uint32_t seed = 1; seed <= 14; seed++)
      v.push_back({mode, seed * 101 + (uint32_t)mode, seed > 9 && seed <= 12, seed > 12});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Scenes, Differential, ::testing::ValuesIn(scenes()));

} // namespace
