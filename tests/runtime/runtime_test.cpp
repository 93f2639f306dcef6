// The runtime's front door: the order of SnesInit's steps seen by a recording title,
// console resets with and without battery RAM, DRAM-refresh charges, seats and names.
#include "runtime/runtime.h"

#include <string>

#include "console/cart.h"
#include "console/cpu65816.h"
#include "console/snes.h"
#include "runtime_fixture.h"

static std::string s_log;

static void rec_init(void) {
  s_log += "init(";
  s_log += g_snes && g_snes->cart->type == CART_LOROM && g_snes->cart->rom ? "mapped" : "unmapped";
  s_log += ")";
  g_ram[0x40] = 0x99; // the reset that follows clears work RAM
}
static void rec_reset(void) { s_log += "on_reset"; }

static const TitleRuntimeHooks *recording_hooks(void) {
  static TitleRuntimeHooks h = [] {
    TitleRuntimeHooks t{};
    t.name = "recorder";
    t.init = rec_init;
    t.run_frame = frame_run_interpreter;
    t.on_reset = rec_reset;
    return t;
  }();
  return &h;
}

struct RuntimeTest : RuntimeFixture {};

TEST_F(RuntimeTest, SnesInitMapsTheRomBeforeTheTitleInitAndResetsAfterIt) {
  s_log.clear();
  ASSERT_TRUE(start("hello.sfc", recording_hooks()));
  EXPECT_EQ(s_log, "init(mapped)");
  EXPECT_EQ(g_ram[0x40], 0);
  EXPECT_EQ(g_title_hooks, recording_hooks());
  EXPECT_STREQ(snes_title_name(), "recorder");
  EXPECT_EQ(g_rom, g_snes->cart->rom);
  EXPECT_EQ(g_frame_counter, 0u);
  EXPECT_EQ(g_frame_resume_pc, 0u);
  EXPECT_EQ(g_cpu_regs->s, 0x01FF);
  EXPECT_EQ(g_cpu_regs->i_flag, 1);
  EXPECT_EQ(g_cpu_regs->e, 0);
}

TEST_F(RuntimeTest, SnesInitRefusesAnImageTheLoaderRejects) {
  snes_set_title_hooks(test_title_hooks());
  std::vector<uint8_t> junk(100, 0xAB);
  EXPECT_EQ(SnesInit(junk.data(), (uint32_t)junk.size()), nullptr);
}

TEST_F(RuntimeTest, SnesInitWithoutRomGivesBatteryRamAndNoReset) {
  s_log.clear();
  snes_set_title_hooks(recording_hooks());
  ASSERT_NE(SnesInit(nullptr, 0), nullptr);
  EXPECT_EQ(s_log, "init(unmapped)");
  EXPECT_EQ(g_sram_size, 2048u);
  ASSERT_NE(g_sram, nullptr);
  EXPECT_EQ(g_ram[0x40], 0x99);
}

TEST(RuntimeNames, TitleNameFallsBackToUnknown) {
  snes_set_title_hooks(nullptr);
  EXPECT_STREQ(snes_title_name(), "unknown");
  static TitleRuntimeHooks nameless{};
  snes_set_title_hooks(&nameless);
  EXPECT_STREQ(snes_title_name(), "unknown");
}

// hello.sfc with its header asking for 2 KB of battery RAM.
static std::vector<uint8_t> battery_rom(void) {
  std::vector<uint8_t> r = read_test_rom("hello.sfc");
  if (r.size() >= 0x8000) {
    r[0x7FD6] = 0x02; // ROM, RAM and battery
    r[0x7FD8] = 0x01; // 2 KB
  }
  return r;
}

struct ResetCase {
  uint32_t flags;
  bool keeps;
};

TEST_F(RuntimeTest, ResetKeepsBatteryRamOnlyWhenAsked) {
  const ResetCase cases[] = {{1, true}, {0, false}};
  for (const ResetCase &c : cases) {
    rom = battery_rom();
    s_log.clear();
    snes_set_title_hooks(recording_hooks());
    ASSERT_NE(SnesInit(rom.data(), (uint32_t)rom.size()), nullptr);
    ASSERT_GT(g_sram_size, 0u);
    run_frames(3);
    g_sram[5] = 0x77;
    uint64_t gen = snes_state_generation();
    snes_reset(c.flags);
    EXPECT_EQ(g_sram[5], c.keeps ? 0x77 : 0) << c.flags;
    EXPECT_EQ(snes_state_generation(), gen + 1);
    EXPECT_EQ(g_frame_counter, 0u);
    EXPECT_EQ(g_in_frame, 0);
    EXPECT_EQ(s_log, "init(mapped)on_reset");
  }
}

TEST_F(RuntimeTest, ResetRestartsTheMainProgramAtTheResetVector) {
  ASSERT_TRUE(start("frames.sfc"));
  run_frames(4);
  EXPECT_NE(g_frame_resume_pc, 0u);
  g_ram[0x100] = 0;
  snes_reset(1);
  EXPECT_EQ(g_frame_resume_pc, 0u);
  EXPECT_EQ(g_cpu_state.e, 1);
  run_frames(1);
  EXPECT_EQ(g_ram[0x100], 0xA5); // the reset code ran again
}

