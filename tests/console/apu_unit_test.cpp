// Audio unit tests: reset and the boot program's upload protocol, tick accounting against
// the S-DSP, timers, the I/O page, the time-stamped port queue and the save block.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "console/apu.h"
#include "console/dsp.h"
#include "console/dsp_ring.h"
#include "console/spc700.h"
#include "support/mem_serializer.h"

namespace {

// Runs the audio unit through its C interface, with one freshly created and reset ApuState per
// test. The upload tests call boot_ready, then upload with first set, then upload again for the
// program, then start. Each of these transfers goes through send, which queues port writes and
// moves the caller time now forward until port 0 answers. The last byte index is carried between
// calls in last_index, since the next block's opening value depends on it. The other tests tick
// the unit, use the bus or the port queue directly, and compare fields of the state.
class ApuFixture : public ::testing::Test {
protected:
  void SetUp() override {
    apu = apu_create();
    ASSERT_NE(apu, nullptr);
    apu_reset(apu);
  }
  void TearDown() override {
    // The S-SMP core and S-DSP states are separate allocations reached through apu, so they must
    // go before the struct that holds their pointers.
    free(apu->spc);
    free(apu->dsp);
    free(apu);
  }
  void ticks(int n) {
    for (int i = 0; i < n; i++) apu_tick(apu);
  }
  // The CPU side of the boot protocol: writes go through the queue at an advancing caller
  // time and the unit is caught up until port 0 echoes the expected value.
  bool send(uint8_t p0, uint8_t p1, int p2 = -1, int p3 = -1) {
    // Port 0 is queued last because the boot program watches it as the signal. The queue keeps
    // order at equal times, so data and address are in place when it changes.
    apu_port_enqueue(apu, 1, p1, now);
    if (p2 >= 0) apu_port_enqueue(apu, 2, (uint8_t)p2, now);
    if (p3 >= 0) apu_port_enqueue(apu, 3, (uint8_t)p3, now);
    apu_port_enqueue(apu, 0, p0, now);
    // Allows up to 1000 steps of 16 time units for the echo. A run that exhausts its tick
    // allowance, or an echo that never comes, returns false.
    for (int i = 0; i < 1000; i++) {
      now += 16;
      if (!apu_run_until(apu, now, 100000)) return false;
      if (apu->spc_to_cpu[0] == p0) return true;
    }
    return false;
  }
  // Sends one block: an opening write carrying the address, then each byte with its index modulo
  // 256 on port 0. After a 5-byte block last_index is 4, so the next block opens with 6; 5 would
  // read as the index of one more byte.
  bool upload(uint16_t address, const std::vector<uint8_t> &data, bool first) {
    uint8_t kick = first ? 0xCC : (uint8_t)(last_index + 2);
    // Zero is the index of the first data byte, so an opening echo of 0 could not be told from
    // that byte's echo. With last_index 254 the sum wraps to 0 and 1 is sent instead.
    if (kick == 0) kick = 1;
    if (!send(kick, 1, address & 0xFF, address >> 8)) return false;
    for (size_t i = 0; i < data.size(); i++) {
      if (!send((uint8_t)i, data[i])) return false;
      last_index = (uint8_t)i;
    }
    return true;
  }
  // Works like the opening write of a block, but with 0 on port 1, which tells the boot program to
  // jump to the address instead of receiving data.
  bool start(uint16_t address) {
    uint8_t kick = (uint8_t)(last_index + 2);
    if (kick == 0) kick = 1;
    return send(kick, 0, address & 0xFF, address >> 8);
  }
  // Ticks until the boot program shows $AA and $BB on ports 0 and 1. Sending before that would
  // find nobody listening for the opening $CC.
  bool boot_ready() {
    for (int i = 0; i < 4096; i++) {
      apu_tick(apu);
      if (apu->spc_to_cpu[0] == 0xAA && apu->spc_to_cpu[1] == 0xBB) return true;
    }
    return false;
  }
  ApuState *apu = nullptr;
  uint64_t now = 1000;
  uint8_t last_index = 0;
};

TEST_F(ApuFixture, ResetState) {
  EXPECT_EQ(apu->ipl_enabled, 1);
  EXPECT_EQ(apu->spc->PC, 0xFFC0);
  EXPECT_EQ(apu->instr_countdown, 7);
  ticks(7);
  EXPECT_EQ(apu->spc->PC, 0xFFC0);
  ticks(1);
  EXPECT_EQ(apu->spc->PC, 0xFFC2); // MOV X,#$EF ran on the eighth tick
}

TEST_F(ApuFixture, BootProgramSignalsReadyWithinItsClearLoop) {
  int n = 0;
  // The cap of 100000 ends the loop if the signal never appears, and the limit below then fails.
  while (!(apu->spc_to_cpu[0] == 0xAA && apu->spc_to_cpu[1] == 0xBB) && n < 100000) {
    apu_tick(apu);
    n++;
  }
  EXPECT_LT(n, 3000); // the direct-page clear takes about 2400 cycles
  EXPECT_EQ(apu->spc->SP, 0xEF);
}

TEST_F(ApuFixture, UploadedProgramRunsAndAnswers) {
  ASSERT_TRUE(boot_ready());
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
  // Reads port 2, adds one, answers on port 2; announces itself with $5A on port 3.
  const std::vector<uint8_t> program = {
      0xE8, 0x5A, // MOV A,#$5A
      0xC4, 0xF7, // MOV $F7,A
      0xE4, 0xF6, // loop: MOV A,$F6
      0xBC,       // INC A
      0xC4, 0xF6, // MOV $F6,A
      0x2F, 0xF9, // BRA loop
  };
  ASSERT_TRUE(upload(0x0400, data, true));
  ASSERT_TRUE(upload(0x0300, program, false));
  ASSERT_TRUE(start(0x0300));
  now += 200;
  ASSERT_TRUE(apu_run_until(apu, now, 100000));
  EXPECT_EQ(apu->spc_to_cpu[3], 0x5A);
  for (size_t i = 0; i < data.size(); i++) EXPECT_EQ(apu->ram[0x400 + i], data[i]);
  // Port 2 still held the low address byte from start, 0, which the loop answers with 1. Only a
  // fresh read of $10 gives $11.
  apu_port_enqueue(apu, 2, 0x10, now);
  now += 200;
  ASSERT_TRUE(apu_run_until(apu, now, 100000));
  EXPECT_EQ(apu->spc_to_cpu[2], 0x11);
}

TEST_F(ApuFixture, UploadAcrossAPageBoundary) {
  ASSERT_TRUE(boot_ready());
  // 300 bytes from $1080 enter page $11 at byte 128, and the index on port 0 wraps from 255 to 0
  // at byte 256, so both carries are covered.
  std::vector<uint8_t> data(300);
  for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)(i * 7 + 1);
  ASSERT_TRUE(upload(0x1080, data, true));
  const std::vector<uint8_t> program = {0x8F, 0x77, 0xF5, 0x2F, 0xFE}; // MOV $F5,#$77; BRA $
  ASSERT_TRUE(upload(0x0300, program, false));
  ASSERT_TRUE(start(0x0300));
  now += 200;
  apu_run_until(apu, now, 100000);
  EXPECT_EQ(apu->spc_to_cpu[1], 0x77);
  for (size_t i = 0; i < data.size(); i++) ASSERT_EQ(apu->ram[0x1080 + i], data[i]) << i;
}

