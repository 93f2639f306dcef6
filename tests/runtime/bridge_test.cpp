// Interpreter bridge runs on code placed in work RAM: each exit rule, the step cap with
// its message limit, the cost of an instruction with the CPU speed percentage, the bus
// callbacks' counters, and the "VXBI" block round trip.
#include "runtime/bridge.h"

#include <string.h>

#include <string>

#include "console/cart.h"
#include "console/snes.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime_fixture.h"

struct BridgeTest : RuntimeFixture {
  void SetUp() override {
    RuntimeFixture::SetUp();
    ASSERT_TRUE(start("hello.sfc"));
    native8();
    dram_refresh_set(0, 0);
  }
};

static int count_lines(const std::string &text, const char *prefix) {
  int n = 0;
  size_t at = 0;
  while ((at = text.find(prefix, at)) != std::string::npos) {
    n++;
    at++;
  }
  return n;
}

TEST_F(BridgeTest, QuiescentLoopEndsTheSchedulerRun) {
  poke(0x1000, {0xEA, 0x80, 0xFD}); // NOP; BRA back
  uint64_t before = g_ibr_instructions;
  EXPECT_EQ(interp_bridge_run_main(&g_cpu_state, 0x7E1000), 1u);
  EXPECT_EQ(g_ibr_last_reason, IBR_QUIESCENT);
  EXPECT_EQ(g_ibr_resume_pc & 0xFFFF00, 0x7E1000u);
  EXPECT_LT(g_ibr_instructions - before, 200u);
}

TEST_F(BridgeTest, LoopThatWritesRunsOnToTheDeadline) {
  poke(0x1000, {0xEE, 0x00, 0x18, 0x80, 0xFB}); // INC $1800; BRA back
  uint64_t deadline = g_cpu_state.master_clock + 50000;
  ibr_set_deadline(deadline);
  EXPECT_EQ(interp_bridge_run_main(&g_cpu_state, 0x7E1000), 1u);
  ibr_set_deadline(0);
  EXPECT_EQ(g_ibr_last_reason, IBR_DEADLINE);
  EXPECT_GE(g_cpu_state.master_clock, deadline);
  EXPECT_GT(g_ram[0x1800], 100);
}

TEST_F(BridgeTest, PendingInterruptExitsAfterOneInstruction) {
  poke(0x1000, {0xEA, 0xEA, 0xEA, 0xEA});
  g_cpu_state.i = 0;
  g_snes->timeup = 1;
  uint64_t before = g_ibr_instructions;
  EXPECT_EQ(interp_bridge_run_main(&g_cpu_state, 0x7E1000), 1u);
  g_snes->timeup = 0;
  EXPECT_EQ(g_ibr_last_reason, IBR_IRQ_PENDING);
  EXPECT_EQ(g_ibr_instructions - before, 1u);
  EXPECT_EQ(g_ibr_resume_pc, 0x7E1001u);
}

TEST_F(BridgeTest, WaiEndsTheSchedulerRunWithTheExternalResume) {
  poke(0x1000, {0xEA, 0xCB, 0xEA});
  EXPECT_EQ(interp_bridge_run_main(&g_cpu_state, 0x7E1000), 1u);
  EXPECT_EQ(g_ibr_last_reason, IBR_WAI);
  EXPECT_EQ(g_ibr_resume_pc, 0x7E1002u);
  EXPECT_EQ(ibr_take_external_resume(), 1u);
  EXPECT_EQ(ibr_take_external_resume(), 0u);
}

TEST_F(BridgeTest, StepCapStopsARunAndReportsAtMost32Times) {
  setenv("VANTORIX_INTERP_STEP_CAP", "500", 1); // below 1001: a cap of 1000
  ibr_reread_switches();
  poke(0x1000, {0xEA, 0x80, 0xFD});
  ::testing::internal::CaptureStderr();
  uint64_t before = g_ibr_instructions;
  uint32_t result = interp_bridge_run_irq(&g_cpu_state, 0x7E1000);
  uint64_t ran = g_ibr_instructions - before;
  for (int i = 0; i < 39; i++) interp_bridge_run_irq(&g_cpu_state, 0x7E1000);
  std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("VANTORIX_INTERP_STEP_CAP");
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(ran, 1000u);
  EXPECT_EQ(count_lines(err, "[interp_cap] entry=$7E1000"), 32);
}

