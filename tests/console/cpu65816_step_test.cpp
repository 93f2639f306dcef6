// The step rules of the 65816 core: reset, STP, NMI and IRQ entry in both modes (push
// order, vectors, cycles), WAI ended by NMI or by the IRQ line with I set and clear, the
// offers made to the 16-bit hooks and the byte order when they decline, the opcode
// address for write logs, the saved register blocks, and the optional profiles.
#include <stdlib.h>

#include "support/mem_serializer.h"
#include "tests/console/cpu65816_fixture.h"

namespace {

class CpuStepTest : public CpuTest {
 protected:
  // Four different targets, so the PC after an entry shows which vector was read.
  void vectors() {
    bus.poke16(0xFFEA, 0x9100); // native NMI
    bus.poke16(0xFFEE, 0x9200); // native IRQ
    bus.poke16(0xFFFA, 0xA100); // emulation NMI
    bus.poke16(0xFFFE, 0xA200); // emulation IRQ and BRK
  }
};

TEST_F(CpuStepTest, ResetReadsTheVectorWithTwoByteReads) {
  use_hooks();
  // The hook would accept any offer, so the two logged byte reads and the empty offer list show
  // that reset bypasses it.
  bus.accept_read16 = true;
  bus.poke16(0xFFFC, 0x8123);
  cpu->irq_line = cpu->nmi_pending = cpu->wai = cpu->stp = 1;
  cpu->brk_report = 1;
  // P = $CB is the complement of the $34 expected after reset, so every flag has to change, as
  // does E.
  load(CpuSnap{0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x77, 0x88, 0xCB, 0});
  cpu_reset(cpu);
  EXPECT_EQ(snap(), (CpuSnap{0, 0, 0, 0x0100, 0, 0x8123, 0, 0, 0x34, 1}));
  EXPECT_EQ(cpu->irq_line | cpu->nmi_pending | cpu->wai | cpu->stp, 0);
  // The report setting is configuration, not CPU state: reset keeps it.
  EXPECT_EQ(cpu->brk_report, 1);
  EXPECT_TRUE(bus.offers.empty());
  ASSERT_EQ(bus.log.size(), 2u);
  EXPECT_EQ(bus.log[0].addr, 0xFFFCu);
  EXPECT_EQ(bus.log[1].addr, 0xFFFDu);
}

// Makes its own record because SetUp has already switched off the BRK report in the fixture's.
TEST_F(CpuStepTest, NewRecordReportsBrkAndHasNoHooks) {
  Cpu65816 *c = cpu_new(&bus, TestBus::read8, TestBus::write8);
  EXPECT_EQ(c->brk_report, 1);
  EXPECT_EQ(c->read16, nullptr);
  EXPECT_EQ(c->write16, nullptr);
  EXPECT_EQ(c->a | c->x | c->y | c->s | c->pc | c->e, 0);
  cpu_free(c);
}

TEST_F(CpuStepTest, StoppedStepDoesNothing) {
  code({0xDB, 0xEA});
  EXPECT_EQ(step(), 3u);
  CpuSnap before = snap();
  cpu->nmi_pending = 1;
  cpu->irq_line = 1;
  cpu->i_flag = 0;
  before.p = cpu_pack_p(cpu);
  for (int i = 0; i < 3; i++) EXPECT_EQ(step(), 1u);
  EXPECT_EQ(snap(), before);
  // Not even an opcode fetch: a stopped step costs one cycle and leaves the bus alone.
  EXPECT_TRUE(bus.log.empty());
  EXPECT_EQ(cpu->nmi_pending, 1);
}

// Native entry pushes PB, PC high, PC low and P; emulation entry leaves out PB, so it pushes one
// byte fewer and takes one cycle less. s_out is s_in less the pushes, wrapped: $0001 - 4 = $FFFD
// in native mode, but $0100 - 3 gives $01FD in emulation mode, where S stays in page 1.
struct EntryRow {
  const char *name;
  bool emulation, nmi;
  uint16_t s_in, s_out;
  std::vector<Poke> pushed; // in push order
  uint16_t pc_out;
  unsigned cycles;
};

// Interrupted code: PB:PC = $12:8000 with P = $0B (C, Z, D); I is clear for the IRQ rows
// and set for the NMI rows, which must be taken anyway.
TEST_F(CpuStepTest, InterruptEntryPushOrderVectorsAndCycles) {
  const EntryRow rows[] = {
      {"native IRQ", false, false, 0x01FF, 0x01FB,
       {{0x01FF, 0x12}, {0x01FE, 0x80}, {0x01FD, 0x00}, {0x01FC, 0x0B}}, 0x9200, 8},
      {"native NMI", false, true, 0x01FF, 0x01FB,
       {{0x01FF, 0x12}, {0x01FE, 0x80}, {0x01FD, 0x00}, {0x01FC, 0x0F}}, 0x9100, 8},
      {"native IRQ wraps S in bank 0", false, false, 0x0001, 0xFFFD,
       {{0x0001, 0x12}, {0x0000, 0x80}, {0xFFFF, 0x00}, {0xFFFE, 0x0B}}, 0x9200, 8},
      {"emulation IRQ", true, false, 0x01FF, 0x01FC,
       {{0x01FF, 0x80}, {0x01FE, 0x00}, {0x01FD, 0x2B}}, 0xA200, 7},
      {"emulation NMI", true, true, 0x01FF, 0x01FC,
       {{0x01FF, 0x80}, {0x01FE, 0x00}, {0x01FD, 0x2F}}, 0xA100, 7},
      {"emulation IRQ wraps S in page 1", true, false, 0x0100, 0x01FD,
       {{0x0100, 0x80}, {0x01FF, 0x00}, {0x01FE, 0x2B}}, 0xA200, 7},
  };
  for (const EntryRow &r : rows) {
    SCOPED_TRACE(r.name);
    // Must come before vectors(), since it zeroes every touched address, the vectors included.
    bus.clear();
    vectors();
    // Emulation rows also set bits 4 and 5. An IRQ there starts from $3B and pushes $2B, because a
    // hardware interrupt pushes bit 4 clear; the NMI's $3F becomes $2F.
    uint8_t p = (uint8_t)((r.emulation ? 0x3B : 0x0B) | (r.nmi ? 0x04 : 0));
    load(CpuSnap{0x1234, 0x56, 0x78, r.s_in, 0, 0x8000, 0x7E, 0x12, p, (uint8_t)r.emulation});
    // Has to follow load(), because code() writes at the current PB:PC.
    code({0xEA});
    // Every row starts waiting, so each also shows that the entry ends WAI.
    cpu->wai = 1;
    if (r.nmi)
      cpu->nmi_pending = 1;
    else
      cpu->irq_line = 1;
    EXPECT_EQ(step(), r.cycles);
    std::vector<BusAccess> w = writes();
    // Stops here on a mismatch, since the loop indexes pushed by the number of writes seen.
    ASSERT_EQ(w.size(), r.pushed.size());
    for (size_t i = 0; i < w.size(); i++) {
      EXPECT_EQ(w[i].addr, r.pushed[i].addr) << i;
      EXPECT_EQ(w[i].value, r.pushed[i].value) << i;
    }
    EXPECT_EQ(cpu->s, r.s_out);
    EXPECT_EQ(cpu->pc, r.pc_out);
    EXPECT_EQ(cpu->pb, 0);
    EXPECT_EQ(cpu->i_flag, 1);
    EXPECT_EQ(cpu->d_flag, 0);
    EXPECT_EQ(cpu->wai, 0);
    // Taking the IRQ drops the line in this core, so one raise gives one entry.
    EXPECT_EQ(cpu->irq_line, 0);
    EXPECT_EQ(cpu->nmi_pending, 0);
    EXPECT_EQ(cpu->a, 0x1234);
  }
}

TEST_F(CpuStepTest, IrqWithISetIsNotTaken) {
  vectors();
  code({0xE8});
  cpu->irq_line = 1;
  EXPECT_EQ(step(), 2u);
  EXPECT_EQ(cpu->x, 1);
  // A masked IRQ stays pending rather than being lost.
  EXPECT_EQ(cpu->irq_line, 1);
  EXPECT_TRUE(writes().empty());
}

TEST_F(CpuStepTest, WaiHoldsUntilTheIrqLineThenContinuesWithISet) {
  vectors();
  code({0xCB, 0xE8});
  EXPECT_EQ(step(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(step(), 1u);
    EXPECT_TRUE(bus.log.empty());
  }
  // PC already points past WAI while the core waits.
  EXPECT_EQ(cpu->pc, 0x8001);
  cpu->irq_line = 1;
  // Ending the wait costs no extra cycle: the same step runs the INX in its usual two.
  EXPECT_EQ(step(), 2u); // the INX after WAI, no interrupt
  EXPECT_EQ(cpu->x, 1);
  EXPECT_EQ(cpu->wai, 0);
  EXPECT_EQ(cpu->irq_line, 1);
  EXPECT_TRUE(writes().empty());
}

TEST_F(CpuStepTest, WaiEndedByIrqWithIClearTakesTheIrq) {
  vectors();
  cpu->i_flag = 0;
  code({0xCB, 0xE8});
  step();
  EXPECT_EQ(step(), 1u);
  cpu->irq_line = 1;
  EXPECT_EQ(step(), 8u);
  EXPECT_EQ(cpu->pc, 0x9200);
  EXPECT_EQ(bus.peek(0x01FE), 0x80); // returns to the INX at $8001
  EXPECT_EQ(bus.peek(0x01FD), 0x01);
  EXPECT_EQ(cpu->wai, 0);
  EXPECT_EQ(cpu->irq_line, 0);
}

TEST_F(CpuStepTest, NmiEndsWai) {
  vectors();
  code({0xCB});
  step();
  EXPECT_EQ(step(), 1u);
  cpu->nmi_pending = 1;
  EXPECT_EQ(step(), 8u);
  EXPECT_EQ(cpu->pc, 0x9100);
  EXPECT_EQ(cpu->wai, 0);
}

TEST_F(CpuStepTest, VectorGoesThroughTheReadHook) {
  use_hooks();
  vectors();
  bus.accept_read16 = true;
  cpu->nmi_pending = 1;
  step();
  EXPECT_EQ(cpu->pc, 0x9100);
  // The vector is the only offer: the pushes go out as single bytes even with a write hook
  // installed.
  ASSERT_EQ(bus.offers.size(), 1u);
  EXPECT_EQ(bus.offers[0].lo, 0xFFEAu);
  EXPECT_EQ(bus.offers[0].hi, 0xFFEBu);
  for (const BusAccess &a : bus.log) EXPECT_EQ(a.kind, 'w');

  bus.accept_read16 = false;
  cpu->nmi_pending = 1;
  step();
  EXPECT_EQ(cpu->pc, 0x9100);
  // Four pushes come first, then the two vector bytes, low before high, now that the hook
  // declines.
  ASSERT_EQ(bus.log.size(), 6u);
  EXPECT_EQ(bus.log[4].addr, 0xFFEAu);
  EXPECT_EQ(bus.log[5].addr, 0xFFEBu);
}

TEST_F(CpuStepTest, SixteenBitReadsAreOfferedToTheHook) {
  use_hooks();
  bus.accept_read16 = true;
  // P = 0 makes A 16 bits wide. D + $FF = $FFFF holds the pointer $FFFF, which DB extends to
  // $7E:FFFF.
  load(CpuSnap{0, 0, 0, 0x01FF, 0xFF00, 0x8000, 0x7E, 0x00, 0x00, 0});
  code({0xB2, 0xFF}); // LDA ($FF): pointer at $FFFF/$0000
  bus.poke(0x00FFFF, 0xFF);
  bus.poke(0x000000, 0xFF);
  bus.poke16(0x7EFFFF, 0xBEEF);
  bus.poke(0x7F0000, 0xBE);
  step();
  EXPECT_EQ(cpu->a, 0xBEEF);
  ASSERT_EQ(bus.offers.size(), 2u);
  EXPECT_EQ(bus.offers[0].lo, 0x00FFFFu); // pointer, high byte wraps in bank 0
  EXPECT_EQ(bus.offers[0].hi, 0x000000u);
  EXPECT_EQ(bus.offers[1].lo, 0x7EFFFFu); // data, high byte in the next bank
  EXPECT_EQ(bus.offers[1].hi, 0x7F0000u);
  EXPECT_EQ(bus.log.size(), 2u); // only the opcode and operand bytes went through read8

  // 8-bit operands never reach the hook.
  load(CpuSnap{0, 0, 0, 0x01FF, 0, 0x8000, 0x7E, 0x00, 0x30, 0});
  code({0xA5, 0x10});
  step();
  EXPECT_TRUE(bus.offers.empty());
}

TEST_F(CpuStepTest, StoresOfferTheWriteHookThenWriteLowFirst) {
  use_hooks();
  load(CpuSnap{0xBEEF, 0, 0, 0x01FF, 0, 0x8000, 0x7E, 0x00, 0x00, 0});
  code({0x8D, 0x00, 0x20});
  step();
  ASSERT_EQ(bus.offers.size(), 1u);
  EXPECT_EQ(bus.offers[0].kind, 'w');
  EXPECT_EQ(bus.offers[0].lo, 0x7E2000u);
  EXPECT_EQ(bus.offers[0].hi, 0x7E2001u);
  EXPECT_EQ(bus.offers[0].value, 0xBEEF);
  EXPECT_FALSE(bus.offers[0].rmw);
  EXPECT_TRUE(writes() == (std::vector<BusAccess>{{'w', 0x7E2000, 0xEF}, {'w', 0x7E2001, 0xBE}}));

  bus.accept_write16 = true;
  load(CpuSnap{0x1234, 0, 0, 0x01FF, 0, 0x8000, 0x7E, 0x00, 0x00, 0});
  // The STA is still in memory and load() has rewound PC, so the same instruction runs again.
  step();
  // An accepted offer replaces both byte writes; the hook stores straight into memory without
  // logging.
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(bus.peek(0x7E2000), 0x34);
  EXPECT_EQ(bus.peek(0x7E2001), 0x12);
}

TEST_F(CpuStepTest, ReadModifyWriteOffersTheHookThenWritesHighFirst) {
  use_hooks();
  load(CpuSnap{0, 0, 0, 0x01FF, 0, 0x8000, 0x7E, 0x00, 0x00, 0});
  code({0xEE, 0x00, 0x20}); // INC $2000, 16-bit
  bus.poke16(0x7E2000, 0x12FF);
  step();
  ASSERT_EQ(bus.offers.size(), 2u);
  EXPECT_EQ(bus.offers[0].kind, 'r');
  EXPECT_EQ(bus.offers[1].kind, 'w');
  EXPECT_EQ(bus.offers[1].value, 0x1300);
  EXPECT_TRUE(bus.offers[1].rmw);
  EXPECT_TRUE(writes() == (std::vector<BusAccess>{{'w', 0x7E2001, 0x13}, {'w', 0x7E2000, 0x00}}));

  bus.accept_write16 = true;
  load(CpuSnap{0, 0, 0, 0x01FF, 0, 0x8000, 0x7E, 0x00, 0x00, 0});
  step();
  EXPECT_TRUE(writes().empty());
  // The second INC starts from the $1300 left by the first, giving $1301.
  EXPECT_EQ(bus.peek(0x7E2000), 0x01);
  EXPECT_EQ(bus.peek(0x7E2001), 0x13);
}

TEST_F(CpuStepTest, OpcodeAddressIsPublished) {
  load(CpuSnap{0, 0, 0, 0x01FF, 0, 0xABCD, 0, 0x5E, 0x30, 0});
  code({0xEA});
  step();
  EXPECT_EQ(g_cpu_opcode_addr, 0x5EABCDu);
}

TEST_F(CpuStepTest, BrkReportNamesTheBrkAddress) {
  cpu_set_brk_report(cpu, 1);
  // P = $20 sets M only, hence m=1 x=0 in the message. The reported S is the value before BRK
  // pushes anything.
  load(CpuSnap{0, 0, 0, 0x01F0, 0, 0x8000, 0, 0x12, 0x20, 0});
  code({0x00, 0x00});
  testing::internal::CaptureStderr();
  step();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[brk] architectural BRK at $12:8000 (m=1 x=0 e=0 sp=$01F0) -- vectoring"),
            std::string::npos)
      << err;
  cpu_set_brk_report(cpu, 0);
  // The first BRK moved PC and S, so both are put back before the silent run.
  load(CpuSnap{0, 0, 0, 0x01F0, 0, 0x8000, 0, 0x12, 0x20, 0});
  testing::internal::CaptureStderr();
  step();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(CpuStepTest, RegisterBlockRoundTrips) {
  // The registers hold distinct bytes, so swapped fields or byte order would show.
  load(CpuSnap{0x1122, 0x3344, 0x5566, 0x7788, 0x99AA, 0xBBCC, 0xDD, 0xEE, 0xA5, 1});
  cpu->irq_line = 1;
  cpu->wai = 1;
  cpu->brk_report = 0;
  TestMemSerializer out;
  cpu_serialize(cpu, out.ser());
  ASSERT_EQ(out.bytes.size(), 28u);
  EXPECT_EQ(out.bytes[0], 0x22);
  EXPECT_EQ(out.bytes[1], 0x11);
  EXPECT_EQ(out.bytes[12], 0xEE); // PB
  EXPECT_EQ(out.bytes[13], 0xDD); // DB
  EXPECT_EQ(out.bytes[22], 1);    // E
  EXPECT_EQ(out.bytes[23], 1);    // IRQ line
  EXPECT_EQ(out.bytes[25], 1);    // WAI
  EXPECT_EQ(out.bytes[27], 0);    // BRK report

  // A null bus context will do because this record is never stepped.
  Cpu65816 *copy = cpu_new(nullptr, TestBus::read8, TestBus::write8);
  out.rewind_for_load();
  cpu_serialize(copy, out.ser());
  // Compares raw memory from a onward, so the saved fields must stay contiguous in the record, in
  // the order they are saved.
  EXPECT_EQ(memcmp(&copy->a, &cpu->a, 28), 0);
  cpu_free(copy);
}

TEST_F(CpuStepTest, RegisterFileInitAndSave) {
  CpuRegs *regs = cpu_regs_create();
  ASSERT_NE(regs, nullptr);
  regs->irq_line = 1;
  regs->a = 0xFFFF;
  cpu_regs_init(regs);
  EXPECT_EQ(regs->a | regs->x | regs->y | regs->pc | regs->d | regs->pb | regs->db, 0);
  EXPECT_EQ(regs->s, 0x0100);
  EXPECT_EQ(regs->c_flag | regs->z_flag | regs->v_flag | regs->n_flag | regs->d_flag, 0);
  // ANDed, so each of the four has to be 1.
  EXPECT_EQ(regs->i_flag & regs->x_flag & regs->m_flag & regs->e, 1);
  EXPECT_EQ(regs->irq_line, 1); // not written by init

  TestMemSerializer out;
  cpu_regs_serialize(regs, out.ser());
  ASSERT_EQ(out.bytes.size(), 24u);
  EXPECT_EQ(out.bytes[6], 0x00); // S low
  EXPECT_EQ(out.bytes[7], 0x01); // S high
  CpuRegs *copy = cpu_regs_create();
  out.rewind_for_load();
  cpu_regs_serialize(copy, out.ser());
  EXPECT_EQ(memcmp(copy, regs, sizeof(CpuRegs)), 0);
  // Released with free, so cpu_regs_create must return malloc memory.
  free(copy);
  free(regs);
}

TEST_F(CpuStepTest, ProfilesFollowTheirSwitches) {
  setenv("VANTORIX_PHASE_MS", "1", 1);
  // A value of "0" counts as off, just like an unset variable.
  setenv("VANTORIX_INTERP_OPCODE_HIST", "0", 1);
  cpu_profile_read_switches();
  EXPECT_TRUE(g_cpu_profile.phase_on);
  EXPECT_FALSE(g_cpu_profile.opcode_hist_on);
  code({0x80, 0xFE}); // BRA to itself
  for (int i = 0; i < 64; i++) EXPECT_EQ(step(), 3u);
  // One step in eight is sampled: 64 / 8 = 8.
  EXPECT_EQ(g_cpu_profile.phase_samples, 8u);
  // The multiplication wraps at 32 bits and the top 12 bits pick the bucket: $8000 gives
  // $BCD88000, so bucket $BCD. A change to the core's hash must be repeated here.
  uint32_t bucket = (uint32_t)(0x008000u * 2654435761u) >> 20;
  EXPECT_EQ(g_cpu_profile.phase_hits[bucket], 8u);
  EXPECT_EQ(g_cpu_profile.phase_last_pc[bucket], 0x008000u);

  setenv("VANTORIX_INTERP_OPCODE_HIST", "yes", 1);
  unsetenv("VANTORIX_PHASE_MS");
  cpu_profile_read_switches();
  for (int i = 0; i < 128; i++) step();
  // Reading the switches again also zeroes the earlier counts.
  EXPECT_EQ(g_cpu_profile.phase_samples, 0u);
  // Opcodes are sampled once in 64 steps: 128 / 64 = 2.
  EXPECT_EQ(g_cpu_profile.opcode_count[0x80], 2u);

  // The profile is global, so it is switched off again before other tests run.
  unsetenv("VANTORIX_INTERP_OPCODE_HIST");
  cpu_profile_read_switches();
  EXPECT_FALSE(g_cpu_profile.phase_on || g_cpu_profile.opcode_hist_on);
}

TEST_F(CpuStepTest, ClockAdvances) {
  uint64_t a = host_now_ns();
  uint64_t b = host_now_ns();
  // Two readings may be equal on a coarse clock; only going backwards is an error.
  EXPECT_GT(a, 0u);
  EXPECT_GE(b, a);
}

} // namespace

// Runs in native mode, where bits 4 and 5 are the ordinary X and M flags, so all 256 values can
// survive the trip.
TEST_F(CpuStepTest, StatusByteRoundTripsThroughTheFlagBytes) {
  for (int p = 0; p < 256; p++) {
    cpu_set_p(cpu, (uint8_t)p);
    ASSERT_EQ(cpu_pack_p(cpu), p);
  }
}
