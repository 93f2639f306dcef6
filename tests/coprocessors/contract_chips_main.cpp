// The cartridge's contract with its coprocessors, tested against stand-ins of all five
// chips that record every call: which board makes which chip, where each access goes, the
// catch-up before accesses and after a reset, the save order with its version rule, and
// the time-mark rules every chip shares.
#include <gtest/gtest.h>
#include <stdarg.h>

#include <string>
#include <vector>

#include "console/cart.h"
#include "coprocessors/coproc.h"
#include "support/mem_serializer.h"

namespace {
// The log, in call order. Tests compare it whole, so an extra call, a missing one or a changed
// order all fail.
std::vector<std::string> g_calls;
// What cx4_busy answers. SetUp puts it back to false, so a test that sets it does not change the
// next one.
bool g_cx4_busy;

// The text made here is exactly what the expected lists hold, so a changed format string needs its
// table rows changed too. vsnprintf cuts a line longer than 127 characters rather than overrunning
// the buffer.
void note(const char *format, ...) {
  char line[128];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  g_calls.push_back(line);
}

// Each stand-in's save block: this many bytes of its own value.
void block(StateSerializer *s, uint8_t value, size_t n) {
  // On a save these bytes go out; on a load the transfer fills b, which is then dropped. Only the
  // length matters then. The sizes differ from chip to chip (5, 6, 7, 11 and 9), so a block from
  // the wrong chip shows in the total.
  std::vector<uint8_t> b(n, value);
  s->transfer(s, b.data(), n);
}
}  // namespace

// The expected lines rely on the RAM size being just what load asked for: 0x2000 is logged as 8192
// and 0 as 0.
uint32_t mods_cart_ram_size(void) { return 0; }

struct SuperFxState { int id; };
struct Cx4State { int id; };
struct Dsp1State { int id; };
struct Sa1State { int id; };
struct Sdd1State { int id; };

// Pointers are logged as 1 or 0 because their addresses change from run to run and could not stand
// in a table.
SuperFxState *superfx_new(uint8_t *rom, uint32_t, uint8_t *ram, uint32_t ram_size) {
  note("superfx_new rom=%d ram=%d/%u", rom != nullptr, ram != nullptr, ram_size);
  return new SuperFxState{};
}
void superfx_reset(SuperFxState *) { note("superfx_reset"); }
// A null record leaves no line, so the log is the same whether or not the cartridge also frees
// chips it does not have.
void superfx_free(SuperFxState *c) {
  if (c) note("superfx_free"); // free accepts a null record
  delete c;
}
void superfx_run_until(SuperFxState *, uint64_t t) { note("superfx_run_until %llu", (unsigned long long)t); }
// Each read that is logged returns a value of its own (0x11 here, 0x12 for RAM, 0x13 for ROM, 0x21
// for the CX4 and so on), so the byte that comes back from cart_read tells which function supplied
// it.
uint8_t superfx_read(SuperFxState *, uint16_t a) { note("superfx_read %04x", a); return 0x11; }
void superfx_write(SuperFxState *, uint16_t a, uint8_t v) { note("superfx_write %04x %02x", a, v); }
uint8_t superfx_ram_read(SuperFxState *, uint32_t o, uint8_t) { note("superfx_ram_read %05x", o); return 0x12; }
void superfx_ram_write(SuperFxState *, uint32_t o, uint8_t v) { note("superfx_ram_write %05x %02x", o, v); }
uint8_t superfx_rom_read(SuperFxState *, uint32_t o) { note("superfx_rom_read %06x", o); return 0x13; }
void superfx_serialize(SuperFxState *, StateSerializer *s) { note("superfx_serialize"); block(s, 0xF1, 5); }
bool superfx_irq_pending(const SuperFxState *) { return false; }
uint32_t superfx_copy_run_log(SuperFxRunEntry *, uint32_t) { return 0; }

