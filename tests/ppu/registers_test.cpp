// Register port: VRAM address stepping and translation, the read prefetch, the OAM port,
// the shared write latches, CGRAM pairing, counters and status flags.
#include "ppu_fixture.h"

using Regs = PpuFixture;

// start and addr_after are addresses as the port holds them, while word_index is where the data
// lands after translation and the cut to 32768 words.
struct VmainCase {
  uint8_t vmain;
  uint16_t start;
  bool high_write; // write VMDATAH instead of VMDATAL
  uint16_t addr_after;
  uint16_t word_index;
};

TEST_F(Regs, VmainIncrementAndTranslation) {
  // Bit 7 selects the byte whose write steps the address: low when clear, high when set. The low
  // two bits give a step of 1, 32, 128 or 128, so 0x0010 goes to 0x0030 or 0x0090. The step works
  // on the untranslated address: 0xFC81 becomes 0xFC82 although the data goes to 0x7C09.
  const VmainCase cases[] = {
      {0x00, 0x1234, false, 0x1235, 0x1234}, {0x00, 0x1234, true, 0x1234, 0x1234},
      {0x80, 0x1234, false, 0x1234, 0x1234}, {0x80, 0x1234, true, 0x1235, 0x1234},
      {0x01, 0x0010, false, 0x0030, 0x0010}, {0x02, 0x0010, false, 0x0090, 0x0010},
      {0x03, 0x0010, false, 0x0090, 0x0010}, {0x00, 0xFFFF, false, 0x0000, 0x7FFF},
      {0x04, 0x0021, false, 0x0022, 0x0009}, {0x04, 0x0008, false, 0x0009, 0x0040},
      {0x08, 0x0041, false, 0x0042, 0x0009}, {0x0C, 0x0081, false, 0x0082, 0x0009},
      {0x0C, 0xFC81, false, 0xFC82, 0x7C09},
  };
  for (const auto &c : cases) {
    ppu_reset(ppu);
    w(0x15, c.vmain);
    w(0x16, (uint8_t)c.start);
    w(0x17, (uint8_t)(c.start >> 8));
    w(c.high_write ? 0x19 : 0x18, 0xA5);
    EXPECT_EQ(ppu->vram_addr, c.addr_after) << "vmain " << (int)c.vmain << " start " << c.start;
    // The reset cleared VRAM, so the byte that was not written must still be 0.
    uint16_t expect = c.high_write ? 0xA500 : 0x00A5;
    EXPECT_EQ(ppu->vram[c.word_index], expect) << "vmain " << (int)c.vmain << " start " << c.start;
  }
}

// Modes 1, 2 and 3 rotate the low 8, 9 or 10 address bits left by three and keep the bits above.
// In mode 1, 0x21 is 00100001 and becomes 00001001, 0x09. Mode 0 changes nothing.
TEST_F(Regs, RemapFormulas) {
  EXPECT_EQ(ppu_vram_remap(0x0021, 1), 0x0009);
  EXPECT_EQ(ppu_vram_remap(0x0008, 1), 0x0040);
  EXPECT_EQ(ppu_vram_remap(0xABCD, 0), 0xABCD);
  EXPECT_EQ(ppu_vram_remap(0x0041, 2), 0x0009);
  EXPECT_EQ(ppu_vram_remap(0x0081, 3), 0x0009);
}

