// Deferred-render capture and replay: writes come back at their lines, vblank writes before
// line 1, palette writes at their lines and on their side of the line's HDMA point, OAM
// snapshots per line, $420C at its line, every write of a flooded frame, and the live state
// after the render pass.
#include <string.h>

#include <functional>
#include <string>

#include "ppu_fixture.h"
#include "ppu/replay.h"

namespace {

struct Replay : PpuFixture {
  std::vector<int> hdmaen_lines;
  std::function<void(int)> on_line; // called after each drawn line

  void SetUp() override {
    PpuFixture::SetUp();
    g_ppu = ppu;
    replay_disable();
  }
  void TearDown() override {
    replay_disable();
    g_snes->v = 0;
    PpuFixture::TearDown();
  }
  // One CPU pass: from the start of vertical blanking through line 224.
  void cpu_pass(const std::function<void(int)> &at) {
    replay_capture_begin(ppu);
    for (int i = 0; i < 262; i++) {
      int v = (225 + i) % 262;
      g_snes->v = (uint16_t)v;
      if (at) at(v);
    }
    replay_capture_end();
    g_snes->v = 225;
  }
  void render_pass() {
    hdmaen_lines.clear();
    replay_begin(ppu);
    for (int l = 1; l <= 224; l++) {
      replay_to_line(ppu, l - 1);
      uint8_t v;
      if (replay_take_hdmaen(&v)) hdmaen_lines.push_back(l);
      if (l == 1) ppu_run_line(ppu, 0);
      ppu_run_line(ppu, l);
      if (on_line) on_line(l);
    }
    replay_end(ppu);
  }
  // BG1's scroll: 8 from line 100 on (drawn from line 101), 0 again in vertical blanking.
  void scroll_on_line_100(int v) {
    if (v == 100) {
      w(0x0D, 8);
      w(0x0D, 0);
    }
    if (v == 230) {
      w(0x0D, 0);
      w(0x0D, 0);
    }
  }
  // BG1: tile column t shows colour 1 + (t & 1); colour 1 black, colour 2 white.
  void stripes() {
    w(0x00, 0x0F);
    w(0x05, 0x01);
    w(0x07, 0x60);
    w(0x0B, 0x01);
    w(0x2C, 0x01);
    solid_char(0x1000 + 16, 4, 1);
    solid_char(0x1000 + 32, 4, 2);
    for (int i = 0; i < 1024; i++) ppu->vram[0x6000 + i] = (uint16_t)(1 + (i & 1));
    color(1, 0x0000);
    color(2, 0x7FFF);
  }
};

TEST_F(Replay, ScrollWrittenOnLine100ShowsFromTheNextLine) {
  stripes();
  auto frame = [&](int v) { scroll_on_line_100(v); };
  cpu_pass(frame);
  cpu_pass(frame);
  render_pass();
  for (int l : {1, 50, 100}) EXPECT_EQ(px(l, 0), 0u) << l;
  for (int l : {101, 150, 224}) EXPECT_EQ(px(l, 0), 0xFFFFFFu) << l;
  EXPECT_EQ(ppu->regs.hofs[0], 8); // live again as the CPU pass left it
}

TEST_F(Replay, VblankWritesAreInPlaceForLineOne) {
  stripes();
  cpu_pass(nullptr);
  cpu_pass([&](int v) {
    if (v == 240) {
      w(0x0D, 8);
      w(0x0D, 0);
    }
  });
  // The pass that fills the next buffer writes nothing; the finished one holds the vblank write.
  render_pass();
  EXPECT_EQ(px(1, 0), 0xFFFFFFu);
  EXPECT_EQ(px(224, 0), 0xFFFFFFu);
}

TEST_F(Replay, PaletteWrittenOnLine100ShowsFromTheNextLine) {
  stripes();
  auto frame = [&](int v) {
    if (v == 100 || v == 230) {
      w(0x21, 1);
      w(0x22, v == 100 ? 0xFF : 0x00);
      w(0x22, v == 100 ? 0x7F : 0x00);
    }
  };
  cpu_pass(frame);
  cpu_pass(frame);
  w(0x21, 5);
  w(0x22, 0x12); // the CPU pass ends with the CGRAM port halfway through a colour
  render_pass();
  for (int l : {1, 50, 100}) EXPECT_EQ(px(l, 0), 0u) << l;
  for (int l : {101, 150, 224}) EXPECT_EQ(px(l, 0), 0xFFFFFFu) << l;
  EXPECT_EQ(ppu->cgram[1], 0x7FFF); // live again as the CPU pass left it
  EXPECT_EQ(ppu->cgram_addr, 5);
  EXPECT_EQ(ppu->cgram_flip, 1);
  EXPECT_EQ(ppu->cgram_low, 0x12);
}

// A frame far past 65536 picture writes, as single writes and as runs (a general DMA of a
// whole bank into one register is one run): every write is replayed, so the scroll written
// after the flood shows from the next line, nothing is dropped and nothing is reported.
TEST_F(Replay, AFloodedFrameKeepsEveryWrite) {
  struct Case {
    const char *name;
    int singles;
    std::vector<uint32_t> runs;
  } cases[] = {
      {"single writes", 200000, {}},
      {"runs of a bank each", 10, {65536, 65536, 65536}},
      {"single writes, then a run", 70000, {300}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    stripes();
    uint64_t before = replay_dropped_writes();
    auto frame = [&](int v) {
      if (v == 20) {
        for (int i = 0; i < c.singles; i++) w(0x0F, (uint8_t)i);
        for (uint32_t n : c.runs) {
          std::vector<uint8_t> run(n, 0x00);
          ppu_write_run(ppu, 0x0D, 0x0D, run.data(), n);
        }
      }
      scroll_on_line_100(v);
    };
    ::testing::internal::CaptureStderr();
    cpu_pass(frame);
    cpu_pass(frame);
    render_pass();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(replay_dropped_writes(), before);
    for (int l : {1, 50, 100}) EXPECT_EQ(px(l, 0), 0u) << l;
    for (int l : {101, 150, 224}) EXPECT_EQ(px(l, 0), 0xFFFFFFu) << l;
  }
}

// Runs of bytes to one register (as a general DMA hands them over) against the same bytes
// written one by one: the same picture line by line, the same live state afterwards.
TEST_F(Replay, RunsToOneRegisterReplayAsSingleWrites) {
  struct Run {
    int line;
    uint8_t reg;
    std::vector<uint8_t> bytes;
  };
  const Run runs[] = {
      {30, 0x22, {0xFF, 0x7F, 0x1F}},                    // colour 1 white, half of colour 2
      {60, 0x22, {0x00, 0xE0, 0x03, 0x00, 0x00}},        // colour 2 ends, 3 green, 4 half
      {90, 0x0D, {0x03, 0x00, 0x05, 0x00}},              // BG1 scroll through its latch
      {120, 0x22, std::vector<uint8_t>(300, 0x11)},      // a long run round CGRAM
      {240, 0x0D, {0x01, 0x00}},                         // in vertical blanking
  };
  std::vector<uint32_t> pictures[2];
  PpuState live[2];
  for (int as_runs = 0; as_runs < 2; as_runs++) {
    stripes();
    w(0x21, 1);
    auto frame = [&](int v) {
      for (const Run &r : runs) {
        if (r.line != v) continue;
        if (as_runs) ppu_write_run(ppu, r.reg, r.reg, r.bytes.data(), (uint32_t)r.bytes.size());
        else
          for (uint8_t b : r.bytes) w(r.reg, b);
      }
    };
    cpu_pass(frame);
    cpu_pass(frame);
    render_pass();
    pictures[as_runs] = fb;
    live[as_runs] = *ppu;
  }
  for (int l = 1; l <= 224; l++)
    for (int x = 0; x < 256; x += 8)
      ASSERT_EQ(pictures[1][(size_t)(l - 1) * 256 + x], pictures[0][(size_t)(l - 1) * 256 + x])
          << "line " << l << " x " << x;
  EXPECT_EQ(memcmp(live[0].cgram, live[1].cgram, sizeof live[0].cgram), 0);
  EXPECT_EQ(memcmp(&live[0].regs, &live[1].regs, sizeof live[0].regs), 0);
  EXPECT_EQ(live[0].cgram_addr, live[1].cgram_addr);
  EXPECT_EQ(live[0].cgram_flip, live[1].cgram_flip);
  EXPECT_EQ(live[0].scroll_latch, live[1].scroll_latch);
}

// Writes of one line on both sides of its HDMA point: replay_to_hdma applies only the ones
// made before it, replay_to_line the rest.
TEST_F(Replay, AWriteComesBackOnItsSideOfTheLinesHdmaPoint) {
  stripes();
  auto frame = [&](int v) {
    if (v != 100) return;
    g_snes->h = 200;
    w(0x0D, 8);
    w(0x0D, 0);
    g_snes->h = SNES_HDMA_POINT;
    w(0x0D, 16);
    w(0x0D, 0);
    g_snes->h = 0;
  };
  cpu_pass(frame);
  cpu_pass(frame);
  replay_begin(ppu);
  replay_to_line(ppu, 99);
  EXPECT_EQ(ppu->regs.hofs[0], 16) << "the frame began with the last value";
  replay_to_hdma(ppu, 100);
  EXPECT_EQ(ppu->regs.hofs[0], 8);
  replay_to_line(ppu, 100);
  EXPECT_EQ(ppu->regs.hofs[0], 16);
  replay_end(ppu);
}

TEST_F(Replay, OamSnapshotsPerLine) {
  auto frame = [&](int v) {
    if (v == 50 || v == 120) {
      w(0x02, 0);
      w(0x03, 0);
      w(0x04, (uint8_t)v);
      w(0x04, 10);
    }
  };
  ppu->oam[0] = 1;
  cpu_pass(frame);
  ppu->oam[0] = 1;
  cpu_pass(frame);
  std::vector<int> seen(225, -1);
  on_line = [&](int l) { seen[l] = ppu->oam[0]; };
  render_pass();
  for (int l = 1; l <= 224; l++) {
    int want = l <= 50 ? 1 : l <= 120 ? 50 : 120;
    ASSERT_EQ(seen[l], want) << "line " << l;
  }
  EXPECT_EQ(ppu->oam[0], 120);
  EXPECT_EQ(ppu->oam_addr, 1);
  EXPECT_EQ(ppu->oam_flip, 0);
}

TEST_F(Replay, NineOamLinesDrawTheWholeFrameWithTheLiveOam) {
  auto frame = [&](int v) {
    if (v >= 10 && v < 100 && v % 10 == 0) {
      w(0x02, 0);
      w(0x03, 0);
      w(0x04, (uint8_t)v);
      w(0x04, 0);
    }
  };
  cpu_pass(frame);
  cpu_pass(frame);
  std::vector<int> seen(225, -1);
  on_line = [&](int l) { seen[l] = ppu->oam[0]; };
  render_pass();
  for (int l = 1; l <= 224; l++) ASSERT_EQ(seen[l], 90) << l;
}

TEST_F(Replay, HdmaenComesBackAtItsLine) {
  auto frame = [&](int v) {
    if (v == 30) replay_record_cpu_write(0x420C, v, 0, 0x0F);
  };
  cpu_pass(frame);
  cpu_pass(frame);
  render_pass();
  ASSERT_EQ(hdmaen_lines.size(), 1u);
  EXPECT_EQ(hdmaen_lines[0], 31);
}

TEST_F(Replay, RenderPassLeavesTheLiveStateAsTheCpuPassLeftIt) {
  stripes();
  auto frame = [&](int v) {
    if (v == 20)
      for (int i = 0; i < 70000; i++) w(0x0F, (uint8_t)i); // past the capture's first room
    if (v == 224) {
      w(0x0D, 0x34);
      w(0x0D, 0x02);
      w(0x1B, 0x99);
      w(0x2C, 0x03);
    }
  };
  cpu_pass(frame);
  cpu_pass(frame);
  PpuRegs regs_before;
  memcpy(&regs_before, &ppu->regs, sizeof(regs_before));
  uint8_t latches[3] = {ppu->scroll_latch, ppu->hofs_latch, ppu->m7_latch};
  render_pass();
  EXPECT_EQ(memcmp(&regs_before, &ppu->regs, sizeof(regs_before)), 0);
  EXPECT_EQ(ppu->scroll_latch, latches[0]);
  EXPECT_EQ(ppu->hofs_latch, latches[1]);
  EXPECT_EQ(ppu->m7_latch, latches[2]);
  EXPECT_EQ(ppu->regs.hofs[0], 0x234);
}

TEST_F(Replay, ReplayedWritesAreNotRecorded) {
  stripes();
  auto frame = [&](int v) {
    if (v == 100) {
      w(0x0D, 8);
      w(0x0D, 0);
    }
  };
  cpu_pass(frame);
  cpu_pass(frame);
  render_pass();
  // A frame without writes: replaying the render pass's own writes would scroll it.
  cpu_pass([&](int v) {
    if (v == 230) {
      w(0x0D, 0);
      w(0x0D, 0);
    }
  });
  cpu_pass(nullptr);
  render_pass();
  EXPECT_EQ(px(150, 0), 0u);
}

} // namespace
