// The CX4: catch-up timing, the register window, DMA and its fault lock, the cache loader,
// the data ROM (spot entries, the golden CRC of the whole table, the file cross-check),
// the instruction groups, and the test programs on the whole machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "console/cart.h"
#include "coprocessors/cx4.h"
#include "host/log.h"
#include "host/temp_tree.h"
#include "runtime/runtime_fixture.h"
#include "support/mem_serializer.h"
#include "support/special_files.h"

namespace {

std::string last_host_line() {
  static HostLogEntry kept[HOST_LOG_RING];
  size_t n = host_log_breadcrumbs(kept, HOST_LOG_RING);
  return n ? kept[n - 1].text : "";
}

// Master time that gives exactly n CX4 cycles from a mark at 0.
uint64_t master_for(uint64_t n) { return (n * CX4_MASTER_HZ + CX4_CLOCK_HZ - 1) / CX4_CLOCK_HZ; }

struct Cx4 : ::testing::Test {
  std::vector<uint8_t> rom = std::vector<uint8_t>(0x10000, 0);
  std::vector<uint8_t> sram = std::vector<uint8_t>(0x2000, 0);
  Cx4State *c = cx4_new(rom.data(), (uint32_t)rom.size(), sram.data(), (uint32_t)sram.size());
  void SetUp() override {
    cx4_synthesize_data_rom(c->data_rom);
    c->data_rom_ready = 1;
    cx4_run_until(c, 0);
  }
  void TearDown() override { cx4_free(c); }
  // Puts a program at ROM $00:8000 (ROM offset 0) and starts it at PC 0.
  void start(const std::vector<uint16_t> &program) {
    for (size_t i = 0; i < program.size(); i++) {
      rom[2 * i] = (uint8_t)program[i];
      rom[2 * i + 1] = (uint8_t)(program[i] >> 8);
    }
    cx4_write(c, 0x7F49, 0x00);
    cx4_write(c, 0x7F4A, 0x80);
    cx4_write(c, 0x7F4B, 0x00);
    cx4_write(c, 0x7F4D, 0);
    cx4_write(c, 0x7F4E, 0);
    cx4_write(c, 0x7F4F, 0);
  }
  // One instruction from a page already resident at PB 0 (the reset tags name address 0).
  void exec(uint16_t word) {
    c->halted = 0;
    c->cache[c->cache_page][c->pc] = word;
    c->budget = 100;
    cx4_step(c);
  }
};

TEST_F(Cx4, OneFrameOfMasterTimeGivesItsCyclesAndCarriesTheRest) {
  // A counts loop turns: add (1 cycle), jump (3 cycles), after a 256-word cache load
  // from ROM at 4 cycles a word.
  start({0x8401, 0x0800});
  cx4_run_until(c, 357368);
  EXPECT_EQ(c->remainder, 3082936u);
  EXPECT_EQ(c->a, 82941u) << "(332787 - 1024) / 4 turns, the last add still inside the budget";
  EXPECT_EQ(c->budget, -1) << "the overshoot of the last jump is a debt";
  // Any split of the same time gives the same run.
  Cx4State *d = cx4_new(rom.data(), (uint32_t)rom.size(), nullptr, 0);
  cx4_run_until(d, 0);
  cx4_write(d, 0x7F4A, 0x80);
  cx4_write(d, 0x7F4F, 0);
  for (uint64_t t = 7; t < 357368; t += 7 + t % 991) cx4_run_until(d, t);
  cx4_run_until(d, 357368);
  EXPECT_EQ(d->a, c->a);
  EXPECT_EQ(d->budget, c->budget);
  EXPECT_EQ(d->remainder, c->remainder);
  cx4_free(d);
}

// A block carrying a cycle budget that no catch-up leaves behind (at rest it is used up)
// loads without it: the next catch-up runs only its own span.
TEST_F(Cx4, ABlockWithALeftOverBudgetRunsOnlyTheNextSpan) {
  start({0x8401, 0x0800}); // A counts turns of 4 cycles
  cx4_run_until(c, master_for(2000));
  c->budget = 50000000;
  TestMemSerializer block;
  cx4_serialize(c, block.ser());
  block.rewind_for_load();
  cx4_serialize(c, block.ser());
  uint32_t before = c->a;
  cx4_run_until(c, c->mark + master_for(4000));
  EXPECT_LE((c->a - before) & 0xFFFFFF, 1001u) << "4000 cycles are 1000 turns";
}

TEST_F(Cx4, HaltedChipSavesUpNoTimeAndNestedCatchUpsReturn) {
  cx4_run_until(c, 1000000);
  EXPECT_EQ(c->budget, 0);
  c->running = 1;
  cx4_run_until(c, 2000000);
  EXPECT_EQ(c->budget, 0);
  EXPECT_EQ(c->mark, 1000000u) << "a nested catch-up leaves the mark";
  c->running = 0;
  cx4_run_until(c, 500);
  EXPECT_EQ(c->mark, 500u) << "an earlier time only moves the mark back";
}

TEST_F(Cx4, RegisterWindow) {
  EXPECT_EQ(cx4_read(c, 0x7F50), 0x33);
  EXPECT_EQ(cx4_read(c, 0x7F52), 0x01);
  cx4_write(c, 0x7F40, 0x12);
  EXPECT_EQ(cx4_read(c, 0x6F40), 0x12) << "$6F40 reaches the same register";
  EXPECT_EQ(cx4_read(c, 0x6C00), 0x00);
  cx4_write(c, 0x6C00, 0x55);
  EXPECT_EQ(cx4_read(c, 0x7C00), 0x00);
  cx4_write(c, 0x6005, 0xAB);
  EXPECT_EQ(cx4_read(c, 0x7005), 0xAB) << "both RAM windows";
  EXPECT_EQ(cx4_ram_ptr(c, 0x6005), &c->ram[5]);
  EXPECT_EQ(cx4_ram_ptr(c, 0x6C05), nullptr);
  cx4_write(c, 0x7F83, 0x01);
  cx4_write(c, 0x7FC4, 0x02); // the second GPR window
  cx4_write(c, 0x7F85, 0x03);
  EXPECT_EQ(c->gpr[1], 0x030201u);
  EXPECT_EQ(cx4_read(c, 0x7FC5), 0x03);
  cx4_write(c, 0x7F50, 0x52);
  EXPECT_EQ(c->rom_wait, 5);
  EXPECT_EQ(c->ram_wait, 2);
  EXPECT_EQ(cx4_read(c, 0x7F5E), 0x00) << "halted, nothing pending";
  // A start while running only stores the start PC.
  start({0x0800});
  EXPECT_EQ(cx4_read(c, 0x7F5E) & 0x40, 0x40);
  c->pc = 0x10;
  cx4_write(c, 0x7F4F, 0x20);
  EXPECT_EQ(c->pc, 0x10);
  EXPECT_EQ(cx4_read(c, 0x7F4F), 0x20);
  // Suspend for 32 cycles: the next pass spends them at once.
  cx4_write(c, 0x7F56, 0);
  EXPECT_EQ(cx4_read(c, 0x7F5E) & 1, 1);
  EXPECT_EQ(cx4_read(c, 0x7F58), 0x00);
  uint64_t now = c->mark;
  cx4_run_until(c, now + 2);
  EXPECT_EQ(cx4_read(c, 0x7F5E) & 1, 0);
  EXPECT_LT(c->budget, -25);
  // Stop, IRQ flag and line.
  cx4_write(c, 0x7F53, 0);
  EXPECT_EQ(c->halted, 1);
  cx4_halt(c);
  EXPECT_TRUE(cx4_irq_pending(c));
  EXPECT_EQ(cx4_read(c, 0x7F5E) & 2, 2);
  cx4_write(c, 0x7F5E, 0);
  EXPECT_EQ(cx4_read(c, 0x7F5E) & 2, 0);
  EXPECT_TRUE(cx4_irq_pending(c)) << "$7F5E leaves the line";
  cx4_write(c, 0x7F51, 1);
  EXPECT_FALSE(cx4_irq_pending(c));
  cx4_halt(c);
  EXPECT_FALSE(cx4_irq_pending(c)) << "IRQs disabled";
}

TEST_F(Cx4, DmaCostsItsAccessesAndAFaultLocksTheChip) {
  for (int i = 0; i < 16; i++) rom[i] = (uint8_t)(0xA0 + i);
  // 16 bytes from ROM $00:8000 to CX4 RAM $00:6000: 16 x (4 + 1) cycles.
  const uint8_t regs[] = {0x00, 0x80, 0x00, 16, 0, 0x00, 0x60, 0x00};
  for (int i = 0; i < 8; i++) cx4_write(c, (uint16_t)(0x7F40 + i), regs[i]);
  EXPECT_TRUE(cx4_busy(c));
  EXPECT_EQ(cx4_read(c, 0x7F5E) & 0xC0, 0xC0);
  cx4_run_until(c, master_for(79));
  EXPECT_EQ(c->budget, -1) << "79 cycles given, 80 taken";
  EXPECT_FALSE(cx4_busy(c));
  for (int i = 0; i < 16; i++) EXPECT_EQ(c->ram[i], 0xA0 + i);
  // ROM to ROM locks the chip and tells the player.
  uint32_t lines = host_log_count();
  const uint8_t bad[] = {0x00, 0x80, 0x00, 4, 0, 0x00, 0x90, 0x00};
  testing::internal::CaptureStderr();
  for (int i = 0; i < 8; i++) cx4_write(c, (uint16_t)(0x7F40 + i), bad[i]);
  cx4_run_until(c, c->mark + 1000);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c->fault_lock, 1);
  EXPECT_TRUE(cx4_busy(c));
  EXPECT_NE(err.find("[cx4] DMA from $008000 to $009000"), std::string::npos) << err;
  EXPECT_EQ(host_log_count(), lines + 1);
  EXPECT_NE(last_host_line().find("CX4 locked"), std::string::npos);
  cx4_write(c, 0x7F53, 0);
  EXPECT_EQ(c->fault_lock, 0);
  cx4_run_until(c, c->mark + 1000);
  EXPECT_EQ(c->fault_lock, 1) << "the pending DMA locks again";
  cx4_reset(c);
  EXPECT_FALSE(cx4_busy(c));
}

