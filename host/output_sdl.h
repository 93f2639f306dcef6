// The SDL 2D renderer output: a streaming ARGB8888 texture of the frame size, drawn into the
// picture rectangle of the renderer's output. One instance per process.
#pragma once
#include <stdint.h>

#include "host/output.h"

bool sdl_backend_init(SDL_Window *window);
void sdl_backend_destroy(void);
void sdl_backend_output_size(int *width, int *height);
void sdl_backend_begin(int width, int height, uint32_t **pixels, int *pitch);
void sdl_backend_end(void);
void sdl_backend_apply(int vsync_mode);
// Copies the SDL renderer's table into *table.
void sdl_backend_install(OutputBackend *table);
// Asks for a screenshot of the next presented frame (the renderer's target read back).
void sdl_request_screenshot(void);
int sdl_screenshot_requested(void);
