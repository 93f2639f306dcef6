// Small test programs that show, through the frame driver and the render pass, what the
// console does: palette writes in the middle of a frame, frames with thousands and with more
// than 65536 picture writes, HDMA line alignment, HDMA turned off mid-frame, rectangular
// sprite sizes, a voice on GAIN that never had ADSR1 written, open-bus bits of the interrupt
// status registers, the cost of an interrupt entry and STP, in the main program and in a
// handler. Each checks the picture or the bytes the program reports.
#include <stdint.h>

#include <gtest/gtest.h>

#include "console/apu.h"
#include "console/bus.h"
#include "console/dsp_ring.h"
#include "console/snes.h"
#include "ppu/replay.h"
#include "runtime_fixture.h"

namespace {

// XRGB8888 of a BGR555 colour at full brightness.
uint32_t rgb(uint16_t c) {
  auto level = [](int v) { return (uint32_t)((((v << 3) | (v >> 2)) * 15 * 4370) >> 16); };
  return level(c & 31) << 16 | level((c >> 5) & 31) << 8 | level((c >> 10) & 31);
}

struct RomTest : RuntimeFixture {
  uint32_t px(int x, int row) const { return fb[(size_t)row * 256 + x] & 0xFFFFFF; }
  void frames(int n) {
    for (int i = 0; i < n; i++) {
      snes_run_frame(0);
      test_render();
    }
  }
};

TEST_F(RomTest, PaletteRewrittenOnEveryLineShowsFromTheNextLine) {
  ASSERT_TRUE(start("palette_lines.sfc"));
  frames(4);
  int bad = 0;
  for (int row = 0; row < 224; row++)
    for (int c = 0; c < 16; c++) {
      uint16_t colour = (uint16_t)((row & 31) | ((c * 2) & 31) << 5 | (((row >> 3) + c) & 31) << 10);
      if (px(16 * c + 8, row) != rgb(colour) && bad++ < 5)
        ADD_FAILURE() << "row " << row << " colour " << c << ": " << std::hex << px(16 * c + 8, row)
                      << " instead of " << rgb(colour);
    }
  EXPECT_EQ(bad, 0);
}

TEST_F(RomTest, AFrameOfThousandsOfWritesDrawsEveryOne) {
  ASSERT_TRUE(start("replay_flood.sfc"));
  uint64_t dropped = replay_dropped_writes();
  frames(4);
  int bad = 0;
  for (int row = 0; row < 224; row++)
    for (int x = 0; x < 256; x++) {
      uint32_t want = ((x + row) / 8) % 2 == 0 ? 0xFFFFFFu : 0xFF0000u;
      if (px(x, row) != want && bad++ < 5)
        ADD_FAILURE() << "row " << row << " x " << x << ": " << std::hex << px(x, row);
    }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(replay_dropped_writes(), dropped);
}

// A general DMA of a whole bank into a scroll register runs into the frame after next (to
// line 96 or so) and puts 65536 writes into that frame's record, and the scroll written
// after it is drawn as well: from row 120 on, that frame and every one after it shows the
// stripes moved left by 5.
TEST_F(RomTest, AFrameOfMoreThanABankOfWritesDrawsEveryOne) {
  ASSERT_TRUE(start("replay_bank.sfc"));
  uint64_t dropped = replay_dropped_writes();
  int checked = 0;
  for (int frame = 1; frame <= 8; frame++) {
    frames(1);
    if (g_ram[0x102] != 0x5A) continue;
    checked++;
    int bad = 0;
    for (int row = 120; row < 224; row++)
      for (int x = 0; x < 256; x++) {
        uint32_t want = ((x + 5) / 8) % 2 == 0 ? 0xFFFFFFu : 0xFF0000u;
        if (px(x, row) != want && bad++ < 3)
          ADD_FAILURE() << "frame " << frame << " row " << row << " x " << x << ": " << std::hex << px(x, row);
      }
    EXPECT_EQ(bad, 0) << "frame " << frame;
  }
  EXPECT_GE(checked, 4) << "the transfer ran early";
  EXPECT_EQ(replay_dropped_writes(), dropped);
}

TEST_F(RomTest, HdmaEntriesCoverExactlyTheirLineCounts) {
  ASSERT_TRUE(start("hdma_lines.sfc"));
  frames(3);
  for (int row = 0; row < 224; row++) {
    uint32_t want = row < 10 ? 0xFF0000u : row < 20 ? 0x00FF00u : 0x0000FFu;
    ASSERT_EQ(px(128, row), want) << "row " << row;
  }
}

// HDMA turned off mid-frame: a channel cleared before line 100's HDMA point misses that
// line's transfer (rows from 100 keep line 100's colour); one cleared after line 150's point
// has made it (rows from 150 keep line 151's scroll). Every frame from the first NMI's on.
TEST_F(RomTest, HdmaEnableClearedMidFrameStopsTheChannelOnItsSideOfTheLine) {
  ASSERT_TRUE(start("hdma_disable.sfc"));
  frames(1);
  for (int frame = 2; frame <= 4; frame++) {
    frames(1);
    int bad = 0;
    for (int row = 0; row < 224; row++) {
      int colour_line = row + 1 < 100 ? row + 1 : 100, scroll = row + 1 < 151 ? row + 1 : 151;
      uint32_t backdrop = rgb((uint16_t)((colour_line & 31) | (colour_line >> 3) << 10));
      for (int x = 0; x < 256; x += 3) {
        uint32_t want = ((x + scroll) >> 3 & 1) ? 0xFFFFFFu : backdrop;
        if (px(x, row) != want && bad++ < 3)
          ADD_FAILURE() << "frame " << frame << " row " << row << " x " << x << ": " << std::hex << px(x, row)
                        << " instead of " << want;
      }
    }
    EXPECT_EQ(bad, 0) << "frame " << frame;
  }
}

// The opaque box of the sprite drawn in columns [x0, x1), and the colour of each of its rows.
struct SpriteShape {
  int left = 999, right = -1, top = 999, bottom = -1;
  std::vector<uint32_t> rows;
};

SpriteShape shape(const RomTest &t, int x0, int x1) {
  SpriteShape s;
  for (int row = 0; row < 224; row++)
    for (int x = x0; x < x1; x++)
      if (t.px(x, row)) {
        s.left = std::min(s.left, x), s.right = std::max(s.right, x);
        s.top = std::min(s.top, row), s.bottom = std::max(s.bottom, row);
      }
  for (int row = s.top; row <= s.bottom; row++) s.rows.push_back(t.px(x0 + 1, row));
  return s;
}

TEST_F(RomTest, SpriteSizesHaveTheirOwnWidthAndHeight) {
  struct Size { int w, h; };
  const Size sizes[8][2] = {{{8, 8}, {16, 16}},   {{8, 8}, {32, 32}},   {{8, 8}, {64, 64}},
                            {{16, 16}, {32, 32}}, {{16, 16}, {64, 64}}, {{32, 32}, {64, 64}},
                            {{16, 32}, {32, 64}}, {{16, 32}, {32, 32}}};
  const uint16_t colours[8] = {0x001F, 0x03E0, 0x7C00, 0x03FF, 0x7FE0, 0x7C1F, 0x7FFF, 0x4210};
  ASSERT_TRUE(start("sprite_sizes.sfc"));
  // Sprites 0-3: small, large, small flipped, large flipped, each in its own column range.
  const int x0[4] = {0, 40, 112, 152}, x1[4] = {40, 104, 152, 216};
  int seen = 0;
  for (int f = 0; f < 40 && seen != 0xFF; f++) {
    frames(1);
    int obsel = g_ppu->regs.obsel >> 5;
    bool running = g_ram[0x0010] != 0;  // the NMI handler has set the size at least once
    if (!running || g_ram[0x0020] != obsel || (seen >> obsel & 1)) continue;
    seen |= 1 << obsel;
    for (int n = 0; n < 4; n++) {
      Size want = sizes[obsel][n & 1];
      bool flipped = n >= 2;
      SpriteShape s = shape(*this, x0[n], x1[n]);
      SCOPED_TRACE("size " + std::to_string(obsel) + " sprite " + std::to_string(n));
      EXPECT_EQ(s.left, x0[n]);
      EXPECT_EQ(s.right - s.left + 1, want.w);
      EXPECT_EQ(s.top, 16);
      ASSERT_EQ(s.bottom - s.top + 1, want.h);
      for (int k = 0; k < want.h; k++) {
        int tile_row = (flipped ? want.h - 1 - k : k) / 8;
        ASSERT_EQ(s.rows[k], rgb(colours[tile_row])) << "sprite line " << k;
      }
    }
  }
  EXPECT_EQ(seen, 0xFF);
}

TEST_F(RomTest, VoiceOnGainWithoutAdsr1PlaysAtDirectLevel) {
  ASSERT_TRUE(start("voice_gain.sfc"));
  frames(60);
  ASSERT_EQ(g_ram[0x0022], 0xA5) << "the SPC700 program never reported";
  EXPECT_EQ(g_ram[0x0020], 0x7F);  // ENVX: 2032 >> 4
  EXPECT_NE(g_ram[0x0021], 0x00);  // OUTX
}

TEST_F(RomTest, InterruptStatusRegistersShowTheDataBusInTheirOpenBits) {
  ASSERT_TRUE(start("open_bus.sfc"));
  frames(2);
  ASSERT_EQ(g_ram[0x0024], 0xA5);
  EXPECT_TRUE(g_ram[0x0020] & 0x40) << "BIT $4210 leaves V clear";
  EXPECT_EQ(g_ram[0x0021] & 0x7F, 0x42);
  EXPECT_EQ(g_ram[0x0022], 0x42);
  EXPECT_EQ(g_ram[0x0023] & 0x3E, 0x02);
}

TEST_F(RomTest, InterruptEntryTakesItsCyclesBeforeTheHandlerRuns) {
  ASSERT_TRUE(start("irq_entry.sfc"));
  frames(3);
  ASSERT_NE(g_ram[0x0022], 0) << "the handler never ran";
  int h = g_ram[0x0020] | g_ram[0x0021] << 8;
  EXPECT_GE(h, 205);
  EXPECT_LE(h, 225);
}

TEST_F(RomTest, StpHoldsTheCpuUntilResetWhileTheFrameGoesOn) {
  for (bool full : {false, true}) {
    SCOPED_TRACE(full ? "full loop" : "lean loop");
    ibr_set_full_loop(full);
    ASSERT_TRUE(start("stp.sfc"));
    frames(2);
    ASSERT_EQ(g_ram[0x0030], 0x5A) << "the program never reached STP";
    uint64_t clock = g_cpu_state.master_clock, instructions = g_ibr_instructions;
    uint32_t samples = dsp_ring_count(g_snes->apu->dsp);
    frames(8);
    EXPECT_EQ(g_ram[0x0031], 0) << "an instruction after STP ran";
    EXPECT_EQ(g_ram[0x0032], 0) << "NMI entries";
    EXPECT_EQ(g_ram[0x0033], 0) << "IRQ or BRK entries";
    EXPECT_EQ(g_ibr_instructions, instructions) << "instructions while stopped";
    EXPECT_TRUE(g_frame_stopped);
    EXPECT_EQ(g_cpu_state.master_clock - clock, 8ull * SNES_MASTER_PER_FRAME) << "the frames' time";
    EXPECT_GE(dsp_ring_count(g_snes->apu->dsp) - samples, 8u * 534 - 2) << "sound frames while stopped";
    EXPECT_EQ(px(128, 0), rgb(0x03E0)) << "HDMA's first entry";
    EXPECT_EQ(px(128, 150), 0x007F00u) << "HDMA's second entry: level 7, half brightness";

    g_ram[0x0030] = 0;
    snes_reset(0);
    EXPECT_FALSE(g_frame_stopped);
    frames(2);
    EXPECT_EQ(g_ram[0x0030], 0x5A) << "a reset starts the program again";
    EXPECT_TRUE(g_frame_stopped);
  }
  ibr_set_full_loop(false);
}

// STP inside an interrupt handler stops the CPU as in the main program: the interrupt run
// hands the stop to the frame driver, so neither the handler's next instruction nor the
// main program runs again, and no later NMI or IRQ is taken. The smallest program waits at
// WAI; its NMI and IRQ vectors lead to a handler in work RAM that counts its entry and stops.
TEST_F(RomTest, StpInAnInterruptHandlerHoldsTheCpuAsInTheMainProgram) {
  const struct {
    const char *name;
    uint8_t nmitimen; // $4200: NMI, or the V-IRQ on line 50 with interrupts allowed
  } cases[] = {{"NMI", 0x80}, {"IRQ", 0x20}};
  for (const auto &c : cases)
    for (bool full : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (full ? ", full loop" : ", lean loop"));
      ibr_set_full_loop(full);
      rom = read_test_rom("hello.sfc");
      ASSERT_EQ(rom.size(), 0x8000u);
      for (uint32_t vector : {0x7FEAu, 0x7FEEu}) rom[vector] = 0x00, rom[vector + 1] = 0x10;
      ASSERT_TRUE(boot());
      frames(1); // the program sets 16-bit registers and waits at WAI
      // INC $0040, STP, then (never run) LDA #$00EE, STA $0044, RTI.
      poke(0x1000, {0xEE, 0x40, 0x00, 0xDB, 0xA9, 0xEE, 0x00, 0x8D, 0x44, 0x00, 0x40});
      snes_write_cpu_reg(g_snes, 0x4209, 50);
      snes_write_cpu_reg(g_snes, 0x420A, 0);
      snes_write_cpu_reg(g_snes, 0x4200, c.nmitimen);
      g_cpu_state.i = c.nmitimen == 0x80;
      frames(2);
      EXPECT_EQ(g_ram[0x0040], 1) << "the handler's entries";
      uint64_t clock = g_cpu_state.master_clock, instructions = g_ibr_instructions;
      frames(5);
      EXPECT_EQ(g_ram[0x0040], 1) << "an interrupt was taken while stopped";
      EXPECT_EQ(g_ram[0x0044], 0) << "an instruction after STP ran";
      EXPECT_EQ(g_ibr_instructions, instructions) << "instructions while stopped";
      EXPECT_TRUE(g_frame_stopped);
      EXPECT_EQ(g_frame_resume_pc, 0x001004u) << "where the CPU stopped: after the handler's STP";
      EXPECT_EQ(g_cpu_state.master_clock - clock, 5ull * SNES_MASTER_PER_FRAME) << "the frames' time";
    }
  ibr_set_full_loop(false);
}

} // namespace
