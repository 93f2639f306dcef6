// The OpenGL 3.3 core output: the frame is uploaded into a texture and drawn into the
// picture rectangle, through the configured GLSL shader preset when one is loaded, else by
// a plain blit. Screenshots of the whole drawable (BMP) are taken after drawing, followed by
// a short white flash (the SDL renderer reads its own target back the same way). One
// instance per process.
#pragma once
#include <stdint.h>
#include <time.h>

#include "host/output.h"

// Requests the 3.3 core context and copies the OpenGL table into *table.
void gl_backend_install(OutputBackend *table);
bool gl_backend_init(SDL_Window *window);
void gl_backend_destroy(void);
void gl_backend_output_size(int *width, int *height);
void gl_backend_begin(int width, int height, uint32_t **pixels, int *pitch);
void gl_backend_end(void);
void gl_backend_apply(int vsync_mode);

void gl_request_screenshot(void);
// The Screenshot command: one request per 0.5 s, taken by whichever backend is active.
void host_screenshot_command(void);
// "screenshots/screenshot_YYYYMMDD_HHMMSS_mmm.bmp" of a local time (null: 1900-01-01).
void screenshot_file_name(char *out, size_t size, const struct tm *local, int milliseconds);
// A 32-bit BMP of bottom-up BGRA rows; false when the file cannot be written.
bool screenshot_write_bmp(const char *path, const uint8_t *bgra, int width, int height);
// Writes bottom-up BGRA rows as a new file in "screenshots" and reports it on stdout.
bool screenshot_save(const uint8_t *bgra, int width, int height);
