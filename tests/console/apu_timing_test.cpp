// Audio unit timing tests: each SPC700 access at its own cycle within the instruction as the
// timers, the S-DSP and the port queue see it, and the TEST register $F0 (timers stopped or
// running, the RAM wait setting's timer count, RAM writes off, its power-on value).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "console/apu.h"
#include "console/dsp.h"
#include "console/spc700.h"
#include "support/mem_serializer.h"

namespace {

class ApuTiming : public ::testing::Test {
protected:
  void SetUp() override { fresh(); }
  void TearDown() override { release(); }
  void fresh() {
    release();
    apu = apu_create();
    ASSERT_NE(apu, nullptr);
    apu_reset(apu);
    spc_bus_write(apu, 0xF1, 0x00); // boot ROM off
    apu->instr_countdown = 0;
    apu->spc->stopped = 1;
  }
  void release() {
    apu_free(apu);
    apu = nullptr;
  }
  // Timer 2 (target 1) runs out and steps its counter `in` ticks from now.
  void timer2_steps_in(uint8_t in) {
    spc_bus_write(apu, 0xFC, 1);
    spc_bus_write(apu, 0xF1, 0x04);
    apu->timers[2].divider = in;
  }
  // Runs the code at $0200 as the next instruction, to its end.
  void run(const std::vector<uint8_t> &code, uint8_t x = 0, uint8_t y = 0) {
    memcpy(&apu->ram[0x200], code.data(), code.size());
    apu->spc->stopped = 0;
    apu->spc->PC = 0x200;
    apu->spc->X = x;
    apu->spc->Y = y;
    int n = g_spc_cycles[code[0]];
    for (int i = 0; i < n; i++) apu_tick(apu);
    apu->spc->stopped = 1;
  }
  void save_and_load() {
    TestMemSerializer mem;
    apu_serialize(apu, mem.ser());
    apu_reset(apu);
    mem.rewind_for_load();
    apu_serialize(apu, mem.ser());
  }
  // The echo stage heard (echo volumes 127) with FLG as given, the buffer one frame at $0000
  // (EDL 0: read and stored every sample) holding $4000 on both sides, filter taps 0-6 at 0,
  // tap 7 and EFB as given, the voices silent.
  void echo_setup(uint8_t flg, int8_t tap7, int8_t efb) {
    const uint8_t regs[][2] = {{0x6C, flg}, {0x2C, 127}, {0x3C, 127}, {0x6D, 0x00}, {0x7D, 0x00},
                               {0x0D, (uint8_t)efb}, {0x7F, (uint8_t)tap7}};
    for (const auto &r : regs) dsp_write(apu->dsp, r[0], r[1]);
    for (int k = 0; k < 7; k++) dsp_write(apu->dsp, (uint8_t)(k << 4 | 0x0F), 0);
    const uint8_t frame[4] = {0x00, 0x40, 0x00, 0x40};
    memcpy(apu->ram, frame, 4);
  }
  // Runs the code as the instruction whose access in its cycle `cycle` falls `before` ticks
  // before the S-DSP step at tick 32, with A as given, then on through that step.
  void run_before_step(const std::vector<uint8_t> &code, int cycle, int before, uint8_t a, bool load = false) {
    apu->tick_count = (uint32_t)(APU_TICKS_PER_SAMPLE - before - cycle);
    apu->spc->A = a;
    run(code);
    if (load) save_and_load();
    while (apu->tick_count <= APU_TICKS_PER_SAMPLE) apu_tick(apu);
  }
  int16_t last_output(int side) {
    return apu->dsp->ring[(apu->dsp->ring_written - 1) & (DSP_RING_FRAMES - 1)][side];
  }
  ApuState *apu = nullptr;
};

struct AccessCase {
  const char *name;
  std::vector<uint8_t> code;
  uint8_t x, y;
  int cycle; // of the access to the timer's counter (or, for $F1, the write)
  bool restart = false; // the instruction turns the stopped timer on through $F1
};

// A step in a tick before the access's cycle is taken by it (the counter reads 0 after the
// instruction); from the access's cycle on it comes after (the counter holds 1). $F1 writes
// restart a stopped timer: a step before them is dropped.
TEST_F(ApuTiming, EachAccessFallsInItsCycle) {
  const AccessCase cases[] = {
      {"MOV A,dp", {0xE4, 0xFF}, 0, 0, 2},
      {"MOV A,dp+X", {0xF4, 0xFF}, 0, 0, 3},
      {"MOV A,!abs", {0xE5, 0xFF, 0x00}, 0, 0, 3},
      {"MOV A,!abs+X", {0xF5, 0xFF, 0x00}, 0, 0, 4},
      {"MOV A,!abs+Y", {0xF6, 0xFF, 0x00}, 0, 0, 4},
      {"MOV A,(X)", {0xE6}, 0xFF, 0, 2},
      {"MOV A,(X)+", {0xBF}, 0xFF, 0, 2},
      {"MOV A,[dp+X]", {0xE7, 0x20}, 0, 0, 5},
      {"MOV A,[dp]+Y", {0xF7, 0x20}, 0, 0, 5},
      {"MOV X,dp+Y", {0xF9, 0xFF}, 0, 0, 3},
      {"CMP A,dp", {0x64, 0xFF}, 0, 0, 2},
      {"ADC A,dp+X", {0x94, 0xFF}, 0, 0, 3},
      {"CMP X,!abs", {0x1E, 0xFF, 0x00}, 0, 0, 3},
      {"MOV dp,A reads first", {0xC4, 0xFF}, 0, 0, 2},
      {"MOV !abs+X,A reads first", {0xD5, 0xFF, 0x00}, 0, 0, 4},
      {"MOV [dp]+Y,A reads first", {0xD7, 0x20}, 0, 0, 5},
      {"MOV dp,#imm reads first", {0x8F, 0x00, 0xFF}, 0, 0, 3},
      {"INC dp", {0xAB, 0xFF}, 0, 0, 2},
      {"ASL !abs", {0x0C, 0xFF, 0x00}, 0, 0, 3},
      {"SET1 dp.0", {0x02, 0xFF}, 0, 0, 2},
      {"OR dp,#imm", {0x18, 0x00, 0xFF}, 0, 0, 3},
      {"OR dp,dp: the destination", {0x09, 0x30, 0xFF}, 0, 0, 4},
      {"OR dp,dp: the source", {0x09, 0xFF, 0x30}, 0, 0, 2},
      {"OR (X),(Y): the source", {0x19}, 0x30, 0xFF, 2},
      {"MOV dp,dp", {0xFA, 0xFF, 0x30}, 0, 0, 2},
      {"TSET1 !abs", {0x0E, 0xFF, 0x00}, 0, 0, 3},
      {"MOV1 C,mem.bit", {0xAA, 0xFF, 0x00}, 0, 0, 3},
      {"MOVW YA,dp: the high byte", {0xBA, 0xFE}, 0, 0, 4},
      {"CMPW YA,dp: the high byte", {0x5A, 0xFE}, 0, 0, 3},
      {"INCW dp: the high byte", {0x3A, 0xFE}, 0, 0, 4},
      {"CBNE dp,rel", {0x2E, 0xFF, 0x00}, 0, 0, 2},
      {"CBNE dp+X,rel", {0xDE, 0xFF, 0x00}, 0, 0, 3},
      {"DBNZ dp,rel", {0x6E, 0xFF, 0x00}, 0, 0, 2},
      {"BBS dp.0,rel", {0x03, 0xFF, 0x00}, 0, 0, 2},
      {"MOV $F1,X", {0xD8, 0xF1}, 0x04, 0, 3, true},
      {"MOV !$00F1,X", {0xC9, 0xF1, 0x00}, 0x04, 0, 4, true},
      {"MOV $F1,#imm", {0x8F, 0x04, 0xF1}, 0, 0, 4, true},
  };
  for (const AccessCase &c : cases) {
    SCOPED_TRACE(c.name);
    int n = g_spc_cycles[c.code[0]];
    for (int in = 0; in < n; in++) {
      SCOPED_TRACE(testing::Message() << "step in tick " << in);
      fresh();
      apu->ram[0x20] = 0xFF; // the pointer of the indirect forms: $00FF
      apu->ram[0x21] = 0x00;
      timer2_steps_in((uint8_t)in);
      if (c.restart) spc_bus_write(apu, 0xF1, 0x00);
      run(c.code, c.x, c.y);
      EXPECT_EQ(apu->timers[2].output, in < c.cycle ? 0 : 1);
    }
  }
}

// The echo stage's left side takes FLG 8 ticks before the step, before a register write whose
// cycle comes later: turning the echo writes on at cycle 3 of MOV $F3,A, in = 0-2 ticks after
// that tick, leaves the left word alone; at it (in = 3) the word is stored (0, from silent
// voices).
TEST_F(ApuTiming, EchoStageFallsBeforeOrAfterARegisterWriteByItsCycle) {
  for (int in = 0; in < 4; in++) {
    SCOPED_TRACE(testing::Message() << "echo stage in tick " << in);
    fresh();
    spc_bus_write(apu, 0xF2, 0x6C);
    spc_bus_write(apu, 0xF3, 0x20); // echo writes off, the buffer at $0000 (EDL 0)
    apu->ram[0x0000] = 0x34;
    apu->tick_count = (uint32_t)((int)APU_TICKS_PER_SAMPLE - 8 - in) & (APU_TICKS_PER_SAMPLE - 1);
    apu->spc->A = 0x00;
    run({0xC4, 0xF3}); // MOV $F3,A: FLG = 0, echo writes on
    apu_tick(apu);
    EXPECT_EQ(apu->ram[0x0000], in < 3 ? 0x34 : 0x00);
  }
}

// The chip reads and stores a sample's echo frame 7 ticks before the step that mixes it: a
// word placed in the buffer from then on stays until the next sample's stage, one placed
// before it is overwritten (by 0, the voices being silent, with EDL 0 at $0000). So it is
// with a load between the stage and the step.
TEST_F(ApuTiming, EchoFrameIsStoredSevenTicksBeforeTheStep) {
  for (bool load : {false, true}) {
    for (int before = 1; before <= 12; before++) {
      SCOPED_TRACE(testing::Message() << "placed " << before << " ticks before the step"
                                      << (load ? ", a load after it" : ""));
      fresh();
      spc_bus_write(apu, 0xF2, 0x6C);
      spc_bus_write(apu, 0xF3, 0x00); // echo writes on, the buffer at $0000 (EDL 0)
      apu->tick_count = 0;
      apu_tick(apu); // the step in tick 0
      while (apu->tick_count != (uint32_t)(APU_TICKS_PER_SAMPLE - before)) apu_tick(apu);
      apu->ram[0x0000] = 0x34;
      if (load) save_and_load();
      while (apu->tick_count != APU_TICKS_PER_SAMPLE) apu_tick(apu);
      apu_tick(apu); // the next step
      EXPECT_EQ(apu->ram[0x0000], before < 7 ? 0x34 : 0x00);
    }
  }
}

// The chip reads a sample's echo frame 14 (left word) and 13 (right word) cycles before the
// step that mixes it. A store by MOV !abs,A (its write in cycle 4) of $00 over the high byte
// of a side's $4000 is read when it falls in that tick or before: that side's filter output,
// tap 7 (127) over the history entry $2000 (or 0), is (8192 x 127) >> 6 = 16256, heard at
// echo volume 127 as 16129; missed, the side still hears $4000's.
TEST_F(ApuTiming, EchoFrameWordsAreReadFourteenAndThirteenTicksBeforeTheStep) {
  const int k_heard_4000 = (16256 * 127) >> 7;
  for (int side = 0; side < 2; side++) {
    const int read_at = side ? 13 : 14;
    for (int before = read_at - 2; before <= read_at + 2; before++) {
      SCOPED_TRACE(testing::Message() << (side ? "right" : "left") << " word stored " << before
                                      << " ticks before the step");
      fresh();
      echo_setup(0x20, 127, 0);
      const uint8_t high = (uint8_t)(side ? 0x03 : 0x01);
      run_before_step({0xC5, high, 0x00}, 4, before, 0x00); // MOV !$0001 or !$0003,A
      EXPECT_EQ(last_output(side), before >= read_at ? 0 : k_heard_4000);
      EXPECT_EQ(last_output(1 - side), k_heard_4000);
    }
  }
}

// The chip stores a sample's echo frame 7 (left word) and 6 (right word) cycles before the
// step that mixes it, here 0 (silent voices, no filter output): MOV A,!abs (its read in cycle
// 3) in that tick or before still reads the $4000 there, after it the 0.
TEST_F(ApuTiming, EchoFrameWordsAreStoredSevenAndSixTicksBeforeTheStep) {
  for (int side = 0; side < 2; side++) {
    const int stored_at = side ? 6 : 7;
    for (int before = stored_at - 2; before <= stored_at + 2; before++) {
      SCOPED_TRACE(testing::Message() << (side ? "right" : "left") << " word read " << before
                                      << " ticks before the step");
      fresh();
      echo_setup(0x00, 0, 0);
      const uint8_t high = (uint8_t)(side ? 0x03 : 0x01);
      apu->tick_count = (uint32_t)(APU_TICKS_PER_SAMPLE - before - 3);
      run({0xE5, high, 0x00}); // MOV A,!$0001 or !$0003
      EXPECT_EQ(apu->spc->A, before >= stored_at ? 0x40 : 0x00);
    }
  }
}

// Each piece of the echo stage takes its register in its own cycle: the filter's coefficient
// k as tap k is summed (taps 0, 1-2, 3-5 and 6-7 at 14, 13, 12 and 11 ticks before the step),
// EFB at 10, FLG's echo writes for the left side at 8 and the right at 7. A write by MOV
// $F3,A (in its cycle 3) in that tick or before is taken, a later one waits for the next
// sample. With the whole history at $2000 a coefficient of 64 alone gives a filter output
// of 8192, heard at volume 127 as 8128; 8192 fed back at EFB 64 stores 4096 ($10 high byte).
// So it is with a save and load right after the write, the stage cut between its parts.
TEST_F(ApuTiming, EachPieceOfTheEchoStageTakesItsRegisterInItsOwnCycle) {
  enum Seen { LEFT_OUT, LEFT_HIGH, RIGHT_HIGH };
  const struct {
    const char *name;
    uint8_t flg, reg, value;
    int8_t tap7, efb;
    int taken_at;
    Seen seen;
    int taken, missed;
  } k_cases[] = {
      {"coefficient 0", 0x20, 0x0F, 64, 0, 0, 14, LEFT_OUT, 8128, 0},
      {"coefficient 2", 0x20, 0x2F, 64, 0, 0, 13, LEFT_OUT, 8128, 0},
      {"coefficient 5", 0x20, 0x5F, 64, 0, 0, 12, LEFT_OUT, 8128, 0},
      {"coefficient 6", 0x20, 0x6F, 64, 0, 0, 11, LEFT_OUT, 8128, 0},
      {"coefficient 7", 0x20, 0x7F, 64, 0, 0, 11, LEFT_OUT, 8128, 0},
      {"EFB", 0x00, 0x0D, 64, 64, 0, 10, LEFT_HIGH, 0x10, 0x00},
      {"FLG, the left side", 0x20, 0x6C, 0x00, 64, 64, 8, LEFT_HIGH, 0x10, 0x40},
      {"FLG, the right side", 0x20, 0x6C, 0x00, 64, 64, 7, RIGHT_HIGH, 0x10, 0x40},
  };
  for (const auto &c : k_cases) {
    for (bool load : {false, true}) {
      for (int before = c.taken_at - 1; before <= c.taken_at + 1; before++) {
        SCOPED_TRACE(testing::Message() << c.name << " written " << before << " ticks before the step"
                                        << (load ? ", a save and load after it" : ""));
        fresh();
        echo_setup(c.flg, c.tap7, c.efb);
        for (int i = 0; i < 8; i++) apu->dsp->fir_left[i] = apu->dsp->fir_right[i] = 0x2000;
        spc_bus_write(apu, 0xF2, c.reg);
        run_before_step({0xC4, 0xF3}, 3, before, c.value, load); // MOV $F3,A
        const int seen = c.seen == LEFT_OUT ? last_output(0) : apu->ram[c.seen == LEFT_HIGH ? 1 : 3];
        EXPECT_EQ(seen, before >= c.taken_at ? c.taken : c.missed);
      }
    }
  }
}

// Voice n's ENVX is written 3n ticks after the step (voice 0's in the step's own tick), its
// OUTX a tick before that (voice 0's in the tick before the step, with the step's value). A
// read after that tick finds the new value; a write from the SPC700 in that tick or the one
// before it keeps the chip's write out (the chip's ENDX, OUTX and ENVX writes do not happen
// one or two clocks after the CPU's). So MOV $F3,#$FF (its write in cycle 4), NOP, MOV A,$F3
// (its read in cycle 2, five ticks after the write) reads the chip's value (0, the voices
// silent) in three places only: starting 8 to 6 ticks before the chip's write. So it is with
// a save and load between the write and the read.
TEST_F(ApuTiming, EachVoiceWritesItsEnvxAndOutxInItsOwnTick) {
  for (bool load : {false, true})
    for (int voice : {0, 1, 7})
      for (int outx = 0; outx < 2; outx++) {
        const int chip = (int)APU_TICKS_PER_SAMPLE + 3 * voice - outx;
        std::string seen, expected;
        for (int start = chip - 12; start <= chip - 4; start++) {
          fresh();
          apu->tick_count = 0;
          apu_tick(apu); // the step in tick 0
          while (apu->tick_count != (uint32_t)start) apu_tick(apu);
          spc_bus_write(apu, 0xF2, (uint8_t)(voice << 4 | 8 | outx));
          run({0x8F, 0xFF, 0xF3}); // MOV $F3,#$FF
          if (load) save_and_load();
          run({0x00});             // NOP
          run({0xE4, 0xF3});       // MOV A,$F3
          seen += apu->spc->A == 0 ? 'X' : '.';
          expected += start >= chip - 8 && start <= chip - 6 ? 'X' : '.';
        }
        EXPECT_EQ(seen, expected) << (outx ? "OUTX" : "ENVX") << " of voice " << voice
                                  << (load ? ", a save and load after the write" : "");
      }
}

// Voice v keyed on to a one-block sample that loops on itself (its header's end and loop
// flags) at one sample a step, so that the chip sets its ENDX bit once a block; FLG with
// the soft reset and the echo writes off, ENDX as reset left it (all set).
void looping_voice(ApuState *apu, int v) {
  const uint8_t entry[4] = {0x00, 0x04, 0x00, 0x04}; // directory at $0300: start and loop $0400
  memcpy(&apu->ram[0x300], entry, 4);
  apu->ram[0x400] = 0x03;
  const uint8_t regs[][2] = {{0x6C, 0x20}, {0x5D, 0x03}, {(uint8_t)(v << 4 | 4), 0},
                             {(uint8_t)(v << 4 | 2), 0x00}, {(uint8_t)(v << 4 | 3), 0x10},
                             {(uint8_t)(v << 4 | 7), 0x7F}, {0x4C, (uint8_t)(1 << v)}};
  for (const auto &r : regs) dsp_write(apu->dsp, r[0], r[1]);
}

// The tick of the first step after the setup whose ENDX has voice v's bit as wanted.
uint32_t step_leaving_endx(ApuState *apu, int v, bool set) {
  for (int i = 0; i < 64 * (int)APU_TICKS_PER_SAMPLE; i++) {
    apu_tick(apu);
    if (((dsp_read(apu->dsp, 0x7C) >> v) & 1) == set) return apu->tick_count - 1;
  }
  ADD_FAILURE() << "voice " << v << "'s ENDX bit never changed";
  return 0;
}

// The chip writes voice v's ENDX bit 3v - 2 ticks after the step (voice 0's two ticks before
// it, with the step's value). A key-on clears the bit, a block with the end flag sets it:
// a read finds the step's bit from the tick after the chip's write. A write of ENDX clears
// it, and keeps out the chip's write in its tick or the one after. So, as for ENVX, MOV
// $F3,#$FF, NOP, MOV A,$F3 finds a bit the chip sets only starting 8 to 6 ticks before its
// write; so does MOV $F3,$10, whose write in cycle 4 has no read of $F3 before it; with a
// save and load between the write and the read, and after the read.
TEST_F(ApuTiming, EachVoiceWritesItsEndxBitInItsOwnTick) {
  const std::vector<uint8_t> writes[] = {{0x8F, 0xFF, 0xF3}, {0xFA, 0x10, 0xF3}}; // MOV $F3,#$FF; MOV $F3,$10
  for (bool load : {false, true})
    for (const std::vector<uint8_t> &write : writes)
      for (int v : {0, 1, 2, 7}) {
        fresh();
        looping_voice(apu, v);
        step_leaving_endx(apu, v, false);
        const uint32_t step = step_leaving_endx(apu, v, true);
        const int chip = (int)step + (v ? 3 * v - 2 : -2);
        std::string seen, expected;
        for (int start = chip - 12; start <= chip - 4; start++) {
          fresh();
          looping_voice(apu, v);
          while (apu->tick_count != (uint32_t)start) apu_tick(apu);
          spc_bus_write(apu, 0xF2, 0x7C);
          apu->ram[0x10] = 0xFF;
          run(write);
          if (load) save_and_load();
          run({0x00});       // NOP
          run({0xE4, 0xF3}); // MOV A,$F3
          seen += (apu->spc->A >> v) & 1 ? 'X' : '.';
          expected += start >= chip - 8 && start <= chip - 6 ? 'X' : '.';
          if (load) save_and_load();
          while (apu->tick_count <= step) apu_tick(apu);
          EXPECT_EQ((dsp_read(apu->dsp, 0x7C) >> v) & 1, start <= chip - 6 ? 1 : 0)
              << "the bit stands after the step, starting at " << start - chip;
        }
        EXPECT_EQ(seen, expected) << "voice " << v << ", written by " << (write[0] == 0x8F ? "MOV $F3,#$FF" : "MOV $F3,$10")
                                  << (load ? ", a save and load after the write" : "");
      }
}

// A read in the tick before a step runs it early for voice 0's bit; that step's own tick,
// the next instruction's first, does not run it again, through a save and load between.
TEST_F(ApuTiming, AKeyOnsEndxClearIsReadFromTheTickAfterTheVoicesWrite) {
  for (bool load : {false, true})
    for (int v : {0, 1, 7}) {
      fresh();
      looping_voice(apu, v);
      const uint32_t step = step_leaving_endx(apu, v, false);
      const int chip = (int)step + (v ? 3 * v - 2 : -2);
      for (int i = 0; i < 3 * (int)APU_TICKS_PER_SAMPLE; i++) apu_tick(apu);
      const uint16_t counter = apu->dsp->counter;
      std::string seen, expected;
      for (int start = chip - 5; start <= chip + 1; start++) {
        fresh();
        looping_voice(apu, v);
        while (apu->tick_count != (uint32_t)start) apu_tick(apu);
        spc_bus_write(apu, 0xF2, 0x7C);
        run({0xE4, 0xF3}); // MOV A,$F3 (its read in cycle 2)
        seen += (apu->spc->A >> v) & 1 ? 'X' : '.';
        expected += start + 2 <= chip ? 'X' : '.';
        if (load) save_and_load();
        while (apu->tick_count != step + 1 + 3 * APU_TICKS_PER_SAMPLE) apu_tick(apu);
        EXPECT_EQ(apu->dsp->counter, counter) << "steps run, reading at " << start + 2 - chip;
      }
      EXPECT_EQ(seen, expected) << "voice " << v << (load ? ", a save and load after the read" : "");
    }
}

// A step that changes no ENDX bit leaves every read with ENDX as it stands, also when the
// rates' counter has come round to the value it had in the last step that changed one.
TEST_F(ApuTiming, EndxReadsAsItStandsAfterStepsThatChangeNothing) {
  looping_voice(apu, 1);
  dsp_write(apu->dsp, 0x13, 0x00); // pitch 0: the voice never leaves its block
  const uint32_t step = step_leaving_endx(apu, 1, false);
  const uint32_t later = step + (uint32_t)DSP_COUNTER_RANGE * APU_TICKS_PER_SAMPLE;
  while (apu->tick_count != later - 1) apu_tick(apu);
  spc_bus_write(apu, 0xF2, 0x7C);
  run({0xE4, 0xF3}); // MOV A,$F3, its read in voice 1's tick after the step
  EXPECT_EQ(apu->spc->A, 0xFD);
}

// An idle loop's skip that starts in the tick of a step a read of ENDX ran early does not
// run it again: one step every 32 ticks. The loop (MOV A,$F4 / BEQ, waiting on port 0) is
// learnt first; then AND A,$F3, which leaves A and the flags as the loop has them, reads
// ENDX in the tick before a step and the loop's first instruction, skipped, starts in the
// step's.
TEST_F(ApuTiming, AStepAReadRanEarlyIsNotRunAgainByTheIdleSkip) {
  const uint8_t code[] = {0x24, 0xF3, 0xE4, 0xF4, 0xF0, 0xFC}; // $0200: AND A,$F3; MOV A,$F4; BEQ $0202
  memcpy(&apu->ram[0x200], code, sizeof code);
  spc_bus_write(apu, 0xF2, 0x7C);
  apu->spc->stopped = 0;
  apu->spc->PC = 0x202;
  ASSERT_TRUE(apu_run_to_clock(apu, apu->apu_clock + 4 * APU_TICKS_PER_FRAME, 1u << 20));
  while (apu->instr_countdown || (apu->tick_count & (APU_TICKS_PER_SAMPLE - 1)) != APU_TICKS_PER_SAMPLE - 3)
    ASSERT_TRUE(apu_run_to_clock(apu, apu->apu_clock + 1, 1u << 20));
  apu->spc->PC = 0x200;
  const uint32_t from = apu->tick_count;
  const uint16_t counter = apu->dsp->counter;
  for (int i = 0; i < 3; i++) apu_tick(apu); // the AND, not watched
  ASSERT_EQ(apu->spc->PC, 0x202);
  ASSERT_TRUE(apu_run_to_clock(apu, apu->apu_clock + APU_TICKS_PER_FRAME, 1u << 20));
  const uint32_t steps = (apu->tick_count - 1) / APU_TICKS_PER_SAMPLE - (from - 1) / APU_TICKS_PER_SAMPLE;
  EXPECT_EQ(apu->dsp->counter, (counter + DSP_COUNTER_RANGE - steps % DSP_COUNTER_RANGE) % DSP_COUNTER_RANGE);
}

// A CPU write due in the tick of a port read's cycle is there for it.
TEST_F(ApuTiming, PortReadSeesWritesDueByItsCycle) {
  for (int due = 0; due < 4; due++) {
    SCOPED_TRACE(testing::Message() << "due in tick " << due);
    fresh();
    apu_port_enqueue(apu, 0, 0x5A, 100);
    apu->queue[0].due_tick = apu->apu_clock + (uint64_t)due;
    run({0xE4, 0xF4}); // MOV A,$F4 reads at 2
    EXPECT_EQ(apu->spc->A, due <= 2 ? 0x5A : 0x00);
  }
}

TEST_F(ApuTiming, TestRegisterPowersOnWithTimersRunningAndRamWritable) {
  EXPECT_EQ(apu->test, 0x0A);
  timer2_steps_in(0);
  for (int i = 0; i < 16; i++) apu_tick(apu);
  EXPECT_EQ(apu->timers[2].output, 1);
  spc_bus_write(apu, 0x1234, 0x56);
  EXPECT_EQ(apu->ram[0x1234], 0x56);
}

struct StopCase {
  uint8_t value;   // written to TEST
  uint8_t divider; // timer 2's divider at the write (its output high below 8)
  uint8_t output;
};

// The stage counter moves on the falling edge of the divider's output gated by TEST: stopping
// the timers while that output is high is such an edge; stopped, the run-outs move nothing.
TEST_F(ApuTiming, StoppingTheTimersWhileTheDividerIsHighStepsOnce) {
  const StopCase cases[] = {
      {0x0B, 12, 0}, {0x0B, 8, 0}, {0x0B, 7, 1}, {0x0B, 0, 1},
      {0x02, 3, 1},  {0x02, 9, 0}, {0x0A, 3, 0},
  };
  for (const StopCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "TEST " << std::hex << (int)c.value << " divider "
                                    << std::dec << (int)c.divider);
    fresh();
    timer2_steps_in(c.divider);
    spc_bus_write(apu, 0xF0, c.value);
    EXPECT_EQ(apu->timers[2].output, c.output);
    for (int i = 0; i < 64; i++) apu_tick(apu);
    if (c.value != 0x0A) {
      EXPECT_EQ(apu->timers[2].output, c.output) << "stopped timers hold";
    }
  }
}