TEST_F(Cx4, CacheLoaderKeepsPagesAndHonoursLocks) {
  rom[0x200] = 0x34;
  rom[0x201] = 0x12; // first word of program page 1 at base $00:8000
  c->program_base = 0x008000;
  c->pb = 1;
  ASSERT_EQ(cx4_load_cache_page(c), 1);
  EXPECT_EQ(c->cache_page, 1);
  EXPECT_EQ(c->cache[1][0], 0x1234);
  EXPECT_EQ(c->cache_tag[1], 0x008200u);
  int64_t before = c->budget;
  ASSERT_EQ(cx4_load_cache_page(c), 1);
  EXPECT_EQ(c->budget, before) << "a resident page costs nothing";
  c->cache_lock[0] = 1;
  c->pb = 2;
  ASSERT_EQ(cx4_load_cache_page(c), 1);
  EXPECT_EQ(c->cache_page, 1) << "page 0 is locked: page 1 is filled again";
  EXPECT_EQ(c->cache_tag[1], 0x008400u);
  c->cache_lock[1] = 1;
  c->pb = 3;
  EXPECT_EQ(cx4_load_cache_page(c), 0) << "both pages locked";
  // Reading the vectors while busy.
  std::vector<uint8_t> image(0x8000, 0x11);
  CartState *cart = cart_create(nullptr);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(cart_load(cart, CART_CX4, image.data(), (uint32_t)image.size(), 0));
  testing::internal::GetCapturedStderr();
  cx4_write(cart->cx4, 0x7F60, 0x77);
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFE0), 0x11);
  cx4_write(cart->cx4, 0x7F47, 0x00); // a DMA is pending
  EXPECT_EQ(cart_read(cart, 0x00, 0xFFE0), 0x77);
  EXPECT_EQ(cart_read(cart, 0x80, 0xFFE0), 0x77);
  EXPECT_EQ(cart_read(cart, 0x00, 0x6F60), 0x77);
  cart_load(cart, CART_LOROM, image.data(), (uint32_t)image.size(), 0); // frees the chip
  free(cart->rom);
  free(cart);
}