TEST_F(BridgeTest, StepCapInTheMainProgramRecordsItsResumePc) {
  setenv("VANTORIX_INTERP_STEP_CAP", "5000", 1);
  ibr_reread_switches();
  poke(0x1000, {0xA5, 0x10, 0x80, 0xFC}); // LDA $10 through the low mirror: volatile, no quiescence
  ::testing::internal::CaptureStderr();
  uint32_t result = interp_bridge_run_main(&g_cpu_state, 0x7E1000);
  ::testing::internal::GetCapturedStderr();
  unsetenv("VANTORIX_INTERP_STEP_CAP");
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(g_ibr_last_reason, IBR_STEP_CAP);
}

struct CostCase {
  uint32_t percent;
  uint64_t master;
};

// LDA $00 in work RAM: three 8-cycle accesses and no internal cycle.
TEST_F(BridgeTest, InstructionCostFollowsTheSpeedPercentage) {
  const CostCase cases[] = {{100, 24}, {200, 12}, {50, 48}, {300, 8}};
  const uint32_t exit_pc = 0x7E1002;
  poke(0x1000, {0xA5, 0x00, 0xEA});
  for (const CostCase &c : cases) {
    g_cpu_speed_percent = c.percent;
    dram_refresh_set(0, g_cpu_state.master_clock);
    uint64_t before = g_cpu_state.master_clock;
    interp_bridge(&g_cpu_state, 0x7E1000, g_cpu_state.s, nullptr, nullptr, 0, 0, 0, 0, &exit_pc, 1, 0);
    EXPECT_EQ(g_cpu_state.master_clock - before, c.master) << c.percent;
  }
  g_cpu_speed_percent = 100;
}

TEST_F(BridgeTest, InternalCyclesCostSixMasterCycles) {
  const uint32_t exit_pc = 0x7E1001;
  poke(0x1000, {0xEA, 0xEA}); // NOP: one access, one internal cycle
  dram_refresh_set(0, g_cpu_state.master_clock);
  uint64_t before = g_cpu_state.master_clock;
  interp_bridge(&g_cpu_state, 0x7E1000, g_cpu_state.s, nullptr, nullptr, 0, 0, 0, 0, &exit_pc, 1, 0);
  EXPECT_EQ(g_cpu_state.master_clock - before, 14u);
}

TEST_F(BridgeTest, ReadCacheCountsChangedVolatileReads) {
  uint64_t reads = g_ibr_io_reads, changed = g_ibr_changed_reads;
  g_ram[0x10] = 5;
  ibr_bus_read8(&g_cpu_state, 0x000010);
  ibr_bus_read8(&g_cpu_state, 0x000010);
  EXPECT_EQ(g_ibr_io_reads - reads, 2u);
  EXPECT_EQ(g_ibr_changed_reads - changed, 1u);
  g_ram[0x10] = 6;
  ibr_bus_read8(&g_cpu_state, 0x000010);
  EXPECT_EQ(g_ibr_changed_reads - changed, 2u);
  ibr_bus_read8(&g_cpu_state, 0x7E0010); // the same byte through bank $7E is not volatile
  EXPECT_EQ(g_ibr_io_reads - reads, 3u);
  uint16_t w;
  g_ram[0] = 0x34;
  g_ram[1] = 0x12;
  EXPECT_TRUE(ibr_bus_read16(&g_cpu_state, 0x7E0000, 0x7E0001, &w));
  EXPECT_EQ(w, 0x1234);
  EXPECT_TRUE(ibr_bus_read16(&g_cpu_state, 0x002140, 0x002141, &w));
  EXPECT_FALSE(ibr_bus_write16(&g_cpu_state, 0x002100, 0x002101, 0, true));
  EXPECT_FALSE(ibr_bus_read16(&g_cpu_state, 0x001FFF, 0x002000, &w)); // work RAM, then I/O
}

// What a bus access leaves behind: the value, the step's charge, the counters, the
// open-bus byte, the cartridge's last access and the volatile-read cache.
struct BusTrace {
  uint16_t value;
  uint32_t transfers;
  uint64_t cycles, io_reads, changed, writes, offrom;
  uint8_t open_bus;
  uint32_t last_access;
  uint8_t wram[4];
  IbrReadCacheEntry cache[64];
};