TEST_F(Regs, VramReadPrefetchOrder) {
  for (int i = 0; i < 4; i++) ppu->vram[0x100 + i] = (uint16_t)(0x1111 * (i + 1));
  // Low-byte stepping: setting the address latches its word; a read returns the latch and
  // then refills it from the address before stepping, so the first word comes twice.
  w(0x15, 0x00);
  w(0x16, 0x00);
  w(0x17, 0x01);
  EXPECT_EQ(ppu_read(ppu, 0x39), 0x11);
  EXPECT_EQ(ppu->vram_addr, 0x0101);
  // Reads the other half of the word refilled from 0x0100. With low-byte stepping this neither
  // steps nor refills.
  EXPECT_EQ(ppu_read(ppu, 0x3A), 0x11);
  EXPECT_EQ(ppu_read(ppu, 0x39), 0x11);
  EXPECT_EQ(ppu_read(ppu, 0x39), 0x22);
  EXPECT_EQ(ppu->vram_addr, 0x0103);
  // High-byte stepping.
  w(0x15, 0x80);
  // The address was 0x0103, so rewriting its low byte alone gives 0x0100 and is enough to load the
  // latch again.
  w(0x16, 0x00);
  EXPECT_EQ(ppu_read(ppu, 0x39), 0x11);
  EXPECT_EQ(ppu_read(ppu, 0x39), 0x11);
  EXPECT_EQ(ppu->vram_addr, 0x0100);
  EXPECT_EQ(ppu_read(ppu, 0x3A), 0x11);
  EXPECT_EQ(ppu_read(ppu, 0x3A), 0x11);
  EXPECT_EQ(ppu_read(ppu, 0x3A), 0x22);
  EXPECT_EQ(ppu->vram_addr, 0x0103);
}

TEST_F(Regs, OamLowThenHighTableAndWrap) {
  w(0x02, 0);
  w(0x03, 0);
  // 512 bytes fill the 256 words of the low table, and the address then runs on into the high
  // table.
  for (int i = 0; i < 512; i++) w(0x04, (uint8_t)i);
  EXPECT_EQ(ppu->oam[0], 0);
  EXPECT_EQ(ppu->oam[511], 255);
  EXPECT_EQ(ppu->oam_high, 1);
  for (int i = 0; i < 32; i++) w(0x04, (uint8_t)(0x80 + i));
  EXPECT_EQ(ppu->oam_hi[0], 0x80);
  EXPECT_EQ(ppu->oam_hi[31], 0x9F);
  w(0x04, 0x55); // byte 545 lands at high-table byte 0 again
  EXPECT_EQ(ppu->oam_hi[0], 0x55);
  // The low byte of a word only lands with the high byte.
  w(0x02, 5);
  w(0x03, 0);
  w(0x04, 0xAA);
  // Word address 5 is byte 10, which still holds the loop's value. An odd number of bytes (545)
  // was written before, so 0xAA counts as a low byte only because writing the address restarts the
  // pairing.
  EXPECT_EQ(ppu->oam[10], 10);
  w(0x04, 0xBB);
  EXPECT_EQ(ppu->oam[10], 0xAA);
  EXPECT_EQ(ppu->oam[11], 0xBB);
  // Reading steps the same way.
  w(0x02, 0);
  w(0x03, 1);
  EXPECT_EQ(ppu_read(ppu, 0x38), 0x55);
  EXPECT_EQ(ppu_read(ppu, 0x38), 0x81);
  EXPECT_EQ(ppu->oam_addr, 1);
}

TEST_F(Regs, HighTableAddressWrapLeavesHighTable) {
  w(0x02, 0xFF);
  w(0x03, 1);
  // The second write steps the combined address from 0x1FF to 0, which also clears the table
  // select.
  w(0x04, 1);
  w(0x04, 2);
  EXPECT_EQ(ppu->oam_addr, 0);
  EXPECT_EQ(ppu->oam_high, 0);
}

struct LatchCase {
  uint8_t reg;
  uint8_t first, second;
  // Counted in bytes, so hofs + 6 is hofs[3] and vofs + 2 is vofs[1].
  size_t field_offset; // offset in the register block
  uint16_t expect;
};

