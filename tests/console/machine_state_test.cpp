#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "console/apu.h"
#include "console/cpu65816.h"
#include "console/machine_state.h"
#include "console/muldiv.h"
#include "coprocessors/coproc.h"
#include "machine.h"
#include "ppu/ppu.h"
#include "support/mem_serializer.h"

static std::vector<unsigned char> save_machine(SnesState *snes) {
  TestMemSerializer m;
  snes_set_state_version(10);
  snes_serialize(snes, m.ser());
  return m.bytes;
}

static void load_machine(SnesState *snes, const std::vector<unsigned char> &bytes, uint32_t version) {
  TestMemSerializer m;
  m.bytes = bytes;
  m.rewind_for_load();
  snes_set_state_version(version);
  snes_serialize(snes, m.ser());
  EXPECT_FALSE(m.error);
  EXPECT_EQ(m.pos, bytes.size()) << "the pass reads exactly what was written";
  snes_set_state_version(10);
}

// Gives every field of the machine a value the reset would not.
static void scramble(SnesState *s) {
  for (int i = 0; i < SNES_WRAM_SIZE; i++) s->ram[i] = (uint8_t)(i * 7 + 3);
  s->h = 1234;
  s->v = 200;
  s->apu_debt = 3.25;
  s->hirq_enable = 1;
  s->htime = 0x155;
  s->vtime = 0x0AB;
  s->timeup = 1;
  s->irqs_fired = 77;
  s->missed_lateness = 9;
  s->late_vtime_line = 123;
  s->wrmpya = 0x42;
  s->rddiv = 0xBEEF;
  s->wram_port_addr = 0x1ABCD;
  s->serial_count1 = 5;
  s->latched_pad2 = 0x0F0F;
  s->nmi_flag = 1;
  s->nmi_latch = 1;
  s->cpu_regs->a = 0x1234;
  s->apu->ram[0x300] = 0x99;
  ppu_write(s->ppu, 0x21, 0x10); // CGADD
  ppu_write(s->ppu, 0x22, 0x5A);
  ppu_write(s->ppu, 0x22, 0x01);
}

TEST(MachineState, Version10RoundTripIsByteIdentical) {
  TestMachine a;
  scramble(a.snes);
  save_machine(a.snes); // a pass clears E, which the reset set
  std::vector<unsigned char> image = save_machine(a.snes);

  TestMachine b;
  load_machine(b.snes, image, 10);
  EXPECT_EQ(save_machine(b.snes), image);
  EXPECT_EQ(b.snes->h, 1234);
  EXPECT_EQ(b.snes->apu_debt, 3.25);
  EXPECT_EQ(b.snes->nmi_flag, 1);
  EXPECT_EQ(b.snes->nmi_latch, 1) << "an NMI not yet taken";
  EXPECT_EQ(b.snes->irqs_fired, 77);
  EXPECT_EQ(b.snes->wram_port_addr, 0x1ABCDu);
  EXPECT_EQ(b.snes->latched_pad2, 0x0F0F);
  EXPECT_EQ(b.snes->cpu_regs->a, 0x1234);
  EXPECT_EQ(b.snes->apu->ram[0x300], 0x99);
  EXPECT_EQ(0, memcmp(b.snes->ram, a.snes->ram, SNES_WRAM_SIZE));
  b.snes->cpu_regs->e = 1;
  save_machine(b.snes);
  EXPECT_EQ(b.snes->cpu_regs->e, 0) << "E is cleared after every pass";
}

// The master counts at which TIMEUP and the NMI latch rose belong to the timeline they rose
// in: a load (here of an earlier moment) starts them afresh, and a save leaves them.
TEST(MachineState, LoadStartsTheRiseTimesAfresh) {
  TestMachine a;
  scramble(a.snes);
  std::vector<unsigned char> image = save_machine(a.snes);
  a.snes->irq_rise = a.snes->line_rise = a.snes->nmi_rise = a.snes->irq_drop = a.snes->line_event = 5000000;
  save_machine(a.snes);
  EXPECT_EQ(a.snes->line_rise, 5000000u);
  load_machine(a.snes, image, 10);
  EXPECT_EQ(a.snes->irq_rise, 0u);
  EXPECT_EQ(a.snes->line_rise, 0u);
  EXPECT_EQ(a.snes->nmi_rise, 0u);
  EXPECT_EQ(a.snes->irq_drop, 0u);
  EXPECT_EQ(a.snes->line_event, 0u);
}

// Vblank's NMI rises 6 master cycles into line 225. An image from before that point that
// holds the NMI up (written when it rose at the line's start) loads with it still to come,
// so the frame takes it once, at its point; from the point on it is kept.
TEST(MachineState, ImageFromBeforeVblanksNmiPointLoadsWithItToCome) {
  struct Case {
    uint16_t h, v;
    uint8_t kept;
  } cases[] = {{0, 225, 0}, {5, 225, 0}, {6, 225, 1}, {0, 226, 1}, {1363, 261, 1}};
  for (const Case &c : cases) {
    TestMachine a;
    scramble(a.snes);
    a.snes->h = c.h;
    a.snes->v = c.v;
    std::vector<unsigned char> image = save_machine(a.snes);
    TestMachine b;
    load_machine(b.snes, image, 10);
    EXPECT_EQ(b.snes->nmi_flag, c.kept) << c.v << "," << c.h;
    EXPECT_EQ(b.snes->nmi_latch, c.kept) << c.v << "," << c.h;
  }
}

