// Speed of the coprocessors' hot paths: the S-DD1 decompressor over a whole 64 KiB
// transfer (bytes out per second), the MSU-1 mix of a playing track into a video frame of
// S-DSP output, a guest busy with its registers and one switching between two tracks, the
// GSU core alone (instructions per second), and whole machines whose SuperFX or SA-1 never
// rests (frames per second). Run by hand on a RelWithDebInfo build.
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

// A pack in a fresh folder with track 1 of the given frames (MSU1 header, loop point),
// playing at volume 200 with repeat; removed when the benchmark ends.
struct Msu1Pack {
  std::filesystem::path dir;
  bool made = false;
  Msu1Pack(uint32_t frames, uint32_t loop) {
    char pattern[] = "/tmp/msu1_bench_XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    std::ofstream f(dir / "b-1.pcm", std::ios::binary);
    f.write("MSU1", 4);
    for (int i = 0; i < 4; i++) f.put((char)(loop >> (8 * i)));
    std::vector<int16_t> samples(2 * (size_t)frames);
    for (size_t i = 0; i < samples.size(); i++) samples[i] = (int16_t)(i * 37);
    f.write(reinterpret_cast<const char *>(samples.data()), (std::streamsize)(samples.size() * 2));
    f.close();
    setenv("VANTORIX_MSU1", (dir / "b").c_str(), 1);
    msu1_init();
    msu1_write(0x2004, 1);
    msu1_write(0x2005, 0);
    msu1_write(0x2006, 200);
    msu1_write(0x2007, 3);
    made = true;
  }
  ~Msu1Pack() {
    unsetenv("VANTORIX_MSU1");
    msu1_init();
    if (made) std::filesystem::remove_all(dir);
  }
};

// One video frame of the track mixed into the 534 S-DSP frames it spans, the window moved
// on at its end as the frame driver does. Arg: 0 a two-second track looping whole, 1 a
// track of two frames, 2 a long track whose loop is its last frame.
void BM_Msu1MixPerFrame(benchmark::State &state) {
  static const uint32_t shapes[3][2] = {{88200, 0}, {2, 0}, {88200, 88199}};
  Msu1Pack pack(shapes[state.range(0)][0], shapes[state.range(0)][1]);
  if (!pack.made) return state.SkipWithError("no temporary folder");
  std::vector<int16_t> out(2 * 534);
  for (auto _ : state) {
    msu1_mix(out.data(), 534);
    msu1_prefetch();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed((int64_t)state.iterations() * 534);
}
BENCHMARK(BM_Msu1MixPerFrame)->Arg(0)->Arg(1)->Arg(2);

// A guest that selects its track again and flips the repeat bit between every four S-DSP
// frames (one item: one $2005 write, one $2007 write and four frames mixed). Arg: 0 a
// two-second track, 1 a track of two frames.
void BM_Msu1BusyGuest(benchmark::State &state) {
  Msu1Pack pack(state.range(0) ? 2 : 88200, 0);
  if (!pack.made) return state.SkipWithError("no temporary folder");
  std::vector<int16_t> out(2 * 4);
  uint8_t control = 1;
  for (auto _ : state) {
    msu1_write(0x2005, 0);
    msu1_write(0x2007, control ^= 2);
    msu1_mix(out.data(), 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_Msu1BusyGuest)->Arg(0)->Arg(1);

// A guest that switches between two tracks, playing each for four S-DSP frames (one item:
// one select, the play bit and four frames mixed). Arg: 0 the two tracks are there, 1 they
// are missing (each select is refused).
void BM_Msu1SwitchingGuest(benchmark::State &state) {
  Msu1Pack pack(88200, 0);
  if (!pack.made) return state.SkipWithError("no temporary folder");
  if (state.range(0) == 0) std::filesystem::copy_file(pack.dir / "b-1.pcm", pack.dir / "b-2.pcm");
  uint8_t first = state.range(0) ? 3 : 1;
  std::vector<int16_t> out(2 * 4);
  uint8_t number = 0;
  for (auto _ : state) {
    msu1_write(0x2004, (uint8_t)(first + (number ^= 1)));
    msu1_write(0x2005, 0);
    msu1_write(0x2007, 3);
    msu1_mix(out.data(), 4);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed((int64_t)state.iterations());
}
BENCHMARK(BM_Msu1SwitchingGuest)->Arg(0)->Arg(1);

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
