// Test fixture for the 65816 core: a flat 16 MB bus that records every byte access and
// every 16-bit hook offer, a register snapshot type for table rows, and helpers that
// place code, set registers and step. Memory is cleared between cases by zeroing only
// the addresses a case touched, so tables of hundreds of cases stay fast.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "console/cpu65816.h"

struct BusAccess {
  char kind; // 'r' or 'w'
  uint32_t addr;
  uint8_t value;
  bool operator==(const BusAccess &o) const {
    return kind == o.kind && addr == o.addr && value == o.value;
  }
};

struct Hook16Offer {
  char kind; // 'r' or 'w'
  uint32_t lo, hi;
  uint16_t value;
  bool rmw;
};

struct TestBus {
  std::vector<uint8_t> mem = std::vector<uint8_t>(1u << 24);
  std::vector<BusAccess> log;
  std::vector<Hook16Offer> offers;
  std::set<uint32_t> touched;
  bool accept_read16 = false;
  bool accept_write16 = false;

  void poke(uint32_t addr, uint8_t v) {
    mem[addr & 0xFFFFFF] = v;
    touched.insert(addr & 0xFFFFFF);
  }
  void poke16(uint32_t addr, uint16_t v) {
    poke(addr, (uint8_t)v);
    poke(addr + 1, (uint8_t)(v >> 8));
  }
  uint8_t peek(uint32_t addr) const { return mem[addr & 0xFFFFFF]; }
  void clear() {
    for (uint32_t a : touched) mem[a] = 0;
    touched.clear();
    log.clear();
    offers.clear();
  }

  static uint8_t read8(void *ctx, uint32_t addr) {
    auto *b = static_cast<TestBus *>(ctx);
    EXPECT_LE(addr, 0xFFFFFFu);
    uint8_t v = b->mem[addr & 0xFFFFFF];
    b->log.push_back({'r', addr, v});
    return v;
  }
  static void write8(void *ctx, uint32_t addr, uint8_t v) {
    auto *b = static_cast<TestBus *>(ctx);
    EXPECT_LE(addr, 0xFFFFFFu);
    b->poke(addr, v);
    b->log.push_back({'w', addr, v});
  }
  static bool read16(void *ctx, uint32_t lo, uint32_t hi, uint16_t *out) {
    auto *b = static_cast<TestBus *>(ctx);
    b->offers.push_back({'r', lo, hi, 0, false});
    if (!b->accept_read16) return false;
    *out = (uint16_t)(b->mem[lo & 0xFFFFFF] | b->mem[hi & 0xFFFFFF] << 8);
    return true;
  }
  static bool write16(void *ctx, uint32_t lo, uint32_t hi, uint16_t v, bool rmw) {
    auto *b = static_cast<TestBus *>(ctx);
    b->offers.push_back({'w', lo, hi, v, rmw});
    if (!b->accept_write16) return false;
    b->poke(lo, (uint8_t)v);
    b->poke(hi, (uint8_t)(v >> 8));
    return true;
  }
};

// Register state of a table row. P is packed (bit 0 C ... bit 7 N); e is the E flag.
struct CpuSnap {
  uint16_t a, x, y, s, d, pc;
  uint8_t db, pb, p, e;
};

inline bool operator==(const CpuSnap &l, const CpuSnap &r) {
  return l.a == r.a && l.x == r.x && l.y == r.y && l.s == r.s && l.d == r.d && l.pc == r.pc &&
         l.db == r.db && l.pb == r.pb && l.p == r.p && l.e == r.e;
}

inline std::ostream &operator<<(std::ostream &os, const CpuSnap &s) {
  char buf[160];
  snprintf(buf, sizeof buf,
           "A=%04X X=%04X Y=%04X S=%04X D=%04X PC=%02X:%04X DB=%02X P=%02X E=%d", s.a, s.x,
           s.y, s.s, s.d, s.pb, s.pc, s.db, s.p, s.e);
  return os << buf;
}

struct Poke {
  uint32_t addr;
  uint8_t value;
};

class CpuTest : public ::testing::Test {
 protected:
  TestBus bus;
  Cpu65816 *cpu = nullptr;

  void SetUp() override {
    cpu = cpu_new(&bus, TestBus::read8, TestBus::write8);
    ASSERT_NE(cpu, nullptr);
    cpu_set_brk_report(cpu, 0);
    load(CpuSnap{0, 0, 0, 0x01FF, 0, 0x8000, 0, 0, 0x34, 0});
  }
  void TearDown() override { cpu_free(cpu); }

  void use_hooks() {
    cpu->read16 = TestBus::read16;
    cpu->write16 = TestBus::write16;
  }

  // Sets every register from a snapshot, flags straight from P (no mode forcing), and
  // clears WAI and STP.
  void load(const CpuSnap &s) {
    cpu->wai = cpu->stp = 0;
    cpu->a = s.a;
    cpu->x = s.x;
    cpu->y = s.y;
    cpu->s = s.s;
    cpu->d = s.d;
    cpu->pc = s.pc;
    cpu->db = s.db;
    cpu->pb = s.pb;
    cpu->e = s.e;
    cpu->c_flag = s.p & 1;
    cpu->z_flag = (s.p >> 1) & 1;
    cpu->i_flag = (s.p >> 2) & 1;
    cpu->d_flag = (s.p >> 3) & 1;
    cpu->x_flag = (s.p >> 4) & 1;
    cpu->m_flag = (s.p >> 5) & 1;
    cpu->v_flag = (s.p >> 6) & 1;
    cpu->n_flag = (s.p >> 7) & 1;
  }

  CpuSnap snap() const {
    return CpuSnap{cpu->a,  cpu->x,  cpu->y,           cpu->s, cpu->d,
                   cpu->pc, cpu->db, cpu->pb, cpu_pack_p(cpu), cpu->e};
  }

  // Places bytes at PB:PC onward, wrapping inside the program bank.
  void code(std::initializer_list<uint8_t> bytes) { code(std::vector<uint8_t>(bytes)); }
  void code(const std::vector<uint8_t> &bytes) {
    uint16_t pc = cpu->pc;
    for (uint8_t b : bytes) bus.poke((uint32_t)cpu->pb << 16 | pc++, b);
  }

  unsigned step() {
    bus.log.clear();
    bus.offers.clear();
    return cpu_step(cpu);
  }

  std::vector<BusAccess> writes() const {
    std::vector<BusAccess> w;
    for (const BusAccess &a : bus.log)
      if (a.kind == 'w') w.push_back(a);
    return w;
  }
};

// Opcodes exercised by each table, collected by the coverage test.
std::vector<uint8_t> cpu_addr_table_opcodes();
std::vector<uint8_t> cpu_flow_table_opcodes();
