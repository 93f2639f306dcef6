// The interpreter-floor frame driver on small test programs, its interrupt entry, the
// frame-boundary bookkeeping and the render pass.
#include "runtime/frame.h"

#include <string.h>

#include <string>

#include "console/bus.h"
#include "console/dma.h"
#include "console/snes.h"
#include "runtime/cpu_bus.h"
#include "runtime/frame_trace.h"
#include "host/temp_tree.h"
#include "runtime_fixture.h"

static uint16_t wram16(uint32_t offset) { return (uint16_t)(g_ram[offset] | g_ram[offset + 1] << 8); }

struct FrameTest : RuntimeFixture {
  void SetUp() override {
    RuntimeFixture::SetUp();
    ASSERT_TRUE(start("frames.sfc"));
  }
};

TEST_F(FrameTest, FirstFrameStartsAtTheResetVectorWithoutNmi) {
  uint16_t reset = (uint16_t)(rom[0x7FFC] | rom[0x7FFD] << 8);
  fence_edges(); // an earlier test's entry at the same vector would take this one in
  uint64_t first_edge = g_ibr_edge_count;
  g_snes->nmi_latch = 1; // an NMI raised before the program started is not taken
  run_frames(1);
  EXPECT_EQ(g_ram[0x100], 0xA5);
  EXPECT_EQ(wram16(0x102), 0); // no NMI handler in the first frame
  const IbrEdgeRecord &e = g_ibr_edge_ring[first_edge % IBR_EDGE_RING];
  bool entered = e.kind == IBR_EDGE_ENTRY && e.to == reset;
  EXPECT_TRUE(entered);
}

TEST_F(FrameTest, LaterFramesEnterTheNmiHandler) {
  run_frames(10);
  EXPECT_EQ(wram16(0x102), 9);
  EXPECT_EQ(g_frame_counter, 10u);
}

// A frame begins at the start of line 225 and vblank's NMI comes 6 master cycles into it;
// a latch still up from the frame before is taken at once.
TEST_F(FrameTest, VblanksNmiComesInsideTheFrameAndALatchLeftUpAtOnce) {
  run_frames(3);
  EXPECT_EQ(wram16(0x102), 2);
  EXPECT_EQ(g_snes->nmi_flag, 0) << "vblank's NMI is still to come";
  EXPECT_EQ(g_snes->nmi_latch, 0);
  g_snes->nmi_latch = 1; // raised late in the frame before, not yet taken
  run_frames(1);
  EXPECT_EQ(wram16(0x102), 4) << "the one left up, then vblank's own";
  g_snes->nmi_enable = 0; // NMI off at the rise: nothing to take
  run_frames(1);
  EXPECT_EQ(wram16(0x102), 4);
}

TEST_F(FrameTest, TheMachineAdvancesOneFramePerFrame) {
  run_frames(1);
  EXPECT_EQ(g_snes->master_cycles, 306900u); // from power-on to the start of line 225
  for (int i = 0; i < 5; i++) {
    uint64_t before = g_snes->master_cycles;
    run_frames(1);
    EXPECT_EQ(g_snes->master_cycles - before, 357368u);
    EXPECT_EQ(g_snes->v, 225);
    EXPECT_GE(g_cpu_state.master_clock, g_snes->master_cycles);
    EXPECT_LT(g_cpu_state.master_clock - g_snes->master_cycles, 200u);
  }
}

TEST_F(FrameTest, VIrqAtLine100EndsTheWaitAndRunsItsHandler) {
  run_frames(6);
  EXPECT_EQ(wram16(0x108), 6); // one IRQ per frame, the first frame included
  EXPECT_GE(g_ram[0x106], 100);
  EXPECT_LE(g_ram[0x106], 101);
  EXPECT_GE(wram16(0x104), 11); // woken by each IRQ and each NMI
}

TEST_F(FrameTest, BackdropFillsEveryRow) {
  run_frames(2);
  test_render();
  uint32_t p = fb[0];
  EXPECT_EQ(p & 0xFF00FF, p & 0xFF00FF);
  EXPECT_GT((p >> 16) & 0xFF, 0xF0u); // red and blue full, no green
  EXPECT_GT(p & 0xFF, 0xF0u);
  EXPECT_EQ((p >> 8) & 0xFF, 0u);
  int other = 0;
  for (uint32_t px : fb) other += px != p;
  EXPECT_EQ(other, 0);
}

