// The launcher's screenshot switch: frames are drawn into an offscreen framebuffer of the
// window's pixel size, and the chosen frame is read back and written as a 32-bit BMP.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct LauncherShotTarget {
  unsigned framebuffer = 0, texture = 0;
  int width = 0, height = 0;
};

// Makes (or remakes, when the size changed) the target and binds it for drawing.
void launcher_shot_bind(LauncherShotTarget &target, int width, int height);
// Reads the bound target back and writes it to path; false when the file cannot be made.
bool launcher_shot_write(const LauncherShotTarget &target, const char *path);
void launcher_shot_release(LauncherShotTarget &target);
// The BMP of bottom-up RGBA rows: 54-byte header, 32 bits per pixel, red and blue exchanged.
std::vector<uint8_t> launcher_bmp_bytes(int width, int height, const std::vector<uint8_t> &rgba);
