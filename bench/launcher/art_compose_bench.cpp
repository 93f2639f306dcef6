// Cost of the artwork composition of all four pictures on one core: the upscaled logo,
// poster and race pictures at their real sizes and four capture dumps, rewritten into the
// work folder before each run (not timed), since the composition removes it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/art_compose.h"

namespace {

void write_picture(const std::string &path, int w, int h, uint32_t seed) {
  std::vector<uint8_t> rgba((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *p = &rgba[((size_t)y * w + x) * 4];
      bool inside = x > w / 6 && x < w * 5 / 6 && y > h / 10 && y < h / 3;
      p[0] = (uint8_t)(inside ? x * 7 + seed : 2), p[1] = (uint8_t)(y * 3), p[2] = (uint8_t)(x ^ y), p[3] = 255;
    }
  art_save_bmp_rgba(path, w, h, rgba.data());
}

void BM_ArtComposeFourPictures(benchmark::State &state) {
  char pattern[] = "/tmp/vx_bench_XXXXXX";
  std::string root = mkdtemp(pattern);
  ArtGenerator g;
  g.art_dir = root + "/";
  g.work_dir = root + "/work/";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::create_directories(g.work_dir + "fd");
    write_picture(g.work_dir + "logo_hd.bmp", 1194, 896, 1);
    write_picture(g.work_dir + "poster_hd.bmp", 1194, 896, 2);
    write_picture(g.work_dir + "race_hd.bmp", 896, 672, 3);
    for (const char *name : {"h1", "h2", "h3", "h4"}) write_picture(g.work_dir + name + ".fb.bmp", 256, 224, 200);
    state.ResumeTiming();
    benchmark::DoNotOptimize(art_compose(g));
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ArtComposeFourPictures)->Unit(benchmark::kMillisecond);

} // namespace