// A preload asked for while both pages are locked and neither holds the page cannot happen:
// it locks the chip, whose cycles then pass at once, until a stop and an unlock let it load.
TEST_F(Cx4, PreloadWithBothPagesLockedLocksTheChip) {
  rom[0x7000] = 0x5A; // first word of the page at base $00:F000
  cx4_write(c, 0x7F49, 0x00);
  cx4_write(c, 0x7F4A, 0xF0);
  cx4_write(c, 0x7F4B, 0x00);
  cx4_write(c, 0x7F4C, 0x03);
  cx4_write(c, 0x7F48, 0x00);
  uint32_t lines = host_log_count();
  testing::internal::CaptureStderr();
  cx4_run_until(c, master_for(100000));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c->fault_lock, 1);
  EXPECT_LE(c->budget, 0) << "the locked chip's cycles pass at once";
  EXPECT_TRUE(cx4_busy(c));
  EXPECT_EQ(cx4_read(c, 0x7F5E) & 0xC0, 0xC0);
  EXPECT_NE(err.find("[cx4] cache page $00F000 cannot be loaded"), std::string::npos) << err;
  EXPECT_EQ(err.find("sync guard"), std::string::npos) << err;
  EXPECT_EQ(host_log_count(), lines + 1);
  EXPECT_NE(last_host_line().find("CX4 locked"), std::string::npos);
  cx4_write(c, 0x7F53, 0);
  cx4_run_until(c, c->mark + 1000);
  EXPECT_EQ(c->fault_lock, 1) << "the pending load locks again";
  cx4_write(c, 0x7F4C, 0x00);
  cx4_write(c, 0x7F53, 0);
  cx4_run_until(c, c->mark + master_for(2000));
  EXPECT_EQ(c->fault_lock, 0);
  EXPECT_FALSE(cx4_busy(c));
  EXPECT_EQ(c->cache[c->cache_page][0], 0x5A);
}

