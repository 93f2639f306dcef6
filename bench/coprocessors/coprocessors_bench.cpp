// Speed of the coprocessors' hot paths: the S-DD1 decompressor over a whole 64 KiB
// transfer (bytes out per second), the MSU-1 mix of a playing track into one output
// block at 48 kHz (time per output frame), the GSU core alone (instructions per second),
// and whole machines whose SuperFX or SA-1 never rests (frames per second). Run by hand on
// a RelWithDebInfo build.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/snes.h"
#include "console/cart.h"
#include "coprocessors/msu1.h"
#include "coprocessors/sa1.h"
#include "coprocessors/superfx.h"
#include "coprocessors/sdd1_decompress.h"
#include "runtime/aot.h"
#include "runtime/apu_sync.h"
#include "runtime/frame.h"
#include "runtime/runtime.h"

namespace {

uint8_t read_stream(void *context, uint32_t addr) {
  const std::vector<uint8_t> *in = static_cast<const std::vector<uint8_t> *>(context);
  return (*in)[addr & (in->size() - 1)];
}

// Input streams: every byte pseudo-random (short runs, many escapes: the slow end), or a
// header and zeros (long runs: the fast end). Argument: the header byte.
void decompress(benchmark::State &state, bool random) {
  std::vector<uint8_t> in(1 << 17);
  uint32_t x = 12345;
  for (uint8_t &b : in) b = random ? (uint8_t)((x = x * 1103515245 + 12345) >> 16) : 0;
  in[0] = (uint8_t)state.range(0);
  std::vector<uint8_t> out(65536);
  for (auto _ : state) {
    Sdd1Decoder d;
    sdd1_decoder_start(&d, read_stream, &in, 0, 65536);
    sdd1_decompress(&d, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed((int64_t)state.iterations() * 65536);
}
void BM_Sdd1DecompressRandom(benchmark::State &state) { decompress(state, true); }
void BM_Sdd1DecompressRuns(benchmark::State &state) { decompress(state, false); }
BENCHMARK(BM_Sdd1DecompressRandom)->Arg(0x00)->Arg(0xC0);
BENCHMARK(BM_Sdd1DecompressRuns)->Arg(0x00)->Arg(0xC0);

// One block of 801 frames (48 kHz, one video frame) mixed from a looping track, with the
// read-ahead topped up between blocks as the emulation thread does once a frame.
void BM_Msu1MixPerFrame(benchmark::State &state) {
  namespace fs = std::filesystem;
  char pattern[] = "/tmp/msu1_bench_XXXXXX";
  if (!mkdtemp(pattern)) return state.SkipWithError("no temporary folder");
  fs::path dir = pattern;
  {
    std::ofstream f(dir / "b-1.pcm", std::ios::binary);
    f.write("MSU1\0\0\0\0", 8);
    std::vector<int16_t> frames(2 * 44100);
    for (size_t i = 0; i < frames.size(); i++) frames[i] = (int16_t)(i * 37);
    f.write(reinterpret_cast<const char *>(frames.data()), (std::streamsize)(frames.size() * 2));
  }
  setenv("VANTORIX_MSU1", (dir / "b").c_str(), 1);
  msu1_init();
  audio_set_output_rate(48000);
  msu1_write(0x2004, 1);
  msu1_write(0x2005, 0);
  msu1_write(0x2006, 200);
  msu1_write(0x2007, 3);
  std::vector<int16_t> out(2 * 801);
  for (auto _ : state) {
    msu1_mix(out.data(), 801);
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    msu1_prefetch();
    state.ResumeTiming();
  }
  state.SetItemsProcessed((int64_t)state.iterations() * 801);
  unsetenv("VANTORIX_MSU1");
  msu1_init();
  fs::remove_all(dir);
}
BENCHMARK(BM_Msu1MixPerFrame);

// The GSU plotting from its code cache at 21 MHz: per pixel an XOR colour, LOOP and PLOT,
// rows of 128 pixels in 4 bits per pixel, in catch-ups of 1 M master cycles. One item = one
// GSU instruction (prefixes count).
void BM_GsuCore(benchmark::State &state) {
  std::vector<uint8_t> rom(0x8000, 0x01), ram(0x10000);
  const uint8_t program[] = {
      0x02,                   // CACHE
      0xA2, 0x00,             // pass: IBT R2,#0
      0xF4, 0x80, 0x00,       // IWT R4,#128
      0xA1, 0x00,             // row: IBT R1,#0
      0xFC, 0x80, 0x00,       // IWT R12,#128
      0xFD, 0x0E, 0x80,       // IWT R13,#column
      0xB1, 0x13, 0x3D, 0xC2, // column: FROM R1, TO R3, XOR R2
      0x23, 0x55, 0xB3, 0x4E, // WITH R3, ADD R5, FROM R3, COLOR
      0x3C, 0x4C,             // LOOP, PLOT
      0xD2, 0xE4, 0x08, 0xEA, // INC R2, DEC R4, BNE row
      0x01, 0xD5, 0x05, 0xE1, // NOP, INC R5, BRA pass
      0x01,
  };
  memcpy(rom.data(), program, sizeof program);
  SuperFxState *gsu = superfx_new(rom.data(), (uint32_t)rom.size(), ram.data(), (uint32_t)ram.size());
  superfx_write(gsu, 0x3039, 1);
  superfx_write(gsu, 0x303A, 0x19);
  superfx_write(gsu, 0x301E, 0x00);
  superfx_write(gsu, 0x301F, 0x80);
  uint64_t now = 0;
  superfx_run_until(gsu, now); // sets the time mark
  uint64_t before = gsu->instructions;
  for (auto _ : state) superfx_run_until(gsu, now += 1000000);
  state.SetItemsProcessed((int64_t)(gsu->instructions - before));
  superfx_free(gsu);
}
BENCHMARK(BM_GsuCore)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> s_machine_rom;

// Whole frames of a machine built from a test ROM (frames per second).
void machine_frames(benchmark::State &state, const char *name) {
  std::string path = std::string(VX_TEST_ROM_DIR) + "/" + name;
  std::ifstream f(path, std::ios::binary);
  s_machine_rom.assign(std::istreambuf_iterator<char>(f), {});
  if (s_machine_rom.empty()) return state.SkipWithError("test ROM not found (build the test ROMs first)");
  static TitleRuntimeHooks hooks = [] {
    TitleRuntimeHooks h{};
    h.name = "coprocessor-bench";
    h.run_frame = frame_run_interpreter;
    return h;
  }();
  aot_set_tables(nullptr, 0, nullptr, 0);
  snes_set_title_hooks(&hooks);
  if (!SnesInit(s_machine_rom.data(), (uint32_t)s_machine_rom.size())) return state.SkipWithError("no machine");
  for (int i = 0; i < 10; i++) snes_run_frame(0);
  Sa1State *sa1 = g_snes->cart->sa1;
  SuperFxState *gsu = g_snes->cart->superfx;
  uint64_t sa1_before = sa1 ? sa1->instructions : 0;
  uint64_t gsu_before = gsu ? gsu->instructions : 0;
  for (auto _ : state) snes_run_frame(0);
  state.SetItemsProcessed((int64_t)state.iterations());
  if (sa1) state.counters["sa1_per_frame"] = (double)(sa1->instructions - sa1_before) / (double)state.iterations();
  if (gsu) state.counters["gsu_per_frame"] = (double)(gsu->instructions - gsu_before) / (double)state.iterations();
}
void BM_MachineGsuPlotting(benchmark::State &state) { machine_frames(state, "gsu_busy.sfc"); }
BENCHMARK(BM_MachineGsuPlotting)->Unit(benchmark::kMillisecond);
void BM_MachineSa1Busy(benchmark::State &state) { machine_frames(state, "sa1_busy.sfc"); }
BENCHMARK(BM_MachineSa1Busy)->Unit(benchmark::kMillisecond);

}  // namespace
