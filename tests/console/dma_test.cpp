#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "console/apu.h"
#include "ppu/ppu.h"
#include "machine.h"
#include "support/mem_serializer.h"

namespace {

bool same_channel(const DmaChannel &a, const DmaChannel &b) {
  return a.b_addr == b.b_addr && a.a_addr == b.a_addr && a.a_bank == b.a_bank &&
         a.size == b.size && a.indirect_bank == b.indirect_bank && a.table_addr == b.table_addr &&
         a.line_counter == b.line_counter && a.spare == b.spare && a.dma_active == b.dma_active &&
         a.hdma_active == b.hdma_active && a.mode == b.mode && a.fixed == b.fixed &&
         a.decrement == b.decrement && a.indirect == b.indirect && a.direction == b.direction &&
         a.bit5 == b.bit5 && a.do_transfer == b.do_transfer && a.terminated == b.terminated &&
         a.unit_index == b.unit_index;
}

struct Dma : ::testing::Test {
  TestMachine m;
  SnesState *s = m.snes;

  void SetUp() override { m.battery_board(); }
  // Bytes from $70:at on, in battery RAM.
  void battery(uint16_t at, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) m.write(0x700000u + at++, b);
  }

  void setup(int ch, uint8_t ctrl, uint8_t b, uint32_t a, uint16_t size) {
    uint16_t base = (uint16_t)(0x4300 + ch * 0x10);
    m.write(base + 0, ctrl);
    m.write(base + 1, b);
    m.write(base + 2, (uint8_t)a);
    m.write(base + 3, (uint8_t)(a >> 8));
    m.write(base + 4, (uint8_t)(a >> 16));
    m.write(base + 5, (uint8_t)size);
    m.write(base + 6, (uint8_t)(size >> 8));
  }
  void port(uint32_t addr) { s->wram_port_addr = addr; }
};

