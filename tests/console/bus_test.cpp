/*
 * Drives memory accesses through the console's bus and checks where each one lands: work RAM and
 * its mirrors, cartridge SRAM, the work RAM port, the audio ports, and the CPU and DMA registers.
 * A global write hook records the offset, value and path tag of work RAM writes, so a test can
 * tell a direct write from a mirrored one or one made through the port. The fixture installs the
 * hook before each test and removes it afterwards, because both the hook and its log outlive the
 * machine under test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/apu.h"
#include "machine.h"

namespace {

// The tag is kept as std::string so that EXPECT_EQ compares text; two const char pointers would be
// compared by address.
struct HookCall {
  uint32_t offset;
  uint8_t value;
  std::string tag;
};
// The hook is a plain function with no context argument, so its log has to be a global, cleared in
// SetUp.
std::vector<HookCall> g_calls;
void record_hook(uint32_t offset, uint8_t value, const char *tag) {
  g_calls.push_back({offset, value, tag});
}

// A LoROM cartridge with 8 KB of SRAM, built through the loader's own entry point.
void load_lorom_with_sram(SnesState *s) {
  std::vector<uint8_t> rom(32768, 0xEA);
  // A failed ASSERT returns only from this helper, not from the test that called it.
  ASSERT_TRUE(cart_load(s->cart, CART_LOROM, rom.data(), (uint32_t)rom.size(), 8192));
}

struct Bus : ::testing::Test {
  TestMachine m;
  SnesState *s = m.snes;
  void SetUp() override {
    g_calls.clear();
    snes_set_wram_write_hook(record_hook);
  }
  void TearDown() override { snes_set_wram_write_hook(nullptr); }
};

TEST_F(Bus, WorkRamBanksMirrorAndHookTags) {
  m.write(0x7E0010, 0x11);
  EXPECT_EQ(m.ram[0x10], 0x11);
  m.write(0x800010, 0x22);
  EXPECT_EQ(m.ram[0x10], 0x22);
  m.write(0x7F0010, 0x33);
  EXPECT_EQ(m.ram[0x10010], 0x33);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].tag, "snes_write");
  EXPECT_EQ(g_calls[1].tag, "snes_write_mirror");
  // Offsets are linear over both work RAM banks: bank $7F starts at 0x10000, so $7F0010 is
  // reported as 0x10010.
  EXPECT_EQ(g_calls[2].offset, 0x10010u);
  EXPECT_EQ(m.read(0x001FFF), m.ram[0x1FFF]);
  EXPECT_EQ(m.read(0x3F0010), 0x22);
  EXPECT_EQ(m.read(0x7F0010), 0x33);
}

TEST_F(Bus, HighBankLowOffsetsReachOnlyTheCartridge) {
  load_lorom_with_sram(s);
  m.write(0x400010, 0x55);
  EXPECT_EQ(m.ram[0x10], 0x00);
  EXPECT_TRUE(g_calls.empty());
  m.write(0x700010, 0x66);  // SRAM window
  EXPECT_EQ(s->cart->sram[0x10], 0x66);
  EXPECT_EQ(m.read(0x700010), 0x66);
  EXPECT_EQ(m.ram[0x10], 0x00);
}

TEST_F(Bus, WramPortAddressAndWrap) {
  m.write(0x002181, 0x34);
  m.write(0x002182, 0x12);
  m.write(0x002183, 0x03);
  // Only bit 0 of the third address byte is kept: 0x03 gives bank bit 1, so the address is 0x11234
  // and not 0x31234.
  EXPECT_EQ(s->wram_port_addr, 0x11234u);
  m.write(0x002180, 0x99);
  EXPECT_EQ(m.ram[0x11234], 0x99);
  EXPECT_EQ(g_calls.back().tag, "wmdata");
  EXPECT_EQ(s->wram_port_addr, 0x11235u);
  m.ram[0x1FFFF] = 0xAB;
  m.write(0x002181, 0xFF);
  m.write(0x002182, 0xFF);
  m.write(0x002183, 0x01);
  EXPECT_EQ(m.read(0x002180), 0xAB);
  // The address advances after each access and wraps at 128 KB: 0x1FFFF + 1 becomes 0.
  EXPECT_EQ(s->wram_port_addr, 0u);
  // The three address bytes are written in another order here, to show that each one updates its
  // own part alone.
  m.write(0x002183, 0x01);
  m.write(0x002181, 0xFF);
  m.write(0x002182, 0xFF);
  m.write(0x002180, 0x01);
  EXPECT_EQ(m.ram[0x1FFFF], 0x01);
  EXPECT_EQ(s->wram_port_addr, 0u);
}

TEST_F(Bus, AudioPortsMirrorEveryFourBytes) {
  FrozenAudioUnit still;
  s->apu->spc_to_cpu[3] = 0x5A;
  s->apu->spc_to_cpu[0] = 0xA5;
  // The low two address bits pick the port: 0x2143 & 3 and 0x217F & 3 are both 3, while 0x2140 and
  // 0x217C give 0.
  EXPECT_EQ(m.read(0x002143), 0x5A);
  EXPECT_EQ(m.read(0x00217F), 0x5A);
  EXPECT_EQ(m.read(0x002140), 0xA5);
  EXPECT_EQ(m.read(0x80217C), 0xA5);
}

TEST_F(Bus, UnansweredReadsAreZero) {
  // No cartridge is loaded, so the ROM addresses in this list must also read as 0.
  const uint32_t addresses[] = {0x002181, 0x002183, 0x0021FF, 0x004000, 0x004100, 0x004220,
                                0x00420B, 0x00430C, 0x00438F, 0x005FFF, 0x400000, 0x008000,
                                0xC00000, 0x00420D};
  m.ram[0] = 0xEE;  // a stray value nothing unmapped may echo
  for (uint32_t a : addresses) EXPECT_EQ(m.read(a), 0) << std::hex << a;
}

TEST_F(Bus, CpuRegisterWritesTable) {
  struct W { uint16_t reg; uint8_t value; };
  // 0xB1 in $4200 sets bits 7, 5, 4 and 0, which are the NMI, vertical IRQ, horizontal IRQ and
  // auto-joypad enables checked below.
  const W writes[] = {{0x4207, 0x23}, {0x4208, 0x01}, {0x4209, 0x45}, {0x420A, 0x01},
                      {0x4200, 0xB1}, {0x4201, 0x40}};
  for (const auto &w : writes) m.write(w.reg, w.value);
  EXPECT_EQ(s->htime, 0x123);
  EXPECT_EQ(s->vtime, 0x145);
  EXPECT_EQ(s->nmi_enable, 1);
  EXPECT_EQ(s->virq_enable, 1);
  EXPECT_EQ(s->hirq_enable, 1);
  EXPECT_EQ(s->autojoy_enable, 1);
  EXPECT_EQ(m.read(0x004213), 0x40);
  m.write(0x004201, 0x80);
  EXPECT_EQ(s->wrio_bit7, 1);
  EXPECT_EQ(m.read(0x004213), 0x80);
  m.write(0x004208, 0xFE);  // only bit 0 counts
  // 0xFE has bit 0 clear, so bit 8 of the timer drops while the low byte 0x23 written earlier
  // stays.
  EXPECT_EQ(s->htime, 0x023);
}

TEST_F(Bus, CpuRegisterReadsTable) {
  s->rddiv = 0xBEEF;
  s->rdmpy = 0xCAFE;
  s->timeup = 1;
  s->nmi_flag = 1;
  s->pad_port1 = 0x0001;  // B
  struct R { uint16_t reg; uint8_t value; };
  // The order matters: $4211 and $4210 are each read twice, and the first read clears the flag in
  // bit 7 that the second no longer sees. Pad bit 0 (B) comes out as bit 7 of $4219, because the
  // pad word is presented in reversed bit order.
  const R reads[] = {{0x4214, 0xEF}, {0x4215, 0xBE}, {0x4216, 0xFE}, {0x4217, 0xCA},
                     {0x4211, 0x80}, {0x4211, 0x00}, {0x4210, 0x82}, {0x4210, 0x02},
                     {0x4219, 0x80}, {0x4218, 0x00}, {0x421C, 0x00}, {0x421E, 0x00},
                     {0x421F, 0x00}, {0x4220, 0x00}};
  for (const auto &r : reads) EXPECT_EQ(m.read(r.reg), r.value) << std::hex << r.reg;
}

TEST_F(Bus, DmaRegistersReadBackForEveryChannel) {
  for (int ch = 0; ch < 8; ch++) {
    uint16_t base = (uint16_t)(0x4300 + ch * 0x10);
    for (int r = 0; r < 16; r++) m.write(base + r, (uint8_t)(0x10 * ch + r + 1));
    for (int r = 0; r < 16; r++) {
      uint8_t expect = (uint8_t)(0x10 * ch + r + 1);
      if (r >= 0xC && r <= 0xE) expect = 0;
      // Registers $xB and $xF share one stored byte, so the later write wins: for channel 1 both
      // read 0x20.
      if (r == 0xB) expect = (uint8_t)(0x10 * ch + 0xF + 1);  // $43xF wrote last
      EXPECT_EQ(m.read(0x800000 | (base + r)), expect) << "ch" << ch << " reg " << r;
    }
  }
  m.write(0x4370, 0xFF);
  const DmaChannel &c = s->dma->channels[7];
  EXPECT_EQ(c.mode, 7);
  // Writing 0xFF sets each one-bit field to 1, so the five add up to 5.
  EXPECT_EQ(c.fixed + c.decrement + c.bit5 + c.indirect + c.direction, 5);
}

TEST_F(Bus, MdmaenWithZeroChargesTwelveCycles) {
  m.write(0x00420B, 0x00);
  EXPECT_EQ(s->master_cycles, 12u);
  EXPECT_EQ(s->dma->busy, 0);
}

}  // namespace
