// The bridge's lean run loop against its full one, which fetches each opcode through the
// bus callback where the lean loop fetches from its cached code page, keeps the quiescence
// ring eagerly where the lean loop keeps it lazily, stores work RAM through the CPU-side
// bus where the lean loop stores it directly, and takes every operand access through the
// bus callbacks where the lean loop's core reaches ROM and work RAM through its page map.
// Every test program must run to the same
// picture, sound, work RAM, registers, clock and counts either way, and its runs must end
// where they ended: the same resume PCs and reasons, and per frame the same instruction
// count and clock. With the write log and the bus diagnostics on, both leave the same lines.
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/cart.h"
#include "console/cpu65816.h"
#include "host/temp_tree.h"
#include "rom_outcome.h"
#include "runtime/bridge_state.h"
#include "runtime/writelog.h"

namespace {

struct RunEnds {
  std::vector<uint64_t> per_frame; // instructions and clock at each frame's end
  std::vector<uint64_t> resumes;   // to, reason and S of every resume record
};

struct BridgePathsTest : RuntimeFixture {
  void TearDown() override { ibr_set_full_loop(false); }

  RomOutcome run_rom(const std::string &name, bool full, int frames, RunEnds *ends) {
    RomOutcome o;
    EXPECT_TRUE(start(name.c_str())) << name;
    ibr_set_full_loop(full);
    outcome_begin(&o);
    for (int f = 0; f < frames; f++) {
      uint64_t seen = g_ibr_resume_count;
      outcome_frames(1, &o);
      EXPECT_LE(g_ibr_resume_count - seen, (uint64_t)IBR_RESUME_RING) << name << " frame " << f;
      for (uint64_t k = seen; k < g_ibr_resume_count; k++) {
        const IbrResumeRecord &r = g_ibr_resume_ring[k % IBR_RESUME_RING];
        ends->resumes.push_back((uint64_t)r.to << 24 | (uint64_t)r.reason << 16 | r.s);
      }
      ends->per_frame.push_back(g_ibr_instructions);
      ends->per_frame.push_back(g_cpu_state.master_clock);
    }
    outcome_finish(this, &o);
    ibr_set_full_loop(false);
    return o;
  }
};

TEST_F(BridgePathsTest, EveryTestProgramRunsTheSameThroughTheLeanAndTheFullLoop) {
  std::vector<std::string> roms = test_rom_names();
  ASSERT_GE(roms.size(), 20u);
  for (const std::string &name : roms) {
    RunEnds lean_ends, full_ends;
    RomOutcome full = run_rom(name, true, 120, &full_ends);
    RomOutcome lean = run_rom(name, false, 120, &lean_ends);
    expect_same_outcome(full, lean, name);
    EXPECT_TRUE(full_ends.resumes == lean_ends.resumes) << name;
    // The instruction counter runs on across machines: compare what each frame added.
    ASSERT_EQ(full_ends.per_frame.size(), lean_ends.per_frame.size());
    for (size_t i = 2; i < full_ends.per_frame.size(); i += 2) {
      EXPECT_EQ(full_ends.per_frame[i] - full_ends.per_frame[i - 2], lean_ends.per_frame[i] - lean_ends.per_frame[i - 2])
          << name << " frame " << i / 2;
      EXPECT_EQ(full_ends.per_frame[i + 1], lean_ends.per_frame[i + 1]) << name << " frame " << i / 2;
    }
  }
}

// The watchers fed by the bus callbacks: the address-range write log (every CPU write, to
// 20000 lines), the register-write and audio-port diagnostics on stderr, and the bus
// counters the idle checks read. While one watches, the lean loop must leave work-RAM
// writes on the callbacks as the full loop does, so both runs leave the same lines.
struct WatchedRun {
  RomOutcome outcome;
  std::string log, diag;
  std::vector<uint64_t> counts;
};

// Where two texts part: the first line that differs in each, for the failure message.
std::string first_difference(const std::string &a, const std::string &b) {
  size_t at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  if (at == a.size() && at == b.size()) return "the same";
  size_t start = a.rfind('\n', at == 0 ? 0 : at - 1);
  start = start == std::string::npos ? 0 : start + 1;
  auto line = [start](const std::string &t) { return t.substr(start, t.find('\n', start) - start); };
  return "line " + std::to_string(std::count(a.begin(), a.begin() + start, '\n') + 1) + ": full \"" + line(a) +
         "\", lean \"" + line(b) + "\"";
}

// The register-write and audio-port lines of a run's stderr (other lines carry wall time).
std::string bus_lines(const std::string &err) {
  std::string kept;
  for (size_t at = 0; at < err.size();) {
    size_t end = err.find('\n', at);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(at, 10, "[regwrite]") == 0 || err.compare(at, 10, "[apu_port]") == 0)
      kept.append(err, at, end - at);
    at = end;
  }
  return kept;
}

std::vector<uint64_t> bus_counts(void) {
  return {g_ibr_bus_writes,   g_ibr_io_reads,    g_ibr_changed_reads,
          g_ibr_offrom_reads, g_io_access_count, g_apu_port_access_count};
}