// The horizontal blank before line 1 runs a whole HDMA step: an entry with count N covers
// exactly N lines, and the next entry shows from the line after them.
TEST_F(FrameTest, HdmaEntryOfCountNCoversExactlyNLines) {
  run_frames(2);
  const uint8_t table[] = {3, 0, 0, 0x1F, 0x00, 2, 0, 0, 0xE0, 0x03, 0};  // red 3 lines, green 2
  memcpy(&g_ram[0x3000], table, sizeof table);
  DmaState *dma = g_snes->dma;
  const uint8_t regs[] = {0x03, 0x21, 0x00, 0x30, 0x7E};  // mode 3 to CGADD, CGADD, CGDATA, CGDATA
  for (int i = 0; i < 5; i++) dma_write_reg(dma, (uint16_t)(0x4300 + i), regs[i]);
  dma_enable(dma, 0x01, 1);
  run_frames(2); // the frame drawn next begins with the channel enabled
  test_render();
  for (int row = 0; row < 8; row++) {
    uint32_t want = row < 3 ? 0xFF0000u : 0x00FF00u;
    EXPECT_EQ(fb[row * 256] & 0xF0F0F0, want & 0xF0F0F0) << "row " << row;
  }
  EXPECT_EQ(g_ppu->cgram[0], 0x7C1F); // the live palette is the CPU pass's again
}

// A channel enabled for the first time on line 50, before its HDMA point: the frame is drawn
// with the enables it began with, so the channel starts its table at line 50's HDMA and its
// first transfer shows from line 52; afterwards the unit's enables are the CPU pass's.
TEST_F(FrameTest, AChannelFirstEnabledMidFrameStartsItsTableThere) {
  run_frames(2);
  const uint8_t table[] = {0x7F, 0, 0, 0x1F, 0x00, 0};  // red, once
  memcpy(&g_ram[0x3000], table, sizeof table);
  DmaState *dma = g_snes->dma;
  const uint8_t regs[] = {0x03, 0x21, 0x00, 0x30, 0x7E};
  for (int i = 0; i < 5; i++) dma_write_reg(dma, (uint16_t)(0x4300 + i), regs[i]);
  snes_write_cpu_reg(g_snes, 0x4200, 0x00); // no IRQ point stops the beam
  snes_run_cycles(g_snes, snes_cycles_until_line(g_snes, 50) + 100); // a CPU pass, to line 50
  snes_write_cpu_reg(g_snes, 0x420C, 0x01);
  snes_run_cycles(g_snes, snes_cycles_until_line(g_snes, 225));
  test_render();
  for (int row = 0; row < 224; row += 10) {
    uint32_t want = row < 51 ? 0xFF00FFu : 0xFF0000u;
    EXPECT_EQ(fb[row * 256] & 0xF0F0F0, want & 0xF0F0F0) << "row " << row;
  }
  EXPECT_EQ(fb[50 * 256] & 0xF0F0F0, 0xF000F0u);
  EXPECT_EQ(fb[51 * 256] & 0xF0F0F0, 0xF00000u);
  EXPECT_EQ(hdma_enabled(dma), 0x01);
  EXPECT_EQ(hdma_get_mask(dma), 0x01) << "the start the CPU pass left pending";
}

struct InterruptFixture : RuntimeFixture {
  void SetUp() override {
    RuntimeFixture::SetUp();
    ASSERT_TRUE(start("hello.sfc"));
    native8();
    g_cpu_state.i = 0;
    g_cpu_state.d_flag = 1;
    g_cpu_state.pb = 0x7E;
    g_frame_resume_pc = 0x7E2000;
  }
};

TEST_F(InterruptFixture, EntrySetsIClearsDAndBank0AndResumesWhereRtiReturned) {
  // Handler in the low work-RAM mirror: keep its entry P, rewrite the return PC to $3000.
  poke(0x1000, {0x08, 0x68, 0x8D, 0x00, 0x1F, 0xA9, 0x00, 0x83, 0x02, 0xA9, 0x30, 0x83, 0x03, 0x40});
  uint16_t s = g_cpu_state.s;
  uint32_t resume = cpu_enter_interrupt(0x1000, 0);
  uint8_t p = g_ram[0x1F00];
  EXPECT_TRUE(p & 0x04);  // I set inside the handler
  EXPECT_FALSE(p & 0x08); // D clear
  EXPECT_EQ(resume, 0x7E3000u);
  EXPECT_EQ(g_frame_resume_pc, 0x7E3000u);
  EXPECT_EQ(g_cpu_state.pb, 0x7E);
  EXPECT_EQ(g_cpu_state.s, s);
  EXPECT_EQ(g_cpu_state.i, 0); // the pulled P
  EXPECT_EQ(g_cpu_state.d_flag, 1);
  EXPECT_EQ(g_ram[s], 0x7E); // PB pushed first in native mode
}

