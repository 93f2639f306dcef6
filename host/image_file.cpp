// The picture loaders of image_file.h: the bytes come through the host's opener, then SDL or
// stb_image decodes them from memory or from the open stream.
#include "host/image_file.h"

#include <stb/stb_image.h>
#include <stdlib.h>

#include "host/text.h"

SDL_Surface *image_file_load_bmp(const char *path) {
  size_t length = 0;
  char *bytes = file_read_all_max(path, FILE_READ_DEFAULT_CAP, &length, nullptr);
  if (!bytes) return nullptr;
  SDL_RWops *from = SDL_RWFromConstMem(bytes, (int)length);
  SDL_Surface *surface = from ? SDL_LoadBMP_RW(from, 1) : nullptr;
  free(bytes);
  return surface;
}

unsigned char *image_file_load_rgba(const char *path, int *width, int *height) {
  FILE *file = host_file_open(path, nullptr);
  if (!file) return nullptr;
  int channels = 0;
  stbi_uc *pixels = stbi_load_from_file(file, width, height, &channels, 4);
  fclose(file);
  return pixels;
}
