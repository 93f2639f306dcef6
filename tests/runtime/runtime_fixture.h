// A machine built by SnesInit from a test ROM under a minimal test title, with a
// 256 x 224 framebuffer for the render pass, and helpers to run guest code placed in
// work RAM through the bridge. Every bridge switch is read again for each test.
#pragma once
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/snes.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/aot.h"
#include "runtime/bridge.h"
#include "runtime/bridge_state.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

inline std::vector<uint8_t> read_test_rom(const char *name) {
  std::string path = std::string(VX_TEST_ROM_DIR) + "/" + name;
  std::vector<uint8_t> data;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return data;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  fclose(f);
  return data;
}

inline void test_render(void) { frame_render_ppu_only(nullptr, nullptr); }

// The CPU speeds in percent that timing rules are tried at: the title's race overclock sets
// 100 to 400.
inline constexpr uint32_t kCpuSpeeds[] = {100, 150, 200, 250, 400};

// Master cycles of CPU time at a speed, as the bridge charges one instruction of them.
inline uint64_t at_speed(uint64_t master, uint32_t speed) { return master * 100 / speed; }

inline const TitleRuntimeHooks *test_title_hooks(void) {
  static TitleRuntimeHooks h = [] {
    TitleRuntimeHooks t{};
    t.name = "runtime-test";
    t.run_frame = frame_run_interpreter;
    t.render_frame = test_render;
    return t;
  }();
  return &h;
}

struct RuntimeFixture : ::testing::Test {
  std::vector<uint8_t> rom;
  std::vector<uint32_t> fb = std::vector<uint32_t>(256 * 224);

  void SetUp() override { ibr_reread_switches(); }

  bool start(const char *name, const TitleRuntimeHooks *hooks = test_title_hooks()) {
    rom = read_test_rom(name);
    return boot(hooks);
  }
  // Builds the machine from the bytes in rom (a test program, perhaps changed by the test).
  bool boot(const TitleRuntimeHooks *hooks = test_title_hooks()) {
    if (rom.empty()) return false;
    aot_set_tables(nullptr, 0, nullptr, 0);
    g_cpu_speed_percent = 100;
    snes_set_title_hooks(hooks);
    if (!SnesInit(rom.data(), (uint32_t)rom.size())) return false;
    ppu_set_output(g_ppu, fb.data(), 256 * 4, PPU_RENDER_OPTIMIZED);
    return true;
  }
  void run_frames(int n) {
    for (int i = 0; i < n; i++) snes_run_frame(0);
  }
  // Puts code bytes at a work-RAM offset.
  void poke(uint32_t offset, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) g_ram[offset++] = b;
  }
  // Native mode, 8-bit registers, interrupts off, stack at $1FF0.
  void native8(void) {
    g_cpu_state.e = 0;
    g_cpu_state.m = g_cpu_state.x_flag = 1;
    g_cpu_state.i = 1;
    g_cpu_state.d_flag = 0;
    g_cpu_state.s = 0x1FF0;
    g_cpu_state.d = 0;
    g_cpu_state.db = 0;
  }
};

// The edge ring takes an edge seen among its last eight in as a repeat: eight edges of
// their own push an earlier test's out of that window.
inline void fence_edges(void) {
  for (uint32_t k = 0; k < 8; k++) ibr_record_edge(0xFFF000 + k, 0xFFF100, IBR_EDGE_JUMP, 0x4C, 0x1FF);
}

// The registers of two runs: A X Y S D DB PB, P packed from the flag bytes, E.
inline void expect_same_registers(const CpuState &a, const CpuState &b) {
  CpuState x = a, y = b;
  EXPECT_EQ(x.a, y.a);
  EXPECT_EQ(x.x, y.x);
  EXPECT_EQ(x.y, y.y);
  EXPECT_EQ(x.s, y.s);
  EXPECT_EQ(x.d, y.d);
  EXPECT_EQ(x.db, y.db);
  EXPECT_EQ(x.pb, y.pb);
  EXPECT_EQ(cpu_state_pack_p(&x), cpu_state_pack_p(&y));
  EXPECT_EQ(x.e, y.e);
}

inline uint64_t fnv64(const void *data, size_t n) {
  const uint8_t *p = (const uint8_t *)data;
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}
