// The DSP-1 interpreter: catch-up timing, the ALU, jumps and calls, the host ports, the
// firmware files in both byte orders, a hand-assembled program end to end, the save block
// and the board windows of DSP-1 cartridges.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "console/cart.h"
#include "coprocessors/dsp1.h"
#include "coprocessors/upd77c25_asm.h"
#include "host/temp_tree.h"
#include "support/mem_serializer.h"
#include "support/special_files.h"

namespace {

struct Dsp1 : ::testing::Test {
  Dsp1State *dsp = dsp1_new();
  void TearDown() override { dsp1_free(dsp); }
  // Puts a program in place as loaded firmware and sets the time mark at 0.
  void load(const std::vector<uint32_t> &program, const std::vector<uint16_t> &data = {}) {
    memset(dsp->program, 0, sizeof dsp->program);
    for (size_t i = 0; i < program.size(); i++) dsp->program[i] = program[i];
    for (size_t i = 0; i < data.size(); i++) dsp->data_rom[i] = data[i];
    dsp->firmware = 1;
    dsp1_clear_registers(dsp);
    dsp1_run_until(dsp, 0);
  }
  // Runs until n instructions have run since load.
  void run_to(uint64_t n) {
    dsp1_run_until(dsp, (n * DSP1_MASTER_HZ + DSP1_CLOCK_HZ - 1) / DSP1_CLOCK_HZ);
  }
};

TEST_F(Dsp1, OneSecondOfMasterTimeRunsExactlyTheChipsClockInAnySplit) {
  load({upd::jp(upd::JMP, 0)});
  std::mt19937_64 rng(24);
  for (int round = 0; round < 3; round++) {
    dsp1_reset(dsp);
    dsp->instructions = 0;
    uint64_t now = 1000;
    dsp1_run_until(dsp, now);
    uint64_t end = now + DSP1_MASTER_HZ;
    while (now < end) {
      now += round == 0 ? 3 : 1 + rng() % (round == 1 ? 50 : 200000);
      if (now > end) now = end;
      dsp1_run_until(dsp, now);
    }
    EXPECT_EQ(dsp->instructions, 7600000u) << "round " << round;
    EXPECT_EQ(dsp->remainder, 0u);
  }
  // Three master cycles are not yet one DSP cycle; the fraction carries into the next.
  dsp1_reset(dsp);
  dsp->instructions = 0;
  dsp1_run_until(dsp, 10);
  dsp1_run_until(dsp, 12);
  EXPECT_EQ(dsp->instructions, 0u);
  dsp1_run_until(dsp, 13);
  EXPECT_EQ(dsp->instructions, 1u);
  // An earlier target runs nothing and only moves the mark back.
  dsp1_run_until(dsp, 5);
  EXPECT_EQ(dsp->instructions, 1u);
  EXPECT_EQ(dsp->mark, 5u);
}

struct AluCase {
  unsigned alu;
  uint16_t q, p;
  uint8_t carry_in, old_ov1;
  uint16_t result;
  uint8_t c, z, s0, ov0, ov1;
};

TEST_F(Dsp1, AluOperationsAndFlags) {
  const AluCase cases[] = {
      {upd::OR, 0x1200, 0x0034, 0, 0, 0x1234, 0, 0, 0, 0, 0},
      {upd::AND, 0xFF00, 0x0FF0, 0, 1, 0x0F00, 0, 0, 0, 0, 0},
      {upd::XOR, 0x5555, 0x5555, 0, 0, 0x0000, 0, 1, 0, 0, 0},
      {upd::ADD, 0x7FFF, 0x0001, 0, 0, 0x8000, 0, 0, 1, 1, 1},
      {upd::ADD, 0xFFFF, 0x0001, 0, 0, 0x0000, 1, 1, 0, 0, 0},
      {upd::SUB, 0x0000, 0x0001, 0, 0, 0xFFFF, 1, 0, 1, 0, 0},
      {upd::SUB, 0x8000, 0x0001, 0, 0, 0x7FFF, 0, 0, 0, 1, 1},
      {upd::ADC, 0x0001, 0x0001, 1, 0, 0x0003, 0, 0, 0, 0, 0},
      {upd::SBB, 0x0005, 0x0002, 1, 0, 0x0002, 0, 0, 0, 0, 0},
      {upd::INC, 0x7FFF, 0x1234, 0, 1, 0x8000, 0, 0, 1, 1, 1}, // S1 = S0: still overflowed
      {upd::DEC, 0x8000, 0x1234, 0, 1, 0x7FFF, 0, 0, 0, 1, 0}, // S1 != S0: back in range
      {upd::DEC, 0x0000, 0x1234, 0, 1, 0xFFFF, 1, 0, 1, 0, 1}, // overflow is kept
      {upd::CMP, 0x00FF, 0x0000, 0, 0, 0xFF00, 0, 0, 1, 0, 0},
      {upd::SHR1, 0x8003, 0x0000, 0, 0, 0xC001, 1, 0, 1, 0, 0},
      {upd::SHL1, 0x8001, 0x0000, 1, 0, 0x0003, 1, 0, 0, 0, 0},
      {upd::SHL2, 0x4001, 0x0000, 0, 0, 0x0007, 0, 0, 0, 0, 0},
      {upd::SHL4, 0x0123, 0x0000, 0, 0, 0x123F, 0, 0, 0, 0, 0},
      {upd::XCHG, 0x1234, 0x0000, 0, 0, 0x3412, 0, 0, 0, 0, 0},
  };
  for (const AluCase &k : cases) {
    for (unsigned acc_b = 0; acc_b < 2; acc_b++) {
      dsp1_clear_registers(dsp);
      (acc_b ? dsp->b : dsp->a) = k.q;
      (acc_b ? dsp->fa : dsp->fb).c = k.carry_in; // the carry comes from the other set
      (acc_b ? dsp->fb : dsp->fa).ov1 = k.old_ov1;
      (acc_b ? dsp->fb : dsp->fa).s1 = 1;
      dsp->k = k.p; // P is the source value: K
      dsp1_exec_op(dsp, upd::op(upd::Op{.psel = upd::PIDB, .alu = k.alu, .acc_b = acc_b, .src = upd::K}));
      const Dsp1Flags &f = acc_b ? dsp->fb : dsp->fa;
      SCOPED_TRACE(testing::Message() << "alu " << k.alu << " q " << k.q << " acc_b " << acc_b);
      EXPECT_EQ(acc_b ? dsp->b : dsp->a, k.result);
      EXPECT_EQ(f.c, k.c);
      EXPECT_EQ(f.z, k.z);
      EXPECT_EQ(f.s0, k.s0);
      EXPECT_EQ(f.ov0, k.ov0);
      EXPECT_EQ(f.ov1, k.ov1);
      EXPECT_EQ(f.s1, k.old_ov1 ? 1 : k.s0) << "S1 follows S0 unless an overflow is pending";
    }
  }
}

TEST_F(Dsp1, OperandMovesAndDataPointerModifiers) {
  dsp1_clear_registers(dsp);
  // Source 8 sets RQM even without a destination.
  dsp1_exec_op(dsp, upd::mov(upd::DR, upd::NON));
  EXPECT_EQ(dsp->rqm, 1);
  // LD to DP keeps 8 bits; OP to DP applies no modifier.
  dsp1_exec_ld(dsp, 0x1234u << 6 | upd::DDP);
  EXPECT_EQ(dsp->dp, 0x34);
  dsp->a = 0x0047;
  dsp1_exec_op(dsp, upd::op(upd::Op{.dpl = 1, .dphm = 0xF, .src = upd::A, .dst = upd::DDP}));
  EXPECT_EQ(dsp->dp, 0x47);
  // Low nibble +1 wraps inside the nibble, then the high nibble is XORed.
  dsp->dp = 0x2F;
  dsp1_exec_op(dsp, upd::op(upd::Op{.dpl = 1, .dphm = 0x3}));
  EXPECT_EQ(dsp->dp, 0x10);
  dsp1_exec_op(dsp, upd::op(upd::Op{.dpl = 2}));
  EXPECT_EQ(dsp->dp, 0x1F);
  dsp1_exec_op(dsp, upd::op(upd::Op{.dpl = 3}));
  EXPECT_EQ(dsp->dp, 0x10);
  // RP decrement wraps in 10 bits, except when RP is the destination.
  dsp->rp = 0;
  dsp1_exec_op(dsp, upd::op(upd::Op{.rpdec = 1}));
  EXPECT_EQ(dsp->rp, 0x3FF);
  dsp1_exec_op(dsp, upd::op(upd::Op{.rpdec = 1, .src = upd::RP, .dst = upd::DRP}));
  EXPECT_EQ(dsp->rp, 0x3FF);
  // K and L loads update the product registers.
  dsp->rp = 5;
  dsp->data_rom[5] = 0x4000;
  dsp1_exec_ld(dsp, 0x4000u << 6 | upd::KLR);
  EXPECT_EQ(dsp->l, 0x4000);
  EXPECT_EQ(dsp->m, 0x2000);
  EXPECT_EQ(dsp->n, 0x0000);
  dsp->dp = 0x03;
  dsp->ram[0x43] = -2;
  dsp1_exec_ld(dsp, 0x0003u << 6 | upd::KLM);
  EXPECT_EQ(dsp->k, 0xFFFE);
  EXPECT_EQ(dsp->m, 0xFFFF);
  EXPECT_EQ(dsp->n, 0xFFF4);
}

TEST_F(Dsp1, JumpConditionsCallsAndReturns) {
  struct Case {
    unsigned code;
    void (*setup)(Dsp1State *);
    bool taken;
  };
  const Case cases[] = {
      {0x080, [](Dsp1State *) {}, true},
      {0x082, [](Dsp1State *d) { d->fa.c = 1; }, true},
      {0x086, [](Dsp1State *d) { d->fa.c = 1; }, false},
      {0x08A, [](Dsp1State *d) { d->fa.z = 1; }, true},
      {0x08E, [](Dsp1State *d) { d->fb.z = 1; }, true},
      {0x092, [](Dsp1State *d) { d->fa.ov0 = 1; }, true},
      {0x09E, [](Dsp1State *d) { d->fb.ov1 = 1; }, true},
      {0x0A2, [](Dsp1State *d) { d->fa.s0 = 1; }, true},
      {0x0AE, [](Dsp1State *d) { d->fb.s1 = 1; }, true},
      {0x0B0, [](Dsp1State *d) { d->dp = 0x30; }, true},
      {0x0B1, [](Dsp1State *d) { d->dp = 0x30; }, false},
      {0x0B2, [](Dsp1State *d) { d->dp = 0x0F; }, true},
      {0x0B4, [](Dsp1State *) {}, true},
      {0x0BA, [](Dsp1State *) {}, false},
      {0x0BC, [](Dsp1State *) {}, true},
      {0x0BE, [](Dsp1State *d) { d->rqm = 1; }, true},
      {0x101, [](Dsp1State *) {}, true},
      {0x0C0, [](Dsp1State *) {}, false}, // not a condition: never jumps
  };
  for (const Case &k : cases) {
    load({upd::jp(k.code, 0x123)});
    k.setup(dsp);
    run_to(1);
    EXPECT_EQ(dsp->pc, k.taken ? 0x123 : 1) << std::hex << k.code;
  }
  // JMPSO jumps to SO.
  load({upd::ld(0x0456, upd::SOL), upd::jp(upd::JMPSO, 0)});
  run_to(2);
  EXPECT_EQ(dsp->pc, 0x456);
  // Sixteen calls fill the stack and the seventeenth wraps SP to 0; returns pop back in order.
  std::vector<uint32_t> program(2048, 0);
  for (int i = 0; i < 17; i++) program[i * 8] = upd::jp(upd::CALL, (i + 1) * 8);
  program[17 * 8] = upd::op(upd::Op{}, true);
  load(program);
  run_to(18);
  EXPECT_EQ(dsp->sp, 0) << "seventeen pushes wrapped SP to 1, the return took it to 0";
  EXPECT_EQ(dsp->pc, 16 * 8 + 1) << "the return popped the seventeenth call's entry";
  dsp->sp = 0;
  dsp->stack[15] = 0x222;
  dsp->pc = 17 * 8;
  run_to(19);
  EXPECT_EQ(dsp->sp, 15);
  EXPECT_EQ(dsp->pc, 0x222);
}

TEST_F(Dsp1, HostPortsInEightAndSixteenBitTransfers) {
  dsp->firmware = 1;
  dsp->drc = 1;
  dsp->dr = 0x12AB;
  dsp->rqm = 1;
  dsp->drs = 1;
  EXPECT_EQ(dsp1_read(dsp, 1), 0x84) << "RQM and DRC; DRS is hidden in 8-bit mode";
  EXPECT_EQ(dsp1_read(dsp, 0), 0xAB);
  EXPECT_EQ(dsp->rqm, 0);
  dsp1_write(dsp, 0, 0x5C);
  EXPECT_EQ(dsp->dr, 0x125C);
  // 16 bits: low byte then high byte, RQM falls with the second.
  dsp->drc = 0;
  dsp->drs = 0;
  dsp->rqm = 1;
  dsp->dr = 0xBEEF;
  EXPECT_EQ(dsp1_read(dsp, 0), 0xEF);
  EXPECT_EQ(dsp1_read(dsp, 1), 0x90) << "RQM and DRS between the bytes";
  EXPECT_EQ(dsp1_read(dsp, 0), 0xBE);
  EXPECT_EQ(dsp->rqm, 0);
  EXPECT_EQ(dsp->drs, 0);
  dsp->rqm = 1;
  dsp1_write(dsp, 0, 0x34);
  EXPECT_EQ(dsp->rqm, 1);
  dsp1_write(dsp, 0, 0x12);
  EXPECT_EQ(dsp->dr, 0x1234);
  EXPECT_EQ(dsp->rqm, 0);
  // Writing SR keeps RQM and clears DRS when DRC was set.
  dsp->rqm = 1;
  dsp->drs = 1;
  dsp->drc = 1;
  dsp1_exec_ld(dsp, 0x0000u << 6 | upd::DSR);
  EXPECT_EQ(dsp->rqm, 1);
  EXPECT_EQ(dsp->drs, 0);
  dsp1_write(dsp, 1, 0xFF); // status writes are ignored
  EXPECT_EQ(dsp->drc, 0);
}

TEST_F(Dsp1, HandAssembledProgramAnswersTheHost) {
  load(upd::echo_program());
  uint64_t now = 0;
  auto wait_ready = [&] {
    for (int i = 0; i < 100 && !(dsp1_read(dsp, 1) & 0x80); i++) dsp1_run_until(dsp, now += 8);
    return (dsp1_read(dsp, 1) & 0x80) != 0;
  };
  for (uint8_t v : {0x00, 0x41, 0xFF}) {
    ASSERT_TRUE(wait_ready());
    dsp1_write(dsp, 0, v);
    EXPECT_FALSE(dsp1_read(dsp, 1) & 0x80) << "the write takes the ready flag";
    ASSERT_TRUE(wait_ready());
    EXPECT_EQ(dsp1_read(dsp, 0), (uint8_t)(v + 1));
  }
}

TEST_F(Dsp1, FirmwareFilesInBothByteOrdersAndBadFiles) {
  TempTree t;
  std::vector<uint32_t> program = {0x97C000, upd::ld(0x1234, upd::DA)};
  std::vector<uint16_t> data = {0xABCD, 0x0102};
  struct Case {
    std::string name, bytes, message;
    int loaded;
  };
  const Case cases[] = {
      {"straight.rom", upd::image(program, data, false), "(straight firmware byte order)", 1},
      {"reversed.rom", upd::image(program, data, true), "(reversed firmware byte order)", 1},
      {"long.rom", upd::image(program, data, false) + "x", "is 8193 bytes, expected 8192", 0},
      {"huge.rom", std::string(9000, '\xC0'), "is 9000 bytes, expected 8192", 0},
      {"short.rom", std::string(100, '\xC0'), "is 100 bytes, expected 8192", 0},
      {"text.rom", std::string(8192, 'a'), "not a DSP-1 image in a known byte order", 0},
  };
  for (const Case &k : cases) {
    Dsp1State *d = dsp1_new();
    std::string path = t.write(k.name, k.bytes);
    testing::internal::CaptureStderr();
    EXPECT_EQ(dsp1_load_firmware(d, path.c_str()), k.loaded) << k.name;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(k.message), std::string::npos) << err;
    EXPECT_NE(err.find(path), std::string::npos) << "the message names the file";
    if (k.loaded) {
      EXPECT_EQ(d->program[0], 0x97C000u);
      EXPECT_EQ(d->program[1], program[1]);
      EXPECT_EQ(d->data_rom[0], 0xABCD);
      EXPECT_EQ(d->data_rom[1], 0x0102);
      EXPECT_EQ(d->firmware, 1);
    }
    dsp1_free(d);
  }
  EXPECT_EQ(dsp1_load_firmware(dsp, t.path("missing.rom").c_str()), 0);
}