Cx4State *cx4_new(uint8_t *rom, uint32_t, uint8_t *ram, uint32_t ram_size) {
  note("cx4_new rom=%d ram=%d/%u", rom != nullptr, ram != nullptr, ram_size);
  return new Cx4State{};
}
// A null path is logged as "none", since handing null to %s is undefined.
void cx4_load_firmware(Cx4State *, const char *path) { note("cx4_load_firmware %s", path ? path : "none"); }
void cx4_reset(Cx4State *) { note("cx4_reset"); }
void cx4_free(Cx4State *c) {
  if (c) note("cx4_free"); // free accepts a null record
  delete c;
}
void cx4_run_until(Cx4State *, uint64_t t) { note("cx4_run_until %llu", (unsigned long long)t); }
uint8_t cx4_read(Cx4State *, uint16_t a) { note("cx4_read %04x", a); return 0x21; }
void cx4_write(Cx4State *, uint16_t a, uint8_t v) { note("cx4_write %04x %02x", a, v); }
// Asking leaves no line: a read that checks for a busy chip shows just the catch-up and the access
// that follows.
bool cx4_busy(const Cx4State *) { return g_cx4_busy; }
uint8_t cx4_read_vector(Cx4State *, uint16_t a) { note("cx4_read_vector %04x", a); return 0x22; }
void cx4_serialize(Cx4State *, StateSerializer *s) { note("cx4_serialize"); block(s, 0xC4, 6); }
bool cx4_irq_pending(const Cx4State *) { return false; }
uint8_t *cx4_ram_ptr(Cx4State *, uint32_t) { return nullptr; }

Dsp1State *dsp1_new(void) { note("dsp1_new"); return new Dsp1State{}; }
void dsp1_find_firmware(Dsp1State *, const char *path) { note("dsp1_find_firmware %s", path ? path : "none"); }
void dsp1_reset(Dsp1State *) { note("dsp1_reset"); }
void dsp1_free(Dsp1State *c) {
  if (c) note("dsp1_free"); // free accepts a null record
  delete c;
}
void dsp1_run_until(Dsp1State *, uint64_t t) { note("dsp1_run_until %llu", (unsigned long long)t); }
uint8_t dsp1_read(Dsp1State *, int is_status) { note("dsp1_read %d", is_status); return 0x31; }
void dsp1_write(Dsp1State *, int is_status, uint8_t v) { note("dsp1_write %d %02x", is_status, v); }
void dsp1_serialize(Dsp1State *, StateSerializer *s) { note("dsp1_serialize"); block(s, 0xD1, 7); }

Sa1State *sa1_new(uint8_t *rom, uint32_t, uint8_t *bwram, uint32_t size) {
  note("sa1_new rom=%d ram=%d/%u", rom != nullptr, bwram != nullptr, size);
  return new Sa1State{};
}
void sa1_reset(Sa1State *) { note("sa1_reset"); }
void sa1_free(Sa1State *c) {
  if (c) note("sa1_free"); // free accepts a null record
  delete c;
}
void sa1_note_snes_access(Sa1State *, uint32_t a) { note("sa1_note_snes_access %06x", a); }
void sa1_run_until(Sa1State *, uint64_t t) { note("sa1_run_until %llu", (unsigned long long)t); }
// The open bus value is logged as well, so the test also pins what the cartridge passes for it: ff
// in the $40:1234 row.
uint8_t sa1_read(Sa1State *, uint8_t b, uint16_t a, uint8_t open_bus) { note("sa1_read %02x:%04x %02x", b, a, open_bus); return 0x41; }
void sa1_write(Sa1State *, uint8_t b, uint16_t a, uint8_t v) { note("sa1_write %02x:%04x %02x", b, a, v); }
uint8_t *sa1_map_ptr(Sa1State *, uint8_t, uint16_t) { return nullptr; }
void sa1_serialize(Sa1State *, StateSerializer *s) { note("sa1_serialize"); block(s, 0x5A, 11); }
bool sa1_irq_to_snes(const Sa1State *) { return false; }

