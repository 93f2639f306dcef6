// Writes an XRGB8888 picture (rows top-down, stride = width) as an RGB PNG file.
#pragma once
#include <stdint.h>

bool png_write_xrgb(const char *path, const uint32_t *pixels, int width, int height);