// In emulation mode the entry pushes PC and P with the break bit clear, inside page 1 of
// the stack (here wrapping from $0100 to $01FF), and the handler's RTI pulls them back.
TEST_F(InterruptFixture, EmulationModeEntryPushesTheSixFiveOhTwoFrameInPageOne) {
  g_cpu_state.e = 1;
  g_cpu_state.pb = 0;
  g_cpu_state.s = 0x0101;
  g_frame_resume_pc = 0x2345;
  poke(0x1000, {0x68, 0x8D, 0x00, 0x1F, 0x48, 0x40}); // PLA, STA $1F00, PHA, RTI
  uint32_t resume = cpu_enter_interrupt(0x1000, 0);
  uint8_t p = g_ram[0x1F00];
  EXPECT_FALSE(p & 0x10) << "break bit";
  EXPECT_TRUE(p & 0x20);
  EXPECT_EQ(g_ram[0x0101], 0x23);
  EXPECT_EQ(g_ram[0x0100], 0x45);
  EXPECT_EQ(g_ram[0x01FF], p);
  EXPECT_NE(g_ram[0x00FF], p) << "nothing below page 1";
  EXPECT_EQ(resume, 0x2345u);
  EXPECT_EQ(g_cpu_state.s, 0x0101);
  EXPECT_EQ(g_cpu_state.e, 1);
}

// The clocks at the handler's first instruction.
static uint64_t s_handler_cycles, s_handler_master;
static void note_handler(CpuState *st, uint32_t) {
  s_handler_cycles = (uint64_t)st->cpu_cycles;
  s_handler_master = st->master_clock;
}

struct EntryCase {
  bool emulation;
  uint32_t percent;
  uint64_t cycles, master;
};

// The entry's two internal cycles (6 master cycles each), its pushes to the stack in work
// RAM and the two vector reads from ROM (8 each): native mode pushes PB, PC and P, eight
// cycles and 60 master cycles; emulation mode no PB, seven and 52. A raised CPU speed
// compresses the master cycles, not the CPU's.
TEST_F(InterruptFixture, EntryTakesEightCyclesInNativeModeAndSevenInEmulationMode) {
  const EntryCase cases[] = {{false, 100, 8, 60}, {true, 100, 7, 52}, {false, 150, 8, 40}, {true, 150, 7, 34},
                             {false, 200, 8, 30}, {true, 200, 7, 26}, {false, 250, 8, 24}, {true, 250, 7, 20},
                             {false, 400, 8, 15}, {true, 400, 7, 13}};
  for (const EntryCase &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.emulation ? "emulation mode" : "native mode") << " at " << c.percent << "%");
    SetUp();
    if (c.emulation) {
      g_cpu_state.e = 1;
      g_cpu_state.s = 0x01F0;
      g_cpu_state.pb = 0;
      g_frame_resume_pc = 0x2000;
    }
    g_cpu_speed_percent = c.percent;
    poke(0x1000, {0x40}); // RTI
    ASSERT_TRUE(ibr_add_pc_hook(0x001000, note_handler));
    uint64_t cycles = (uint64_t)g_cpu_state.cpu_cycles, master = g_cpu_state.master_clock;
    cpu_enter_interrupt(0x1000, 0);
    ibr_clear_pc_hooks();
    g_cpu_speed_percent = 100;
    EXPECT_EQ(s_handler_cycles - cycles, c.cycles);
    EXPECT_EQ(s_handler_master - master, c.master);
  }
}

