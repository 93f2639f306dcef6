// The idle fast-forwards end where plain interpretation of the same loop ends: the same
// work RAM and registers with the switch off and on.
#include <string.h>

#include <vector>

#include "console/snes.h"
#include "runtime_fixture.h"

struct Outcome {
  std::vector<uint8_t> wram;
  CpuState cpu;
  uint64_t instructions;
};

struct IdleTest : RuntimeFixture {
  Outcome d9_run(bool fast_forward, int frames) {
    if (fast_forward) unsetenv("VANTORIX_NO_D9FF");
    else setenv("VANTORIX_NO_D9FF", "1", 1);
    ibr_reread_switches();
    EXPECT_TRUE(start("idle.sfc"));
    uint64_t before = g_ibr_instructions;
    run_frames(frames);
    unsetenv("VANTORIX_NO_D9FF");
    return {std::vector<uint8_t>(g_ram, g_ram + 0x2000), g_cpu_state, g_ibr_instructions - before};
  }
  // The VBLANK poll at $C0:849E from line 63, without V-IRQ, until its WAI.
  Outcome vblank_run(bool fast_forward) {
    if (fast_forward) unsetenv("VANTORIX_NO_VBLANK_FF");
    else setenv("VANTORIX_NO_VBLANK_FF", "1", 1);
    ibr_reread_switches();
    EXPECT_TRUE(start("idle.sfc"));
    run_frames(12);
    g_snes->virq_enable = 0;
    g_snes->timeup = 0;
    g_cpu_state.master_clock += 100 * 1364;
    snes_catch_up(g_snes, g_cpu_state.master_clock);
    EXPECT_EQ(g_snes->v, 63);
    uint64_t before = g_ibr_instructions;
    interp_bridge_run_main(&g_cpu_state, 0xC0849E);
    unsetenv("VANTORIX_NO_VBLANK_FF");
    EXPECT_EQ(g_ibr_last_reason, IBR_WAI);
    EXPECT_GE(g_snes->v, 225);
    return {std::vector<uint8_t>(g_ram, g_ram + 0x2000), g_cpu_state, g_ibr_instructions - before};
  }
};

// Work RAM outside the stack page, where interrupt frames record the interrupted PC.
static void expect_same(const Outcome &a, const Outcome &b) {
  for (size_t i = 0; i < a.wram.size(); i++) {
    if (i >= 0x100 && i <= 0x1FF) continue;
    EXPECT_EQ(a.wram[i], b.wram[i]) << std::hex << i;
  }
  expect_same_registers(a.cpu, b.cpu);
  EXPECT_EQ(a.cpu.p, b.cpu.p);
}

TEST_F(IdleTest, D9LoopFastForwardMatchesInterpretation) {
  Outcome plain = d9_run(false, 30);
  Outcome fast = d9_run(true, 30);
  expect_same(plain, fast);
  EXPECT_GE(plain.wram[0x11], 29); // the handler ran once per frame
  EXPECT_GE(plain.wram[0x10], 28);
  EXPECT_LT(fast.instructions * 10, plain.instructions);
}

TEST_F(IdleTest, VblankPollFastForwardMatchesInterpretation) {
  Outcome plain = vblank_run(false);
  Outcome fast = vblank_run(true);
  expect_same(plain, fast);
  EXPECT_LT(fast.instructions * 10, plain.instructions);
}
