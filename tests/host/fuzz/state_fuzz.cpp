// Fuzz target of the save-state loader: each input is loaded as a plain state (and checked
// as a guarded one against a fixed identity); a load that succeeds runs two frames, so
// values that reach the beam, DMA, the audio unit or the renderer are exercised, and the
// machine is then put back to its start. VX_STATE_FUZZ_BOARD names the board the machine
// runs ("plain" when unset, "superfx", "sa1", "cx4", "dsp1", "sdd1" or "msu1"), so that a
// state's chip block is loaded into that chip; the MSU-1 board gets a small pack of its own
// in VX_STATE_FUZZ_PACK_DIR. At start-up a valid state of the board's test ROM, taken after
// its program has set its chip to work, is written into the seed directory named by
// VX_STATE_FUZZ_SEED_DIR.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "console/snes.h"
#include "host/state_file.h"
#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "runtime/aot.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

// What the loader calls in the host beyond its own files: the audio lock and pull, the
// log, and the host operations the runtime reaches.
void host_audio_lock(void) {}
void host_audio_unlock(void) {}
void audio_pull_restart(void) {}
void sfx_stop_all(void) {}
void host_log(const char *, ...) {}
void host_say(const char *, ...) {}
void coproc_notice(const char *) {}
int platform_exe_path(char *, size_t) { return -1; }
int runahead_frame_count(void) { return 0; }

static std::vector<uint8_t> s_rom, s_start;
static std::vector<uint32_t> s_fb(256 * 224);

static void render(void) { frame_render_ppu_only(nullptr, nullptr); }

static std::vector<uint8_t> read_file(const char *path) {
  std::vector<uint8_t> out;
  FILE *f = fopen(path, "rb");
  if (!f) return out;
  uint8_t block[4096];
  size_t n;
  while ((n = fread(block, 1, sizeof block, f)) > 0) out.insert(out.end(), block, block + n);
  fclose(f);
  return out;
}

struct Board {
  const char *name, *rom;
};
static const Board kBoards[] = {
    {"plain", "frames.sfc"}, {"superfx", "gsu_plot.sfc"}, {"sa1", "sa1_irq.sfc"}, {"cx4", "cx4_count.sfc"},
    {"dsp1", "dsp1_echo.sfc"}, {"sdd1", "sdd1_dma.sfc"}, {"msu1", "msu1_play.sfc"},
};

static const Board &chosen_board(void) {
  const char *name = getenv("VX_STATE_FUZZ_BOARD");
  if (!name || !*name) return kBoards[0];
  for (const Board &b : kBoards)
    if (strcmp(b.name, name) == 0) return b;
  fprintf(stderr, "state_fuzz: unknown board %s\n", name);
  abort();
}

// A data file of 64 bytes and one looping track of 4096 frames in dir/pack.
static void write_msu1_pack(const char *dir) {
  char path[512];
  mkdir(dir, 0777);
  snprintf(path, sizeof path, "%s/pack.msu", dir);
  FILE *f = fopen(path, "wb");
  if (!f) abort();
  for (int i = 0; i < 64; i++) fputc(i * 3, f);
  fclose(f);
  snprintf(path, sizeof path, "%s/pack-1.pcm", dir);
  f = fopen(path, "wb");
  if (!f) abort();
  fwrite("MSU1\x10\0\0\0", 1, 8, f);
  for (int j = 0; j < 4096; j++) {
    int16_t frame[2] = {(int16_t)(j * 7), (int16_t)-j};
    fwrite(frame, sizeof frame, 1, f);
  }
  fclose(f);
  setenv("VANTORIX_MSU1", dir, 1);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  static TitleRuntimeHooks hooks{};
  hooks.name = "statefuzz";
  hooks.run_frame = frame_run_interpreter;
  hooks.render_frame = render;
  const Board &board = chosen_board();
  if (strcmp(board.name, "msu1") == 0) {
    const char *dir = getenv("VX_STATE_FUZZ_PACK_DIR");
    if (!dir || !*dir) abort();
    write_msu1_pack(dir);
  }
  char rom_path[512];
  snprintf(rom_path, sizeof rom_path, "%s/%s", VX_TEST_ROM_DIR, board.rom);
  s_rom = read_file(rom_path);
  if (s_rom.empty()) abort();
  aot_set_tables(nullptr, 0, nullptr, 0);
  snes_set_title_hooks(&hooks);
  if (!SnesInit(s_rom.data(), (uint32_t)s_rom.size())) abort();
  ppu_set_output(g_ppu, s_fb.data(), 256 * 4, PPU_RENDER_OPTIMIZED);
  for (int i = 0; i < 10; i++) snes_run_frame(0);
  s_start.resize(state_save_memory(nullptr, 0));
  if (s_start.empty() || state_save_memory(s_start.data(), s_start.size()) != s_start.size()) abort();
  if (const char *dir = getenv("VX_STATE_FUZZ_SEED_DIR")) {
    char path[512];
    snprintf(path, sizeof path, "%s/valid_%s.sltr", dir, board.name);
    if (FILE *f = fopen(path, "wb")) {
      fwrite(s_start.data(), 1, s_start.size(), f);
      fclose(f);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *payload;
  size_t length;
  state_guard_unwrap(data, size, "kvlo-stock", &payload, &length);
  if (state_load_memory(data, size)) {
    snes_run_frame(0x0F0F);
    snes_run_frame(0);
    if (!state_load_memory(s_start.data(), s_start.size())) abort();
  }
  return 0;
}