// A folder, a pipe or a device under a firmware name is refused at once, named with what it
// is, and the search goes on.
TEST_F(Dsp1, FirmwareThatIsNoRegularFileIsRefused) {
  TempTree t;
  auto load = [&](const char *path) { return dsp1_load_firmware(dsp, path); };
  for (const SpecialRun &r : run_on_specials(t.path("dsp1-"), load)) {
    EXPECT_FALSE(r.waited) << r.reason;
    EXPECT_EQ(r.result, 0) << r.reason;
    EXPECT_EQ(r.said, "[dsp1] " + r.path + " " + r.reason + " - ignoring\n");
  }
}

TEST_F(Dsp1, SearchTakesTheEnvironmentFirstAndFallsBackToFirmwareFree) {
  TempTree t;
  std::filesystem::current_path(t.root);
  t.write("firmware/dsp1.bin", upd::image({upd::ld(1, upd::DA)}, {}, false));
  std::string env = t.write("chosen.rom", upd::image({upd::ld(2, upd::DA)}, {}, false));
  setenv("VANTORIX_DSP1_ROM", env.c_str(), 1);
  testing::internal::CaptureStderr();
  dsp1_find_firmware(dsp, nullptr);
  unsetenv("VANTORIX_DSP1_ROM");
  Dsp1State *second = dsp1_new();
  dsp1_find_firmware(second, nullptr);
  std::filesystem::remove(t.path("firmware/dsp1.bin"));
  Dsp1State *third = dsp1_new();
  dsp1_find_firmware(third, nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(dsp->program[0], upd::ld(2, upd::DA));
  EXPECT_EQ(second->program[0], upd::ld(1, upd::DA));
  EXPECT_EQ(third->firmware, 0);
  EXPECT_EQ(third->firmware_free, 1);
  EXPECT_EQ(dsp1_read(third, 1), 0x84) << "ready for a command byte";
  EXPECT_NE(err.find("no firmware found; using firmware-free HLE"), std::string::npos);
  dsp1_free(second);
  dsp1_free(third);
}

TEST_F(Dsp1, SaveBlockRoundTripsTheRunningChip) {
  load(upd::echo_program());
  dsp1_run_until(dsp, 100);
  dsp->ram[7] = -5;
  dsp->fb.ov1 = 1;
  TestMemSerializer m;
  dsp1_serialize(dsp, m.ser());
  ASSERT_EQ(m.bytes.size(), (size_t)DSP1_STATE_BYTES);
  Dsp1State *other = dsp1_new();
  memcpy(other->program, dsp->program, sizeof dsp->program);
  other->firmware = 1;
  m.rewind_for_load();
  dsp1_serialize(other, m.ser());
  EXPECT_EQ(other->pc, dsp->pc);
  EXPECT_EQ(other->ram[7], -5);
  EXPECT_EQ(other->fb.ov1, 1);
  EXPECT_EQ(other->drc, dsp->drc);
  EXPECT_EQ(other->remainder, dsp->remainder);
  dsp1_free(other);
}

// A block carrying a cycle budget that no catch-up leaves behind (one runs its whole
// budget) loads without it: the next catch-up runs only its own span.
TEST_F(Dsp1, ABlockWithALeftOverBudgetRunsOnlyTheNextSpan) {
  load({upd::jp(upd::JMP, 0)});
  run_to(100);
  dsp->budget = 50000000;
  TestMemSerializer m;
  dsp1_serialize(dsp, m.ser());
  m.rewind_for_load();
  dsp1_serialize(dsp, m.ser());
  dsp->instructions = 0;
  run_to(1100);
  EXPECT_LE(dsp->instructions, 1001u);
}

// The cartridge's DSP-1 windows on LoROM boards of both sizes and on the HiROM board.
TEST(Dsp1Board, PortsAppearInTheBoardsOwnWindows) {
  struct Case {
    CartType type;
    uint32_t rom_size;
    uint8_t bank;
    uint16_t offset;
    int port; // -1 ROM, 0 data, 1 status
  };
  const Case cases[] = {
      {CART_DSP1_LOROM, 0x100000, 0x00, 0x6000, 0}, {CART_DSP1_LOROM, 0x100000, 0x80, 0x7000, 1},
      {CART_DSP1_LOROM, 0x100000, 0x30, 0x8000, 0}, {CART_DSP1_LOROM, 0x100000, 0x3F, 0xBFFF, 0},
      {CART_DSP1_LOROM, 0x100000, 0xB0, 0xC000, 1}, {CART_DSP1_LOROM, 0x100000, 0x2F, 0x8000, -1},
      {CART_DSP1_LOROM, 0x100000, 0x60, 0x0000, -1}, {CART_DSP1_LOROM, 0x200000, 0x60, 0x0000, 0},
      {CART_DSP1_LOROM, 0x200000, 0xEF, 0x4000, 1}, {CART_DSP1_LOROM, 0x200000, 0x30, 0x8000, -1},
      {CART_DSP1_LOROM, 0x200000, 0x70, 0x0000, -1}, {CART_DSP1_HIROM, 0x100000, 0x30, 0x8000, -1},
      {CART_DSP1_HIROM, 0x100000, 0x00, 0x7000, 1},
  };
  TempTree t;
  std::filesystem::current_path(t.root); // no firmware here: the firmware-free mode
  for (const Case &k : cases) {
    std::vector<uint8_t> rom(k.rom_size, 0x5A);
    CartState *cart = cart_create(nullptr);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cart_load(cart, k.type, rom.data(), k.rom_size, 0));
    testing::internal::GetCapturedStderr();
    ASSERT_NE(cart->dsp1, nullptr);
    SCOPED_TRACE(testing::Message() << std::hex << (int)k.bank << ":" << k.offset << " rom " << k.rom_size);
    uint8_t expect = k.port < 0 ? 0x5A : k.port == 1 ? 0x84 : 0x00;
    EXPECT_EQ(cart_read(cart, k.bank, k.offset), expect);
    EXPECT_EQ(cart_rom_ptr(cart, k.bank, k.offset) == nullptr, k.port >= 0);
    if (k.port == 0) {
      cart_write(cart, k.bank, k.offset, 0x00); // multiply: the chip takes the command
      EXPECT_EQ(cart->dsp1->hle.phase, DSP1_INPUT);
    }
    cart_load(cart, CART_LOROM, rom.data(), CART_ROM_MIN, 0); // frees the chip
    free(cart->rom);
    free(cart);
  }
}

}  // namespace