TEST_F(ApuFixture, OneVideoFrameGives534Frames) {
  ticks(1);
  EXPECT_EQ(dsp_ring_written(apu->dsp), 1u); // the first tick runs an S-DSP step
  // The tick above counts toward the frame, hence one fewer here. The second full frame adds
  // exactly 534 again, so no remainder builds up.
  ticks(APU_TICKS_PER_FRAME - 1);
  EXPECT_EQ(dsp_ring_written(apu->dsp), 534u);
  ticks(APU_TICKS_PER_FRAME);
  EXPECT_EQ(dsp_ring_written(apu->dsp), 1068u);
}

// The period is in ticks: target times 128 for timers 0 and 1, times 16 for timer 2. Target 0
// counts as 256, so timer 2 gives 256 * 16 = 4096.
struct TimerCase {
  int timer;
  uint8_t target;
  int period;
};

TEST_F(ApuFixture, TimerPeriods) {
  const TimerCase k_cases[] = {
      {0, 1, 128}, {0, 4, 512}, {0, 0, 32768}, {1, 2, 256}, {1, 0, 32768},
      {2, 1, 16},  {2, 3, 48},  {2, 0, 4096},
  };
  for (const TimerCase &t : k_cases) {
    SCOPED_TRACE(testing::Message() << "timer " << t.timer << " target " << (int)t.target);
    apu_reset(apu);
    // With the processor stopped no program touches the I/O page, while the timers go on counting.
    apu->spc->stopped = 1;
    spc_bus_write(apu, (uint16_t)(0xFA + t.timer), t.target);
    // Bit 7 keeps the boot ROM mapped; the low bit numbered after the timer enables it.
    spc_bus_write(apu, 0xF1, (uint8_t)(0x80 | 1 << t.timer));
    int first = -1, second = -1;
    // The first step may come up to 128 ticks late, depending on the divider's phase, so the bound
    // leaves room for two periods. Measuring from first to second cancels that phase.
    for (int n = 1; n <= 3 * t.period + 256 && second < 0; n++) {
      apu_tick(apu);
      uint8_t out = apu->timers[t.timer].output;
      if (out == 1 && first < 0) first = n;
      if (out == 2) second = n;
    }
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    EXPECT_EQ(second - first, t.period);
    EXPECT_LE(first, t.period + 128);
  }
}

