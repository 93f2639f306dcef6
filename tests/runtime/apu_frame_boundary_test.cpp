// The audio unit's time across frame boundaries: two port writes a fixed span apart, once
// inside a frame and once with the DMA between them running on past the frame's boundary, are
// as far apart for the SPC700 in both caller-time modes and at every CPU speed of the race
// overclock, while every frame still gives 534 stereo frames; a DMA that runs past two
// boundaries makes its frame two periods of the unit's time.
#include <string.h>

#include "console/apu.h"
#include "console/dsp_ring.h"
#include "port_boundary.h"

namespace {

struct FrameBoundaryTime : RuntimeFixture {
  void TearDown() override {
    g_apu_master_sync = 0;
    g_cpu_speed_percent = 100;
  }
};

TEST_F(FrameBoundaryTime, WritesAcrossTheBoundaryAreAsFarApartAsInsideAFrame) {
  for (uint8_t sync : {0, 1})
    for (uint32_t speed : kCpuSpeeds) {
      SCOPED_TRACE(testing::Message() << (sync ? "master-clock sync, " : "frame mode, ") << speed << "%");
      ASSERT_TRUE(start("port_boundary.sfc"));
      g_apu_master_sync = sync;
      g_cpu_speed_percent = speed;
      DspState *dsp = g_snes->apu->dsp;
      for (int f = 1; f <= 44; f++) {
        snes_run_frame(0);
        uint32_t n = dsp_ring_count(dsp);
        dsp_ring_consume(dsp, n);
        ASSERT_EQ(n, 534u) << "frame " << f;
        ASSERT_EQ(g_snes->apu->apu_clock, 17088u * f) << "frame " << f;
      }
      expect_port_boundary_counts(speed);
    }
}

// Master cycles of the interval between two port writes that a general DMA of all 65536
// bytes separates (12 + 8 + 8 x 65536), with STA and STX from work RAM before it (three
// fetches of 8 master cycles and an I/O access of 6 each), and the work-RAM refreshes of the
// lines it spans: one of 40 master cycles per 1364, so 396 or 397 of them.
struct Span {
  uint64_t low, high;
};
Span long_dma_span(uint32_t speed) {
  uint64_t base = 12 + 8 + 8 * 65536 + 2 * at_speed(3 * 8 + 6, speed);
  return {base + 396 * 40, base + 397 * 40};
}

struct LongDmaCase {
  const char *name;
  uint8_t nmitimen, htime; // $4200 and $4207 for the run (the CPU ignores IRQs: I is set)
  bool whole_frames;       // the machine keeps up with the CPU: the DMA's frame is two periods
};

// With master-clock sync a DMA that runs past the next frame's boundary as well takes two
// periods of the unit's time: the writes before and after it keep their distance, and every
// frame gives a whole number of periods' 534 stereo frames. Without an IRQ point on the way
// the machine keeps up with the DMA and its frame is the one of two periods; an H-IRQ on
// every line stops each catch-up of the machine, which then runs a frame of its own while the
// CPU stands ahead.
const LongDmaCase k_long_dma[] = {
    {"no IRQ enabled", 0x00, 0, true},
    {"an H-IRQ point on every line", 0x10, 100, false},
};

TEST_F(FrameBoundaryTime, ADmaPastTwoBoundariesKeepsItsTime) {
  // LDA #nmitimen; STA $4200; LDA #htime; STA $4207; STZ $4208; LDA #$08; STA $4300;
  // LDA #$FF; STA $4301; STZ $4302; STZ $4303; STZ $4304; STZ $4305; STZ $4306 (all 65536
  // bytes of work RAM's first bank to $21FF)
  // L: LDA $213F; LDA $2137; LDA $213D; CMP #224; BNE L
  // LDA #$11; LDX #$01; LDY #$22; STA $2140; STX $420B; STY $2140; BRA *
  for (const LongDmaCase &c : k_long_dma)
    for (uint32_t speed : kCpuSpeeds) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << speed << "%");
      const uint8_t code[] = {0xA9, c.nmitimen, 0x8D, 0x00, 0x42, 0xA9, c.htime, 0x8D, 0x07, 0x42, 0x9C, 0x08, 0x42,
                              0xA9, 0x08, 0x8D, 0x00, 0x43, 0xA9, 0xFF, 0x8D, 0x01, 0x43, 0x9C, 0x02, 0x43, 0x9C,
                              0x03, 0x43, 0x9C, 0x04, 0x43, 0x9C, 0x05, 0x43, 0x9C, 0x06, 0x43, 0xAD, 0x3F, 0x21,
                              0xAD, 0x37, 0x21, 0xAD, 0x3D, 0x21, 0xC9, 0xE0, 0xD0, 0xF3, 0xA9, 0x11, 0xA2, 0x01,
                              0xA0, 0x22, 0x8D, 0x40, 0x21, 0x8E, 0x0B, 0x42, 0x8C, 0x40, 0x21, 0x80, 0xFE};
      ASSERT_TRUE(start("idle.sfc"));
      g_apu_master_sync = 1;
      run_frames(3);
      g_cpu_speed_percent = speed;
      memcpy(g_ram + 0x1000, code, sizeof code);
      native8();
      g_frame_resume_pc = 0x7E1000;
      DspState *dsp = g_snes->apu->dsp;
      dsp_ring_consume(dsp, dsp_ring_count(dsp));
      uint32_t doubled = 0;
      for (int f = 0; f < 5; f++) {
        snes_run_frame(0);
        uint32_t n = dsp_ring_count(dsp);
        dsp_ring_consume(dsp, n);
        EXPECT_TRUE(n == 534 || n == 2 * 534) << "frame " << f << ": " << n;
        if (n == 2 * 534) doubled++;
      }
      EXPECT_EQ(doubled, c.whole_frames ? 1u : 0u);
      const ApuState *apu = g_snes->apu;
      ASSERT_GE(apu->queue_write, 2u);
      const ApuPortWrite &a = apu->queue[(apu->queue_write - 2) % APU_QUEUE_SIZE];
      const ApuPortWrite &b = apu->queue[(apu->queue_write - 1) % APU_QUEUE_SIZE];
      ASSERT_EQ(a.value, 0x11);
      ASSERT_EQ(b.value, 0x22);
      Span span = long_dma_span(speed);
      EXPECT_GE(b.due_tick - a.due_tick, span.low * 17088 / 357368 - 1);
      EXPECT_LE(b.due_tick - a.due_tick, span.high * 17088 / 357368 + 1);
    }
}

} // namespace
