// The artwork composition: the logo cut out of the upscaled logo dump by its bright pixels,
// the poster kept when colourful enough, the race picture's lower part, and a tileable
// 288 x 288 marble painted with the reds of the reddest capture dump over a fixed noise
// pattern (seed 7, so reruns give the same bytes). Each picture is made or not on its own.
#include "launcher/art_compose.h"

#include <SDL.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <set>

#include "host/image_file.h"
#include "host/temp_file.h"

// Turns the dumps in the work folder into the launcher's pictures. art_compose loads each dump
// into one reused ArtImage and passes it to a compose step, which may refuse it; a missing or
// refused dump costs only its own picture. The marble takes a longer path: choose_palette picks
// the colours, art_value_noise supplies the pattern and compose_marble joins them. Finished
// pictures go out through art_save_bmp_rgba. The work folder is removed last, because it holds all
// the inputs.
bool art_load_bmp_rgba(const std::string &path, ArtImage &image) {
  SDL_Surface *loaded = image_file_load_bmp(path.c_str());
  if (!loaded) return false;
  SDL_Surface *rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ABGR8888, 0);
  SDL_FreeSurface(loaded);
  if (!rgba) return false;
  image.width = rgba->w;
  image.height = rgba->h;
  size_t row = (size_t)rgba->w * 4;
  image.pixels.resize(row * (size_t)rgba->h);
  const uint8_t *from = static_cast<const uint8_t *>(rgba->pixels);
  // Rows are copied one at a time because SDL may pad them, so pitch can exceed width * 4.
  for (int y = 0; y < rgba->h; y++) memcpy(&image.pixels[row * (size_t)y], from + (size_t)rgba->pitch * y, row);
  SDL_FreeSurface(rgba);
  return true;
}

bool art_save_bmp_rgba(const std::string &path, int width, int height, const uint8_t *rgba) {
  // The wrapper borrows rgba without copying it, so the bytes must stay alive until the conversion
  // below; they are only read, despite the const_cast.
  SDL_Surface *wrapper = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t *>(rgba), width, height, 32, width * 4,
                                                            SDL_PIXELFORMAT_ABGR8888);
  if (!wrapper) return false;
  SDL_Surface *argb = SDL_ConvertSurfaceFormat(wrapper, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(wrapper);
  if (!argb) return false;
  char tmp[TEMP_FILE_PATH_MAX];
  FILE *file = temp_file_name(path.c_str(), tmp, sizeof tmp) ? temp_file_open(tmp) : nullptr;
  // SDL_TRUE hands file over to the RWops, and the last argument of SDL_SaveBMP_RW closes both, so
  // the data is written out before the rename. The fclose is needed only when no RWops took the
  // file.
  SDL_RWops *out = file ? SDL_RWFromFP(file, SDL_TRUE) : nullptr;
  if (file && !out) fclose(file);
  bool ok = out && SDL_SaveBMP_RW(argb, out, 1) == 0;
  SDL_FreeSurface(argb);
  if (ok && rename(tmp, path.c_str()) == 0) return true;
  if (file) remove(tmp);
  return false;
}