TEST_F(Regs, SharedScrollAndModeSevenLatches) {
  // A write to 0x0D feeds both BG1's scroll and the mode 7 scroll, hence its two rows. Layer
  // scrolls keep 10 bits, the mode 7 scroll and centre 13, and the matrix all 16: the same 0xFF,
  // 0xFF gives 0x3FF in vofs and 0x1FFF in m7x.
  const LatchCase cases[] = {
      {0x0D, 0x34, 0x02, offsetof(PpuRegs, hofs), 0x234},
      {0x0D, 0x34, 0x02, offsetof(PpuRegs, m7hofs), 0x0234},
      {0x10, 0x34, 0x02, offsetof(PpuRegs, vofs) + 2, 0x234},
      {0x0E, 0xFF, 0x1F, offsetof(PpuRegs, m7vofs), 0x1FFF},
      {0x0E, 0xFF, 0xFF, offsetof(PpuRegs, vofs), 0x3FF},
      {0x1B, 0x78, 0x56, offsetof(PpuRegs, m7a), 0x5678},
      {0x1E, 0x01, 0x80, offsetof(PpuRegs, m7d), 0x8001},
      {0x1F, 0xFF, 0xFF, offsetof(PpuRegs, m7x), 0x1FFF},
      {0x13, 0xFF, 0x01, offsetof(PpuRegs, hofs) + 6, 0x1FF},
  };
  for (const auto &c : cases) {
    ppu_reset(ppu);
    w(c.reg, c.first);
    w(c.reg, c.second);
    uint16_t got;
    memcpy(&got, (uint8_t *)&ppu->regs + c.field_offset, 2);
    EXPECT_EQ(got, c.expect) << "reg " << std::hex << (int)c.reg;
  }
  // The scroll latch is shared: a VOFS byte feeds the next HOFS write of another layer.
  ppu_reset(ppu);
  w(0x10, 0xF5);
  w(0x0F, 0x01);
  // The new byte gives 0x100 and the shared latch 0xF5 gives its upper five bits, 0xF0. The low
  // three bits come from a separate latch that VOFS writes do not fill, still 0 after the reset.
  EXPECT_EQ(ppu->regs.hofs[1], 0x1F0 | (0 & 7));
  // The mode-7 latch is shared between the matrix and the scroll registers.
  w(0x1B, 0x12);
  w(0x0D, 0x03);
  EXPECT_EQ(ppu->regs.m7hofs, 0x0312);
}

TEST_F(Regs, CgramBytePairing) {
  w(0x21, 0x10);
  w(0x22, 0x34);
  // The first byte is only held; the colour is stored and the address steps with the second.
  EXPECT_EQ(ppu->cgram[0x10], 0);
  w(0x22, 0xFF);
  EXPECT_EQ(ppu->cgram[0x10], 0xFF34);
  EXPECT_EQ(ppu->cgram_addr, 0x11);
  w(0x21, 0x10); // CGADD resets the pairing
  w(0x22, 0x01);
  w(0x21, 0x10);
  EXPECT_EQ(ppu_read(ppu, 0x3B), 0x34);
  // The stored high byte is 0xFF, but a read returns only its 7 colour bits. The lone 0x01 written
  // above was dropped by the next CGADD write, so the entry is unchanged.
  EXPECT_EQ(ppu_read(ppu, 0x3B), 0x7F);
  EXPECT_EQ(ppu->cgram_addr, 0x11);
  w(0x21, 0xFF);
  w(0x22, 1);
  w(0x22, 2);
  EXPECT_EQ(ppu->cgram[0xFF], 0x0201);
  EXPECT_EQ(ppu->cgram_addr, 0);
}

