// Interpreter bridge runs on code placed in work RAM: each exit rule, the step cap with
// its message limit, the cost of an instruction with the CPU speed percentage, the bus
// callbacks' counters, and the "VXBI" block round trip.
#include "runtime/bridge.h"

#include <string>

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
  EXPECT_FALSE(ibr_bus_read16(&g_cpu_state, 0x7E0000, 0x7E0001, &w));
  EXPECT_TRUE(ibr_bus_read16(&g_cpu_state, 0x002140, 0x002141, &w));
  EXPECT_FALSE(ibr_bus_write16(&g_cpu_state, 0x002100, 0x002101, 0, true));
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
