// Speed of the coprocessors' hot paths: the S-DD1 decompressor over a whole 64 KiB
// transfer (bytes out per second), and the MSU-1 mix of a playing track into one output
// block at 48 kHz (time per output frame). Run by hand on a RelWithDebInfo build.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "coprocessors/msu1.h"
#include "coprocessors/sdd1_decompress.h"
#include "runtime/apu_sync.h"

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

}  // namespace