static BusTrace bus_trace(uint16_t value, uint32_t wram_at) {
  BusTrace t;
  memset(&t, 0, sizeof t);
  t.value = value;
  t.transfers = g_ibr_step_transfers;
  t.cycles = g_ibr_step_bus_cycles;
  t.io_reads = g_ibr_io_reads;
  t.changed = g_ibr_changed_reads;
  t.writes = g_ibr_bus_writes;
  t.offrom = g_ibr_offrom_reads;
  t.open_bus = g_cpu_state.open_bus;
  t.last_access = g_snes->cart->last_access;
  memcpy(t.wram, &g_ram[wram_at], 4);
  memcpy(t.cache, g_ibr_read_cache, sizeof t.cache);
  return t;
}

static void bus_reset(uint32_t wram_at) {
  g_ibr_in_step = 1;
  g_ibr_step_transfers = 0;
  g_ibr_step_bus_cycles = g_ibr_io_reads = g_ibr_changed_reads = g_ibr_bus_writes = g_ibr_offrom_reads = 0;
  g_cpu_state.open_bus = 0xEE;
  g_snes->cart->last_access = 0;
  memset(g_ibr_read_cache, 0, sizeof g_ibr_read_cache);
  const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44};
  memcpy(&g_ram[wram_at], bytes, 4);
}

static void expect_same(const BusTrace &a, const BusTrace &b, uint32_t lo) {
  EXPECT_EQ(a.value, b.value) << std::hex << lo;
  EXPECT_EQ(a.transfers, b.transfers) << std::hex << lo;
  EXPECT_EQ(a.cycles, b.cycles) << std::hex << lo;
  EXPECT_EQ(a.io_reads, b.io_reads) << std::hex << lo;
  EXPECT_EQ(a.changed, b.changed) << std::hex << lo;
  EXPECT_EQ(a.writes, b.writes) << std::hex << lo;
  EXPECT_EQ(a.offrom, b.offrom) << std::hex << lo;
  EXPECT_EQ(a.open_bus, b.open_bus) << std::hex << lo;
  EXPECT_EQ(a.last_access, b.last_access) << std::hex << lo;
  EXPECT_EQ(memcmp(a.wram, b.wram, 4), 0) << std::hex << lo;
  EXPECT_EQ(memcmp(a.cache, b.cache, sizeof a.cache), 0) << std::hex << lo;
}

struct PairCase {
  uint32_t lo, hi, wram; // wram: the work-RAM offset the pair touches (for the byte compare)
};

// A 16-bit access the pair hooks serve leaves exactly what its two byte accesses leave.
TEST_F(BridgeTest, PairHooksServeWhatTwoByteAccessesWould) {
  g_memsel_latch = 1;
  const PairCase cases[] = {
      {0x008000, 0x008001, 0x0010},  // ROM, 8 cycles a byte
      {0x80FFFE, 0x80FFFF, 0x0010},  // ROM in the fast banks, 6 cycles
      {0x008FFF, 0x009000, 0x0010},  // ROM across two 4 KB pages
      {0x000010, 0x000011, 0x0010},  // low work RAM: volatile
      {0x7E1010, 0x7E1011, 0x1010},  // bank $7E
      {0x7EFFFF, 0x7F0000, 0xFFFF},  // across $7E/$7F
      {0x7F0100, 0x7F0101, 0x10100}, // bank $7F
      {0x001FFE, 0x001FFF, 0x1FFE},  // the mirror's last word
      {0x00FFFF, 0x000000, 0x0000},  // ROM high byte, then low work RAM
  };
  for (const PairCase &c : cases) {
    bus_reset(c.wram);
    uint16_t w = 0;
    bool served = ibr_bus_read16(&g_cpu_state, c.lo, c.hi, &w);
    BusTrace pair = bus_trace(w, c.wram);
    bus_reset(c.wram);
    uint8_t l = ibr_bus_read8(&g_cpu_state, c.lo);
    BusTrace bytes = bus_trace((uint16_t)(l | ibr_bus_read8(&g_cpu_state, c.hi) << 8), c.wram);
    if (served) expect_same(pair, bytes, c.lo);
    for (bool rmw : {false, true}) {
      bus_reset(c.wram);
      served = ibr_bus_write16(&g_cpu_state, c.lo, c.hi, 0xA55A, rmw);
      pair = bus_trace(0, c.wram);
      bus_reset(c.wram);
      ibr_bus_write8(&g_cpu_state, rmw ? c.hi : c.lo, rmw ? 0xA5 : 0x5A);
      ibr_bus_write8(&g_cpu_state, rmw ? c.lo : c.hi, rmw ? 0x5A : 0xA5);
      bytes = bus_trace(0, c.wram);
      if (served) expect_same(pair, bytes, c.lo);
    }
  }
  g_ibr_in_step = 0;
  g_memsel_latch = 0;
}