namespace {

const uint8_t *pixel(const ArtImage &image, int x, int y) {
  return &image.pixels[((size_t)y * (size_t)image.width + (size_t)x) * 4];
}

bool compose_logo(const ArtImage &in, const std::string &out) {
  int w = in.width, h = in.height;
  if (w <= 0) return false;
  // The band is rows 24 to 330 of an 896-row picture, scaled to the real height: 448 rows give 12
  // to 165.
  int y0 = std::max(0, h * 24 / 896), y1 = std::min(h, h * 330 / 896), rows = y1 - y0;
  if (rows <= 0) return false;
  std::vector<uint8_t> band(in.pixels.begin() + (size_t)y0 * w * 4, in.pixels.begin() + (size_t)y1 * w * 4);
  int min_x = w, min_y = rows, max_x = -1, max_y = -1;
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *p = &band[((size_t)y * w + x) * 4];
      int m = std::max({p[0], p[1], p[2]});
      // Brightness becomes opacity: a brightest channel of 9 gives alpha 45, and 51 or more gives
      // 255, so black fades out.
      p[3] = (uint8_t)std::min(255, 5 * m);
      if (m >= 9) {
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
      }
    }
  // With no pixel bright enough, max_x is still -1 and min_x still w, so the difference is
  // negative and the picture is refused. At 1194 x 896 the two differences must reach 398 and 76.
  if (max_x - min_x < w / 3 || max_y - min_y < rows / 4) return false;
  int x0 = std::max(min_x, 0), x1 = std::min(max_x + 1, w), cy0 = std::max(min_y, 0), cy1 = std::min(max_y + 1, rows);
  int cw = x1 - x0, ch = cy1 - cy0;
  std::vector<uint8_t> cut((size_t)cw * ch * 4);
  for (int y = 0; y < ch; y++)
    memcpy(&cut[(size_t)y * cw * 4], &band[((size_t)(cy0 + y) * w + x0) * 4], (size_t)cw * 4);
  return art_save_bmp_rgba(out, cw, ch, cut.data());
}

bool compose_poster(const ArtImage &in, const std::string &out) {
  if (in.width <= 0 || in.height <= 0) return false;
  long colourful = 0, samples = 0;
  for (int y = 0; y < in.height; y += 4)
    for (int x = 0; x < in.width; x += 4) {
      const uint8_t *p = pixel(in, x, y);
      samples++;
      if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) >= 61) colourful++;
    }
  // More than a quarter of the samples must be colourful: 1194 x 896 has 299 x 224 = 66976
  // samples, so at least 16745 of them.
  return 4 * colourful > samples && art_save_bmp_rgba(out, in.width, in.height, in.pixels.data());
}

bool compose_race(const ArtImage &in, const std::string &out) {
  if (in.height < 672) return false;
  return art_save_bmp_rgba(out, in.width, in.height - 200, &in.pixels[(size_t)200 * in.width * 4]);
}

using Rgb = std::array<uint8_t, 3>;

// The reds of the reddest capture dump with at least three of them; best is its redness.
std::vector<Rgb> choose_palette(const std::string &work_dir, ArtImage &image, float *best) {
  std::vector<Rgb> palette;
  *best = -1.0f;
  for (const char *name : {"h1", "h2", "h3", "h4"}) {
    // The size check keeps the 8 x 190 strip read below inside the picture.
    if (!art_load_bmp_rgba(work_dir + name + ".fb.bmp", image) || image.width < 8 || image.height < 190) continue;
    double total = 0, others = 0;
    std::set<Rgb> reds;
    for (int y = 0; y < 190; y++)
      for (int x = 0; x < 8; x++) {
        const uint8_t *p = pixel(image, x, y);
        total += p[0];
        others += (p[1] + p[2]) * 0.5;
        int m = std::max(p[1], p[2]);
        if (m == 0) m = 1;
        // (90, 40, 30) passes, as 90 is above 72; (90, 55, 30) fails, as 90 is below 99. The set
        // keeps each shade once.
        if (p[0] >= 41 && (double)p[0] > 1.8 * (double)m) reds.insert({p[0], p[1], p[2]});
      }
    // 1520 is the 8 x 190 samples. A strip of nothing but (90, 40, 30) scores 90 - 35 = 55.
    float redness = (float)((total - others) / 1520.0);
    if (redness > *best && reds.size() >= 3) {
      palette.assign(reds.begin(), reds.end());
      *best = redness;
    }
  }
  return palette;
}