uint32_t crc32(const uint8_t *p, size_t n) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < n; i++) {
    crc ^= p[i];
    for (int k = 0; k < 8; k++) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string table_bytes(const uint32_t *t) {
  std::string b;
  for (int i = 0; i < 1024; i++) b += {(char)t[i], (char)(t[i] >> 8), (char)(t[i] >> 16)};
  return b;
}

TEST(Cx4DataRom, SpotEntriesAndTheGoldenCrc) {
  uint32_t t[1024];
  cx4_synthesize_data_rom(t);
  const std::pair<int, uint32_t> spots[] = {
      {0, 0xFFFFFF},   {1, 0x800000},   {3, 0x2AAAAA},   {255, 0x008080}, {256, 0},
      {257, 0x100000}, {258, 0x16A09E}, {576, 0xB504F3}, {960, 0xB504F3}, {896, 0xFFFFFF},
      {832, 0x010000}, {704, 0x2AAAAA},
  };
  for (auto [index, value] : spots) EXPECT_EQ(t[index], value) << index;
  std::string b = table_bytes(t);
  EXPECT_EQ(crc32((const uint8_t *)b.data(), b.size()), 0xB6E76A6Au);
}

TEST(Cx4DataRom, FilesAreCheckedAndAdoptedWhole) {
  TempTree tree;
  std::filesystem::current_path(tree.root);
  uint32_t t[1024];
  cx4_synthesize_data_rom(t);
  std::string good = table_bytes(t);
  std::string bad = good;
  bad[3 * 10] ^= 1;
  Cx4State *c = cx4_new(nullptr, 0, nullptr, 0);
  struct Case {
    std::string env;
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;
    uint32_t entry10;
  };
  const Case cases[] = {
      {"", {}, "data ROM synthesized from closed forms", t[10]},
      {"", {{"cx4.rom", std::string(3000, 'x')}, {"cx4.data.rom", good + std::string(1024, 'y')}},
       "cx4.rom is 3000 bytes, expected 3072", t[10]},
      {"", {{"cx4.data.rom", good + std::string(1024, 'y')}}, "VERIFIED bit-exact against cx4.data.rom", t[10]},
      {"mine.rom", {{"mine.rom", bad}, {"cx4.rom", good}}, "1 of 1024 synthesized entries differ from mine.rom (first at 10:", t[10] ^ 1},
  };
  for (const Case &k : cases) {
    for (auto &[name, bytes] : k.files) tree.write(name, bytes);
    setenv("VANTORIX_CX4_ROM", k.env.c_str(), 1);
    testing::internal::CaptureStderr();
    cx4_load_firmware(c, nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(k.message), std::string::npos) << err;
    EXPECT_EQ(c->data_rom[10], k.entry10);
    EXPECT_EQ(c->data_rom_ready, 1);
    for (auto &[name, bytes] : k.files) std::filesystem::remove(tree.path(name));
  }
  unsetenv("VANTORIX_CX4_ROM");
  // Beside the ROM, and kept over a reset.
  tree.write("game/cx4.rom", bad);
  testing::internal::CaptureStderr();
  cx4_load_firmware(c, tree.path("game/karvelo.sfc").c_str());
  testing::internal::GetCapturedStderr();
  cx4_reset(c);
  EXPECT_EQ(c->data_rom[10], t[10] ^ 1);
  cx4_free(c);
}

// A folder, a pipe or a device under a data ROM name is refused at once, named with what it
// is, and the synthesized table stays.
TEST(Cx4DataRom, FilesThatAreNoRegularFilesAreRefused) {
  TempTree tree;
  Cx4State *c = cx4_new(nullptr, 0, nullptr, 0);
  cx4_synthesize_data_rom(c->data_rom);
  uint32_t synthesized[1024];
  memcpy(synthesized, c->data_rom, sizeof synthesized);
  auto check = [&](const char *path) { return cx4_check_data_rom_file(c, path); };
  for (const SpecialRun &r : run_on_specials(tree.path("cx4-"), check)) {
    EXPECT_FALSE(r.waited) << r.reason;
    EXPECT_EQ(r.result, 0) << r.reason;
    EXPECT_EQ(r.said, "[cx4] " + r.path + " " + r.reason + " — ignoring\n");
    EXPECT_EQ(memcmp(c->data_rom, synthesized, sizeof synthesized), 0) << r.reason;
  }
  cx4_free(c);
}

struct OpCase {
  uint32_t a;
  uint16_t word;
  uint32_t want_a;
  int n, z, c, v; // -1: not checked
};

TEST_F(Cx4, AluShiftAndLogicGroups) {
  c->gpr[2] = 0x000010;
  const OpCase cases[] = {
      {0x800000, 0x8051, 0x7FFFFF, 0, 0, 1, 1},  // add special $51 ($FFFFFF)
      {0x000001, 0x8401, 0x000002, 0, 0, 0, 0},  // add immediate
      {0x000001, 0x8501, 0x000003, 0, 0, 0, 0},  // add immediate to A << 1
      {0x000001, 0x8601, 0x000101, 0, 0, 0, 0},  // A << 8
      {0x000001, 0x8701, 0x010001, 0, 0, 0, 0},  // A << 16
      {0x000003, 0x8C05, 0x000002, 0, 0, 1, -1}, // 5 - A
      {0x000003, 0x9405, 0xFFFFFE, 1, 0, 0, -1}, // A - 5
      {0x000005, 0x9062, 0xFFFFF5, 1, 0, 0, -1}, // A - GPR 2
      {0x123456, 0xA400, 0xEDCBA9, 1, 0, -1, -1},
      {0x0000F0, 0xAC0F, 0x0000FF, 0, 0, -1, -1},
      {0x8000F0, 0xB40F, 0x000000, 0, 1, -1, -1},
      {0x000010, 0xBC01, 0x000011, 0, 0, -1, -1},
      {0x800000, 0xC404, 0x080000, 0, 0, -1, -1}, // logical right
      {0x800000, 0xCC04, 0xF80000, 1, 0, -1, -1}, // arithmetic right
      {0x800000, 0xCC18, 0xFFFFFF, 1, 0, -1, -1}, // by 24
      {0x800000, 0xCC1E, 0x800000, 1, 0, -1, -1}, // by 30: no shift
      {0x000001, 0xD401, 0x800000, 1, 0, -1, -1}, // rotate
      {0x123456, 0xD418, 0x123456, 0, 0, -1, -1},
      {0x400001, 0xDC01, 0x800002, 1, 0, -1, -1}, // left
      {0x000000, 0xC41F, 0x000000, 0, 1, -1, -1}, // by 31: unchanged, flags set
      {0x000080, 0x5900, 0xFFFF80, 1, 0, -1, -1}, // sign-extend 8
      {0x128000, 0x5A00, 0xFF8000, 1, 0, -1, -1}, // sign-extend 16
      {0x000005, 0xC062, 0x000000, 0, 1, -1, -1}, // logical right by GPR 2 (16)
      {0x000005, 0x5405, 0x000005, 0, 1, 1, -1},  // compare A - 5
      {0x000005, 0x4C06, 0x000005, 0, 0, 1, -1},  // compare 6 - A
  };
  for (const OpCase &k : cases) {
    c->a = k.a;
    c->n = c->z = c->c = c->v = 0;
    exec(k.word);
    SCOPED_TRACE(testing::Message() << std::hex << "word " << k.word << " a " << k.a);
    EXPECT_EQ(c->a, k.want_a);
    if (k.n >= 0) {
      EXPECT_EQ(c->n, k.n);
    }
    if (k.z >= 0) {
      EXPECT_EQ(c->z, k.z);
    }
    if (k.c >= 0) {
      EXPECT_EQ(c->c, k.c);
    }
    if (k.v >= 0) {
      EXPECT_EQ(c->v, k.v);
    }
  }
}

TEST_F(Cx4, MovesMultiplyRamAndDataRom) {
  c->a = 0xFFFFFE; // -2
  c->gpr[3] = 0x000003;
  exec(0x9863);
  EXPECT_EQ(c->mul, 0xFFFFFFFFFFFAull);
  exec(0x9C10);
  EXPECT_EQ(c->mul, 0xFFFFFFFFFFE0ull);
  exec(0x6001); // A = MUL high
  EXPECT_EQ(c->a, 0xFFFFFFu);
  exec(0x6412);
  EXPECT_EQ(c->a, 0x12u);
  exec(0x6734);
  EXPECT_EQ(c->p, 0x34);
  exec(0x7D12);
  EXPECT_EQ(c->p, 0x1234);
  exec(0x7C56);
  EXPECT_EQ(c->p, 0x1256);
  exec(0xE013); // MAR = A
  EXPECT_EQ(c->mar, 0x12u);
  exec(0x4000);
  EXPECT_EQ(c->mar, 0x13u);
  exec(0xF003); // swap A and GPR 3
  EXPECT_EQ(c->a, 3u);
  EXPECT_EQ(c->gpr[3], 0x12u);
  // RAM bytes: A = $0C05 folds onto $805.
  c->ram[0x805] = 0x9A;
  c->a = 0x0C05;
  exec(0x6900);
  EXPECT_EQ(c->ram_data, 0x009A00u);
  c->dpr = 0x10;
  exec(0xEE02); // RAM[$12] = byte 2
  exec(0xEA00);
  EXPECT_EQ(c->ram[0x805], 0x00);
  exec(0xE900);
  EXPECT_EQ(c->ram[0x805], 0x9A);
  c->ram[0x20] = 0x5C;
  exec(0x6F10); // byte index 3: nothing
  exec(0x6E10); // byte 2 = RAM[$20]
  EXPECT_EQ(c->ram_data, 0x5C9A00u);
  // Data ROM and the constants.
  exec(0x7401);
  EXPECT_EQ(c->rom_data, 0x800000u);
  c->a = 0x403; // index 3 of the ROM
  exec(0x7000);
  EXPECT_EQ(c->rom_data, 0x2AAAAAu);
  exec(0x6057);
  EXPECT_EQ(c->a, 0x7FFFFFu);
  exec(0xF800);
  EXPECT_EQ(c->a | c->p | c->ram_data | c->dpr, 0u);
  // A record whose data ROM was never built reads zeros, with one message.
  c->data_rom_ready = 0;
  testing::internal::CaptureStderr();
  exec(0x7401);
  exec(0x7401);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c->rom_data, 0u);
  EXPECT_EQ(err.find("RDROM executed before"), err.rfind("RDROM executed before"));
  EXPECT_NE(err.find("RDROM executed before"), std::string::npos);
}