// A run pays DRAM refresh only when the beam reaches the next refresh point, yet leaves the
// refresh state as paying after every step would: the reference at the run's last clock,
// the carry under a line, and a halt for each line the beam passed from the start's point.
// The refresh keeps the machine's time, so this holds at every CPU speed the race overclock
// sets, where the steps between the points are shorter.
TEST_F(BridgeTest, RefreshAfterARunIsThatOfItsLastStep) {
  poke(0x1000, {0xEE, 0x00, 0x18, 0x80, 0xFB}); // INC $1800; BRA back
  ibr_set_deadline(g_cpu_state.master_clock + 100); // off clock 0, where a reference means none
  interp_bridge_run_main(&g_cpu_state, 0x7E1000);
  for (uint32_t speed : kCpuSpeeds) {
    g_cpu_speed_percent = speed;
    for (uint64_t length : {900ull, 5000ull, 60000ull}) {
      SCOPED_TRACE(testing::Message() << length << " master cycles at " << speed << "%");
      uint64_t start = g_cpu_state.master_clock;
      dram_refresh_set(0, start);
      ibr_set_deadline(start + length);
      interp_bridge_run_main(&g_cpu_state, 0x7E1000);
      ibr_set_deadline(0);
      uint64_t carry, ref, clock = g_cpu_state.master_clock;
      dram_refresh_get(&carry, &ref);
      EXPECT_EQ(ref, clock);
      EXPECT_LT(carry, 1364u);
      EXPECT_EQ((clock - start - carry) % 1364, 0u);
      const uint64_t halts = (clock - start) / 1364;
      EXPECT_EQ(halts, dram_refresh_count(clock - start - 40 * halts));
    }
  }
  g_cpu_speed_percent = 100;
}

// While the beam moves in quick stretches between its event points, the machine still
// stands at the CPU's clock after every run, lines and the HDMA point included.
TEST_F(BridgeTest, BeamKeepsPaceWithTheClock) {
  poke(0x1000, {0xEE, 0x00, 0x18, 0x80, 0xFB}); // INC $1800; BRA back
  for (uint64_t length : {300ull, 1364ull * 3 + 17, 1364ull * 40}) {
    uint64_t start = g_cpu_state.master_clock;
    uint32_t beam0 = g_snes->v * 1364u + g_snes->h;
    ibr_set_deadline(start + length);
    interp_bridge_run_main(&g_cpu_state, 0x7E1000);
    ibr_set_deadline(0);
    EXPECT_EQ(g_snes->master_cycles, g_cpu_state.master_clock) << length;
    uint32_t beam = g_snes->v * 1364u + g_snes->h, frame = 1364u * 262;
    EXPECT_EQ((beam + frame - beam0) % frame, (g_cpu_state.master_clock - start) % frame) << length;
    EXPECT_EQ(g_snes->vblank, g_snes->v > 224) << length;
  }
}