// B-to-A transfers from the audio ports ($2140-$2143 answer 0x10-0x13) show which B
// address each unit of a mode reads.
TEST_F(Dma, ModePatternsOfBAddresses) {
  const uint8_t expected[8][8] = {
      {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
      {0x10, 0x11, 0x10, 0x11, 0x10, 0x11, 0x10, 0x11},
      {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
      {0x10, 0x10, 0x11, 0x11, 0x10, 0x10, 0x11, 0x11},
      {0x10, 0x11, 0x12, 0x13, 0x10, 0x11, 0x12, 0x13},
      {0x10, 0x11, 0x10, 0x11, 0x10, 0x11, 0x10, 0x11},
      {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10},
      {0x10, 0x10, 0x11, 0x11, 0x10, 0x10, 0x11, 0x11},
  };
  FrozenAudioUnit still;
  for (int i = 0; i < 4; i++) s->apu->spc_to_cpu[i] = (uint8_t)(0x10 + i);
  for (int mode = 0; mode < 8; mode++) {
    uint32_t dest = 0x7E1000 + mode * 0x10;
    setup(0, (uint8_t)(0x80 | mode), 0x40, dest, 8);
    m.write(0x420B, 0x01);
    for (int k = 0; k < 8; k++)
      EXPECT_EQ(m.ram[(dest & 0xFFFF) + k], expected[mode][k]) << "mode " << mode << " unit " << k;
    EXPECT_EQ(s->dma->channels[0].unit_index, 0);
  }
}

TEST_F(Dma, FixedAndDecrementingABus) {
  for (int i = 0; i < 16; i++) m.write(0x700100u + i, (uint8_t)(i + 1));
  port(0x8000);
  setup(0, 0x08, 0x80, 0x700100, 16);  // fixed: the same byte sixteen times
  m.write(0x420B, 0x01);
  for (int i = 0; i < 16; i++) EXPECT_EQ(m.ram[0x8000 + i], 1);
  EXPECT_EQ(s->dma->channels[0].a_addr, 0x0100);
  port(0x9000);
  setup(0, 0x10, 0x80, 0x70010F, 16);  // decrement: the bytes in reverse
  m.write(0x420B, 0x01);
  for (int i = 0; i < 16; i++) EXPECT_EQ(m.ram[0x9000 + i], 16 - i);
  EXPECT_EQ(s->dma->channels[0].a_addr, 0x00FF);
  EXPECT_EQ(s->dma->channels[0].size, 0);
}

TEST_F(Dma, SizeZeroMovesWholeBankAndWrapsAddress) {
  for (uint32_t i = 0; i < 0x10000; i++) m.ram[0x10000 + i] = (uint8_t)(i ^ (i >> 8));
  m.write(0x2100, 0x80); // force blank: VRAM takes the bytes through the display's lines too
  m.write(0x2115, 0x80);
  m.write(0x2116, 0x00);
  m.write(0x2117, 0x00);
  setup(0, 0x01, 0x18, 0x7F0000, 0);  // the whole of VRAM, word by word
  uint64_t before = s->master_cycles;
  m.write(0x420B, 0x01);
  EXPECT_EQ(s->master_cycles - before, 12u + 8 + 8 * 65536);
  EXPECT_EQ(s->ppu->vram_addr, 0x8000);
  EXPECT_EQ(memcmp(s->ppu->vram, m.ram.data() + 0x10000, 0x10000), 0);
  EXPECT_EQ(s->dma->channels[0].a_addr, 0x0000);  // 16-bit wrap, the bank stays
  EXPECT_EQ(s->dma->channels[0].a_bank, 0x7F);
  EXPECT_EQ(s->dma->busy, 0);
}

TEST_F(Dma, ChannelsRunLowestFirstEachToCompletion) {
  battery(0x200, {0xA1, 0xA2});
  battery(0x300, {0xB1});
  port(0x4000);
  setup(3, 0x00, 0x80, 0x700300, 1);
  setup(1, 0x00, 0x80, 0x700200, 2);
  uint64_t before = s->master_cycles;
  m.write(0x420B, 0x0A);
  EXPECT_EQ(s->master_cycles - before, 12u + (8 + 16) + (8 + 8));
  EXPECT_EQ(m.ram[0x4000], 0xA1);
  EXPECT_EQ(m.ram[0x4001], 0xA2);
  EXPECT_EQ(m.ram[0x4002], 0xB1);
}

TEST_F(Dma, TransferAimedAtItsOwnCountLeavesItAlone) {
  // B to A from the work-RAM port onto $00:4305, the channel's own count: the A-bus side
  // cannot reach the DMA registers, so all eight bytes move and the count runs out.
  m.ram[0x5000] = 0x03;
  m.ram[0x5001] = 0x01;
  port(0x5000);
  setup(0, 0x88, 0x80, 0x004305, 8);
  m.write(0x420B, 0x01);
  EXPECT_EQ(s->wram_port_addr, 0x5008u);
  EXPECT_EQ(s->dma->channels[0].size, 0);
  EXPECT_EQ(s->dma->busy, 0);
}

// Which A-bus addresses a transfer reaches: a B-to-A byte ($5B from audio port 0) is
// written only where the A-bus side reaches, each case's probe showing whether it landed.
// The B-bus window, $4000-$421F (joypad and CPU registers) and $4300-$437F are out of reach
// in every bank with bit 6 clear.
TEST_F(Dma, ABusSideWritesSkipTheBBusWindowTheCpuAndTheDmaRegisters) {
  FrozenAudioUnit still;
  s->apu->spc_to_cpu[0] = 0x5B;
  struct Case {
    uint32_t address;
    bool reached;
    std::function<bool(SnesState *)> landed;
  } cases[] = {
      {0x002180, false, [](SnesState *s) { return s->ram[0x5000] == 0x5B; }},
      {0x802181, false, [](SnesState *s) { return (s->wram_port_addr & 0xFF) == 0x5B; }},
      {0x002122, false, [](SnesState *s) { return s->ppu->cgram_flip != 0; }},
      {0x004016, false, [](SnesState *s) { return s->serial_strobe != 0; }},
      {0x004202, false, [](SnesState *s) { return s->wrmpya == 0x5B; }},
      {0x004209, false, [](SnesState *s) { return (s->vtime & 0xFF) == 0x5B; }},
      {0x00420C, false, [](SnesState *s) { return s->dma->channels[3].hdma_active != 0; }},
      {0x004372, false, [](SnesState *s) { return (s->dma->channels[7].a_addr & 0xFF) == 0x5B; }},
      {0xBF437F, false, [](SnesState *s) { return s->dma->channels[7].spare == 0x5B; }},
      {0x001FFF, true, [](SnesState *s) { return s->ram[0x1FFF] == 0x5B; }},
      {0x7E2180, true, [](SnesState *s) { return s->ram[0x2180] == 0x5B; }},
      {0x7F4305, true, [](SnesState *s) { return s->ram[0x14305] == 0x5B; }},
      {0x704202, true, [](SnesState *s) { return s->cart->sram[0x4202] == 0x5B; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.address);
    port(0x5000);
    setup(1, 0x88, 0x40, c.address, 1);
    m.write(0x420B, 0x02);
    EXPECT_EQ(c.landed(s), c.reached);
    EXPECT_EQ(s->dma->channels[1].size, 0) << "the byte counts whether it landed or not";
  }
}

// An A-to-B byte read from where the A-bus side does not reach is open bus: the last byte
// on the data bus, which is the byte the unit moved last ($C3 from battery RAM, on the
// channel before) or, with nothing moved yet, the $420B value that started the transfer.
TEST_F(Dma, ABusSideReadsOutOfReachAreOpenBus) {
  battery(0x0600, {0xC3});
  m.write(0x4202, 0x11);
  for (uint32_t address : {0x002180u, 0x00213Fu, 0x004016u, 0x0041FFu, 0x004202u, 0x004210u, 0x004218u,
                           0x00420Bu, 0x804302u, 0x00437Fu}) {
    SCOPED_TRACE(testing::Message() << std::hex << address);
    struct Run {
      uint8_t mdmaen, expected;
    } runs[] = {{0x0C, 0xC3}, {0x08, 0x08}, {0x88, 0x88}};
    for (const Run &r : runs) {
      port(0x5100);
      m.ram[0x5100] = m.ram[0x5101] = 0;
      setup(2, 0x08, 0x80, 0x700600, 1);
      setup(3, 0x08, 0x80, address, 2);
      setup(7, 0x08, 0x40, 0x700600, 1);
      m.write(0x420B, r.mdmaen);
      bool first = r.mdmaen & 0x04;
      EXPECT_EQ(s->wram_port_addr, first ? 0x5103u : 0x5102u) << "MDMAEN " << (int)r.mdmaen;
      EXPECT_EQ(m.ram[0x5100 + first], r.expected) << "MDMAEN " << (int)r.mdmaen;
      EXPECT_EQ(m.ram[0x5101 + first], r.expected) << "MDMAEN " << (int)r.mdmaen;
    }
  }
}

// Work RAM on the A-bus side and its own port $2180 on the B-bus side: work RAM to the port
// stores nothing, from banks $7E/$7F and the low mirror, by block or by byte, while the
// unit's other bytes land; the port to work RAM stores the open bus (the $420B value) in
// every destination byte. Either way the port's address does not move and the count runs out.
TEST_F(Dma, WorkRamAndItsPortMoveNothingToThePortAndTheOpenBusToWorkRam) {
  FrozenAudioUnit still;
  struct Case {
    const char *name;
    uint8_t ctrl, b_addr;
    uint32_t a;
    uint16_t size;
    bool audio; // the mode sends every other byte to audio port 3
  } cases[] = {
      {"bank $7E to the port", 0x00, 0x80, 0x7E2000, 300, false},
      {"bank $7F to the port, decrementing", 0x10, 0x80, 0x7F0105, 40, false},
      {"the low mirror to the port, fixed", 0x08, 0x80, 0x000100, 16, false},
      {"the low mirror of bank $80", 0x00, 0x80, 0x801FF0, 16, false},
      {"port 3 and the port by turns", 0x01, 0x7F, 0x7E3000, 8, true},
      {"the port into bank $7E", 0x80, 0x80, 0x7E3000, 32, false},
      {"the port into the low mirror", 0x80, 0x80, 0x000300, 32, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t i = 0; i < SNES_WRAM_SIZE; i++) m.ram[i] = (uint8_t)(i * 5 + (i >> 8));
    std::vector<uint8_t> before = m.ram;
    s->apu->cpu_to_spc[3] = 0;
    port(0x6000);
    setup(0, c.ctrl, c.b_addr, c.a, c.size);
    m.write(0x420B, 0x01);
    if (c.ctrl & 0x80) {
      uint32_t first = c.a & 0x1FFFF;
      for (uint32_t i = 0; i < c.size; i++) before[first + i] = 0x01;
    }
    EXPECT_TRUE(m.ram == before) << "work RAM other than the open bus's bytes";
    EXPECT_EQ(s->wram_port_addr, 0x6000u);
    EXPECT_EQ(s->dma->channels[0].size, 0);
    if (c.audio) {
      EXPECT_EQ(s->apu->cpu_to_spc[3], before[0x3006]) << "the port 3 bytes land";
    }
  }
}

TEST_F(Dma, TransferThatWritesMdmaenStartsNothing) {
  // Byte-stepped B to A onto $420B; and a $420B write made while a transfer runs (as any
  // path under it could) is dropped rather than run inside the first.
  m.ram[0x5000] = 0x01;
  port(0x5000);
  setup(0, 0x88, 0x80, 0x00420B, 4);
  m.write(0x420B, 0x01);
  EXPECT_EQ(s->wram_port_addr, 0x5004u);
  EXPECT_EQ(s->dma->busy, 0);
  EXPECT_EQ(s->dma->running, 0);
  s->dma->running = 1;
  setup(1, 0x08, 0x80, 0x700700, 2);
  port(0x5200);
  m.write(0x420B, 0x02);
  EXPECT_EQ(s->wram_port_addr, 0x5200u);
  EXPECT_EQ(s->dma->channels[1].dma_active, 0);
  s->dma->running = 0;
}

TEST_F(Dma, PpuWritesAreTaggedAndTagCleared) {
  setup(0, 0x01, 0x18, 0x7E0000, 4);
  g_ppu_write_source = 9;
  m.write(0x420B, 0x01);
  EXPECT_EQ(g_ppu_write_source, 0);
}

// HDMA into the work-RAM port: every transferred byte lands at the port address, so the
// port shows how many bytes each line moved.
// The tables live in battery RAM (bank $70).
struct Hdma : Dma {
  void table(uint16_t at, std::initializer_list<uint8_t> bytes) { battery(at, bytes); }
  void enable(int ch, uint8_t ctrl, uint16_t table_at, uint8_t indirect_bank = 0) {
    uint16_t base = (uint16_t)(0x4300 + ch * 0x10);
    m.write(base + 0, ctrl);
    m.write(base + 1, 0x80);
    m.write(base + 2, (uint8_t)table_at);
    m.write(base + 3, (uint8_t)(table_at >> 8));
    m.write(base + 4, 0x70);
    m.write(base + 7, indirect_bank);
    m.write(0x420C, (uint8_t)(g_hdmaen_last | 1 << ch));
  }
  std::vector<uint32_t> run_lines(int n) {
    std::vector<uint32_t> ports;
    for (int i = 0; i < n; i++) {
      hdma_run_line(s->dma);
      ports.push_back(s->wram_port_addr);
    }
    return ports;
  }
};

TEST_F(Hdma, RepeatBitAndLineCounts) {
  // $85: five lines of transfers; $03: one transfer then two idle lines; $00 ends.
  table(0x1000, {0x85, 1, 2, 3, 4, 5, 0x03, 9, 0x00});
  g_hdmaen_last = 0;
  enable(0, 0x00, 0x1000);
  port(0x2000);
  hdma_init_frame(s->dma);
  std::vector<uint32_t> ports = run_lines(10);
  const uint32_t expected[] = {0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2006, 0x2006,
                               0x2006, 0x2006};
  for (int i = 0; i < 10; i++) EXPECT_EQ(ports[i], expected[i]) << "line " << i;
  const uint8_t moved[] = {1, 2, 3, 4, 5, 9};
  for (int i = 0; i < 6; i++) EXPECT_EQ(m.ram[0x2000 + i], moved[i]);
  EXPECT_EQ(s->dma->channels[0].terminated, 1);
}

// A $420B value naming a channel that runs HDMA: that channel neither moves a byte nor
// changes nor costs time; the others run as usual.
TEST_F(Hdma, GeneralDmaPassesOverAChannelRunningHdma) {
  g_hdmaen_last = 0;
  table(0x1000, {0x01, 0x77, 0x00});
  enable(1, 0x00, 0x1000);
  DmaChannel before = s->dma->channels[1];
  battery(0x300, {0xC3});
  struct Case {
    uint8_t mdmaen;
    uint64_t cost;
    uint32_t port_after;
  } cases[] = {{0x03, 12u + 8 + 8, 0x4001}, {0x02, 12u, 0x4000}};
  for (const Case &c : cases) {
    port(0x4000);
    setup(0, 0x00, 0x80, 0x700300, 1);
    uint64_t start = s->master_cycles;
    m.write(0x420B, c.mdmaen);
    EXPECT_EQ(s->master_cycles - start, c.cost) << "MDMAEN " << (int)c.mdmaen;
    EXPECT_EQ(s->wram_port_addr, c.port_after) << "MDMAEN " << (int)c.mdmaen;
    EXPECT_TRUE(same_channel(s->dma->channels[1], before)) << "MDMAEN " << (int)c.mdmaen;
    EXPECT_EQ(s->dma->busy, 0);
  }
  EXPECT_EQ(m.ram[0x4000], 0xC3);
}

// A table in work RAM aimed at the work-RAM port: its lines run and consume the table, and
// no byte reaches work RAM.
TEST_F(Hdma, TableInWorkRamFeedsNothingToItsPort) {
  for (uint8_t bank : {0x7E, 0x00}) {
    SCOPED_TRACE(testing::Message() << "bank " << (int)bank);
    m.ram[0x1000] = 0x82;
    m.ram[0x1001] = 0x11;
    m.ram[0x1002] = 0x22;
    m.ram[0x1003] = 0x00;
    g_hdmaen_last = 0;
    enable(0, 0x00, 0x1000);
    m.write(0x4304, bank);
    port(0x2000);
    hdma_init_frame(s->dma);
    std::vector<uint8_t> before = m.ram;
    run_lines(3);
    EXPECT_TRUE(m.ram == before);
    EXPECT_EQ(s->wram_port_addr, 0x2000u);
    EXPECT_EQ(s->dma->channels[0].table_addr, 0x1004);
    EXPECT_EQ(s->dma->channels[0].terminated, 1);
    m.write(0x420C, 0x00);
  }
}

TEST_F(Hdma, ModeBytesPerLine) {
  // Each line consumes the mode's byte count from a direct table, then the next entry.
  const uint8_t per_line[8] = {1, 2, 2, 4, 4, 4, 2, 4};
  for (int i = 0; i < 16; i++) m.ram[0x1000 + i] = 0x01;
  for (int mode = 0; mode < 8; mode++) {
    dma_reset(s->dma);
    dma_write_reg(s->dma, 0x4300, (uint8_t)mode);
    dma_write_reg(s->dma, 0x4301, 0x40);  // audio ports: the port address stays put
    dma_write_reg(s->dma, 0x4302, 0x00);
    dma_write_reg(s->dma, 0x4303, 0x10);
    dma_write_reg(s->dma, 0x4304, 0x7E);
    dma_enable(s->dma, 0x01, 1);
    hdma_init_frame(s->dma);
    hdma_run_line(s->dma);
    EXPECT_EQ(s->dma->channels[0].table_addr, 0x1001 + per_line[mode] + 1) << "mode " << mode;
  }
}

TEST_F(Hdma, IndirectReadsThroughIndirectBank) {
  m.write(0x710500, 0xD1);
  m.write(0x710501, 0xD2);
  battery(0x0500, {0xEE});  // the same address in the table's bank must not be read
  table(0x1000, {0x82, 0x00, 0x05, 0x00});
  g_hdmaen_last = 0;
  enable(0, 0x40, 0x1000, 0x71);
  port(0x3000);
  hdma_init_frame(s->dma);
  EXPECT_EQ(s->dma->channels[0].size, 0x0500);
  run_lines(3);
  EXPECT_EQ(m.ram[0x3000], 0xD1);
  EXPECT_EQ(m.ram[0x3001], 0xD2);
  EXPECT_EQ(s->wram_port_addr, 0x3002u);
  EXPECT_EQ(s->dma->channels[0].terminated, 1);
}

TEST_F(Hdma, MidFrameEnableStartsTableWithoutTransfer) {
  table(0x1000, {0x81, 0x42, 0x00});
  g_hdmaen_last = 0;
  port(0x2000);
  hdma_init_frame(s->dma);
  enable(0, 0x00, 0x1000);
  EXPECT_EQ(hdma_get_mask(s->dma), 0x01);
  run_lines(1);
  EXPECT_EQ(s->wram_port_addr, 0x2000u);  // first line: table started, nothing moved
  EXPECT_EQ(hdma_get_mask(s->dma), 0x00);
  run_lines(1);
  EXPECT_EQ(m.ram[0x2000], 0x42);
  // Re-writing the same enable does not restart; dropping the bit clears a pending start.
  m.write(0x420C, 0x01);
  EXPECT_EQ(hdma_get_mask(s->dma), 0x00);
  m.write(0x420C, 0x00);
  m.write(0x420C, 0x01);
  EXPECT_EQ(hdma_get_mask(s->dma), 0x01);
  m.write(0x420C, 0x00);
  EXPECT_EQ(hdma_get_mask(s->dma), 0x00);
}

TEST_F(Dma, ResetValuesAndSpareAlias) {
  dma_reset(s->dma);
  EXPECT_EQ(m.read(0x4300), 0xFF);
  EXPECT_EQ(m.read(0x4305), 0xFF);
  EXPECT_EQ(m.read(0x430C), 0x00);
  m.write(0x430F, 0x3C);
  EXPECT_EQ(m.read(0x430B), 0x3C);
  m.write(0x430B, 0xC3);
  EXPECT_EQ(m.read(0x430F), 0xC3);
}

TEST_F(Dma, SerializeRoundTripAndMasksTableIndices) {
  setup(2, 0x53, 0x18, 0x7E1234, 0x0100);
  s->dma->pace = 42;
  s->dma->busy = 1;
  TestMemSerializer mem;
  dma_serialize(s->dma, mem.ser());
  ASSERT_EQ(mem.bytes.size(), 222u);
  EXPECT_EQ(mem.bytes[26 * 2 + 16], 3);     // mode
  EXPECT_EQ(mem.bytes[210], 42);            // pace
  EXPECT_EQ(mem.bytes[214], 1);             // busy
  DmaChannel saved = s->dma->channels[2];
  dma_reset(s->dma);
  s->dma->hdma_pending_init = 0x04;
  mem.rewind_for_load();
  mem.bytes[26 * 5 + 16] = 0xFF;  // a corrupt mode
  mem.bytes[26 * 5 + 24] = 0xFE;  // and unit index
  dma_serialize(s->dma, mem.ser());
  EXPECT_TRUE(same_channel(saved, s->dma->channels[2]));
  EXPECT_EQ(s->dma->pace, 42u);
  EXPECT_EQ(s->dma->busy, 1);
  EXPECT_EQ(s->dma->hdma_pending_init, 0x04);  // not part of the block
  EXPECT_EQ(s->dma->channels[5].mode, 7);
  EXPECT_EQ(s->dma->channels[5].unit_index, 2);
}

TEST_F(Dma, LegacyBlockRecognisedByPeek) {
  TestMemSerializer mem;
  mem.bytes.assign(216 + 8, 0);
  mem.bytes[0] = 0x18;     // channel 0 B address
  mem.bytes[208] = 7;      // pace
  mem.bytes[212] = 5;      // busy, any nonzero
  memcpy(&mem.bytes[216], "PPU0", 4);
  uint32_t tag = 66656;
  memcpy(&mem.bytes[220], &tag, 4);
  mem.rewind_for_load();
  s->dma->hdma_pending_init = 0xFF;
  dma_serialize(s->dma, mem.ser());
  EXPECT_FALSE(mem.error);
  EXPECT_EQ(mem.pos, 216u);
  EXPECT_EQ(s->dma->channels[0].b_addr, 0x18);
  EXPECT_EQ(s->dma->pace, 7u);
  EXPECT_EQ(s->dma->busy, 1);
  EXPECT_EQ(s->dma->hdma_pending_init, 0);
}

}  // namespace

// VANTORIX_DMA_DEBUG is read once, so the traced run happens in a child process.
TEST_F(Dma, DebugTraceNamesVramChannelsWithTheVramAddress) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VANTORIX_DMA_DEBUG", "1", 1);
        m.write(0x2116, 0x34);
        m.write(0x2117, 0x12);
        setup(1, 0x01, 0x18, 0x7E2000, 0x0020);
        setup(2, 0x00, 0x80, 0x7E3000, 0x0010); // to the work-RAM port: not named
        m.write(0x420B, 0x06);
        exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[DMA_CH1\\] mode=1 bAdr=\\$18 src=7E:2000 size=\\$0020 vmadd=\\$1234 fixed=0 dec=0 fromB=0\n"
      "(.*DMA_CFG.*\n)*$");
}
