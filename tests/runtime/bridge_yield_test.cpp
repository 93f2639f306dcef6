// Yield runs of the interpreter bridge on code in work RAM: the flag check at the yield PC,
// the LDA/BNE spin on the flag, the poll gate (a stable backward loop, the joypad wait, and
// the unwind a nested run arms through it), the nested hand-off of a plain run inside a
// compiled body with the unwind its owner consumes (or clears as stale), the step hooks,
// and the per-instruction diagnostic switches with the watch range and its frame filter.
#include <stdlib.h>

#include <string>

#include "console/snes.h"
#include "runtime/aot.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/cpu_bus.h"
#include "runtime_fixture.h"

namespace {

enum : uint32_t { YIELD_PC = 0x7E1000, FLAG = 0x1800 };
int32_t s_body_result;
int s_body_calls;
bool s_body_nests;
uint32_t s_nested_pc;

// A compiled body that runs a plain interpreted run (by default one that jumps to the yield PC).
int32_t body_runs_nested(CpuState *state) {
  s_body_calls++;
  const uint32_t stop = 0x7E2003;
  if (s_body_nests) interp_bridge(state, s_nested_pc, state->s, nullptr, nullptr, 0, 0, 0, 0, &stop, 1, 0);
  return s_body_result;
}

void set_switch(const char *name, const char *value) {
  if (value) setenv(name, value, 1);
  else unsetenv(name);
  ibr_reread_switches();
}

struct BridgeYieldTest : RuntimeFixture {
  AotEntry entry = {};
  AotRamGuard guard = {};
  void SetUp() override {
    RuntimeFixture::SetUp();
    ASSERT_TRUE(start("hello.sfc"));
    native8();
    dram_refresh_set(0, 0);
    g_cpu_state.pb = g_cpu_state.db = 0x7E;
    poke(0x1000, {0xAD, 0x00, 0x18, 0xD0, 0xFB}); // the yield PC: LDA $1800; BNE back
    poke(0x1100, {0x20, 0x00, 0x30, 0xEA});        // JSR $3000 (the body); NOP
    poke(0x2000, {0x4C, 0x00, 0x10});              // nested run: JMP $1000
    poke(0x2100, {0x4C, 0x00, 0x12});              // nested run: JMP $1200
    poke(0x1200, {0xAD, 0x01, 0x18, 0xF0, 0xFB}); // a poll: LDA $1801; BEQ back
    poke(0x1300, {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42, 0xF0, 0xF6}); // the joypad wait
    poke(0x1400, {0xEE, 0x02, 0x18, 0xAD, 0x01, 0x18, 0xF0, 0xF8}); // a poll that writes: INC $1802
    poke(0x3000, {0x60});
    entry.address = 0x7E3000;
    for (AotBody &b : entry.bodies) b = body_runs_nested;
    guard = {0x7E3000, 1, aot_fnv1a(&g_ram[0x3000], 1)};
    aot_set_tables(&entry, 1, &guard, 1);
    s_body_result = 1;
    s_body_nests = true;
    s_nested_pc = 0x7E2000;
    g_ram[0x1801] = 0;
  }
  void TearDown() override {
    aot_set_tables(nullptr, 0, nullptr, 0);
    ibr_set_prestep_hook(nullptr);
    ibr_clear_pc_hooks();
  }
  uint32_t yield_run(uint32_t pc, uint8_t want, const uint32_t *exits = nullptr, int exit_count = 0) {
    return interp_bridge(&g_cpu_state, pc, g_cpu_state.s, nullptr, nullptr, (int32_t)YIELD_PC, FLAG, want, 0,
                         exits, exit_count, 0);
  }
  const IbrResumeRecord &resume(int back) { return g_ibr_resume_ring[(g_ibr_resume_count - back) % IBR_RESUME_RING]; }
};

TEST_F(BridgeYieldTest, FlagAtTheYieldPcEndsTheRun) {
  g_ram[FLAG] = 5;
  uint64_t before = g_ibr_instructions;
  EXPECT_EQ(yield_run(YIELD_PC, 5), 1u);
  EXPECT_EQ(g_ibr_last_reason, IBR_YIELD_FLAG);
  EXPECT_EQ(g_ibr_resume_pc, YIELD_PC);
  EXPECT_EQ(g_ibr_instructions, before);
}

TEST_F(BridgeYieldTest, SpinOnTheFlagEndsAfterSixteenStepsWithEightBitA) {
  set_switch("VANTORIX_NO_POLLGATE", "1"); // with the gate on, the unchanging spin is a stable poll
  g_ram[FLAG] = 1;
  g_cpu_state.m = 0;
  g_cpu_state.db = 0;
  uint64_t records = g_ibr_resume_count, before = g_ibr_instructions;
  EXPECT_EQ(yield_run(YIELD_PC, 5), 1u);
  EXPECT_EQ(g_ibr_resume_count, records) << "the spin ends without a resume record";
  EXPECT_EQ(g_cpu_state.m, 1);
  EXPECT_EQ(g_cpu_state.db, 0x7E);
  EXPECT_GT(g_ibr_instructions - before, 16u);
  EXPECT_LT(g_ibr_instructions - before, 20u);
  set_switch("VANTORIX_NO_POLLGATE", nullptr);
}

TEST_F(BridgeYieldTest, PollGateEndsAStableLoopAndTheJoypadWait) {
  struct Case {
    uint32_t pc;
    uint8_t reason;
    uint32_t resume;
    uint64_t steps;
  } cases[] = {{0x7E1200, IBR_STABLE_POLL, 0x7E1200, 4}, {0x7E1300, IBR_JOYPAD_WAIT, 0x7E1300, 3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pc);
    uint64_t before = g_ibr_instructions;
    EXPECT_EQ(yield_run(c.pc, 5), 1u);
    EXPECT_EQ(g_ibr_last_reason, c.reason);
    EXPECT_EQ(resume(1).action, 0);
    EXPECT_EQ(g_ibr_resume_pc, c.resume);
    EXPECT_EQ(g_ibr_instructions - before, c.steps);
  }
}

TEST_F(BridgeYieldTest, LoopThatWritesIsNoStablePoll) {
  set_switch("VANTORIX_INTERP_STEP_CAP", "1000");
  testing::internal::CaptureStderr();
  EXPECT_EQ(yield_run(0x7E1400, 5), 0u) << "the run goes on to the step cap";
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_ibr_last_reason, IBR_STEP_CAP);
  set_switch("VANTORIX_INTERP_STEP_CAP", nullptr);
}