Sdd1State *sdd1_new(uint8_t *rom, uint32_t, uint8_t *sram, uint32_t size) {
  note("sdd1_new rom=%d ram=%d/%u", rom != nullptr, sram != nullptr, size);
  return new Sdd1State{};
}
void sdd1_reset(Sdd1State *) { note("sdd1_reset"); }
void sdd1_free(Sdd1State *c) {
  if (c) note("sdd1_free"); // free accepts a null record
  delete c;
}
void sdd1_run_until(Sdd1State *, uint64_t t) { note("sdd1_run_until %llu", (unsigned long long)t); }
uint8_t sdd1_read(Sdd1State *, uint16_t a) { note("sdd1_read %04x", a); return 0x51; }
void sdd1_write(Sdd1State *, uint16_t a, uint8_t v) { note("sdd1_write %04x %02x", a, v); }
void sdd1_dma_reg_snoop(Sdd1State *, uint16_t, uint8_t) {}
void sdd1_arm_channel(Sdd1State *, int, uint32_t, uint32_t) {}
int sdd1_channel_active(Sdd1State *, int) { return 0; }
uint8_t sdd1_dma_decompress(Sdd1State *, int) { return 0; }
// Returning false declines the read, so the cartridge goes on to sdd1_mmc_read_checked. That is
// why the $C0:8000 row lists both calls and expects 0x52.
bool sdd1_cpu_read_decompress(Sdd1State *, uint32_t a, uint8_t *) { note("sdd1_cpu_read_decompress %06x", a); return false; }
int32_t sdd1_lorom_map(Sdd1State *, uint8_t, uint16_t) { return -1; }
int32_t sdd1_mmc_map(Sdd1State *, uint32_t) { return -1; }
uint8_t sdd1_mmc_read(Sdd1State *, uint32_t) { return 0; }
uint8_t sdd1_mmc_read_checked(Sdd1State *, uint32_t a) { note("sdd1_mmc_read_checked %06x", a); return 0x52; }
void sdd1_serialize(Sdd1State *, StateSerializer *s) { note("sdd1_serialize"); block(s, 0xDD, 9); }
// Moves no bytes and logs nothing, so the S-DD1 adds just the 9 bytes of its main block to a save.
void sdd1_serialize_cpu_path(Sdd1State *, StateSerializer *) {}

namespace {

using Calls = std::vector<std::string>;

struct Contract : ::testing::Test {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x80000, 0x77);
  CartState *cart = nullptr;
  // The cartridge keeps the address of this field and not a copy, so a test moves time by
  // assigning to it. It must outlive the cartridge, which TearDown frees first.
  uint64_t clock = 0;
  void SetUp() override {
    cart = cart_create(nullptr);
    ASSERT_NE(cart, nullptr);
    cart_set_clock_ptr(cart, &clock);
    g_cx4_busy = false;
  }
  void TearDown() override {
    cart_load(cart, CART_LOROM, rom.data(), (uint32_t)rom.size(), 0); // frees the chip
    // This buffer belongs to the cartridge and is separate from the fixture's rom vector. It has
    // to go before the record that holds its pointer.
    free(cart->rom);
    free(cart);
    // The state version is global and outlives the fixture. Without this, the test that leaves it
    // at 8 would make later SuperFX saves skip their block.
    snes_set_state_version(10);
  }
  // Returns the calls made during the load, including the free of any earlier chip, and leaves the
  // log empty so that a test then sees only what its own accesses cause.
  Calls load(CartType type, uint32_t sram = 0x2000) {
    g_calls.clear();
    EXPECT_TRUE(cart_load(cart, type, rom.data(), (uint32_t)rom.size(), sram));
    Calls c = g_calls;
    g_calls.clear();
    return c;
  }
};

