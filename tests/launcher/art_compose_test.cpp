// The artwork composition on synthetic dumps: the logo's cut and alpha, the poster's colour
// test, the race crop, the choice of the marble palette and the marble itself, the value
// noise, byte-identical reruns, and the removal of the work folder.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "host/temp_tree.h"
#include "launcher/art_compose.h"

namespace {

namespace fs = std::filesystem;

struct Px {
  uint8_t r, g, b, a = 255;
};
using Painter = std::function<Px(int x, int y)>;

// A 24-bit bottom-up BMP as the state dumps write it.
void write_bmp24(const std::string &path, int w, int h, const Painter &paint) {
  int row = (w * 3 + 3) & ~3;
  std::string f(54 + (size_t)row * h, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) f[at + i] = (char)(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put32(2, (uint32_t)f.size());
  put32(10, 54);
  put32(14, 40);
  put32(18, (uint32_t)w);
  put32(22, (uint32_t)h);
  f[26] = 1, f[28] = 24;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      Px p = paint(x, y);
      size_t at = 54 + (size_t)(h - 1 - y) * row + (size_t)x * 3;
      f[at] = (char)p.b, f[at + 1] = (char)p.g, f[at + 2] = (char)p.r;
    }
  std::ofstream(path, std::ios::binary) << f;
}

// A 32-bit picture as the upscales write it.
void write_bmp32(const std::string &path, int w, int h, const Painter &paint) {
  std::vector<uint8_t> rgba((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      Px p = paint(x, y);
      uint8_t *q = &rgba[((size_t)y * w + x) * 4];
      q[0] = p.r, q[1] = p.g, q[2] = p.b, q[3] = p.a;
    }
  ASSERT_TRUE(art_save_bmp_rgba(path, w, h, rgba.data()));
}

Px black(int, int) { return {0, 0, 0}; }

class ArtCompose : public testing::Test {
protected:
  TempTree tree;
  ArtGenerator g;
  void SetUp() override {
    g.art_dir = tree.mkdir("art") + "/";
    g.work_dir = tree.path("art/work") + "/";
    rebuild_work();
  }
  std::string in(const std::string &name) const { return g.work_dir + name; }
  std::string out(const std::string &name) const { return g.art_dir + name; }
  bool made(const std::string &name) const { return fs::exists(out(name)); }
  ArtImage load(const std::string &name) const {
    ArtImage image;
    EXPECT_TRUE(art_load_bmp_rgba(out(name), image)) << name;
    return image;
  }
  void rebuild_work() { fs::create_directories(g.work_dir + "fd"); }
};

const uint8_t *at(const ArtImage &image, int x, int y) {
  return &image.pixels[((size_t)y * image.width + x) * 4];
}

// Bright pixels spanning exactly a third of the width and a quarter of the band's rows make
// a logo; one column or one row less makes none.
TEST_F(ArtCompose, LogoIsCutAroundTheBrightPixels) {
  // 300 x 896: the band is rows 24 to 329 (306 rows); a third is 100 columns, a quarter 76 rows.
  struct Case {
    int span_x, span_y;
    bool logo;
  } cases[] = {{100, 76, true}, {99, 76, false}, {100, 75, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.span_x << " x " << c.span_y);
    rebuild_work();
    fs::remove(out("logo.bmp"));
    int x0 = 50, y0 = 24 + 10;
    write_bmp32(in("logo_hd.bmp"), 300, 896, [&](int x, int y) -> Px {
      if (y == y0 && x == x0) return {200, 0, 0};
      if (y == y0 + c.span_y && x == x0 + c.span_x) return {0, 0, 9}; // the least that counts as bright
      if (y == y0 + 5 && x == x0 + 5) return {10, 4, 2};                 // dark: alpha 50
      if (y == y0 + 6 && x == x0 + 6) return {8, 8, 8};                  // darker still: alpha 40
      if (y == y0 - 5 && x == 10) return {8, 0, 0};                      // outside: widens nothing
      if (y == 20 && x == 200) return {255, 255, 255};                   // above the band
      return {0, 0, 0};
    });
    EXPECT_EQ(art_compose(g), c.logo);
    ASSERT_EQ(made("logo.bmp"), c.logo);
    if (!c.logo) continue;
    ArtImage logo = load("logo.bmp");
    ASSERT_EQ(logo.width, 101);
    ASSERT_EQ(logo.height, 77);
    EXPECT_EQ(at(logo, 0, 0)[0], 200);
    EXPECT_EQ(at(logo, 0, 0)[3], 255);
    EXPECT_EQ(at(logo, 100, 76)[2], 9);
    EXPECT_EQ(at(logo, 100, 76)[3], 45);
    EXPECT_EQ(at(logo, 5, 5)[3], 50);
    EXPECT_EQ(at(logo, 6, 6)[3], 40);
    EXPECT_EQ(at(logo, 1, 1)[3], 0);
  }
}

TEST_F(ArtCompose, PosterNeedsMoreThanAQuarterOfColourfulSamples) {
  // 16 x 16: the samples are the 16 pixels of rows and columns 0, 4, 8 and 12.
  for (int colourful : {4, 5}) {
    SCOPED_TRACE(colourful);
    rebuild_work();
    Painter paint = [&](int x, int y) -> Px {
      bool sample = x % 4 == 0 && y % 4 == 0;
      if (sample && (y / 4) * 4 + x / 4 < colourful) return {100, 39, 70}; // a spread of 61
      if (sample) return {100, 40, 70};                                     // 60: not colourful
      return {(uint8_t)(x * 9), (uint8_t)(y * 9), 200};                     // between samples
    };
    write_bmp32(in("poster_hd.bmp"), 16, 16, paint);
    EXPECT_EQ(art_compose(g), colourful == 5);
    ASSERT_EQ(made("poster.bmp"), colourful == 5);
    if (colourful == 4) continue;
    ArtImage poster = load("poster.bmp");
    ASSERT_EQ(poster.width, 16);
    ASSERT_EQ(poster.height, 16);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 16; x++) {
        Px p = paint(x, y);
        ASSERT_EQ(at(poster, x, y)[0], p.r);
        ASSERT_EQ(at(poster, x, y)[1], p.g);
        ASSERT_EQ(at(poster, x, y)[2], p.b);
      }
  }
}

TEST_F(ArtCompose, RaceKeepsTheRowsBelow200OfATallEnoughPicture) {
  for (int height : {671, 672}) {
    SCOPED_TRACE(height);
    rebuild_work();
    write_bmp32(in("race_hd.bmp"), 20, height, [](int x, int y) -> Px { return {(uint8_t)y, (uint8_t)(y >> 8), (uint8_t)x}; });
    EXPECT_EQ(art_compose(g), height == 672);
    ASSERT_EQ(made("race.bmp"), height == 672);
    if (height == 671) continue;
    ArtImage race = load("race.bmp");
    EXPECT_EQ(race.width, 20);
    ASSERT_EQ(race.height, 472);
    EXPECT_EQ(at(race, 3, 0)[0], 200);
    EXPECT_EQ(at(race, 3, 0)[2], 3);
    EXPECT_EQ(at(race, 0, 471)[0], 671 & 255);
    EXPECT_EQ(at(race, 0, 471)[1], 671 >> 8);
  }
}

// A capture dump whose first 8 columns of rows 0-189 hold the given colours in turn, at least
// 8 x 190 in size.
Painter strip(std::vector<Px> colours, int count_first = 0, Px first = {}) {
  return [=](int x, int y) -> Px {
    int i = y * 8 + x;
    if (x >= 8 || y >= 190) return {0, 0, 0};
    if (i < count_first) return first;
    return colours[(size_t)i % colours.size()];
  };
}

// The colours of the marble and how many pixels each paints.
std::map<std::vector<int>, int> colour_counts(const ArtImage &image) {
  std::map<std::vector<int>, int> counts;
  for (int i = 0; i < image.width * image.height; i++) {
    const uint8_t *p = &image.pixels[(size_t)i * 4];
    counts[{p[0], p[1], p[2], p[3]}]++;
  }
  return counts;
}

TEST_F(ArtCompose, MarbleTakesTheRedsOfTheReddestDumpWithThreeOfThem) {
  std::vector<Px> two_reds = {{250, 0, 0}, {240, 0, 0}};                   // the reddest, but only 2
  std::vector<Px> three_reds = {{120, 10, 10}, {100, 20, 20}, {90, 40, 5}}; // redness ~ 80
  std::vector<Px> same_score = {{120, 10, 10}, {100, 20, 20}, {90, 5, 40}};
  write_bmp24(in("h1.fb.bmp"), 256, 224, strip(two_reds));
  write_bmp24(in("h2.fb.bmp"), 7, 224, strip({{255, 0, 0}, {254, 0, 0}, {253, 0, 0}}));   // too narrow
  write_bmp24(in("h3.fb.bmp"), 256, 224, strip(three_reds));
  write_bmp24(in("h4.fb.bmp"), 256, 189, strip({{255, 0, 0}, {254, 0, 0}, {253, 0, 0}})); // too low
  ASSERT_TRUE(art_compose(g));
  ArtImage marble = load("marble.bmp");
  ASSERT_EQ(marble.width, 288);
  ASSERT_EQ(marble.height, 288);
  // Each colour covers a third of the 9216 noise cells, each cell a 3 x 3 block.
  std::map<std::vector<int>, int> want = {{{120, 10, 10, 255}, 27648}, {{100, 20, 20, 255}, 27648},
                                          {{90, 40, 5, 255}, 27648}};
  EXPECT_EQ(colour_counts(marble), want);
  for (int y = 0; y < 288; y += 3)
    for (int x = 0; x < 288; x += 3)
      for (int k = 1; k < 9; k++) ASSERT_EQ(0, memcmp(at(marble, x, y), at(marble, x + k % 3, y + k / 3), 4));

  // A later dump of the same redness keeps the earlier palette.
  rebuild_work();
  write_bmp24(in("h1.fb.bmp"), 8, 190, strip(three_reds));
  write_bmp24(in("h2.fb.bmp"), 8, 190, strip(same_score));
  std::string before = TempTree::read(out("marble.bmp"));
  ASSERT_TRUE(art_compose(g));
  EXPECT_EQ(TempTree::read(out("marble.bmp")), before);
}

// The marble worked out from its recipe, apart from the code under test: the noise index each
// of the 9216 cells ranks at, lowest value first.
std::vector<int> marble_ranks() {
  std::mt19937 random(7);
  auto draw = [&] { return (float)random() * 0x1p-32f; };
  std::vector<float> white(9216), coarse(9216), fine(9216);
  for (float &u : white) u = draw();
  for (std::vector<float> *field : {&coarse, &fine}) {
    int cells = field == &coarse ? 48 : 8;
    std::vector<float> grid((size_t)cells * cells);
    for (float &v : grid) v = draw() * (1.0f - 0.0f) + 0.0f;
    auto smooth = [cells](int i, int *a, int *b) {
      float f = (float)i * (float)cells / 96.0f;
      *a = (int)f;
      *b = (*a + 1) % cells;
      float t = f - (float)*a;
      return (3 - 2 * t) * t * t;
    };
    for (int y = 0; y < 96; y++)
      for (int x = 0; x < 96; x++) {
        int y0, y1, x0, x1;
        float sy = smooth(y, &y0, &y1), sx = smooth(x, &x0, &x1);
        auto g = [&](int gy, int gx) { return grid[(size_t)gy * cells + gx]; };
        (*field)[y * 96 + x] =
            (g(y0, x0) * (1 - sx) + g(y0, x1) * sx) * (1 - sy) + (g(y1, x0) * (1 - sx) + g(y1, x1) * sx) * sy;
      }
  }
  std::vector<std::pair<float, int>> values(9216);
  for (int i = 0; i < 9216; i++) values[i] = {(white[i] * 0.62f + coarse[i] * 0.22f) + fine[i] * 0.16f, i};
  std::sort(values.begin(), values.end());
  std::vector<int> order(9216);
  for (int r = 0; r < 9216; r++) order[r] = values[r].second;
  return order;
}

// Three reds whose order by R, G, B (the order they are collected in) differs from their order
// by brightness: the marble paints the darkest sum over the lowest third of the ranks.
TEST_F(ArtCompose, MarblePaintsItsRanksDarkestFirst) {
  Px mid{100, 50, 5}, bright{120, 30, 60}, dark{140, 0, 0}; // sums 155, 210, 140
  write_bmp24(in("h1.fb.bmp"), 256, 224, strip({mid, bright, dark}));
  ASSERT_TRUE(art_compose(g));
  ArtImage marble = load("marble.bmp");
  ASSERT_EQ(marble.width, 288);
  ASSERT_EQ(marble.height, 288);
  std::vector<int> order = marble_ranks();
  struct Probe {
    int rank;
    Px want;
  } probes[] = {{0, dark},    {1, dark},      {3071, dark},     {3072, mid},
                {4000, mid},  {6143, mid},    {6144, bright},   {9215, bright}};
  for (const Probe &p : probes) {
    int cell = order[(size_t)p.rank], cx = cell % 96 * 3, cy = cell / 96 * 3;
    for (int k = 0; k < 9; k++) {
      const uint8_t *got = at(marble, cx + k % 3, cy + k / 3);
      EXPECT_EQ(std::vector<int>({got[0], got[1], got[2], got[3]}), std::vector<int>({p.want.r, p.want.g, p.want.b, 255}))
          << "rank " << p.rank << " cell " << cell << " pixel " << k;
    }
  }
  // The first pixels of the picture, row by row, from the same ranks.
  std::vector<int> rank_of(9216);
  for (int r = 0; r < 9216; r++) rank_of[(size_t)order[r]] = r;
  for (int x = 0; x < 288; x += 41) {
    int r = rank_of[(size_t)(x / 3)];
    Px want = r < 3072 ? dark : r < 6144 ? mid : bright;
    EXPECT_EQ(at(marble, x, 0)[0], want.r) << x;
    EXPECT_EQ(at(marble, x, 0)[1], want.g) << x;
  }
}

TEST_F(ArtCompose, MarbleNeedsARednessOfForty) {
  // 1516 pixels of (40, 0, 0) and four that average 40: a redness of exactly 40; one step
  // darker is just below it.
  for (int lower : {0, 1}) {
    SCOPED_TRACE(lower);
    rebuild_work();
    fs::remove(out("marble.bmp"));
    write_bmp24(in("h1.fb.bmp"), 8, 190, [&](int x, int y) -> Px {
      int i = y * 8 + x;
      if (i == 0) return {41, 0, 0};
      if (i == 1) return {42, 0, 0};
      if (i == 2) return {43, 0, 0};
      if (i == 3) return {(uint8_t)(34 - lower), 0, 0};
      return {40, 0, 0};
    });
    EXPECT_EQ(art_compose(g), lower == 0);
    EXPECT_EQ(made("marble.bmp"), lower == 0);
  }
}

// The same dumps give the same four pictures, byte for byte.
TEST_F(ArtCompose, RerunsAreByteIdentical) {
  std::map<std::string, std::string> first;
  for (int run = 0; run < 2; run++) {
    rebuild_work();
    write_bmp32(in("logo_hd.bmp"), 1194, 896, [](int x, int y) -> Px {
      return x > 200 && x < 900 && y > 60 && y < 300 ? Px{(uint8_t)(x * 7), (uint8_t)y, 30} : Px{3, 3, 3};
    });
    write_bmp32(in("poster_hd.bmp"), 1194, 896, [](int x, int y) -> Px { return {(uint8_t)x, 20, (uint8_t)(y * 3)}; });
    write_bmp32(in("race_hd.bmp"), 896, 672, [](int x, int y) -> Px { return {(uint8_t)(x ^ y), 90, 9}; });
    write_bmp24(in("h2.fb.bmp"), 256, 224, strip({{200, 30, 20}, {150, 9, 60}, {90, 40, 40}, {60, 0, 0}}));
    ASSERT_TRUE(art_compose(g));
    for (const char *name : {"logo.bmp", "poster.bmp", "race.bmp", "marble.bmp"}) {
      ASSERT_TRUE(made(name)) << name;
      EXPECT_FALSE(fs::exists(out(name) + ".tmp")) << name;
      if (run == 0) first[name] = TempTree::read(out(name));
      else EXPECT_EQ(TempTree::read(out(name)), first[name]) << name;
    }
  }
}

// With no usable dump nothing is written, the earlier pictures stay, and the work folder
// goes; a link inside it is removed itself, never what it points at.
TEST_F(ArtCompose, RemovesTheWorkFolderWithoutFollowingLinks) {
  tree.write("art/poster.bmp", "earlier");
  tree.write("outside/keep.txt", "mine");
  tree.write("art/work/fd/frame_002860.bmp", "not a picture");
  write_bmp24(in("h1.fb.bmp"), 8, 190, black);
  fs::create_directory_symlink(tree.path("outside"), in("fd/link"));
  fs::create_directory_symlink(tree.path("outside"), in("link"));
  EXPECT_FALSE(art_compose(g));
  EXPECT_FALSE(fs::exists(tree.path("art/work")));
  EXPECT_EQ(TempTree::read(tree.path("art/poster.bmp")), "earlier");
  EXPECT_EQ(TempTree::read(tree.path("outside/keep.txt")), "mine");

  // The work folder itself a link: the link goes, its target stays.
  fs::create_directory_symlink(tree.path("outside"), tree.path("art/work"));
  art_remove_tree(g.work_dir);
  EXPECT_FALSE(fs::is_symlink(tree.path("art/work")));
  EXPECT_EQ(TempTree::read(tree.path("outside/keep.txt")), "mine");
}

// With as many cells as samples the field is the draws themselves; with half as many the
// odd samples lie halfway between their neighbours, the last one between the last cell and
// the first (the field tiles).
TEST(ArtValueNoise, InterpolatesAndWrapsAroundItsCells) {
  std::mt19937 a(7), b(7);
  std::vector<float> field(96 * 96);
  art_value_noise(field.data(), 0.0f, 1.0f, a, 96);
  for (int i = 0; i < 96 * 96; i++) ASSERT_EQ(field[i], (float)b() * 0x1p-32f) << i;

  std::mt19937 c(7), d(7);
  art_value_noise(field.data(), 2.0f, 4.0f, c, 48);
  std::vector<float> grid(48 * 48);
  for (float &v : grid) v = ((float)d() * 0x1p-32f) * 2.0f + 2.0f;
  EXPECT_EQ(c(), d()); // both drew the grid and nothing more
  for (int y = 0; y < 96; y += 2)
    for (int x = 0; x < 96; x++) {
      int gx = x / 2, gy = y / 2;
      float want = x % 2 ? (grid[gy * 48 + gx] + grid[gy * 48 + (gx + 1) % 48]) * 0.5f : grid[gy * 48 + gx];
      ASSERT_FLOAT_EQ(field[y * 96 + x], want) << x << "," << y;
    }
}

} // namespace