// Each cycle counts 1, 2, 4 or 8 on the dividers under the RAM wait settings 0-3; the
// idle-loop skip and the counted quiet ticks stand aside meanwhile.
TEST_F(ApuTiming, RamWaitSettingCountsTheTimersFaster) {
  const uint8_t outputs[4] = {3, 6, 12, 8};
  for (int w = 0; w < 4; w++) {
    SCOPED_TRACE(testing::Message() << "wait setting " << w);
    fresh();
    timer2_steps_in(15);
    spc_bus_write(apu, 0xF0, (uint8_t)(0x0A | w << 6 | w << 4));
    apu->spc->stopped = 0;
    apu->ram[0x0200] = 0x2F; // BRA *
    apu->ram[0x0201] = 0xFE;
    apu->spc->PC = 0x0200;
    ASSERT_TRUE(apu_run_to_clock(apu, apu->apu_clock + 48, 1000));
    EXPECT_EQ(apu->timers[2].output, outputs[w]);
  }
}

TEST_F(ApuTiming, RamWritesOffLeaveRamButNotTheRegisters) {
  apu->ram[0x0300] = 0x11;
  spc_bus_write(apu, 0xF0, 0x08);
  spc_bus_write(apu, 0x0300, 0x77);
  spc_bus_write(apu, 0xF2, 0x4C);
  EXPECT_EQ(apu->ram[0x0300], 0x11);
  EXPECT_EQ(apu->dsp_addr, 0x4C) << "the I/O page still takes the write";
  EXPECT_EQ(apu->ram[0x00F2], 0x00);
  spc_bus_write(apu, 0xF0, 0x0A);
  spc_bus_write(apu, 0x0300, 0x77);
  EXPECT_EQ(apu->ram[0x0300], 0x77);
}