TEST_F(Regs, CounterLatchAndStatusFlags) {
  // h counts four units per dot, so this is dot 0x123.
  g_snes->h = 4 * 0x123;
  g_snes->v = 0x105;
  EXPECT_EQ(ppu_read(ppu, 0x3F) & 0x40, 0);
  // This read latches both counters and itself returns 0. Each counter is then read twice, low
  // byte first and bit 8 second.
  EXPECT_EQ(ppu_read(ppu, 0x37), 0);
  EXPECT_EQ(ppu_read(ppu, 0x3C), 0x23);
  EXPECT_EQ(ppu_read(ppu, 0x3C), 0x01);
  EXPECT_EQ(ppu_read(ppu, 0x3D), 0x05);
  EXPECT_EQ(ppu_read(ppu, 0x3D), 0x01);
  EXPECT_EQ(ppu_read(ppu, 0x3F) & 0x40, 0x40);
  // Reading 0x3F clears the latched flag, so only the first read after latching sees it.
  EXPECT_EQ(ppu_read(ppu, 0x3F) & 0x40, 0);
  EXPECT_EQ(ppu_read(ppu, 0x3F) & 0x0F, 3);
  ppu->field = 1;
  EXPECT_EQ(ppu_read(ppu, 0x3F) & 0x80, 0x80);
  ppu->time_over = 1;
  // time_over is bit 7 and range_over bit 6, above a constant 1: 0x81, then 0xC1.
  EXPECT_EQ(ppu_read(ppu, 0x3E), 0x81);
  ppu->range_over = 1;
  EXPECT_EQ(ppu_read(ppu, 0x3E), 0xC1);
  // g_snes outlives this test, so its counters are put back to 0.
  g_snes->h = g_snes->v = 0;
}

TEST_F(Regs, MultiplyAndIgnoredRegisters) {
  // The product is signed: the 16-bit factor is -1 and the other is the last byte written to 0x1C,
  // 2. The result -2 is read as 24 bits, low byte first: FE, FF, FF.
  w16(0x1B, 0xFFFF);
  w(0x1C, 0x00);
  w(0x1C, 0x02);
  EXPECT_EQ(ppu_read(ppu, 0x34), 0xFE);
  EXPECT_EQ(ppu_read(ppu, 0x35), 0xFF);
  EXPECT_EQ(ppu_read(ppu, 0x36), 0xFF);
  EXPECT_EQ(ppu_read(ppu, 0x40), 0);
  EXPECT_EQ(ppu_read(ppu, 0x00), 0);
  uint8_t before[64];
  memcpy(before, &ppu->regs, 64);
  // 0x34 is a read port and 0xFF no register at all; neither write may change the register block.
  w(0x34, 0x12);
  w(0xFF, 0x12);
  EXPECT_EQ(memcmp(before, &ppu->regs, 64), 0);
}

TEST_F(Regs, ColdataAndPlainImages) {
  // The top three bits choose red, green and blue, the low five give the intensity, and channels
  // not chosen keep their value. 0xE0 chooses all three with intensity 0.
  w(0x32, 0x20 | 0x1F);
  w(0x32, 0x40 | 0x01);
  w(0x32, 0x80 | 0x02);
  EXPECT_EQ(ppu->regs.coldata, 0x1F | (1 << 5) | (2 << 10));
  w(0x32, 0xE0);
  EXPECT_EQ(ppu->regs.coldata, 0);
  w(0x30, 0x12);
  w(0x31, 0x34);
  w(0x2C, 0x15);
  w(0x33, 0x41);
  EXPECT_EQ(ppu->regs.cgwsel, 0x12);
  EXPECT_EQ(ppu->regs.cgadsub, 0x34);
  EXPECT_EQ(ppu->regs.tm, 0x15);
  EXPECT_EQ(ppu->regs.setini, 0x41);
}

TEST_F(Regs, ResetKeepsOutput) {
  uint32_t *fbp = ppu->framebuffer;
  ppu->render_flags = PPU_RENDER_OPTIMIZED;
  ppu->vram[5] = 7;
  ppu_reset(ppu);
  EXPECT_EQ(ppu->framebuffer, fbp);
  EXPECT_EQ(ppu->pitch, 1024u);
  EXPECT_EQ(ppu->render_flags, (uint32_t)PPU_RENDER_OPTIMIZED);
  EXPECT_EQ(ppu->vram[5], 0);
  // The step is 1 after a reset, matching a VMAIN of 0, and the tracker's last line is -1 because
  // 0 is a real line.
  EXPECT_EQ(ppu->vram_inc, 1);
  EXPECT_EQ(ppu->tracker_last_line, -1);
}