TEST_F(Contract, EachBoardMakesItsChip) {
  struct Case {
    CartType type;
    Calls calls;
  } cases[] = {
      {CART_LOROM, {}},
      {CART_HIROM, {}},
      {CART_SUPERFX, {"superfx_new rom=1 ram=1/8192"}},
      {CART_CX4, {"cx4_new rom=1 ram=1/8192", "cx4_load_firmware none"}},
      {CART_DSP1_LOROM, {"dsp1_new", "dsp1_find_firmware none"}},
      {CART_DSP1_HIROM, {"dsp1_new", "dsp1_find_firmware none"}},
      {CART_SA1, {"sa1_new rom=1 ram=1/8192"}},
      {CART_SDD1, {"sdd1_new rom=1 ram=1/8192"}},
  };
  for (const Case &c : cases) {
    // Drops the chip of the previous case first, so its free lands in a discarded list. Otherwise
    // the CX4 row would begin with "superfx_free".
    load(CART_LOROM);
    EXPECT_EQ(load(c.type), c.calls) << c.type;
    // Each !! gives 1 for a chip that is present, so the sum also catches an old chip's pointer
    // left behind after a board change.
    int chips = !!cart->superfx + !!cart->cx4 + !!cart->dsp1 + !!cart->sa1 + !!cart->sdd1;
    EXPECT_EQ(chips, c.calls.empty() ? 0 : 1) << c.type;
  }
  // Goes from chip to chip with no plain board between, to pin the order of free and new. With no
  // RAM the new chip must get a null pointer as well as size 0, hence "ram=0/0".
  load(CART_CX4, 0);
  EXPECT_EQ(load(CART_SA1, 0), (Calls{"cx4_free", "sa1_new rom=1 ram=0/0"})) << "the old chip goes first";
}

// A reset leaves a chip's time mark unset; the cartridge then catches it up to the
// present clock, which only sets the mark there.
TEST_F(Contract, ResetThenCatchUpToThePresent) {
  struct Case {
    CartType type;
    Calls calls;
  } cases[] = {
      {CART_LOROM, {}},
      {CART_SUPERFX, {"superfx_reset", "superfx_run_until 90000"}},
      {CART_CX4, {"cx4_reset", "cx4_run_until 90000"}},
      {CART_DSP1_HIROM, {"dsp1_reset", "dsp1_run_until 90000"}},
      {CART_SA1, {"sa1_reset", "sa1_note_snes_access 000000", "sa1_run_until 90000"}},
      {CART_SDD1, {"sdd1_reset", "sdd1_run_until 90000"}},
  };
  // Any value but 0 will do: it shows that the catch-up target is read from the clock.
  clock = 90000;
  for (const Case &c : cases) {
    load(c.type);
    cart_reset(cart);
    EXPECT_EQ(g_calls, c.calls) << c.type;
  }
  // Both calls must accept a null cartridge. Nothing is compared; returning without a crash is the
  // test.
  cart_reset(nullptr);
  cart_catch_up(nullptr, 5);
}

