// The general DMA's block path against byte-by-byte steps of the same transfer: from every
// kind of A-bus source (work RAM and its mirror, LoROM ROM, SuperFX RAM with and without
// the GSU owning it, the I/O area), in every direction of the A address, across page and
// bank ends, to VRAM (under force blank, and with the screen on across the display's edges),
// CGRAM, other PPU registers and the work-RAM port, the memories, the PPU record, the register
// log's writes, the channel and the unit's open bus end the same.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <vector>

#include "coprocessors/superfx.h"
#include "ppu/ppu.h"
#include "ppu/outcalls.h"
#include "ppu/reglog.h"
#include "machine.h"

namespace {

struct Transfer {
  const char *name;
  uint8_t ctrl, b_addr;
  uint32_t source;
  uint16_t size;
};

struct Snapshot {
  std::vector<uint8_t> ram;
  std::unique_ptr<PpuState> ppu = std::make_unique<PpuState>();
  DmaState dma;
  uint32_t port;
  std::vector<uint8_t> sram;
};

struct DmaBlocks : ::testing::Test {
  TestMachine m;
  SnesState *s = m.snes;

  void SetUp() override {
    for (size_t i = 0; i < m.ram.size(); i++) m.ram[i] = (uint8_t)(i * 7 + (i >> 8));
    std::vector<uint8_t> rom(65536);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i * 13 + (i >> 9));
    ASSERT_TRUE(cart_load(s->cart, CART_LOROM, rom.data(), (uint32_t)rom.size(), 0));
    m.write(0x2115, 0x80);
    m.write(0x2100, 0x80); // force blank: VRAM takes every byte wherever the beam is
  }

  Snapshot take() {
    Snapshot snap;
    snap.ram = m.ram;
    memcpy(snap.ppu.get(), s->ppu, sizeof(PpuState));
    snap.dma = *s->dma;
    snap.port = s->wram_port_addr;
    if (s->cart->sram) snap.sram.assign(s->cart->sram, s->cart->sram + s->cart->sram_size);
    return snap;
  }
  void put(const Snapshot &snap) {
    m.ram = snap.ram;
    memcpy(s->ppu, snap.ppu.get(), sizeof(PpuState));
    *s->dma = snap.dma;
    s->wram_port_addr = snap.port;
    if (s->cart->sram) memcpy(s->cart->sram, snap.sram.data(), snap.sram.size());
  }
  void arm(const Transfer &t) {
    uint16_t base = 0x4320;
    m.write(base + 0, t.ctrl);
    m.write(base + 1, t.b_addr);
    m.write(base + 2, (uint8_t)t.source);
    m.write(base + 3, (uint8_t)(t.source >> 8));
    m.write(base + 4, (uint8_t)(t.source >> 16));
    m.write(base + 5, (uint8_t)t.size);
    m.write(base + 6, (uint8_t)(t.size >> 8));
  }

  // The register log's writes of the current frame, one per byte.
  static std::vector<RegLogEntry> logged_writes() {
    static RegLogEntry out[70000];
    int n = reglog_query_frame((int32_t)g_frame_counter, out, 70000, nullptr);
    return std::vector<RegLogEntry>(out, out + n);
  }

  // Runs t as a whole ($420B's path) and as single steps from the same start; compares.
  void compare(const Transfer &t) {
    SCOPED_TRACE(t.name);
    s->wram_port_addr = 0x1F00;
    m.write(0x2116, 0x00);
    m.write(0x2117, 0x30);
    m.write(0x2121, 0x10);
    arm(t);
    Snapshot start = take();
    memset(&g_reglog, 0, sizeof g_reglog);
    dma_enable(s->dma, 0x04, 0);
    dma_run_general(s->dma);
    Snapshot blocks = take();
    std::vector<RegLogEntry> block_log = logged_writes();
    put(start);
    memset(&g_reglog, 0, sizeof g_reglog);
    dma_enable(s->dma, 0x04, 0);
    while (dma_step_if_busy(s->dma)) {
    }
    std::vector<RegLogEntry> byte_log = logged_writes();
    ASSERT_EQ(block_log.size(), byte_log.size()) << "register-log writes";
    for (size_t i = 0; i < byte_log.size(); i++) {
      EXPECT_EQ(block_log[i].address, byte_log[i].address) << "logged write " << i;
      EXPECT_EQ(block_log[i].value, byte_log[i].value) << "logged write " << i;
      EXPECT_EQ(block_log[i].source, byte_log[i].source) << "logged write " << i;
    }
    EXPECT_TRUE(blocks.ram == m.ram) << "work RAM";
    EXPECT_EQ(memcmp(blocks.ppu->vram, s->ppu->vram, sizeof(s->ppu->vram)), 0) << "VRAM";
    EXPECT_EQ(memcmp(blocks.ppu->cgram, s->ppu->cgram, sizeof(s->ppu->cgram)), 0) << "CGRAM";
    EXPECT_EQ(memcmp(blocks.ppu.get(), s->ppu, sizeof(PpuState)), 0) << "PPU record";
    EXPECT_EQ(memcmp(&blocks.dma.channels[2], &s->dma->channels[2], sizeof(DmaChannel)), 0) << "channel";
    EXPECT_EQ(blocks.dma.open_bus, s->dma->open_bus) << "open bus";
    EXPECT_EQ(blocks.port, s->wram_port_addr) << "work-RAM port";
    EXPECT_EQ(blocks.dma.busy, 0);
  }
};