TEST_F(InterruptFixture, AHandlerStoppedAtTheStepCapLeavesTheMainRegisters) {
  setenv("VANTORIX_INTERP_STEP_CAP", "1000", 1);
  ibr_reread_switches();
  poke(0x1000, {0xC2, 0x30, 0xA9, 0x34, 0x12, 0x48, 0x80, 0xFE}); // REP #$30, LDA, PHA, spin
  g_cpu_state.a = 0x0055;
  uint16_t s = g_cpu_state.s;
  ::testing::internal::CaptureStderr();
  cpu_enter_interrupt(0x1000, 0);
  ::testing::internal::GetCapturedStderr();
  unsetenv("VANTORIX_INTERP_STEP_CAP");
  EXPECT_EQ(g_frame_resume_pc, 0x7E2000u);
  EXPECT_EQ(g_cpu_state.s, s);
  EXPECT_EQ(g_cpu_state.a, 0x0055);
  EXPECT_EQ(g_cpu_state.m, 1);
  EXPECT_EQ(g_cpu_state.i, 0);
  EXPECT_EQ(g_cpu_state.d_flag, 1);
  EXPECT_EQ(g_cpu_state.pb, 0x7E);
}

TEST_F(InterruptFixture, AHandlerRunningA64KDmaOnEveryPassEndsAfterBoundedWork) {
  // Channel 0: work RAM $7E:4000 to VRAM, count 0 (65536 bytes); the handler starts it
  // again on every pass of its loop.
  poke(0x1000, {0xE2, 0x30, 0xA9, 0x00, 0x8D, 0x00, 0x43, 0xA9, 0x18, 0x8D, 0x01, 0x43, 0x9C, 0x02, 0x43,
                0xA9, 0x40, 0x8D, 0x03, 0x43, 0xA9, 0x7E, 0x8D, 0x04, 0x43, 0x9C, 0x05, 0x43, 0x9C, 0x06, 0x43,
                0xA9, 0x01, 0x8D, 0x0B, 0x42, 0x80, 0xF9}); // ... loop: LDA #$01, STA $420B, BRA loop
  uint64_t before = g_ibr_instructions;
  ::testing::internal::CaptureStderr();
  cpu_enter_interrupt(0x1000, 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_frame_resume_pc, 0x7E2000u);
  EXPECT_LT(g_ibr_instructions - before, 3000u); // some hundreds of transfers, not millions
}

// A busy loop of NOPs with the H-IRQ on every line: the frame's runs end just past each IRQ
// point, so often after an instruction in whose last cycle TIMEUP rose, which lets one more
// instruction run before the IRQ; the CPU keeps running meanwhile, and each line's IRQ comes
// on its line: 262 a frame. The handler, in the low work-RAM mirror, counts them.
TEST_F(InterruptFixture, EveryLinesIrqComesOnItsLineFromABusyLoop) {
  rom[0x7FEE] = 0x00;
  rom[0x7FEF] = 0x10; // the native IRQ vector: $00:1000
  for (uint32_t speed : kCpuSpeeds)
    for (bool full : {false, true}) {
      SCOPED_TRACE(testing::Message() << (full ? "full loop, " : "lean loop, ") << speed << "%");
      ibr_set_full_loop(full);
      ASSERT_TRUE(boot());
      native8();
      g_cpu_state.i = 0;
      g_cpu_state.pb = 0x7E;
      g_frame_resume_pc = 0x7E2000;
      g_cpu_speed_percent = speed;
      for (int k = 0; k < 50; k++) g_ram[0x2000 + k] = 0xEA;
      poke(0x2032, {0x80, 0xCC});                                             // BRA to the first NOP
      poke(0x1000, {0xC2, 0x20, 0xE6, 0x20, 0xE2, 0x20, 0xAD, 0x11, 0x42, 0x40}); // INC $20 (16-bit), LDA $4211, RTI
      snes_write_cpu_reg(g_snes, 0x4207, 100);
      snes_write_cpu_reg(g_snes, 0x4208, 0);
      snes_write_cpu_reg(g_snes, 0x4200, 0x10);
      run_frames(1);
      uint16_t before = wram16(0x20);
      run_frames(3);
      EXPECT_EQ((uint16_t)(wram16(0x20) - before), 3 * 262);
    }
  g_cpu_speed_percent = 100;
  ibr_set_full_loop(false);
}

static bool refuse(uint32_t *) { return false; }

TEST_F(FrameTest, RefusedInputLeavesTheFrameUnrun) {
  static TitleRuntimeHooks h = *test_title_hooks();
  h.input_filter = refuse;
  snes_set_title_hooks(&h);
  uint64_t clock = g_cpu_state.master_clock;
  snes_run_frame(0x30);
  EXPECT_EQ(g_frame_counter, 0u);
  EXPECT_EQ(g_cpu_state.master_clock, clock);
  snes_set_title_hooks(test_title_hooks());
}