bool compose_marble(std::vector<Rgb> palette, const std::string &out) {
  std::stable_sort(palette.begin(), palette.end(),
                   [](const Rgb &a, const Rgb &b) { return a[0] + a[1] + a[2] < b[0] + b[1] + b[2]; });
  enum { N = 96 * 96 };
  // One generator feeds all three fields, so the order of the draws (white, then the 48 grid, then
  // the 8 grid) is part of the result; swapping them changes the picture.
  std::mt19937 random(7);
  std::vector<float> white(N), noise48(N), noise8(N);
  for (float &u : white) u = (float)random() * 0x1p-32f;
  art_value_noise(noise48.data(), 0.0f, 1.0f, random, 48);
  art_value_noise(noise8.data(), 0.0f, 1.0f, random, 8);
  std::vector<std::pair<float, int>> ranked(N);
  for (int i = 0; i < N; i++) ranked[i] = {(white[i] * 0.62f + noise48[i] * 0.22f) + noise8[i] * 0.16f, i};
  std::sort(ranked.begin(), ranked.end());
  size_t count = palette.size();
  std::vector<uint16_t> entry(N);
  // Colours go by rank, not by noise value, so each covers an equal share: with 3 colours, ranks 0
  // to 3071 get the darkest, the next 3072 the middle one and the rest the lightest.
  for (size_t r = 0; r < N; r++) entry[ranked[r].second] = (uint16_t)std::min(count - 1, r * count / N);
  std::vector<uint8_t> rgba((size_t)288 * 288 * 4);
  for (int y = 0; y < 288; y++)
    for (int x = 0; x < 288; x++) {
      // Each noise cell becomes a 3 x 3 block, which stretches 96 to 288.
      const Rgb &c = palette[entry[(y / 3) * 96 + x / 3]];
      uint8_t *p = &rgba[((size_t)y * 288 + x) * 4];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  return art_save_bmp_rgba(out, 288, 288, rgba.data());
}

} // namespace

void art_value_noise(float *output, float low, float high, std::mt19937 &random, int cells) {
  std::vector<float> grid((size_t)cells * cells);
  for (float &g : grid) g = ((float)random() * 0x1p-32f) * (high - low) + low;
  // Finds the two grid points around pixel i and the smoothed weight of the second. With 8 cells,
  // i = 3 gives f = 0.25 and s = 0.15625; i = 95 lies between points 7 and 0, and this wrap makes
  // the field tileable.
  auto axis = [cells](int i, int *i0, int *i1, float *s) {
    float f = (float)i * (float)cells / 96.0f;
    *i0 = (int)f;
    *i1 = (*i0 + 1) % cells;
    float t = f - (float)*i0;
    *s = (3.0f - 2.0f * t) * t * t;
  };
  for (int y = 0; y < 96; y++) {
    int iy, iy1;
    float sy;
    axis(y, &iy, &iy1, &sy);
    for (int x = 0; x < 96; x++) {
      int ix, ix1;
      float sx;
      axis(x, &ix, &ix1, &sx);
      const float *r0 = &grid[(size_t)iy * cells], *r1 = &grid[(size_t)iy1 * cells];
      output[y * 96 + x] = (r0[ix] * (1 - sx) + r0[ix1] * sx) * (1 - sy) + (r1[ix] * (1 - sx) + r1[ix1] * sx) * sy;
    }
  }
}

bool art_compose(const ArtGenerator &generator) {
  const std::string &in = generator.work_dir, &out = generator.art_dir;
  int written = 0;
  ArtImage image;
  if (art_load_bmp_rgba(in + "logo_hd.bmp", image) && compose_logo(image, out + "logo.bmp")) written++;
  if (art_load_bmp_rgba(in + "poster_hd.bmp", image) && compose_poster(image, out + "poster.bmp")) written++;
  if (art_load_bmp_rgba(in + "race_hd.bmp", image) && compose_race(image, out + "race.bmp")) written++;
  float best = -1.0f;
  std::vector<Rgb> palette = choose_palette(in, image, &best);
  // best reaches 40 only together with a palette of at least three reds, and compose_marble needs
  // a non-empty one for its count - 1.
  if (best >= 40.0f && compose_marble(palette, out + "marble.bmp")) written++;
  art_remove_tree(in);
  return written > 0;
}
