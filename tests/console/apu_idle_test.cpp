// The SPC700's idle-loop skip against running every instruction: twin audio units, one with
// the skip switched off, run the same loop shapes through the same runs, port writes and
// single ticks, and must agree on the SPC700's registers, the clocks, the audio RAM, the
// timers, the S-DSP's state and every sample it produced. Loops the skip may not follow
// (a counter, a memory write, an S-DSP register read) must never become the known loop.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "console/apu.h"
#include "console/dsp.h"
#include "console/dsp_ring.h"
#include "console/spc700.h"
#include "support/mem_serializer.h"

namespace {

void dsp_reg(ApuState *apu, uint8_t reg, uint8_t value) {
  spc_bus_write(apu, 0xF2, reg);
  spc_bus_write(apu, 0xF3, value);
}

// Timer 0 every 16 stage steps (2048 ticks), timer 2 every 3 (48 ticks); timer 1 runs at
// target 0 (256 steps) from a stage the target lies behind. Boot program off.
void timers_running(ApuState *apu) {
  spc_bus_write(apu, 0xFA, 16);
  spc_bus_write(apu, 0xFB, 0);
  spc_bus_write(apu, 0xFC, 3);
  spc_bus_write(apu, 0xF1, 0x07);
  apu->timers[1].stage = 200;
  apu->timers[2].divider = 5;
}

void boot_rom_off(ApuState *apu) { spc_bus_write(apu, 0xF1, 0x00); }

// The timers as above, with A counting three of timer 0's steps.
void timers_and_three_steps(ApuState *apu) {
  timers_running(apu);
  apu->spc->A = 3;
}

// Voice 0 keyed on a looping block of zeros with a slow attack: its ENVX climbs for a while.
void voice_attacking(ApuState *apu) {
  boot_rom_off(apu);
  apu->ram[0x0400] = 0x00;
  apu->ram[0x0401] = 0x05;
  apu->ram[0x0402] = 0x00;
  apu->ram[0x0403] = 0x05;
  apu->ram[0x0500] = 0x03; // end + loop
  dsp_reg(apu, 0x5D, 0x04);
  dsp_reg(apu, 0x05, 0x84); // ADSR, attack rate 4
  dsp_reg(apu, 0x6C, 0x20);
  dsp_reg(apu, 0x4C, 0x01);
}

// Echo writes on over $0200-$09FF (512 samples of 4 bytes), starting at $0200: the word the
// loop reads at $0600 is overwritten after 256 samples.
void echo_over_reads(ApuState *apu) {
  boot_rom_off(apu);
  apu->ram[0x0600] = 0x55;
  apu->ram[0x0A00] = 0x55;
  dsp_reg(apu, 0x6D, 0x02);
  dsp_reg(apu, 0x7D, 0x01);
  dsp_reg(apu, 0x6C, 0x00);
}

struct LoopCase {
  const char *name;
  std::vector<uint8_t> program; // at $1000; empty: the boot program from reset
  void (*setup)(ApuState *);
  bool ports;     // the CPU writes port 0 during the runs
  bool idle;      // at the end the known loop lies in [first, last]; else there is none
  uint16_t first, last;
};

const LoopCase k_cases[] = {
    {"BootProgramWaits", {}, nullptr, false, true, 0xFFCF, 0xFFD2},
    {"TimerCounterPoll",
     {
         0xE4, 0xFD,       // $1000 MOV A,$FD
         0xF0, 0xFC,       // $1002 BEQ $1000
         0xAB, 0x40,       // $1004 INC $40
         0xE4, 0xFF,       // $1006 MOV A,$FF
         0x60,             // $1008 CLRC
         0x84, 0x41,       // $1009 ADC A,$41
         0xC4, 0x41,       // $100B MOV $41,A
         0x2F, 0xF1,       // $100D BRA $1000
     },
     timers_running, false, true, 0x1000, 0x1002},
    // A sound driver's tempo wait: each step of the counter leaves the wait with A one
    // lower, so the loop comes back to its head with other registers.
    {"TimerStepsCountedInA",
     {
         0x13, 0xFD, 0xFD, // $1000 BBC $FD.0,$1000
         0x9C,             // $1003 DEC A
         0xD0, 0xFA,       // $1004 BNE $1000
         0xAB, 0x40,       // $1006 INC $40
         0xE8, 0x03,       // $1008 MOV A,#3
         0x2F, 0xF4,       // $100A BRA $1000
     },
     timers_and_three_steps, false, true, 0x1000, 0x1000},
    {"PortPollEchoesWhatChanged",
     {
         0xE4, 0xF4,       // $1000 MOV A,$F4
         0x64, 0x10,       // $1002 CMP A,$10
         0xF0, 0xFA,       // $1004 BEQ $1000
         0xC4, 0x10,       // $1006 MOV $10,A
         0xC4, 0xF4,       // $1008 MOV $F4,A
         0xAB, 0x11,       // $100A INC $11
         0x2F, 0xF2,       // $100C BRA $1000
     },
     boot_rom_off, true, true, 0x1000, 0x1004},
    {"PortAndTimerPollWithSettlingRegisters",
     {
         0xE4, 0xFE,       // $1000 MOV A,$FE
         0x5D,             // $1002 MOV X,A
         0xEC, 0xF5, 0x00, // $1003 MOV Y,!$00F5
         0xAD, 0x07,       // $1006 CMP Y,#$07
         0xD0, 0xF6,       // $1008 BNE $1000
         0xFC,             // $100A INC Y
         0xCB, 0xF5,       // $100B MOV $F5,Y
         0x2F, 0xF1,       // $100D BRA $1000
     },
     timers_running, true, true, 0x1000, 0x1008},
    {"HaltedCore", {0xE8, 0x33, 0xFF}, timers_running, true, true, 0x1003, 0x1003}, // STOP
    {"EchoOverwritesWhatTheLoopReads",
     {
         0xE5, 0x00, 0x06, // $1000 MOV A,!$0600
         0xD0, 0xFB,       // $1003 BNE $1000
         0xAB, 0x40,       // $1005 INC $40
         0xE5, 0x00, 0x0A, // $1007 MOV A,!$0A00
         0xD0, 0xFB,       // $100A BNE $1007
     },
     echo_over_reads, false, true, 0x1007, 0x100A},
    {"CounterLoop", {0x3D, 0x2F, 0xFD}, boot_rom_off, false, false, 0, 0}, // INC X; BRA
    {"DecrementLoop", {0xFE, 0xFE, 0x2F, 0xFC}, boot_rom_off, false, false, 0, 0}, // DBNZ Y; BRA
    {"LoopWritingTheSameByte",
     {0xE4, 0xF4, 0xC4, 0x20, 0x2F, 0xFA}, // MOV A,$F4; MOV $20,A; BRA $1000
     boot_rom_off, true, false, 0, 0},
    {"LoopReadingEnvx",
     {
         0x8F, 0x08, 0xF2, // $1000 MOV $F2,#$08
         0xE4, 0xF3,       // $1003 MOV A,$F3
         0x68, 0x7F,       // $1005 CMP A,#$7F
         0xD0, 0xFA,       // $1007 BNE $1003
         0x8F, 0x09, 0xF2, // $1009 MOV $F2,#$09
         0xE4, 0xF3,       // $100C MOV A,$F3
         0x2F, 0xFC,       // $100E BRA $100C
     },
     voice_attacking, false, false, 0, 0},
};

void PrintTo(const LoopCase &c, std::ostream *os) { *os << c.name; }

class ApuIdleTest : public ::testing::TestWithParam<LoopCase> {
protected:
  void SetUp() override {
    for (ApuState *&a : units) {
      a = apu_create();
      ASSERT_NE(a, nullptr);
      apu_reset(a);
      const LoopCase &c = GetParam();
      if (!c.program.empty()) {
        memcpy(&a->ram[0x1000], c.program.data(), c.program.size());
        a->spc->PC = 0x1000;
        a->instr_countdown = 0;
      }
      if (c.setup) c.setup(a);
    }
    units[1]->idle.off = 1;
  }
  void TearDown() override {
    for (ApuState *a : units) apu_free(a);
  }
  void expect_same(const char *where) {
    TestMemSerializer s[2];
    ApuQueueState q[2];
    for (int i = 0; i < 2; i++) {
      apu_serialize(units[i], s[i].ser());
      apu_queue_save(units[i], &q[i]);
    }
    ASSERT_EQ(s[0].bytes.size(), s[1].bytes.size());
    size_t at = 0;
    while (at < s[0].bytes.size() && s[0].bytes[at] == s[1].bytes[at]) at++;
    ASSERT_EQ(at, s[0].bytes.size()) << where << ": the state blocks differ at byte " << at;
    ASSERT_EQ(memcmp(q[0].bytes, q[1].bytes, sizeof q[0].bytes), 0) << where;
    ASSERT_EQ(units[0]->spc->cycles, units[1]->spc->cycles) << where;
    ASSERT_EQ(dsp_ring_written(units[0]->dsp), dsp_ring_written(units[1]->dsp)) << where;
  }
  ApuState *units[2] = {nullptr, nullptr};
};

// Runs of every size (one tick to three video frames), single ticks between them and, for
// the port cases, port-0 writes falling due inside the runs, some repeating the last value.
TEST_P(ApuIdleTest, SkipAgreesWithRunningEveryInstruction) {
  const LoopCase &c = GetParam();
  const uint32_t runs[] = {1, 2, 9, 31, 500, 17088, 4096, 3, 51264, 777, 12000, 17088, 40, 17088};
  const uint8_t values[] = {0x11, 0x11, 0x07, 0x22, 0x22, 0x07, 0x07,
                            0x90, 0x91, 0x07, 0x55, 0x55, 0x07, 0x00};
  uint64_t now = 5000;
  for (size_t i = 0; i < sizeof runs / sizeof runs[0]; i++) {
    for (ApuState *a : units) {
      if (c.ports) {
        ASSERT_TRUE(apu_port_enqueue(a, 0, values[i], now + runs[i] / 2));
        ASSERT_TRUE(apu_port_enqueue(a, 1, values[i], now + runs[i] / 2 + 40));
        ASSERT_TRUE(apu_run_until(a, now + runs[i], 1u << 20));
      } else {
        ASSERT_TRUE(apu_run_to_clock(a, a->apu_clock + runs[i], 1u << 20));
      }
      if (i % 3 == 2)
        for (int t = 0; t < 5; t++) apu_tick(a);
    }
    now += runs[i];
    ASSERT_NO_FATAL_FAILURE(expect_same(("after run " + std::to_string(i)).c_str()));
  }
  ASSERT_TRUE(apu_run_to_clock(units[0], units[0]->apu_clock + 3 * APU_TICKS_PER_FRAME, 1u << 20));
  ASSERT_TRUE(apu_run_to_clock(units[1], units[1]->apu_clock + 3 * APU_TICKS_PER_FRAME, 1u << 20));
  ASSERT_NO_FATAL_FAILURE(expect_same("at the end"));
  const uint32_t head = units[0]->idle.known.head;
  if (c.idle) {
    EXPECT_GE(head, c.first);
    EXPECT_LE(head, c.last);
  } else {
    EXPECT_EQ(head, (uint32_t)APU_IDLE_NONE);
  }
  EXPECT_EQ(units[1]->idle.known.head, (uint32_t)APU_IDLE_NONE);
}

// A short allowance ends a run inside the skip exactly where ticking would have ended.
TEST_P(ApuIdleTest, AllowanceStopsTheSkipWhereTickingStops) {
  for (ApuState *a : units) {
    ASSERT_TRUE(apu_run_to_clock(a, 20000, 1u << 20));
    EXPECT_FALSE(apu_run_to_clock(a, a->apu_clock + 30000, 7777));
    EXPECT_EQ(a->apu_clock, 27777u);
  }
  ASSERT_NO_FATAL_FAILURE(expect_same("after the allowance"));
}

INSTANTIATE_TEST_SUITE_P(LoopShapes, ApuIdleTest, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<LoopCase> &info) {
                           return std::string(info.param.name);
                         });