// Builds a version-6 image by hand: a legacy DMA block followed by the picture block's head,
// then the 40-byte timing block.
TEST(MachineState, Version6ImageWithTheLegacyBlocks) {
  TestMachine src;
  scramble(src.snes);
  auto part = [](auto fn) {
    TestMemSerializer m;
    fn(m.ser());
    return m.bytes;
  };
  std::vector<unsigned char> image;
  auto add = [&](const std::vector<unsigned char> &b) { image.insert(image.end(), b.begin(), b.end()); };
  add(part([&](StateSerializer *s) { cpu_regs_serialize(src.snes->cpu_regs, s); }));
  add(part([&](StateSerializer *s) { apu_serialize(src.snes->apu, s); }));
  std::vector<unsigned char> dma(216, 0);
  dma[212] = 7; // busy, any nonzero value
  add(dma);
  add(part([&](StateSerializer *s) { ppu_serialize(src.snes->ppu, s); }));
  add(part([&](StateSerializer *s) { cart_serialize(src.snes->cart, s); }));
  std::vector<unsigned char> timing(40, 0);
  timing[0] = 0x10; // H = 0x110
  timing[1] = 0x01;
  timing[2] = 100; // V
  timing[26] = 5;  // vblank, nonzero means set
  timing[32] = 0x34;
  timing[33] = 0x12; // RDMPY
  add(timing);
  add(std::vector<unsigned char>(src.snes->ram, src.snes->ram + SNES_WRAM_SIZE));
  add({0x56, 0x34, 0x01, 0x00}); // WRAM port

  TestMachine dst;
  dst.snes->dma->hdma_pending_init = 0xFF;
  dst.snes->nmi_latch = 1;
  dst.snes->irqs_fired = 5;
  dst.snes->wrmpya = 0x77;
  dst.snes->nmi_flag = 1;
  muldiv_write_wrdivb(dst.snes, 7); // a division under way before the load
  load_machine(dst.snes, image, 6);
  EXPECT_EQ(dst.snes->h, 0x110);
  EXPECT_EQ(dst.snes->v, 100);
  EXPECT_EQ(dst.snes->vblank, 1);
  EXPECT_EQ(dst.snes->rdmpy, 0x1234);
  EXPECT_EQ(dst.snes->muldiv_running, MULDIV_IDLE) << "the multiply/divide unit loads as finished";
  EXPECT_EQ(dst.snes->dma->busy, 1);
  EXPECT_EQ(dst.snes->dma->hdma_pending_init, 0);
  EXPECT_EQ(dst.snes->irqs_fired, 0) << "the legacy block zeroes the diagnostics";
  EXPECT_EQ(dst.snes->wrmpya, 0);
  EXPECT_EQ(dst.snes->nmi_flag, 0);
  EXPECT_EQ(dst.snes->nmi_latch, 0);
  EXPECT_EQ(dst.snes->wram_port_addr, 0x13456u);
  EXPECT_EQ(dst.snes->ram[1000], src.snes->ram[1000]);
}

// Older versions stop earlier: the size of each version's image tells what it carries.
// None of them has the coprocessors' tagged blocks at the end, and each still loads.
TEST(MachineState, OlderVersionsReadFewerBlocks) {
  TestMachine a;
  scramble(a.snes);
  std::vector<unsigned char> v10 = save_machine(a.snes);
  TestMemSerializer extension;
  coproc_serialize_extension(a.snes->cart, extension.ser());
  ASSERT_GT(extension.bytes.size(), 0u);
  v10.resize(v10.size() - extension.bytes.size());
  struct Case {
    uint32_t version;
    size_t missing; // bytes at the end that this version does not have
  } cases[] = {{9, 1}, {8, 1}, {7, 1 + 58}};
  for (const Case &c : cases) {
    std::vector<unsigned char> image(v10.begin(), v10.end() - (long)c.missing);
    TestMachine b;
    b.snes->nmi_flag = 1;
    load_machine(b.snes, image, c.version);
    EXPECT_EQ(b.snes->nmi_flag, 0) << c.version;
    EXPECT_EQ(b.snes->serial_count1, 5) << c.version;
  }
}

TEST(MachineState, LoadedBeamAndDebtAreBroughtIntoRange) {
  struct Case {
    uint16_t h, v;
    double debt;
    uint16_t want_h, want_v;
    double want_debt;
  } cases[] = {
      {1363, 261, 2.5, 1363, 261, 2.5},
      {0xFFFF, 0xFFFF, NAN, 1363, 261, 0},
      {5000, 300, -4, 1363, 261, 0},
      {0, 0, INFINITY, 0, 0, 0},
      {0, 0, 1e9, 0, 0, 10000},
  };
  for (const Case &c : cases) {
    TestMachine a;
    std::vector<unsigned char> image = save_machine(a.snes);
    // The timing block follows the cartridge block; find it by the saved H/V.
    TestMachine probe;
    probe.snes->h = 0x0ABC;
    probe.snes->v = 0x0DEF;
    std::vector<unsigned char> marked = save_machine(probe.snes);
    size_t at = 0;
    for (size_t i = 0; i + 4 <= marked.size(); i++)
      if (marked[i] == 0xBC && marked[i + 1] == 0x0A && marked[i + 2] == 0xEF && marked[i + 3] == 0x0D) at = i;
    ASSERT_NE(at, 0u);
    image[at] = (uint8_t)c.h;
    image[at + 1] = (uint8_t)(c.h >> 8);
    image[at + 2] = (uint8_t)c.v;
    image[at + 3] = (uint8_t)(c.v >> 8);
    memcpy(&image[at + 8], &c.debt, 8);
    TestMachine b;
    load_machine(b.snes, image, 10);
    EXPECT_EQ(b.snes->h, c.want_h);
    EXPECT_EQ(b.snes->v, c.want_v);
    EXPECT_EQ(b.snes->apu_debt, c.want_debt);
  }
}