const Transfer kTransfers[] = {
    {"VRAM pair from work RAM across pages", 0x01, 0x18, 0x7E10F3, 700},
    {"VRAM high bytes only, decrementing across pages", 0x10, 0x19, 0x7F0105, 600},
    {"VRAM pair from one fixed byte", 0x09, 0x18, 0x7E4444, 777},
    {"VRAM pair, a whole bank (size 0) from work RAM", 0x01, 0x18, 0x7F8000, 0},
    {"CGRAM from the low mirror", 0x00, 0x22, 0x001F00, 300},
    {"CGRAM, decrementing", 0x10, 0x22, 0x7E2005, 301},
    {"CGADD, CGADD, CGDATA, CGDATA", 0x03, 0x21, 0x7E0500, 64},
    {"four picture registers", 0x04, 0x2C, 0x7E0600, 33},
    {"scroll pair through its latch", 0x01, 0x0D, 0x7E0700, 48},
    {"one scroll register, logged, over pages", 0x00, 0x0F, 0x7E09F0, 300},
    {"one main-screen register, mode 2", 0x02, 0x2C, 0x7E0A00, 17},
    {"mirror into the I/O area and the B-bus window", 0x01, 0x18, 0x001FF0, 0x0220},
    {"LoROM ROM across the bank's end into the mirror", 0x01, 0x18, 0x80FFF0, 64},
    {"LoROM ROM in a high bank below $8000", 0x00, 0x18, 0x401234, 1000},
    {"work-RAM port from work RAM, which moves nothing", 0x00, 0x80, 0x7E1EFF, 300},
    {"work-RAM port and its address register from work RAM", 0x01, 0x80, 0x7E0800, 40},
    {"work-RAM port from LoROM ROM", 0x00, 0x80, 0x808000, 300},
};

// Under each VRAM port setting: the step after the high or the low byte, by 1 or 32 words,
// with and without an address remap.
TEST_F(DmaBlocks, EveryTransferEndsAsByteSteps) {
  for (uint8_t vmain : {0x80, 0x00, 0x8D, 0x05}) {
    SCOPED_TRACE(testing::Message() << "VMAIN $" << std::hex << (int)vmain);
    m.write(0x2115, vmain);
    for (const Transfer &t : kTransfers) compare(t);
  }
}

// With the screen on, from where the last bytes before line 225 or line 0 fall in a page
// (between pairs or inside one), across a page end, or a page after it: the bytes on the
// display's side are lost and the address steps past them alike.
TEST_F(DmaBlocks, VramTransfersCutByTheDisplaysEdgesEndAsByteSteps) {
  struct Start {
    uint16_t h, v;
  };
  const Start starts[] = {{1000, 224}, {1003, 224}, {0, 223}, {1001, 261}, {6, 261}, {200, 100}, {200, 230}};
  m.write(0x2100, 0x0F);
  for (uint8_t vmain : {0x80, 0x00, 0x8D}) {
    m.write(0x2115, vmain);
    for (const Start &at : starts) {
      SCOPED_TRACE(testing::Message() << "VMAIN $" << std::hex << (int)vmain << std::dec << ", from line " << at.v
                                      << " H " << at.h);
      for (const Transfer &t : kTransfers) {
        if ((t.b_addr & 0xFE) != 0x18) continue;
        m.place(at.h, at.v);
        compare(t);
      }
    }
  }
}

TEST_F(DmaBlocks, SuperFxRamEndsAsByteSteps) {
  std::vector<uint8_t> rom(65536);
  for (size_t i = 0; i < rom.size(); i++) rom[i] = (uint8_t)(i * 5 + (i >> 8));
  ASSERT_TRUE(cart_load(s->cart, CART_SUPERFX, rom.data(), (uint32_t)rom.size(), 65536));
  for (uint32_t i = 0; i < 65536; i++) s->cart->sram[i] = (uint8_t)(i ^ i >> 8);
  SuperFxState *fx = s->cart->superfx;
  ASSERT_NE(fx, nullptr);
  const Transfer sfx[] = {
      {"GSU RAM to VRAM", 0x01, 0x18, 0x7000F0, 4096},
      {"GSU RAM window in bank 0", 0x00, 0x22, 0x0061F0, 40},
      {"GSU ROM, decrementing", 0x10, 0x18, 0x408010, 600},
  };
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned ? "the GSU owns ROM and RAM" : "the SNES owns ROM and RAM");
    fx->sfr = owned ? FX_GO : 0;
    fx->scmr = owned ? 0x18 : 0;
    for (const Transfer &t : sfx) compare(t);
  }
  fx->sfr = 0;
}

} // namespace