TEST_F(ApuFixture, TimerOutputReadClearsAndWraps) {
  apu->spc->stopped = 1;
  spc_bus_write(apu, 0xFC, 1);
  spc_bus_write(apu, 0xF1, 0x84);
  // 264 ticks at a period of 16 hold 17 steps if the first falls within the first 8 ticks.
  ticks(16 * 16 + 8);
  EXPECT_EQ(apu->timers[2].output, 1); // 17 increments wrap the 4-bit output
  EXPECT_EQ(spc_bus_read(apu, 0xFF), 1);
  EXPECT_EQ(spc_bus_read(apu, 0xFF), 0);
}

TEST_F(ApuFixture, ControlWriteRestartsOnlyDisabledTimers) {
  apu->spc->stopped = 1;
  spc_bus_write(apu, 0xFA, 2);
  spc_bus_write(apu, 0xF1, 0x81);
  ticks(128 * 5 + 10);
  uint8_t stage = apu->timers[0].stage, output = apu->timers[0].output;
  // Guards the comparisons below: an output still at 0 could not show whether the second write had
  // cleared it.
  EXPECT_GT(output, 0);
  spc_bus_write(apu, 0xF1, 0x81); // already enabled: nothing restarts
  EXPECT_EQ(apu->timers[0].stage, stage);
  EXPECT_EQ(apu->timers[0].output, output);
  spc_bus_write(apu, 0xF1, 0x80);
  spc_bus_write(apu, 0xF1, 0x81); // disabled, then enabled: cleared
  EXPECT_EQ(apu->timers[0].stage, 0);
  EXPECT_EQ(apu->timers[0].output, 0);
}

TEST_F(ApuFixture, IoPage) {
  spc_bus_write(apu, 0xF1, 0x80);
  spc_bus_write(apu, 0xFA, 0x55);
  EXPECT_EQ(spc_bus_read(apu, 0xF1), 0);
  EXPECT_EQ(spc_bus_read(apu, 0xFA), 0);
  EXPECT_EQ(apu->ram[0xFA], 0x55); // writes also land in RAM
  spc_bus_write(apu, 0xF8, 0x12);
  EXPECT_EQ(spc_bus_read(apu, 0xF8), 0x12);
  spc_bus_write(apu, 0xF2, 0x0C);
  spc_bus_write(apu, 0xF3, 0x7F);
  EXPECT_EQ(dsp_read(apu->dsp, 0x0C), 0x7F);
  // Bit 7 of the address selects the mirror. Data written there is dropped, a read returns
  // register $0C, and the address itself reads back with bit 7 intact.
  spc_bus_write(apu, 0xF2, 0x8C); // S-DSP mirror: read-only
  spc_bus_write(apu, 0xF3, 0x11);
  EXPECT_EQ(dsp_read(apu->dsp, 0x0C), 0x7F);
  EXPECT_EQ(spc_bus_read(apu, 0xF3), 0x7F);
  EXPECT_EQ(spc_bus_read(apu, 0xF2), 0x8C);
  spc_bus_write(apu, 0xF5, 0x99);
  EXPECT_EQ(apu->spc_to_cpu[1], 0x99);
  // Each port has two latches at one address: the write to $F5 went out to the CPU side, while a
  // read of $F6 returns what the CPU side sent.
  apu_port_write_now(apu, 2, 0x44);
  EXPECT_EQ(spc_bus_read(apu, 0xF6), 0x44);
  spc_bus_write(apu, 0xF1, 0xA0); // clears CPU-to-SPC ports 2 and 3
  EXPECT_EQ(apu->cpu_to_spc[2], 0);
}

TEST_F(ApuFixture, BootRomHidesRamUntilDisabled) {
  // The write goes to the RAM beneath the ROM, and shows once bit 7 of $F1 is cleared.
  spc_bus_write(apu, 0xFFC0, 0x12);
  EXPECT_EQ(spc_bus_read(apu, 0xFFC0), g_apu_ipl[0]);
  spc_bus_write(apu, 0xF1, 0x00);
  EXPECT_EQ(spc_bus_read(apu, 0xFFC0), 0x12);
}