TEST_F(Cx4, JumpsCallsSkipsAndHalts) {
  struct Case {
    uint16_t word;
    uint8_t z, c, n, v;
    uint8_t want_pc;
  };
  const Case cases[] = {
      {0x0842, 0, 0, 0, 0, 0x42}, {0x0C42, 1, 0, 0, 0, 0x42}, {0x0C42, 0, 0, 0, 0, 0x11},
      {0x1042, 0, 1, 0, 0, 0x42}, {0x1442, 0, 0, 1, 0, 0x42}, {0x1842, 0, 0, 0, 1, 0x42},
      {0x1842, 1, 1, 1, 0, 0x11}, {0x2401, 0, 0, 0, 1, 0x12}, {0x2400, 0, 0, 0, 1, 0x11},
      {0x2501, 0, 1, 0, 0, 0x12}, {0x2600, 0, 0, 0, 0, 0x12}, {0x2701, 0, 0, 1, 0, 0x12},
  };
  for (const Case &k : cases) {
    c->pc = 0x10;
    c->z = k.z, c->c = k.c, c->n = k.n, c->v = k.v;
    exec(k.word);
    EXPECT_EQ(c->pc, k.want_pc) << std::hex << k.word;
  }
  // A call from PC $05 of page $0012 pushes $1206; nine calls lose the first entry.
  c->pb = 0x12;
  c->pc = 0x05;
  c->cache_tag[0] = (0x12 * 512) & 0xFFFFFF;
  c->halted = 0;
  c->cache[0][5] = 0x2820;
  c->budget = 10;
  cx4_step(c);
  EXPECT_EQ(c->stack[0], 0x1206u);
  for (int i = 0; i < 8; i++) {
    c->pc = 0x05;
    cx4_step(c);
  }
  EXPECT_EQ(c->stack[7], 0x1206u);
  c->stack[7] = 0x1206;
  c->cache[0][0x20] = 0x3C00;
  for (int i = 0; i < 9; i++) {
    c->pb = 0x12;
    c->pc = 0x20;
    cx4_step(c);
  }
  EXPECT_EQ(c->pb, 0);
  EXPECT_EQ(c->pc, 0);
  // Halting raises the IRQ.
  c->pb = 0;
  c->pc = 0;
  c->cache_tag[0] = 0;
  exec(0xFC00);
  EXPECT_EQ(c->halted, 1);
  EXPECT_TRUE(cx4_irq_pending(c));
}