// The whole unit as a state block.
std::vector<unsigned char> block_of(ApuState *apu) {
  TestMemSerializer mem;
  apu_serialize(apu, mem.ser());
  return mem.bytes;
}

struct InsideCase {
  const char *name;
  std::function<void(ApuState *)> setup;   // before the instruction at $0200
  std::function<void(uint8_t *)> written;  // the register block as its writer left it
  uint8_t test;                            // TEST once loaded
};

// A state saved after an instruction's first tick, loaded over a spoiled unit, runs the rest
// of the instruction and the ticks after it as the run without the save does. It carries TEST
// and the work the instruction's accesses ran early (an S-DSP step in tick 2 and the timers,
// by the counter read at 5 under the RAM wait setting 1); a block from before the TEST byte
// and the timers' count (zero at 34-36) has its timers at the clock and loads the power-on
// TEST.
TEST_F(ApuTiming, StateSavedInsideAnInstructionGoesOnAsTheRunWould) {
  const InsideCase cases[] = {
      {"MOV A,[$20]+Y reading timer 2 at 5",
       [this](ApuState *a) {
         a->ram[0x20] = 0xFF;
         timer2_steps_in(9);
         spc_bus_write(a, 0xF0, 0x4A);
         a->tick_count = APU_TICKS_PER_SAMPLE - 2;
         a->ram[0x200] = 0xF7;
         a->ram[0x201] = 0x20;
       },
       [](uint8_t *) {}, 0x4A},
      {"MOV A,!$1234 in a block of an older unit",
       [](ApuState *a) {
         for (ApuTimer &t : a->timers) t.divider = 50; // none runs out in the instruction
         spc_bus_write(a, 0xF1, 0x07);
         a->ram[0x200] = 0xE5;
         a->ram[0x201] = 0x34;
         a->ram[0x202] = 0x12;
       },
       [](uint8_t *regs) {
         for (int i = 0; i < 3; i++) regs[18 + 5 * i] = 49; // one tick counted, as it had them
         regs[34] = regs[35] = regs[36] = 0;
       },
       APU_TEST_POWER_ON},
  };
  for (const InsideCase &c : cases) {
    SCOPED_TRACE(c.name);
    auto first_tick = [&] {
      fresh();
      c.setup(apu);
      apu->spc->stopped = 0;
      apu->spc->PC = 0x200;
      apu_tick(apu);
    };
    first_tick();
    for (int i = 0; i < 40; i++) apu_tick(apu);
    const std::vector<unsigned char> want = block_of(apu);
    first_tick();
    TestMemSerializer mem;
    apu_serialize(apu, mem.ser());
    c.written(&mem.bytes[APU_RAM_SIZE]);
    fresh();
    apu->test = 0;
    mem.rewind_for_load();
    apu_serialize(apu, mem.ser());
    ASSERT_FALSE(mem.error);
    EXPECT_EQ(apu->test, c.test);
    for (int i = 0; i < 40; i++) apu_tick(apu);
    EXPECT_EQ(block_of(apu), want);
  }
}

} // namespace