TEST_F(Contract, AccessesGoWhereTheBoardSends) {
  // The SuperFX rows show how addresses become offsets: $71:0001 is 0x10001 in its RAM, one 64 KB
  // bank past $70, and $20:7234 is 0x01234, counted from $6000. Those rows list no
  // superfx_run_until, unlike the other chips' rows. The SA-1 rows expect 000000 in the note even
  // for $40:1234, so the address noted before the catch-up is not that of the access being made.
  struct Case {
    CartType type;
    bool write;
    uint8_t bank;
    uint16_t addr;
    // An empty list is a check too: a SuperFX write to $00:8000 must reach no chip function.
    Calls calls;
    int value; // -1: not checked
  } cases[] = {
      {CART_SUPERFX, false, 0x00, 0x3000, {"superfx_read 3000"}, 0x11},
      {CART_SUPERFX, true, 0x80, 0x3100, {"superfx_write 3100 5a"}, -1},
      {CART_SUPERFX, false, 0x71, 0x0001, {"superfx_ram_read 10001"}, 0x12},
      {CART_SUPERFX, false, 0x20, 0x7234, {"superfx_ram_read 01234"}, -1},
      {CART_SUPERFX, false, 0x00, 0x8000, {"superfx_rom_read 000000"}, 0x13},
      {CART_SUPERFX, false, 0xC0, 0x0000, {"superfx_rom_read 000000"}, -1},
      {CART_SUPERFX, true, 0x00, 0x8000, {}, -1},
      {CART_DSP1_LOROM, false, 0x00, 0x6000, {"dsp1_run_until 7", "dsp1_read 0"}, 0x31},
      {CART_DSP1_LOROM, false, 0x00, 0x7000, {"dsp1_run_until 7", "dsp1_read 1"}, -1},
      {CART_DSP1_LOROM, false, 0x20, 0x6000, {"dsp1_run_until 7"}, -1},
      {CART_DSP1_HIROM, true, 0x80, 0x6FFF, {"dsp1_run_until 7", "dsp1_write 0 5a"}, -1},
      {CART_DSP1_HIROM, false, 0xC0, 0x0000, {"dsp1_run_until 7"}, 0x77},
      {CART_CX4, false, 0x00, 0x6000, {"cx4_run_until 7", "cx4_read 6000"}, 0x21},
      {CART_CX4, true, 0x3F, 0x7F47, {"cx4_run_until 7", "cx4_write 7f47 5a"}, -1},
      {CART_CX4, false, 0x00, 0xFFC0, {"cx4_run_until 7"}, 0x77},
      {CART_SA1, false, 0x40, 0x1234, {"sa1_note_snes_access 000000", "sa1_run_until 7", "sa1_read 40:1234 ff"}, 0x41},
      {CART_SA1, true, 0x00, 0x2200, {"sa1_note_snes_access 000000", "sa1_run_until 7", "sa1_write 00:2200 5a"}, -1},
      {CART_SDD1, false, 0x00, 0x4804, {"sdd1_run_until 7", "sdd1_read 4804"}, 0x51},
      {CART_SDD1, true, 0x80, 0x4801, {"sdd1_run_until 7", "sdd1_write 4801 5a"}, -1},
      {CART_SDD1, false, 0x40, 0x4800, {"sdd1_run_until 7"}, -1},
      {CART_SDD1, false, 0xC0, 0x8000,
       {"sdd1_run_until 7", "sdd1_cpu_read_decompress c08000", "sdd1_mmc_read_checked c08000"}, 0x52},
      {CART_SDD1, false, 0xFF, 0x1234, {"sdd1_run_until 7", "sdd1_mmc_read_checked ff1234"}, -1},
  };
  clock = 7;
  for (const Case &c : cases) {
    load(c.type);
    // An int, so that -1 stays apart from every byte a read can return.
    int value = -1;
    if (c.write) cart_write(cart, c.bank, c.addr, 0x5A);
    else value = cart_read(cart, c.bank, c.addr);
    // The bank is cast to int because a uint8_t would print as a character.
    EXPECT_EQ(g_calls, c.calls) << c.type << " " << std::hex << (int)c.bank << ":" << c.addr;
    if (c.value >= 0) {
      EXPECT_EQ(value, c.value) << c.type << " " << std::hex << (int)c.bank << ":" << c.addr;
    }
    g_calls.clear();
  }
  load(CART_CX4);
  g_cx4_busy = true;
  // The row for $00:FFC0 reads 0x77 from ROM with the chip idle. Once it is busy, a vector address
  // gives the chip's 0x22 instead, still after the catch-up.
  EXPECT_EQ(cart_read(cart, 0x80, 0xFFC4), 0x22);
  EXPECT_EQ(g_calls, (Calls{"cx4_run_until 7", "cx4_read_vector ffc4"})) << "vectors while the CX4 is busy";
}

