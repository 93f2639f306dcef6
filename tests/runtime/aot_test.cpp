// The compiled-body table: the empty table interprets everything; a table with one ROM
// body and one guarded work-RAM body gives the specified verdicts, the FastROM mirror
// included; and the package-variant registry holds at most 32 entries.
#include "runtime/aot.h"

#include <string>

#include "console/snes.h"
#include "runtime_fixture.h"

// Each AotTest starts a ROM, passes the fixture's own entries and guards to aot_set_tables, then
// asks for verdicts, calls a body directly or lets interp_bridge reach one. The call count and the
// value 0x4242 in the accumulator show whether a body really ran. TearDown installs the empty
// table again, so no test leaves its entries behind. The registry test needs no fixture: it drops
// the packages before and after its work.
static int s_calls;
// The 1 it returns comes back from aot_try_call, where 0 means that no body ran.
static int32_t body_ok(CpuState *state) {
  s_calls++;
  state->a = 0x4242;
  return 1;
}

struct AotTest : RuntimeFixture {
  AotEntry entries[2] = {};
  AotRamGuard guards[1] = {};

  void SetUp() override {
    RuntimeFixture::SetUp();
    ASSERT_TRUE(start("hello.sfc"));
    s_calls = 0;
    entries[0].address = 0x008000; // ROM body, 8-bit M and X only
    // Index 3 is the width with both m and x_flag set; the other widths stay null and so have no
    // body.
    entries[0].bodies[3] = body_ok;
    entries[0].flag = 2;
    entries[1].address = 0x7E2000; // work-RAM body for every width
    for (AotBody &b : entries[1].bodies) b = body_ok;
    // The hash is taken after these bytes (0x10 to 0x13) are stored, so the guard matches until a
    // test changes one of them.
    for (int i = 0; i < 4; i++) g_ram[0x2000 + i] = (uint8_t)(0x10 + i);
    guards[0] = {0x7E2000, 4, aot_fnv1a(&g_ram[0x2000], 4)};
  }
  void TearDown() override { aot_set_tables(nullptr, 0, nullptr, 0); }
};

TEST_F(AotTest, EmptyTableSendsEverythingToTheInterpreter) {
  aot_set_tables(nullptr, 0, nullptr, 0);
  const uint32_t addresses[] = {0x008000, 0x808000, 0x7E2000, 0xC00000, 0xFFFFFF};
  for (uint32_t a : addresses) {
    EXPECT_EQ(aot_try_call(&g_cpu_state, a, 2), 0);
    EXPECT_FALSE(aot_body_available(&g_cpu_state, a));
    EXPECT_EQ(aot_entry_flag(a), 0);
    EXPECT_STREQ(aot_policy_verdict(a, 3), "missing_entry");
  }
  EXPECT_EQ(s_calls, 0);
}

// width is an index into the entry's bodies, 0 to 3.
struct VerdictCase {
  uint32_t address;
  uint32_t width;
  const char *verdict;
};

TEST_F(AotTest, VerdictsOfARomBodyAndAGuardedWorkRamBody) {
  aot_set_tables(entries, 2, guards, 1);
  const VerdictCase cases[] = {
      {0x008000, 3, "compiled_entry_available_check_policy"},
      {0x808000, 3, "compiled_entry_available_check_policy"}, // FastROM mirror of the same byte
      {0x008000, 0, "missing_exact_variant"},
      {0x008003, 3, "missing_entry"},
      {0x408000, 3, "missing_entry"}, // bit 6 set: no mirror test
      {0x7E2000, 1, "compiled_entry_available_check_policy"},
  };
  for (const VerdictCase &c : cases)
    EXPECT_STREQ(aot_policy_verdict(c.address, c.width), c.verdict) << std::hex << c.address;
  // Width 0 has a body in this entry, so only the guard can cause the refusal.
  g_ram[0x2001] ^= 0xFF;
  EXPECT_STREQ(aot_policy_verdict(0x7E2000, 0), "ram_guard_mismatch");
  // A work-RAM body needs a guard: with none registered it is refused even though the entry
  // exists.
  aot_set_tables(entries, 2, nullptr, 0);
  EXPECT_STREQ(aot_policy_verdict(0x7E2000, 0), "ram_guard_missing");
}

