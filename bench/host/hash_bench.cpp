// Throughput of the two digests over a 4 MiB buffer (a ROM-sized input), one core.
#include <benchmark/benchmark.h>

#include <vector>

#include "host/hash.h"
#include "host/hash_sha256_impl.h"

static std::vector<uint8_t> make_input() {
  std::vector<uint8_t> data(4u << 20);
  uint32_t x = 1;
  for (auto &b : data) b = (uint8_t)(x = x * 1103515245u + 12345u) >> 3;
  return data;
}

static void BM_Sha256(benchmark::State &state) {
  auto data = make_input();
  uint8_t out[32];
  for (auto _ : state) {
    sha256(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Sha256);

static void BM_Crc32(benchmark::State &state) {
  auto data = make_input();
  for (auto _ : state) benchmark::DoNotOptimize(crc32(data.data(), data.size()));
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Crc32);

// The portable block engine alone, as used on processors without SHA extensions.
static void BM_Sha256PortableBlocks(benchmark::State &state) {
  auto data = make_input();
  for (auto _ : state) {
    uint32_t h[8] = {};
    sha256_blocks_portable(h, data.data(), data.size() / 64);
    benchmark::DoNotOptimize(h);
  }
  state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)data.size());
}
BENCHMARK(BM_Sha256PortableBlocks);