// A state load into a unit idling in a known loop: its new ports and RAM are taken as they
// are, and the unit goes on as a twin that never skipped.
TEST(ApuIdle, LoadedStateIsNotMistakenForTheKnownLoop) {
  ApuState *units[2];
  for (ApuState *&a : units) {
    a = apu_create();
    ASSERT_NE(a, nullptr);
    apu_reset(a);
  }
  units[1]->idle.off = 1;
  TestMemSerializer saved;
  ASSERT_TRUE(apu_run_to_clock(units[1], 3000, 1u << 20));
  apu_serialize(units[1], saved.ser());
  ASSERT_TRUE(apu_run_to_clock(units[0], 3 * APU_TICKS_PER_FRAME, 1u << 20));
  ASSERT_NE(units[0]->idle.known.head, (uint32_t)APU_IDLE_NONE);
  // The saved unit sits in the boot program's wait too, but with $CC on port 0 the wait ends.
  apu_port_write_now(units[1], 0, 0xCC);
  TestMemSerializer loaded;
  apu_serialize(units[1], loaded.ser());
  loaded.rewind_for_load();
  apu_serialize(units[0], loaded.ser());
  ASSERT_FALSE(loaded.error);
  for (ApuState *a : units)
    ASSERT_TRUE(apu_run_to_clock(a, a->apu_clock + APU_TICKS_PER_FRAME, 1u << 20));
  TestMemSerializer s[2];
  for (int i = 0; i < 2; i++) apu_serialize(units[i], s[i].ser());
  EXPECT_TRUE(s[0].bytes == s[1].bytes);
  EXPECT_NE(units[0]->spc->PC, 0xFFCF);
  for (ApuState *a : units) apu_free(a);
}

} // namespace
