// A whole machine for the benchmarks: a test ROM loaded by SnesInit under a minimal title
// whose frame slot is the interpreter-floor driver and whose render pass draws into a
// 256 x 224 picture, as in play.
#pragma once
#include <stdlib.h>

#include <string>
#include <vector>

#include "console/snes.h"
#include "host/text.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/aot.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

inline void bench_render(void) { frame_render_ppu_only(nullptr, nullptr); }

// False when the ROM (VX_TEST_ROM_DIR/name) is missing or does not load.
inline bool bench_boot(const char *name) {
  static std::vector<uint8_t> s_rom;
  static std::vector<uint32_t> s_picture(256 * 224);
  std::string path = std::string(VX_TEST_ROM_DIR) + "/" + name;
  size_t length = 0;
  char *bytes = file_read_all(path.c_str(), &length);
  if (!bytes) return false;
  s_rom.assign(bytes, bytes + length);
  free(bytes);
  static TitleRuntimeHooks hooks = [] {
    TitleRuntimeHooks h{};
    h.name = "bench";
    h.run_frame = frame_run_interpreter;
    h.render_frame = bench_render;
    return h;
  }();
  aot_set_tables(nullptr, 0, nullptr, 0);
  snes_set_title_hooks(&hooks);
  if (!SnesInit(s_rom.data(), (uint32_t)s_rom.size())) return false;
  ppu_set_output(g_ppu, s_picture.data(), 256 * 4, PPU_RENDER_OPTIMIZED);
  return true;
}