TEST(BridgeState, BlockRoundTripRestoresEveryField) {
  g_ibr_apu_pending = 111;
  g_ibr_bus_writes = 222;
  g_ibr_io_reads = 333;
  g_ibr_changed_reads = 444;
  g_ibr_step_bus_cycles = 555;
  g_ibr_step_transfers = 6;
  g_ibr_in_step = 1;
  g_ibr_resume_pc = 0xC08000;
  g_ibr_external_resume = 1;
  g_ibr_deadline = 0x123456789ull;
  for (int i = 0; i < 64; i++) g_ibr_read_cache[i] = {(uint32_t)(0x2100 + i), (uint8_t)i, (uint8_t)(i & 1), {0, 0}};
  BridgeStateBlock block;
  ibr_save_state(&block);
  EXPECT_EQ(memcmp(block.bytes, "VXBI\0\0\0\0", 8), 0);
  EXPECT_EQ(sizeof block, 584u);
  uint64_t resumes = g_ibr_resume_count;
  ibr_load_state(&block); // same resume PC: no rollback record
  EXPECT_EQ(g_ibr_resume_count, resumes);
  g_ibr_apu_pending = g_ibr_bus_writes = g_ibr_io_reads = g_ibr_changed_reads = g_ibr_step_bus_cycles = 0;
  g_ibr_step_transfers = g_ibr_in_step = g_ibr_external_resume = 0;
  g_ibr_deadline = 0;
  g_ibr_resume_pc = 0x808000;
  memset(g_ibr_read_cache, 0, sizeof g_ibr_read_cache);
  ibr_load_state(&block);
  EXPECT_EQ(g_ibr_apu_pending, 111u);
  EXPECT_EQ(g_ibr_bus_writes, 222u);
  EXPECT_EQ(g_ibr_io_reads, 333u);
  EXPECT_EQ(g_ibr_changed_reads, 444u);
  EXPECT_EQ(g_ibr_step_bus_cycles, 555u);
  EXPECT_EQ(g_ibr_step_transfers, 6u);
  EXPECT_EQ(g_ibr_in_step, 1u);
  EXPECT_EQ(g_ibr_resume_pc, 0xC08000u);
  EXPECT_EQ(g_ibr_external_resume, 1u);
  EXPECT_EQ(g_ibr_deadline, 0x123456789ull);
  for (int i = 0; i < 64; i++) {
    EXPECT_EQ(g_ibr_read_cache[i].address, (uint32_t)(0x2100 + i));
    EXPECT_EQ(g_ibr_read_cache[i].value, i);
    EXPECT_EQ(g_ibr_read_cache[i].valid, i & 1);
  }
  ASSERT_EQ(g_ibr_resume_count, resumes + 1);
  const IbrResumeRecord &r = g_ibr_resume_ring[resumes % IBR_RESUME_RING];
  EXPECT_EQ(r.reason, IBR_ROLLBACK);
  EXPECT_EQ(r.action, 3);
  EXPECT_EQ(r.from, 0x808000u);
  EXPECT_EQ(r.to, 0xC08000u);
  block.bytes[0] = 'X'; // another magic is ignored whole
  g_ibr_bus_writes = 7;
  ibr_load_state(&block);
  EXPECT_EQ(g_ibr_bus_writes, 7u);
  ibr_reset();
}

TEST(BridgeState, RepeatedTransferMergesIntoOneEdge) {
  uint64_t count = g_ibr_edge_count;
  for (int i = 0; i < 10; i++) ibr_record_edge(0x8010, 0x8000, IBR_EDGE_BRANCH, 0x80, 0x1FF);
  EXPECT_EQ(g_ibr_edge_count, count + 1);
  EXPECT_EQ(g_ibr_edge_ring[count % IBR_EDGE_RING].count, 10u);
}

// The step ring and the per-instruction edges are kept only while a diagnostic reads them;
// the run itself is the same either way.
TEST_F(BridgeTest, HistoryRingsAreKeptOnlyWhileADiagnosticIsOn) {
  struct Case {
    const char *what;
    const char *watch; // VANTORIX_IBRWATCH, a range that no run starts in
    uint32_t at;       // a work-RAM offset of the code's own
  };
  const Case cases[] = {{"nothing on", nullptr, 0x1400}, {"a watch range", "123456-123457", 0x1500}};
  uint64_t clocks[2] = {}, steps[2] = {}, edges[2] = {};
  for (int n = 0; n < 2; n++) {
    const Case &c = cases[n];
    if (c.watch) setenv("VANTORIX_IBRWATCH", c.watch, 1);
    ibr_reread_switches();
    ASSERT_TRUE(start("hello.sfc"));
    native8();
    poke(c.at, {0xA2, 0x03, 0xCA, 0xD0, 0xFD, 0x60}); // LDX #3; DEX; BNE back; RTS, which leaves the run
    fence_edges();
    uint64_t step0 = g_ibr_step_count, edge0 = g_ibr_edge_count, clock0 = g_cpu_state.master_clock;
    interp_bridge(&g_cpu_state, 0x7E0000 | c.at, g_cpu_state.s, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
    unsetenv("VANTORIX_IBRWATCH");
    ibr_reread_switches();
    clocks[n] = g_cpu_state.master_clock - clock0;
    steps[n] = g_ibr_step_count - step0;
    edges[n] = g_ibr_edge_count - edge0;
  }
  EXPECT_EQ(steps[0], 0u);
  EXPECT_EQ(steps[1], 8u);            // LDX, 3 x (DEX, BNE), RTS
  EXPECT_EQ(edges[0], 1u);            // the entry
  EXPECT_EQ(edges[1], 2u);            // the entry and the branch back, its repeats merged
  EXPECT_EQ(clocks[0], clocks[1]);
}