// A plain run nested in a yield run leaves the poll through an unwind to the loop that
// the yield run consumes; the yield run then finds the loop stable itself.
TEST_F(BridgeYieldTest, NestedStablePollArmsAnUnwindForTheYieldRun) {
  s_nested_pc = 0x7E2100;
  EXPECT_EQ(yield_run(0x7E1100, 7), 1u);
  EXPECT_EQ(resume(3).reason, IBR_STABLE_POLL);
  EXPECT_EQ(resume(3).action, 1);
  EXPECT_EQ(resume(3).from, 0u);
  EXPECT_EQ(resume(3).depth, 2);
  EXPECT_EQ(resume(2).reason, IBR_YIELD_UNWIND);
  EXPECT_EQ(resume(2).to, 0x7E1200u);
  EXPECT_EQ(resume(1).reason, IBR_STABLE_POLL);
  EXPECT_EQ(resume(1).action, 0);
  EXPECT_EQ(g_ibr_resume_pc, 0x7E1200u);
}

int s_prestep_calls;
void count_step(CpuState *, uint32_t) { s_prestep_calls++; }
void load_a(CpuState *state, uint32_t) { state->a = 0x42; }

TEST_F(BridgeYieldTest, StepHooksSeeAndChangeTheRegisters) {
  poke(0x1500, {0xEA, 0x8D, 0x03, 0x18}); // NOP; STA $1803
  const uint32_t stop = 0x7E1504;
  s_prestep_calls = 0;
  ibr_set_prestep_hook(count_step);
  ASSERT_TRUE(ibr_add_pc_hook(0x7E1501, load_a));
  interp_bridge(&g_cpu_state, 0x7E1500, g_cpu_state.s, nullptr, nullptr, 0, 0, 0, 0, &stop, 1, 0);
  EXPECT_EQ(g_ram[0x1803], 0x42);
  EXPECT_EQ(s_prestep_calls, 3); // both instructions and the exit step
  for (int i = 1; i < IBR_PC_HOOKS; i++) EXPECT_TRUE(ibr_add_pc_hook(0x7E1600 + i, load_a));
  EXPECT_FALSE(ibr_add_pc_hook(0x7E1700, load_a)) << "the table is full";
}

TEST_F(BridgeYieldTest, NestedHandOffUnwindsTheOwnerToTheYieldPc) {
  g_ram[FLAG] = 7;
  EXPECT_EQ(yield_run(0x7E1100, 7), 1u);
  EXPECT_EQ(resume(3).reason, IBR_NESTED_HANDOFF);
  EXPECT_EQ(resume(3).action, 1);
  EXPECT_EQ(resume(3).depth, 2);
  EXPECT_EQ(resume(2).reason, IBR_YIELD_UNWIND);
  EXPECT_EQ(resume(2).action, 2);
  EXPECT_EQ(resume(2).from, 0x7E1100u);
  EXPECT_EQ(resume(2).to, YIELD_PC);
  EXPECT_EQ(resume(1).reason, IBR_YIELD_FLAG);
  EXPECT_EQ(g_ibr_resume_pc, YIELD_PC);
}

TEST_F(BridgeYieldTest, UnwindLeftArmedIsClearedAtTheYieldRunsExit) {
  g_ram[FLAG] = 7;
  s_body_result = 0; // the body returns normally: the run continues after the call
  const uint32_t stop = 0x7E1103;
  testing::internal::CaptureStderr();
  EXPECT_EQ(yield_run(0x7E1100, 7, &stop, 1), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$7E1000)\n");
}