// The battery RAM, then the chip: the SuperFX only above version 8, the SA-1 after its
// 4-byte last-access word.
TEST_F(Contract, SaveOrderAndBlockSizes) {
  struct Case {
    CartType type;
    uint32_t version;
    // Bytes expected beyond the 0x800 of battery RAM. For the SA-1 the whole save is 2048 + 4 + 11
    // = 2063 bytes.
    size_t chip_bytes;
    Calls calls;
  } cases[] = {
      {CART_LOROM, 10, 0, {}},
      {CART_SUPERFX, 10, 5, {"superfx_serialize"}},
      {CART_SUPERFX, 9, 5, {"superfx_serialize"}},
      {CART_SUPERFX, 8, 0, {}},
      {CART_CX4, 8, 6, {"cx4_serialize"}},
      {CART_DSP1_LOROM, 10, 7, {"dsp1_serialize"}},
      {CART_SA1, 10, 4 + 11, {"sa1_serialize"}},
      {CART_SDD1, 10, 9, {"sdd1_serialize"}},
  };
  for (const Case &c : cases) {
    load(c.type, 0x800);
    // Must come before cart_serialize, which goes by the version in force when it runs, for the
    // load as for the save.
    snes_set_state_version(c.version);
    TestMemSerializer mem;
    cart_serialize(cart, mem.ser());
    EXPECT_EQ(mem.bytes.size(), 0x800 + c.chip_bytes) << c.type << " v" << c.version;
    EXPECT_EQ(g_calls, c.calls) << c.type << " v" << c.version;
    g_calls.clear();
    // The same buffer now serves as the source. Ending exactly at its size shows that the load
    // takes as many bytes as the save wrote, so a component after it would not be shifted.
    mem.rewind_for_load();
    cart_serialize(cart, mem.ser());
    EXPECT_EQ(mem.pos, mem.bytes.size()) << c.type << " v" << c.version << ": the load reads what was saved";
    g_calls.clear();
  }
}

// A version-8 SuperFX state has no SuperFX block: its load reads the SRAM only, and what
// follows (here the next component's bytes) still lines up.
TEST_F(Contract, VersionEightLoadSkipsTheSuperFxBlock) {
  load(CART_SUPERFX, 0x400);
  TestMemSerializer mem;
  // A state built by hand: 1024 bytes of SRAM, then 0xAB standing for the next component. If the
  // load wrongly took a SuperFX block, the position would pass 0x400 and the 0xAB would be
  // swallowed.
  mem.bytes.assign(0x400, 0x3C);
  mem.bytes.push_back(0xAB);
  mem.rewind_for_load();
  snes_set_state_version(8);
  cart_serialize(cart, mem.ser());
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(mem.pos, 0x400u);
  // The last SRAM byte, which shows that the load filled the RAM to its end.
  EXPECT_EQ(cart->sram[0x3FF], 0x3C);
  uint8_t next = 0;
  mem.ops.transfer(mem.ser(), &next, 1);
  EXPECT_EQ(next, 0xAB);
}

TEST(CoprocMark, AdvanceRunsOnlyWhatFollowsASetMark) {
  struct Case {
    // run is the span returned to the caller and after is the mark left behind. From 1000 to 1500
    // that is 500 and 1500. From 9000 back to 1000 it must be 0, not the huge number an unsigned
    // subtraction would wrap to.
    uint64_t mark, target, run, after;
  } cases[] = {
      {COPROC_MARK_UNSET, 5000000000ull, 0, 5000000000ull},  // just reset: only set
      {1000, 1500, 500, 1500},
      {1500, 1500, 0, 1500},
      {9000, 1000, 0, 1000},  // a load or reset took the clock back: re-based
  };
  for (const Case &c : cases) {
    uint64_t mark = c.mark;
    EXPECT_EQ(coproc_mark_advance(&mark, c.target), c.run) << c.mark << " -> " << c.target;
    EXPECT_EQ(mark, c.after);
  }
}

TEST(CoprocMark, LoadKeepsTheRunningMark) {
  uint64_t mark = 1234;
  TestMemSerializer mem;
  coproc_transfer_mark(mem.ser(), &mark);
  ASSERT_EQ(mem.bytes.size(), 8u);
  // Differs from the 1234 just saved, so the check after the load can tell a kept mark from a
  // restored one.
  mark = 777;
  mem.rewind_for_load();
  // The load still consumes the 8 saved bytes, so whatever follows them lines up, but their value
  // is discarded.
  coproc_transfer_mark(mem.ser(), &mark);
  EXPECT_EQ(mark, 777u);
  EXPECT_EQ(mem.pos, 8u);
}

}  // namespace
