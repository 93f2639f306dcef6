// Whole-machine frames per second with a coprocessor at work: the DSP-1 test program with
// a hand-assembled firmware that never idles in a one-instruction wait, and the CX4 test
// program, whose chip counts all frame long. One item = one frame, rendered.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_machine.h"

namespace {

void run_frames(benchmark::State &state) {
  for (int i = 0; i < 60; i++) snes_run_frame(0); // past the start-up
  int64_t frames = 0;
  for (auto _ : state) {
    snes_run_frame(0);
    frames++;
  }
  state.SetItemsProcessed(frames);
}

// Echo-plus-one in 8-bit transfers, each wait a two-instruction loop that counts in B.
const uint32_t kBusyFirmware[] = {0xC10007, 0x000080, 0x198000, 0x97C008, 0x000091,
                                  0x190000, 0x000016, 0x198000, 0x97C01C, 0xA00004};

void BM_Dsp1FirmwareMachine(benchmark::State &state) {
  char dir[] = "/tmp/dsp1_bench_XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::string path = std::string(dir) + "/dsp1.rom";
  std::vector<uint8_t> image(8192, 0);
  for (size_t i = 0; i < sizeof kBusyFirmware / sizeof *kBusyFirmware; i++)
    for (int b = 0; b < 3; b++) image[3 * i + b] = (uint8_t)(kBusyFirmware[i] >> (8 * b));
  FILE *f = fopen(path.c_str(), "wb");
  bool written = f && fwrite(image.data(), 1, image.size(), f) == image.size();
  if (f) fclose(f);
  setenv("VANTORIX_DSP1_ROM", path.c_str(), 1);
  bool booted = written && bench_boot("dsp1_echo.sfc");
  unsetenv("VANTORIX_DSP1_ROM");
  unlink(path.c_str());
  rmdir(dir);
  if (!booted) {
    state.SkipWithError("dsp1_echo.sfc not found (build the test ROMs first)");
    return;
  }
  run_frames(state);
}
BENCHMARK(BM_Dsp1FirmwareMachine)->Unit(benchmark::kMillisecond);

void BM_Cx4BusyMachine(benchmark::State &state) {
  if (!bench_boot("cx4_count.sfc")) {
    state.SkipWithError("cx4_count.sfc not found (build the test ROMs first)");
    return;
  }
  run_frames(state);
}
BENCHMARK(BM_Cx4BusyMachine)->Unit(benchmark::kMillisecond);

}  // namespace
