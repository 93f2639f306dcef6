// The optimized and the per-pixel renderer must draw the same 256-column picture for the same
// state. Scenes are generated from fixed seeds; twists force the register bits a scene is
// about (depth, tile size, direct colour, offset-per-tile, hi-res interlace, windows, math).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string.h>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_widescreen.h"

namespace {

enum Twist : uint32_t {
  MOSAIC = 1 << 0,    // random mosaic register
  WIDE = 1 << 1,      // draw with 64 extra columns on each side and compare the central 256
  BIG = 1 << 2,       // every layer 16 x 16
  SMALL = 1 << 3,     // every layer 8 x 8
  DIRECT = 1 << 4,    // direct colour on
  NO_DIRECT = 1 << 5, // direct colour off
  OPT = 1 << 6,       // most BG3 entries carry the BG1 and BG2 offset-apply bits
  INTERLACE = 1 << 7, // screen interlace (SETINI bit 0)
  FIELD0 = 1 << 8,    // the frame is drawn in field 0 (else field 1)
  SUB_MATH = 1 << 9,  // colour math with the sub screen over the whole line, every layer
  PSEUDO = 1 << 10,   // pseudo-hires bit (SETINI bit 3)
  WINDOWS = 1 << 11,  // both windows on every layer of both screens
  TURNED = 1 << 12,   // any mode-7 matrix (turns, flips, large zooms), EXTBG on or off
};

struct Scene {
  int mode;
  uint32_t seed;
  uint32_t twists;
};

[[maybe_unused]] void PrintTo(const Scene &s, std::ostream *os) {
  static const char *const names[] = {"mosaic", "wide",      "16x16",    "8x8",    "direct",  "no-direct",
                                      "opt",    "interlace", "field-0", "sub-math", "pseudo", "windows", "turned"};
  *os << "mode " << s.mode << " seed " << s.seed;
  for (int i = 0; i < 13; i++)
    if (s.twists & (1u << i)) *os << " " << names[i];
}

void twist(PpuState *p, const Scene &sc, std::mt19937 &rng) {
  PpuRegs *r = &p->regs;
  uint32_t t = sc.twists;
  if (t & BIG) r->bgmode |= 0xF0;
  if (t & SMALL) r->bgmode &= 0x0F;
  if (t & DIRECT) r->cgwsel |= 1;
  if (t & NO_DIRECT) r->cgwsel &= (uint8_t)~1;
  if (t & OPT) {
    int base = (r->bgsc[2] & 0xFC) << 8;
    for (int i = 0; i < 4096; i++) {
      uint16_t &e = p->vram[(base + i) & 0x7FFF];
      if (rng() % 100 < 70) e |= 0x2000;
      if (rng() % 100 < 70) e |= 0x4000;
    }
  }
  if (t & INTERLACE) r->setini |= 1;
  if (t & FIELD0) p->field = 1; // line 0 flips it
  if (t & SUB_MATH) {
    r->cgwsel = (uint8_t)((r->cgwsel & 1) | 2);
    r->cgadsub |= 0x3F;
    r->ts |= 0x13;
  }
  if (t & PSEUDO) r->setini |= 8;
  if (t & TURNED) {
    r->m7a = (uint16_t)rng();
    r->m7b = (uint16_t)rng();
    r->m7c = (uint16_t)rng();
    r->m7d = (uint16_t)rng();
    r->setini = (uint8_t)((r->setini & ~0x40) | (rng() & 0x40));
  }
  if (t & WINDOWS) {
    r->tmw = r->tsw = 0x1F;
    r->w12sel |= 0xAA;
    r->w34sel |= 0xAA;
    r->wobjsel |= 0xAA;
  }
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
  r->mosaic = (sc.twists & MOSAIC) ? r8() : 0;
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
  twist(p, sc, rng);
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
  const int extra = (sc.twists & WIDE) ? 64 : 0, cols = 256 + 2 * extra;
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
      v.push_back({mode, seed * 101 + (uint32_t)mode, (seed > 9 && seed <= 12 ? MOSAIC : 0u) | (seed > 12 ? WIDE : 0u)});
  // Scenes for the layers drawn by tile rows of every depth, size, sampling and offset source.
  static const struct {
    int mode;
    uint32_t twists;
  } k_twisted[] = {
      {3, SMALL | NO_DIRECT},         {3, SMALL | DIRECT},          {3, BIG | NO_DIRECT},
      {3, BIG | DIRECT},              {3, MOSAIC | DIRECT},         {3, WIDE | DIRECT},
      {3, WINDOWS | SUB_MATH | DIRECT}, {4, SMALL | NO_DIRECT},     {4, SMALL | DIRECT},
      {4, BIG | DIRECT},              {4, MOSAIC | DIRECT},         {4, WINDOWS | SUB_MATH},
      {0, BIG},                       {0, BIG | MOSAIC},            {1, BIG},
      {1, BIG | WIDE},                {2, OPT | SMALL},             {2, OPT | BIG},
      {2, OPT | WIDE},                {2, OPT | MOSAIC},            {2, OPT | WINDOWS | SUB_MATH},
      {4, OPT | SMALL},               {4, OPT | BIG | DIRECT},      {4, OPT | WIDE},
      {5, SMALL},                     {5, BIG},                     {5, INTERLACE},
      {5, INTERLACE | FIELD0},        {5, INTERLACE | BIG | FIELD0}, {5, SUB_MATH},
      {5, PSEUDO | SUB_MATH},         {5, MOSAIC},                  {5, MOSAIC | INTERLACE | FIELD0},
      {5, WIDE},                      {5, WINDOWS | SUB_MATH},      {6, OPT | SMALL},
      {6, OPT | BIG},                 {6, INTERLACE | FIELD0},      {6, OPT | INTERLACE | SUB_MATH},
      {6, OPT | MOSAIC},              {6, OPT | WIDE},              {6, PSEUDO | WINDOWS | SUB_MATH},
      {7, TURNED},                    {7, TURNED},                  {7, TURNED | WINDOWS},
      {7, TURNED | SUB_MATH},
  };
  uint32_t seed = 5000;
  for (const auto &t : k_twisted)
    for (int i = 0; i < 2; i++) v.push_back({t.mode, seed++, t.twists});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Scenes, Differential, ::testing::ValuesIn(scenes()));

} // namespace