TEST_F(ApuFixture, QueueDeliversInOrderAtDueTick) {
  apu->spc->stopped = 1;
  ASSERT_TRUE(apu_port_enqueue(apu, 0, 0x11, 500)); // anchors (500, clock 0)
  ASSERT_TRUE(apu_port_enqueue(apu, 0, 0x22, 510));
  ASSERT_TRUE(apu_port_enqueue(apu, 1, 0x33, 510));
  // Caller time 510 is 10 past the anchor at 500, which stands for clock 0.
  EXPECT_EQ(apu->queue[1].due_tick, 10u);
  apu_tick(apu); // delivers the write due at 0
  EXPECT_EQ(apu->cpu_to_spc[0], 0x11);
  // A tick delivers what is due at the clock it starts from. These ten ticks start at 0 to 9, so
  // the writes due at 10 are still waiting.
  for (int i = 0; i < 9; i++) apu_tick(apu);
  EXPECT_EQ(apu->cpu_to_spc[0], 0x11);
  // The target is raised to the last due tick, and the writes due there are delivered as
  // the unit reaches it, without the tick after.
  ASSERT_TRUE(apu_run_until(apu, 505, 1000));
  EXPECT_EQ(apu->apu_clock, 10u);
  EXPECT_EQ(apu->cpu_to_spc[0], 0x22);
  EXPECT_EQ(apu->cpu_to_spc[1], 0x33);
}

TEST_F(ApuFixture, QueueTimeGoingBackKeepsOrder) {
  ASSERT_TRUE(apu_port_enqueue(apu, 0, 1, 1000));
  ASSERT_TRUE(apu_port_enqueue(apu, 0, 2, 1100)); // due 100
  ASSERT_TRUE(apu_port_enqueue(apu, 0, 3, 50));   // clock went back: re-anchored
  EXPECT_EQ(apu->anchor_caller_time, 50u);
  // By itself the new anchor would allow an earlier tick. The due tick is held at that of the
  // write before it, so due ticks never decrease along the queue.
  EXPECT_EQ(apu->queue[2].due_tick, 100u);
}

TEST_F(ApuFixture, QueueWriteInThePastIsDueNow) {
  ASSERT_TRUE(apu_port_enqueue(apu, 0, 1, 1000));
  ticks(300);
  ASSERT_TRUE(apu_port_enqueue(apu, 0, 2, 1100)); // maps to 100, before the clock
  // The clock already stands at 300, so the due tick is raised to it and the anchor moves to
  // (1100, 300). Later caller times are measured from there.
  EXPECT_EQ(apu->queue[1].due_tick, 300u);
  EXPECT_EQ(apu->anchor_caller_time, 1100u);
  EXPECT_EQ(apu->anchor_apu_clock, 300u);
  apu_tick(apu);
  EXPECT_EQ(apu->cpu_to_spc[0], 2);
}

TEST_F(ApuFixture, FullQueueRefusesAndChangesNothing) {
  for (int i = 0; i < APU_QUEUE_SIZE; i++) ASSERT_TRUE(apu_port_enqueue(apu, 0, (uint8_t)i, 10));
  uint64_t last = apu->last_enqueue_time;
  EXPECT_FALSE(apu_port_enqueue(apu, 1, 0xFF, 20));
  // The indices run freely and their unsigned difference is the fill level, which equals the queue
  // size when full.
  EXPECT_EQ(apu->queue_write - apu->queue_read, (uint32_t)APU_QUEUE_SIZE);
  EXPECT_EQ(apu->last_enqueue_time, last);
}

TEST_F(ApuFixture, RunUntilWithoutAnchorDoesNothing) {
  // Without any queued write there is no pairing of caller time with the clock, so the call
  // succeeds without moving it.
  EXPECT_TRUE(apu_run_until(apu, 100000, 1000));
  EXPECT_EQ(apu->apu_clock, 0u);
}

TEST_F(ApuFixture, RunUntilStopsAtItsAllowance) {
  apu_port_enqueue(apu, 0, 1, 0);
  // The last argument limits the ticks of one call. The clock keeps the 100 ticks done, and the
  // next call carries on from there to 5000.
  EXPECT_FALSE(apu_run_until(apu, 5000, 100));
  EXPECT_EQ(apu->apu_clock, 100u);
  EXPECT_TRUE(apu_run_until(apu, 5000, 10000));
  EXPECT_EQ(apu->apu_clock, 5000u);
}

