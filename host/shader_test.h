// The shader test harness: runs one preset offscreen on one BMP image and writes the result
// as a 32-bit BMP, without the game. It brings up its own hidden OpenGL 3.3 window.
#pragma once

enum {
  SHADER_TEST_OK = 0,
  SHADER_TEST_BAD_INPUT = 2,  // bad spec, no video, no GL context, unreadable input image
  SHADER_TEST_BAD_PRESET = 3, // the preset did not load
  SHADER_TEST_WRITE_FAILED = 4,
  SHADER_TEST_MAX_SIZE = 16384, // largest output width and height
};

// spec: "preset|input.bmp|output.bmp|width|height"; returns the process exit status.
int shader_test_main(const char *spec);