TEST_F(Cx4, RunningOffAPage) {
  // From page 0 the chip goes on at PB = P in page 1, after the word at $FF.
  for (int i = 0; i < 256; i++) rom[0x200 + 2 * i] = 0, rom[0x201 + 2 * i] = 0;
  rom[0x200] = 0x01;
  rom[0x201] = 0x64; // page 1's first word: A = 1
  c->program_base = 0x008000;
  c->cache_tag[0] = 0x008000;
  c->cache[0][0xFF] = 0x6407; // A = 7
  c->p = 1;
  c->pc = 0xFF;
  c->halted = 0;
  c->budget = 10000;
  cx4_step(c);
  EXPECT_EQ(c->a, 7u);
  EXPECT_EQ(c->pb, 1);
  EXPECT_EQ(c->halted, 0);
  cx4_step(c);
  EXPECT_EQ(c->a, 1u) << "the first word of program page 1";
  // From page 1 it halts, still executing the word at $FF.
  c->cache_page = 1;
  c->cache_tag[1] = 0x008200;
  c->cache[1][0xFF] = 0x6409;
  c->pc = 0xFF;
  cx4_step(c);
  EXPECT_EQ(c->a, 9u);
  EXPECT_EQ(c->halted, 1);
  EXPECT_TRUE(cx4_irq_pending(c));
}