TEST_F(ApuFixture, QueueBlockRoundTrip) {
  apu_port_enqueue(apu, 2, 0x42, 777);
  apu_port_enqueue(apu, 3, 0x43, 800);
  ApuQueueState *block = (ApuQueueState *)calloc(1, sizeof(ApuQueueState));
  apu_queue_save(apu, block);
  apu_reset(apu);
  apu_queue_load(apu, block);
  EXPECT_EQ(apu->queue_write - apu->queue_read, 2u);
  EXPECT_EQ(apu->anchor_caller_time, 777u);
  // 800 - 777 = 23 ticks after the anchor at clock 0.
  EXPECT_EQ(apu->last_due_tick, 23u);
  EXPECT_EQ(apu->queue[1].value, 0x43);
  // A null on either side must be accepted; these calls only have to return.
  apu_queue_save(nullptr, block);
  apu_queue_load(apu, nullptr);
  free(block);
}

TEST_F(ApuFixture, SerializeRoundTrip) {
  ticks(5000);
  apu->ram[0x1234] = 0x56;
  spc_bus_write(apu, 0xF2, 0x4C);
  apu->timers[1].target = 9;
  TestMemSerializer mem;
  apu_serialize(apu, mem.ser());
  EXPECT_EQ(mem.bytes.size(),
            (size_t)(APU_RAM_SIZE + APU_REG_BLOCK_SIZE + DSP_STATE_SIZE + SPC_STATE_SIZE));
  uint32_t written = dsp_ring_written(apu->dsp);
  uint16_t pc = apu->spc->PC;
  // Moves the unit on after saving, so the checks below can pass only if the load really puts the
  // old values back.
  ticks(3000);
  apu->ram[0x1234] = 0;
  // The same function saves or loads depending on the serializer's mode, which this switches.
  mem.rewind_for_load();
  apu_serialize(apu, mem.ser());
  EXPECT_FALSE(mem.error);
  EXPECT_EQ(apu->ram[0x1234], 0x56);
  EXPECT_EQ(apu->dsp_addr, 0x4C);
  EXPECT_EQ(apu->timers[1].target, 9);
  EXPECT_EQ(apu->spc->PC, pc);
  EXPECT_EQ(dsp_ring_written(apu->dsp), written);
}

TEST_F(ApuFixture, TruncatedLoadKeepsTheState) {
  TestMemSerializer mem;
  apu_serialize(apu, mem.ser());
  // 1000 bytes end inside the RAM image. The marks set next differ from the saved state, so a load
  // that stored anything there before noticing the short data would show.
  mem.bytes.resize(1000);
  apu->ram[0x2000] = 0x99;
  apu->spc->PC = 0x4321;
  mem.rewind_for_load();
  apu_serialize(apu, mem.ser());
  EXPECT_TRUE(mem.error);
  EXPECT_EQ(apu->ram[0x2000], 0x99);
  EXPECT_EQ(apu->spc->PC, 0x4321);
}

// Running the clock to a target counts quiet ticks at once: the unit ends where tick by tick
// ends, in chunks of any size, with the timers running; a short allowance stops it early.
TEST_F(ApuFixture, RunToClockMatchesTickByTick) {
  ApuState *twin = apu_create();
  ASSERT_NE(twin, nullptr);
  apu_reset(twin);
  for (ApuState *a : {apu, twin}) {
    a->timers[0].enabled = 1;
    a->timers[0].target = 3;
  }
  // Uneven sizes put the targets at varying points of the timer and sample periods, and the single
  // ticks check that a long run leaves the next step right.
  const uint32_t chunks[] = {1, 2, 7, 31, 500, 4096, 1, 12000};
  uint64_t target = 0;
  for (uint32_t n : chunks) {
    target += n;
    ASSERT_TRUE(apu_run_to_clock(apu, target, 100000));
    while (twin->apu_clock < target) apu_tick(twin);
    TestMemSerializer a, b;
    apu_serialize(apu, a.ser());
    apu_serialize(twin, b.ser());
    ASSERT_EQ(a.bytes, b.bytes) << "after " << target << " ticks";
    // Compared separately from the serialized bytes.
    ASSERT_EQ(apu->tick_count, twin->tick_count);
  }
  EXPECT_FALSE(apu_run_to_clock(apu, target + 1000, 10));
  EXPECT_EQ(apu->apu_clock, target + 10);
  // TearDown frees only the fixture's own unit, so the twin is released here.
  free(twin->spc);
  free(twin->dsp);
  free(twin);
}

} // namespace