struct WatchedPaths : BridgePathsTest, ::testing::WithParamInterface<std::string> {
  TempTree tree;

  void TearDown() override {
    for (const char *name : {"VANTORIX_WLOG_ADDR", "VANTORIX_WLOG_ADDR_CAP", "VANTORIX_REGWRITE_DIAG",
                             "VANTORIX_APU_PORT_DIAG"})
      unsetenv(name);
    wlog_reread_switches();
    ibr_reread_switches();
    BridgePathsTest::TearDown();
  }

  WatchedRun run_watched(bool full) {
    std::string log = tree.path(full ? "full.log" : "lean.log");
    setenv("VANTORIX_WLOG_ADDR", ("0000:FFFF:" + log).c_str(), 1);
    setenv("VANTORIX_WLOG_ADDR_CAP", "20000", 1);
    setenv("VANTORIX_REGWRITE_DIAG", "1", 1);
    setenv("VANTORIX_APU_PORT_DIAG", "1", 1);
    wlog_reread_switches();
    ibr_reread_switches();
    WatchedRun w;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(start(GetParam().c_str()));
    ibr_set_full_loop(full);
    std::vector<uint64_t> before = bus_counts();
    outcome_begin(&w.outcome);
    outcome_frames(60, &w.outcome);
    outcome_finish(this, &w.outcome);
    ibr_set_full_loop(false);
    w.diag = bus_lines(testing::internal::GetCapturedStderr());
    std::vector<uint64_t> after = bus_counts();
    for (size_t i = 0; i < after.size(); i++) w.counts.push_back(after[i] - before[i]);
    wlog_reread_switches(); // closes the log
    w.log = TempTree::read(log);
    return w;
  }
};

TEST_P(WatchedPaths, WatchersSeeTheSameThroughTheLeanAndTheFullLoop) {
  WatchedRun full = run_watched(true), lean = run_watched(false);
  ASSERT_FALSE(full.log.empty()) << "the write log stayed off";
  EXPECT_EQ(std::count(full.log.begin(), full.log.end(), '\n'), std::count(lean.log.begin(), lean.log.end(), '\n'))
      << "write-log lines";
  EXPECT_TRUE(full.log == lean.log) << "the write log, " << first_difference(full.log, lean.log);
  EXPECT_TRUE(full.diag == lean.diag) << "the register-write and audio-port lines, "
                                      << first_difference(full.diag, lean.diag);
  EXPECT_EQ(full.counts, lean.counts) << "writes, volatile reads, changed reads, off-ROM reads, I/O and port accesses";
  expect_same_outcome(full.outcome, lean.outcome, GetParam());
}