TEST_F(BridgeYieldTest, ListedTargetStaysInterpretedAlthoughItHasABody) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const uint32_t stop = 0x7E1103;
  EXPECT_EXIT(
      {
        setenv("VANTORIX_LLE_INTERP_TARGET", "7e3000", 1);
        s_body_calls = 0;
        interp_bridge(&g_cpu_state, 0x7E1100, g_cpu_state.s, nullptr, nullptr, 0, 0, 0, 0, &stop, 1, 0);
        exit(s_body_calls == 0 && g_cpu_state.pb == 0x7E ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  s_body_calls = 0;
  g_ram[FLAG] = 0;
  interp_bridge(&g_cpu_state, 0x7E1100, g_cpu_state.s, nullptr, nullptr, 0, 0, 0, 0, &stop, 1, 0);
  EXPECT_EQ(s_body_calls, 1) << "unlisted, the same call goes to its body";
}

TEST_F(BridgeYieldTest, AbnormalBodyExitInAYieldRunIsAContainedBail) {
  s_body_nests = false;
  s_body_result = 5;
  testing::internal::CaptureStderr();
  EXPECT_EQ(yield_run(0x7E1100, 7), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[interp_bridge] yield-mode NLR exit (non-unwind) _air=5 target=$7E3000 frame=0 site=$7E1100 "
            "sp_pre=$1FEE sp=$1FEE s_enter=$1FF0 - contained bail\n");
}

// The diagnostics that see every instruction say first that the poll-loop fast-forward is
// off while they are set.
struct DiagCase {
  const char *var, *value, *frame; // frame: VANTORIX_IBRWATCH_FRAME or null
  std::initializer_list<uint8_t> code;
  const char *expected; // null: nothing printed
};

TEST_F(BridgeYieldTest, DiagnosticSwitchesPrintTheirLines) {
  const DiagCase cases[] = {
      {"VANTORIX_XCE_TRACE", "1", nullptr, {0x38, 0xFB, 0xEA},
       "[ibr] VANTORIX_XCE_TRACE sees every instruction: the poll-loop fast-forward is off\n"
       "[xce] f=0 pc=$7E1001 e=0->1 sp=$1FF0\n"},
      {"VANTORIX_INTERP_DTRACE", "1", nullptr, {0x5B, 0xEA, 0xEA},
       "[ibr] VANTORIX_INTERP_DTRACE sees every instruction: the poll-loop fast-forward is off\n"
       "[interp_d] f=0 pc=$7E1000 op=$5B D=$0000->$0042 S=$1FF0->$1FF0\n"},
      {"VANTORIX_CYC_WATCH", "7e1001-7e1001", nullptr, {0xEA, 0xEA, 0xEA},
       "[ibr] VANTORIX_CYC_WATCH sees every instruction: the poll-loop fast-forward is off\n"
       "[cyc] f=0 pc=$7E1001 op=$EA cyc=2 bus_xfers=1 bus_master=8 internal=1 master_delta=14\n"},
      {"VANTORIX_IBRWATCH", "7e1000-7e1000", nullptr, {0xEA, 0xEA, 0xEA},
       "[ibr] ENTER frame=0 pc=$7E1000 s_exit=$1FF0 cpu->S=$1FF0\n"},
      {"VANTORIX_IBRWATCH", "7e1000-7e1000", "0", {0xEA, 0xEA, 0xEA},
       "[ibr] ENTER frame=0 pc=$7E1000 s_exit=$1FF0 cpu->S=$1FF0\n"},
      {"VANTORIX_IBRWATCH", "7e1000-7e1000", "5", {0xEA, 0xEA, 0xEA}, nullptr},
      {"VANTORIX_IBRWATCH", "7e2000-7e2fff", nullptr, {0xEA, 0xEA, 0xEA}, nullptr},
  };
  for (const DiagCase &c : cases) {
    poke(0x1000, c.code);
    g_cpu_state.pb = 0x7E;
    g_cpu_state.e = 0;
    g_cpu_state.a = 0x42;
    g_cpu_state.d = 0;
    g_cpu_state.s = 0x1FF0;
    setenv(c.var, c.value, 1);
    if (c.frame) setenv("VANTORIX_IBRWATCH_FRAME", c.frame, 1);
    ibr_reread_switches();
    const uint32_t stop = 0x7E1002;
    testing::internal::CaptureStderr();
    interp_bridge(&g_cpu_state, 0x7E1000, g_cpu_state.s, nullptr, nullptr, 0, 0, 0, 0, &stop, 1, 0);
    std::string out = testing::internal::GetCapturedStderr();
    unsetenv(c.var);
    unsetenv("VANTORIX_IBRWATCH_FRAME");
    ibr_reread_switches();
    EXPECT_EQ(out, c.expected ? c.expected : "") << c.var << "=" << c.value;
  }
}

} // namespace