TEST_F(AotTest, CallsRunTheBodyForTheirWidthAndMirror) {
  aot_set_tables(entries, 2, guards, 1);
  g_cpu_state.m = g_cpu_state.x_flag = 1;
  EXPECT_EQ(aot_try_call(&g_cpu_state, 0x808000, 3), 1);
  EXPECT_EQ(g_cpu_state.call_kind, 3);
  EXPECT_EQ(g_cpu_state.a, 0x4242);
  EXPECT_EQ(aot_entry_flag(0x808000), 2);
  // m = 0 with x_flag = 1 is no longer index 3, so the ROM entry has no body for it, while the
  // work-RAM entry has one for every width.
  g_cpu_state.m = 0;
  EXPECT_FALSE(aot_body_available(&g_cpu_state, 0x008000));
  EXPECT_TRUE(aot_body_available(&g_cpu_state, 0x7E2000));
  EXPECT_EQ(s_calls, 1);
}

TEST_F(AotTest, ChangedWorkRamRefusesTheBodyAndReportsAtPowersOfTwo) {
  aot_set_tables(entries, 2, guards, 1);
  // The byte was 0x13, so the hash no longer matches.
  g_ram[0x2003] = 0;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 9; i++) EXPECT_EQ(aot_try_call(&g_cpu_state, 0x7E2000, 2), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[x1]"), std::string::npos);
  EXPECT_NE(err.find("[x2]"), std::string::npos);
  EXPECT_NE(err.find("[x4]"), std::string::npos);
  EXPECT_NE(err.find("[x8]"), std::string::npos);
  EXPECT_EQ(err.find("[x3]"), std::string::npos);
  EXPECT_EQ(err.find("[x9]"), std::string::npos);
  EXPECT_EQ(s_calls, 0);
}

TEST_F(AotTest, BridgeHandsACallToItsBodyAndContinuesAfterIt) {
  aot_set_tables(entries, 2, guards, 1);
  native8();
  // JSR $2000 (the guarded body), then STA $1F00 and an exit.
  poke(0x1000, {0x20, 0x00, 0x20, 0x8D, 0x00, 0x1F, 0xEA});
  // JSR and STA take three bytes each: 0x1000 + 6 is the NOP, where the bridge stops.
  const uint32_t exit_pc = 0x7E1006;
  g_cpu_state.pb = 0x7E;
  interp_bridge(&g_cpu_state, 0x7E1000, g_cpu_state.s, nullptr, nullptr, 0, 0, 0, 0, &exit_pc, 1, 0);
  EXPECT_EQ(s_calls, 1);
  // The low byte of the body's 0x4242, as the accumulator is 8 bits wide here.
  EXPECT_EQ(g_ram[0x1F00], 0x42);
}

// Zeroing leaves every field but the id empty, which is what the defaults are tested on.
static PackageVariantDesc variant(const char *id) {
  PackageVariantDesc d;
  memset(&d, 0, sizeof d);
  snprintf(d.id, sizeof d.id, "%s", id);
  return d;
}

TEST(VariantRegistry, RefusesThe33rdEntryAndFillsDefaults) {
  variant_drop_packages();
  PackageVariantDesc d = variant("pkg.0");
  // Above the limit of 8, to which registration cuts it.
  d.boot_poke_count = 12;
  PackageVariant *v = variant_register_package(&d);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v->desc.display_name, "pkg.0");
  EXPECT_STREQ(v->desc.save_namespace, "pkg.0");
  EXPECT_STREQ(v->desc.selector_group, "default");
  EXPECT_EQ(v->desc.boot_poke_count, 8);
  EXPECT_STREQ(v->status, "not yet checked");
  // pkg.1 to pkg.31 join pkg.0, which makes 32.
  for (int i = 1; i < 32; i++) {
    PackageVariantDesc e = variant(("pkg." + std::to_string(i)).c_str());
    EXPECT_NE(variant_register_package(&e), nullptr);
  }
  EXPECT_EQ(variant_count(), 32);
  // A known id must be found before the capacity is checked, or a full registry would refuse the
  // replacement.
  EXPECT_NE(variant_register_package(&d), nullptr); // same id: replaced in place
  EXPECT_EQ(variant_count(), 32);
  PackageVariantDesc extra = variant("pkg.32");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(variant_register_package(&extra), nullptr);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[variant] registry full (32); 'pkg.32' dropped\n");
  PackageVariantDesc empty = variant("");
  EXPECT_EQ(variant_register_package(&empty), nullptr);
  EXPECT_EQ(variant_register_package(nullptr), nullptr);
  variant_drop_packages();
  EXPECT_EQ(variant_count(), 0);
  EXPECT_EQ(variant_selected(), nullptr);
}
