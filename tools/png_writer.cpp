// PNG output of the tools through stb_image_write (the one file that holds its code), made in
// memory and written whole through a temporary file renamed over the name.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "host/temp_file.h"
#include "tools/png_writer.h"

static void append(void *context, void *data, int size) {
  std::vector<uint8_t> *png = static_cast<std::vector<uint8_t> *>(context);
  png->insert(png->end(), static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
}

bool png_write_xrgb(const char *path, const uint32_t *pixels, int width, int height) {
  uint8_t *rgb = (uint8_t *)malloc((size_t)width * height * 3);
  if (!rgb) return false;
  for (int i = 0; i < width * height; i++) {
    rgb[3 * i] = (uint8_t)(pixels[i] >> 16);
    rgb[3 * i + 1] = (uint8_t)(pixels[i] >> 8);
    rgb[3 * i + 2] = (uint8_t)pixels[i];
  }
  std::vector<uint8_t> png;
  int ok = stbi_write_png_to_func(append, &png, width, height, 3, rgb, width * 3);
  free(rgb);
  return ok != 0 && temp_file_replace(path, png.data(), png.size());
}