// A test name from a program's file name.
std::string rom_test_name(const ::testing::TestParamInfo<std::string> &info) {
  std::string n = info.param.substr(0, info.param.size() - 4);
  for (char &c : n)
    if (!isalnum((unsigned char)c)) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(EveryTestProgram, WatchedPaths, ::testing::ValuesIn(test_rom_names()), rom_test_name);

// A run with a diagnostic on is the run the player has: the same instructions, clock,
// picture and sound, and the same run ends. A diagnostic that sees every instruction keeps
// waiting loops from being skipped (its line says so), but they are then interpreted, never
// cut short; one that does not (the watch of a PC range, a profile) skips them as usual.
struct Diagnostic {
  const char *name, *value;
  bool sees_every_instruction;
};

const Diagnostic kDiagnostics[] = {
    {"VANTORIX_XCE_TRACE", "1", true},
    {"VANTORIX_IBRWATCH", "FFFFFF-FFFFFF", false},
    {"VANTORIX_PHASE_MS", "1", false},
};

struct DiagnosticRuns : BridgePathsTest, ::testing::WithParamInterface<std::string> {
  void TearDown() override {
    for (const Diagnostic &d : kDiagnostics) unsetenv(d.name);
    ibr_reread_switches();
    cpu_profile_read_switches();
    BridgePathsTest::TearDown();
  }
  RomOutcome run(const Diagnostic *d, RunEnds *ends, std::string *err) {
    if (d) setenv(d->name, d->value, 1);
    ibr_reread_switches();
    cpu_profile_read_switches();
    testing::internal::CaptureStderr();
    RomOutcome o = run_rom(GetParam(), false, 60, ends);
    *err = testing::internal::GetCapturedStderr();
    if (d) unsetenv(d->name);
    return o;
  }
};

TEST_P(DiagnosticRuns, ADiagnosticLeavesTheRunAsItIs) {
  RunEnds plain_ends;
  std::string err;
  RomOutcome plain = run(nullptr, &plain_ends, &err);
  for (const Diagnostic &d : kDiagnostics) {
    SCOPED_TRACE(d.name);
    RunEnds ends;
    RomOutcome o = run(&d, &ends, &err);
    expect_same_outcome(plain, o, GetParam());
    EXPECT_TRUE(plain_ends.resumes == ends.resumes) << "where the runs ended";
    ASSERT_EQ(plain_ends.per_frame.size(), ends.per_frame.size());
    size_t first = 0; // the first frame whose instruction count differs (0: none)
    for (size_t i = 2; i < ends.per_frame.size() && !first; i += 2)
      if (plain_ends.per_frame[i] - plain_ends.per_frame[i - 2] != ends.per_frame[i] - ends.per_frame[i - 2])
        first = i / 2;
    EXPECT_EQ(first, 0u) << "the first frame that ran other instructions";
    std::string line = std::string("[ibr] ") + d.name + " sees every instruction: the poll-loop fast-forward is off\n";
    EXPECT_EQ(err.find(line) != std::string::npos, d.sees_every_instruction) << err.substr(0, 400);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryTestProgram, DiagnosticRuns, ::testing::ValuesIn(test_rom_names()), rom_test_name);

// VANTORIX_FULL_LOOP, the full loop's own switch: set, every run of a program takes the full
// loop with nothing else watching; "0", as unset, its runs take the lean one.
TEST_F(BridgePathsTest, TheFullLoopSwitchSendsEveryRunThroughTheFullLoop) {
  struct Unset {
    ~Unset() {
      unsetenv("VANTORIX_FULL_LOOP");
      ibr_reread_switches();
    }
  } unset;
  for (const char *value : {"1", "0"}) {
    SCOPED_TRACE(std::string("VANTORIX_FULL_LOOP=") + value);
    setenv("VANTORIX_FULL_LOOP", value, 1);
    ibr_reread_switches();
    ASSERT_TRUE(start("busy.sfc"));
    uint64_t lean = g_ibr_lean_runs, instructions = g_ibr_instructions;
    run_frames(10);
    EXPECT_GT(g_ibr_instructions - instructions, 10000u) << "the program ran";
    if (value[0] == '1') EXPECT_EQ(g_ibr_lean_runs - lean, 0u) << "runs through the lean loop";
    else EXPECT_GT(g_ibr_lean_runs - lean, 0u) << "runs through the lean loop";
  }
}

} // namespace

namespace {

// One write through the bridge's bus callbacks, byte or pair, and what it leaves.
struct WriteCase {
  uint32_t lo, hi;
  bool pair, rmw;
};

struct WriteResult {
  uint8_t lo_byte, hi_byte, open_bus;
  uint32_t last_access, transfers;
  uint64_t writes, cycles;
  bool taken;
  bool operator==(const WriteResult &o) const {
    return lo_byte == o.lo_byte && hi_byte == o.hi_byte && open_bus == o.open_bus && last_access == o.last_access &&
           transfers == o.transfers && writes == o.writes && cycles == o.cycles && taken == o.taken;
  }
};

uint8_t wram_byte(uint32_t a) { return g_ram[(a >> 16 & 0xFE) == 0x7E ? a & 0x1FFFF : a & 0x1FFF]; }

WriteResult write_once(const WriteCase &c, bool direct) {
  CpuState *st = &g_cpu_state;
  g_ram[c.lo & 0x1FFF] = g_ram[c.hi & 0x1FFF] = 0x11;
  g_ram[c.lo & 0x1FFFF] = g_ram[c.hi & 0x1FFFF] = 0x11;
  st->open_bus = 0;
  g_snes->cart->last_access = 0;
  uint64_t writes = g_ibr_bus_writes;
  g_ibr_in_step = 1;
  g_ibr_step_bus_cycles = 0;
  g_ibr_step_transfers = 0;
  ibr_bus_begin_run(direct);
  bool taken = true;
  if (c.pair) taken = ibr_bus_write16(st, c.lo, c.hi, 0xA55A, c.rmw);
  else ibr_bus_write8(st, c.lo, 0x5A);
  ibr_bus_end_run();
  g_ibr_in_step = 0;
  return {wram_byte(c.lo), wram_byte(c.hi), st->open_bus, g_snes->cart->last_access, g_ibr_step_transfers,
          g_ibr_bus_writes - writes, g_ibr_step_bus_cycles, taken};
}

} // namespace

TEST_F(BridgePathsTest, DirectWorkRamWritesLeaveWhatTheCpuSideStoreLeaves) {
  ASSERT_TRUE(start("hello.sfc"));
  const WriteCase cases[] = {
      {0x000123, 0, false, false}, {0x801FFF, 0, false, false}, {0x7E0000, 0, false, false},
      {0x7FFFFF, 0, false, false}, {0x3F1000, 0, false, false}, {0x7E0FFF, 0x7E1000, true, false},
      {0x7E0FFF, 0x7E1000, true, true}, {0x7EFFFF, 0x7F0000, true, true}, {0x000FFF, 0x001000, true, false},
      {0x00FFFF, 0x000000, true, false}, {0x001FFF, 0x002000, true, false},
  };
  for (const WriteCase &c : cases) {
    WriteResult through_bus = write_once(c, false), direct = write_once(c, true);
    EXPECT_TRUE(through_bus == direct) << std::hex << c.lo << (c.pair ? " pair" : "") << (c.rmw ? " rmw" : "");
    EXPECT_EQ(direct.writes, c.pair && direct.taken ? 2u : direct.taken ? 1u : 0u) << std::hex << c.lo;
  }
}
