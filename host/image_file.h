// Pictures read from files by the host and the launcher (shader lookup textures, the shader
// harness's input, the launcher's artwork), opened as every file the host reads is (text.h):
// only a regular file, never waiting, a refusal said with the file's name.
#pragma once
#include <SDL.h>

// A BMP as an SDL surface the caller frees, or null.
SDL_Surface *image_file_load_bmp(const char *path);
// Any picture stb_image reads, as width x height RGBA bytes the caller frees with
// stbi_image_free, or null.
unsigned char *image_file_load_rgba(const char *path, int *width, int *height);
