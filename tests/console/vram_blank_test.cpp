// When VRAM takes the bytes of its data port ($2118/$2119): under force blank, or in
// vertical blanking, from the start of line 225 to the end of line 261. With the screen on
// during lines 0-224 a byte is lost and the address steps on as for any write. A write by the
// system bus is placed by the beam; the bytes of a general DMA by their own time from the
// end of the $420B write: 12 master cycles for the unit's start, 8 for each channel's, and
// each byte written as its own 8 master cycles end.
#include <gtest/gtest.h>

#include <stdint.h>

#include "ppu/ppu.h"
#include "machine.h"

namespace {

const uint32_t kSource = 0x7E1000; // where the DMA's bytes come from

struct VramBlank : ::testing::Test {
  TestMachine m;
  SnesState *s = m.snes;

  void SetUp() override { m.write(0x2115, 0x80); } // the address steps after the high byte
  void address(uint16_t word) {
    m.write(0x2116, (uint8_t)word);
    m.write(0x2117, (uint8_t)(word >> 8));
  }
  void channel(int ch, uint8_t ctrl, uint8_t b, uint32_t a, uint16_t size) {
    uint16_t base = (uint16_t)(0x4300 + ch * 0x10);
    const uint8_t regs[7] = {ctrl, b, (uint8_t)a, (uint8_t)(a >> 8), (uint8_t)(a >> 16), (uint8_t)size,
                             (uint8_t)(size >> 8)};
    for (int i = 0; i < 7; i++) m.write((uint16_t)(base + i), regs[i]);
  }
};

struct ByteCase {
  const char *what;
  uint16_t h, v;
  uint8_t inidisp;
  bool lands;
};

TEST_F(VramBlank, TheBusWritesLandByTheBeamAndForceBlank) {
  const ByteCase cases[] = {
      {"line 0 from its start, screen on", 0, 0, 0x0F, false},
      {"line 100, screen on", 600, 100, 0x0F, false},
      {"line 100 in its horizontal blank, screen on", 1300, 100, 0x0F, false},
      {"the last master cycle of line 224, screen on", 1363, 224, 0x0F, false},
      {"line 225 from its start, screen on", 0, 225, 0x0F, true},
      {"line 240, screen on", 500, 240, 0x0F, true},
      {"the last master cycle of line 261, screen on", 1363, 261, 0x0F, true},
      {"line 100 under force blank", 600, 100, 0x8F, true},
      {"line 0 under force blank at brightness 0", 0, 0, 0x80, true},
      {"line 100, screen on at brightness 0", 600, 100, 0x00, false},
  };
  for (const ByteCase &c : cases) {
    SCOPED_TRACE(c.what);
    s->ppu->vram[0x2000] = 0x5555;
    m.write(0x2100, c.inidisp);
    address(0x2000);
    m.place(c.h, c.v);
    m.write(0x2118, 0xAB);
    m.write(0x2119, 0xCD);
    EXPECT_EQ(s->ppu->vram[0x2000], c.lands ? 0xCDAB : 0x5555);
    EXPECT_EQ(s->ppu->vram_addr, 0x2001) << "the address steps after the high byte";
  }
}

struct DmaCase {
  const char *what;
  uint16_t h, v;          // the beam as the $420B write ends
  uint8_t inidisp, vmain;
  uint8_t ctrl, b_addr;   // the VRAM channel's mode and register
  uint16_t size;
  uint32_t lost;          // bytes lost
  uint16_t before = 0;    // bytes channel 0 moves to OAM first (channel 1 is the VRAM one)
};

// Whether a byte written at master cycle `at` of the frame (from the start of line 0) lands.
bool lands_at(uint64_t at, bool force_blank) {
  return force_blank || at % SNES_MASTER_PER_FRAME >= 225u * SNES_MASTER_PER_LINE;
}

// Byte k of a lone channel is written at the start + 28 + 8k: from H = 1256 of line 224, byte
// 10 is the first written at H = 0 of line 225 or later. Every byte is checked against that
// rule and the table gives the count lost.
TEST_F(VramBlank, TheBytesOfADmaLandByTheirOwnTime) {
  const DmaCase cases[] = {
      {"from line 224: byte 10, written as line 225 begins, the first to land", 1256, 224, 0x0F, 0x80, 0x01, 0x18,
       64, 10},
      {"a master cycle later: byte 10 still the first", 1257, 224, 0x0F, 0x80, 0x01, 0x18, 64, 10},
      {"one earlier: byte 10 written in line 224's last cycle, lost", 1255, 224, 0x0F, 0x80, 0x01, 0x18, 64, 11},
      {"from line 261: bytes 0-9 land in vertical blanking, the display loses the rest", 1256, 261, 0x0F, 0x80,
       0x01, 0x18, 64, 54},
      {"from line 261, one cycle earlier: 11 land", 1255, 261, 0x0F, 0x80, 0x01, 0x18, 64, 53},
      {"from line 223, 600 bytes over three work-RAM pages: the second page cut between pairs", 0, 223, 0x0F, 0x80,
       0x01, 0x18, 600, 338},
      {"the same cut inside a pair", 4, 223, 0x0F, 0x80, 0x01, 0x18, 600, 337},
      {"high bytes only, the step after the high byte", 1256, 224, 0x0F, 0x80, 0x00, 0x19, 64, 10},
      {"low bytes only, the step after the low byte", 1256, 224, 0x0F, 0x00, 0x00, 0x18, 64, 10},
      {"pairs with the step after the low byte", 1256, 224, 0x0F, 0x00, 0x01, 0x18, 64, 10},
      {"pairs by 32 words with the address translated", 1256, 224, 0x0F, 0x85, 0x01, 0x18, 64, 10},
      {"from line 224 under force blank: every byte lands", 1256, 224, 0x80, 0x80, 0x01, 0x18, 64, 0},
      {"from line 230: every byte lands", 0, 230, 0x0F, 0x80, 0x01, 0x18, 64, 0},
      {"from line 10: every byte is lost", 0, 10, 0x0F, 0x80, 0x01, 0x18, 64, 64},
      {"behind 16 bytes of channel 0: its start and bytes come first", 1160, 224, 0x0F, 0x80, 0x01, 0x18, 64, 5,
       16},
      {"a whole bank from line 100: the bytes of one vertical blanking land", 0, 100, 0x0F, 0x80, 0x01, 0x18, 0,
       65536 - 6309},
  };
  for (uint32_t i = 0; i < 65536; i++) m.ram[i] = (uint8_t)(i % 0x50 + 1); // never $55
  for (const DmaCase &c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t w = 0; w < 32768; w++) s->ppu->vram[w] = 0x5555;
    m.write(0x2100, c.inidisp);
    m.write(0x2115, c.vmain);
    address(0x2000);
    channel(1, c.ctrl, c.b_addr, kSource, c.size);
    uint8_t enable = 0x02;
    if (c.before) {
      channel(0, 0x00, 0x04, kSource, c.before);
      enable |= 0x01;
    }
    m.place(c.h, c.v);
    m.write(0x420B, enable);
    // Where each byte went: the address steps by the increment after the byte that steps it.
    const uint32_t n = c.size ? c.size : 65536, inc = (c.vmain & 3) == 1 ? 32 : ((c.vmain & 3) ? 128 : 1);
    const bool step_high = (c.vmain & 0x80) != 0;
    uint64_t at = (uint64_t)c.v * SNES_MASTER_PER_LINE + c.h + 12 + (c.before ? 8 + 8u * c.before : 0) + 16;
    uint16_t addr = 0x2000;
    uint32_t lost = 0;
    for (uint32_t k = 0; k < n; k++, at += 8) {
      bool high = c.ctrl == 0x01 ? (k & 1) != 0 : c.b_addr == 0x19;
      uint16_t word = (uint16_t)(ppu_vram_remap(addr, (c.vmain >> 2) & 3) & 0x7FFF);
      uint8_t got = (uint8_t)(s->ppu->vram[word] >> (high ? 8 : 0));
      bool lands = lands_at(at, c.inidisp & 0x80);
      lost += !lands;
      EXPECT_EQ(got, lands ? m.ram[(kSource + k) & 0xFFFF] : 0x55) << "byte " << k;
      if (high == step_high) addr = (uint16_t)(addr + inc);
    }
    EXPECT_EQ(lost, c.lost);
    EXPECT_EQ(s->ppu->vram_addr, addr) << "the address steps for lost bytes too";
  }
}

} // namespace