struct RefreshCase {
  uint64_t reference, carry, clock;
  uint64_t clock_after, carry_after, reference_after;
};

// The carry is the beam's distance past the last refresh point (H = 538), the halts of 40
// cycles included; the machine stands at H = 600 at each case's clock, 62 past the point.
TEST_F(RuntimeTest, RefreshHaltsFortyCyclesEachTimeTheBeamPassesItsPoint) {
  ASSERT_TRUE(start("hello.sfc"));
  const RefreshCase cases[] = {
      {0, 0, 5000, 5000, 62, 5000},                // no reference yet: the beam's place, no halt
      {1000, 0, 2364, 2404, 40, 2404},             // a line from the point: one halt
      {1000, 0, 2000, 2000, 1000, 2000},           // less than a line builds carry
      {1000, 1000, 1400, 1440, 76, 1440},          // carry completes a line
      {1000, 0, 1000 + 2 * 1364 + 5, 1000 + 2 * 1364 + 5 + 80, 85, 1000 + 2 * 1364 + 5 + 80},
      {1000, 0, 1000 + 2687, 1000 + 2687 + 40, 1363, 1000 + 2687 + 40}, // the first halt keeps the second off
      {1000, 0, 1000 + 5588308, 1000 + 5588308, 62, 1000 + 5588308},    // too long: restart at the beam
      {9000, 0, 5000, 5000, 62, 5000},             // reference ahead of the clock
  };
  for (const RefreshCase &c : cases) {
    g_cpu_state.master_clock = c.clock;
    g_snes->master_cycles = c.clock;
    g_snes->h = 600;
    dram_refresh_set(c.carry, c.reference);
    dram_refresh_apply();
    uint64_t carry, reference;
    dram_refresh_get(&carry, &reference);
    EXPECT_EQ(g_cpu_state.master_clock, c.clock_after) << c.reference << " " << c.clock;
    EXPECT_EQ(carry, c.carry_after) << c.reference << " " << c.clock;
    EXPECT_EQ(reference, c.reference_after) << c.reference << " " << c.clock;
  }
  dram_refresh_get(nullptr, nullptr);
}

// A mark takes the beam's place at the clock, which the machine may reach only later (1300
// and 200 more is H = 136 of the next line); an access waits for a halt due at or before it.
TEST_F(RuntimeTest, RefreshMarkTakesTheBeamAndAnAccessWaitsForADueHalt) {
  ASSERT_TRUE(start("hello.sfc"));
  const struct {
    uint16_t h;
    uint64_t behind, carry;
  } marks[] = {{538, 0, 0}, {100, 0, 926}, {1363, 0, 825}, {500, 100, 62}, {1300, 200, 962}};
  for (const auto &m : marks) {
    g_cpu_state.master_clock = 100000;
    g_snes->master_cycles = 100000 - m.behind;
    g_snes->h = m.h;
    dram_refresh_mark();
    uint64_t carry, reference;
    dram_refresh_get(&carry, &reference);
    EXPECT_EQ(carry, m.carry) << m.h << " " << m.behind;
    EXPECT_EQ(reference, 100000u);
  }
  dram_refresh_set(0, 1000);
  EXPECT_EQ(dram_refresh_wait(2363), 0u);
  EXPECT_EQ(dram_refresh_wait(2364), 40u);
  EXPECT_EQ(dram_refresh_wait(999), 0u) << "before the reference";
  dram_refresh_set(0, 0);
  EXPECT_EQ(dram_refresh_wait(5000), 0u) << "no reference";
}

TEST_F(RuntimeTest, SeatsClearOppositeDirectionsAndHighBits) {
  ASSERT_TRUE(start("hello.sfc"));
  input_set_seat(0, 0x0030 | 0x0001);
  EXPECT_EQ(g_snes->pad_port1, 0x0001);
  input_set_seat(1, 0xF0C0 | 0x0100);
  EXPECT_EQ(g_snes->pad_port2, 0x0100);
  EXPECT_EQ(input_seat_count(), 2);
}

TEST(ApuFrameRatio, IsOneUntilMasterSyncMeasuredAFrame) {
  g_apu_master_sync = 0;
  g_frame_timing.last_frame_audio_cycles = 20000;
  EXPECT_DOUBLE_EQ(apu_frame_ratio(), 1.0);
  apu_enable_master_clock_sync();
  EXPECT_TRUE(apu_master_clock_sync_enabled());
  EXPECT_DOUBLE_EQ(apu_frame_ratio(), 20000.0 / 17088.0);
  g_frame_timing.last_frame_audio_cycles = 0;
  EXPECT_DOUBLE_EQ(apu_frame_ratio(), 1.0);
  g_apu_master_sync = 0;
}
