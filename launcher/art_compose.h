// The last step of the artwork generator: the logo, poster, race and marble pictures cut,
// scored and painted from the child runs' dumps in the work folder, written into the
// launcher's asset folder, and the work folder removed. Main thread, between two frames.
#pragma once
#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "launcher/art_generator.h"

// One decoded picture: rows from the top, each pixel the bytes R, G, B, A.
struct ArtImage {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

// Loads a BMP into image; false (image unchanged) when it cannot be read or converted.
bool art_load_bmp_rgba(const std::string &path, ArtImage &image);
// Writes the RGBA bytes as a 32-bit BMP through a temporary file (temp_file.h) renamed over
// path, so a crash never leaves half a picture under the real name; true when it is in place.
bool art_save_bmp_rgba(const std::string &path, int width, int height, const uint8_t *rgba);
// A tileable 96 x 96 value-noise field over a cells x cells grid of draws in [low, high].
void art_value_noise(float *output, float low, float high, std::mt19937 &random, int cells);
// Makes the four pictures from generator.work_dir into generator.art_dir and removes the
// work folder; true when at least one picture was written.
bool art_compose(const ArtGenerator &generator);