TEST_F(Cx4, BusAccessesThroughSpecialRegistersWaitTheirStates) {
  rom[0x1234] = 0xC3; // ROM $00:9234
  c->mar = 0x009234;
  c->rom_wait = 3;
  exec(0x602E); // A = special $2E: starts the read
  EXPECT_EQ(c->a, 0u);
  EXPECT_TRUE(cx4_busy(c));
  for (int i = 0; i < 3; i++) {
    exec(0x6103); // MDR = MDR
    EXPECT_EQ(c->mdr, 0u) << i;
  }
  exec(0x6103);
  EXPECT_EQ(c->mdr, 0xC3u) << "the fourth instruction after it sees the byte";
  // A write through the RAM timing, completed at once by the wait instruction.
  c->mar = 0x700010;
  c->mdr = 0x5A;
  exec(0xE02F);
  EXPECT_EQ(sram[0x10], 0);
  exec(0x1C00);
  EXPECT_EQ(sram[0x10], 0x5A);
  EXPECT_FALSE(cx4_busy(c));
}

TEST_F(Cx4, SaveBlockRoundTrips) {
  start({0x8401, 0x0800});
  cx4_run_until(c, 5000);
  c->gpr[15] = 0xABCDEF;
  c->stack[3] = 0x123456;
  TestMemSerializer m;
  cx4_serialize(c, m.ser());
  ASSERT_EQ(m.bytes.size(), (size_t)CX4_STATE_BYTES);
  Cx4State *d = cx4_new(rom.data(), (uint32_t)rom.size(), nullptr, 0);
  m.rewind_for_load();
  cx4_serialize(d, m.ser());
  EXPECT_EQ(d->a, c->a);
  EXPECT_EQ(d->pc, c->pc);
  EXPECT_EQ(d->gpr[15], 0xABCDEFu);
  EXPECT_EQ(d->stack[3], 0x123456u);
  EXPECT_EQ(d->cache_tag[0], c->cache_tag[0]);
  EXPECT_EQ(memcmp(d->cache, c->cache, sizeof c->cache), 0);
  EXPECT_EQ(d->budget, c->budget);
  EXPECT_EQ(d->halted, 0);
  cx4_free(d);
}