TEST_F(FrameTest, OppositeDirectionsAreClearedOnBothPads) {
  snes_run_frame(0x30 | 0x1 | (0xC0u << 12) | (0x2u << 12));
  EXPECT_EQ(g_snes->pad_port1, 0x1);
  EXPECT_EQ(g_snes->pad_port2, 0x2);
}

TEST_F(FrameTest, WorkRamTraceWritesEveryByteFirstAndThenOnlyChanges) {
  TempTree t;
  std::string path = t.path("wram_trace.jsonl");
  setenv("VANTORIX_WRAM_TRACE_FILE", path.c_str(), 1);
  frame_traces_reset();
  run_frames(1);
  unsetenv("VANTORIX_WRAM_TRACE_FILE");
  g_ram[0x1F80] = 0x11; // one byte changes between the frames
  snes_run_frame(0);
  frame_traces_reset(); // closes the file
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int first = 0, second = 0;
  char line[128];
  while (fgets(line, sizeof line, f)) {
    first += strncmp(line, "{\"f\":1,", 7) == 0;
    second += strncmp(line, "{\"f\":2,", 7) == 0;
  }
  fclose(f);
  EXPECT_EQ(first, 8192);
  EXPECT_GE(second, 1);  // $1F80 and the counters the program touched
  EXPECT_LT(second, 64);
}

// NMI handlers that outlast their frame (the byte at $0030 picks one): every frame ends at
// its deadline and costs at most a frame's worth of instructions, the last one (a 64 KiB
// DMA at most) finishing past it.
struct NmiForeverCase {
  uint8_t variant;
  const char *name;
};

struct NmiForever : RuntimeFixture, ::testing::WithParamInterface<NmiForeverCase> {};

TEST_P(NmiForever, EveryFrameEndsAtItsDeadline) {
  ASSERT_TRUE(start("nmi_forever.sfc"));
  g_ram[0x30] = GetParam().variant;
  run_frames(1);
  for (int f = 1; f < 12; f++) {
    uint64_t clock = g_cpu_state.master_clock, instructions = g_ibr_instructions;
    run_frames(1);
    EXPECT_LT(g_cpu_state.master_clock - clock, 2 * 357368u) << "frame " << f;
    EXPECT_LT(g_ibr_instructions - instructions, 60000u) << "frame " << f;
  }
}

INSTANTIATE_TEST_SUITE_P(Handlers, NmiForever,
                         ::testing::Values(NmiForeverCase{0, "counting"}, NmiForeverCase{1, "spin"},
                                           NmiForeverCase{2, "dma_loop"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The handler spans several frames, so each frame's end stops it. Resumed where it stopped,
// it completes, returns to the main program with the stack as the interrupt found it, and
// the main program's pass counter rises again before the next completion; resumed anywhere
// else, the handler's pushes pile up and its RTI leaves the main program for good.
TEST_F(RuntimeFixture, AHandlerStoppedAtTheFrameEndResumesAtTheInstructionWhereItStopped) {
  ASSERT_TRUE(start("nmi_forever.sfc"));
  g_ram[0x30] = 0;
  run_frames(1); // the main program alone: the first NMI comes at the next frame's start
  const uint16_t s_before = g_cpu_state.s;
  uint16_t passes_seen = wram16(0x20);
  ASSERT_GT(passes_seen, 0) << "the main program never ran";
  int handler_frames = 0; // frames the handler filled, the main program not running
  int completions = 0;
  for (int f = 1; f < 40; f++) {
    uint16_t passes = wram16(0x20);
    run_frames(1);
    handler_frames += f > 1 && wram16(0x20) == passes;
    if (g_ram[0x22] == completions) continue;
    completions = g_ram[0x22];
    SCOPED_TRACE(testing::Message() << "handler completion " << completions << " in frame " << f);
    EXPECT_GT(wram16(0x20), passes_seen) << "the main program did not run after the handler returned";
    EXPECT_EQ(g_cpu_state.s, s_before) << "the stack after the handler's RTI";
    passes_seen = wram16(0x20);
  }
  EXPECT_GE(handler_frames, 10) << "the handler was meant to outlast many frames";
  EXPECT_GE(completions, 2) << "the handler never completed";
  EXPECT_EQ(wram16(0x24), 20000) << "the handler's register count";
  EXPECT_EQ(wram16(0x2A), 20000) << "the handler's memory count";
  EXPECT_EQ(g_ram[0x28], 0) << "the main program lost its X";
}