struct Cx4Rom : RuntimeFixture {};

TEST_F(Cx4Rom, ProgramCountsAndTheCpuReadsTheResult) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start("cx4_count.sfc"));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_snes->cart->type, CART_CX4);
  ASSERT_NE(g_snes->cart->cx4, nullptr);
  run_frames(3);
  ASSERT_EQ(g_ram[0], 0xA5) << "a round finished";
  EXPECT_EQ(g_ram[0x10] | g_ram[0x11] << 8 | g_ram[0x12] << 16, 0x004000);
  EXPECT_GT(g_ram[4] | g_ram[5] << 8, 3) << "rounds go on every frame";
}

// The whole machine with a program that asks for a load that cannot happen: frames end,
// the chip stays locked and the main CPU goes on.
TEST_F(Cx4Rom, ImpossiblePreloadLocksTheChipAndFramesGoOn) {
  testing::internal::CaptureStderr();
  ASSERT_TRUE(start("cx4_locked.sfc"));
  run_frames(3);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(g_snes->cart->type, CART_CX4);
  Cx4State *chip = g_snes->cart->cx4;
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(g_ram[0], 0xA5);
  EXPECT_EQ(chip->fault_lock, 1);
  EXPECT_TRUE(cx4_busy(chip));
  EXPECT_NE(err.find("[cx4] cache page $00F000 cannot be loaded"), std::string::npos) << err;
  EXPECT_EQ(err.find("sync guard"), std::string::npos) << err;
}

}  // namespace
