// Shader test harness: parses the "preset|input|output|width|height" spec, renders the input
// image through the preset into an offscreen target cleared to opaque magenta and writes the
// target as a bottom-up 32-bit BMP. Every failure has its own exit status; the picture is
// written whole through a temporary file or not at all (the write-failure status).
#include "host/shader_test.h"

#include <SDL.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "host/gl_api.h"
#include "host/image_file.h"
#include "host/shader_chain.h"
#include "host/shader_preset.h"
#include "host/temp_file.h"

// Runs one frame through a preset without showing a window and saves the result as a picture. The
// spec is split and its sizes checked before SDL starts; then a hidden window supplies the
// context, and input image, preset and offscreen target are made in that order, each failure
// returning its own kind of status. The GL names live in one zeroed record shared by setup,
// rendering and cleanup, so the same cleanup runs however far the work got. The preset is freed
// separately, while the context still exists.
enum { SPEC_MAX = 2047, BMP_HEADER = 54 };

struct HarnessGl {
  SDL_Window *window;
  SDL_GLContext context;
  GLuint vertex_array, input, output, framebuffer;
};

// BMP fields are little-endian whatever the host: 0x1234 is stored as 34 12.
static void put_u16(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static void put_u32(uint8_t *p, uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

// Expects rows from the bottom up in B, G, R, A byte order, which is how ReadPixels delivers them
// below. A positive height in the header means bottom-up, so no row has to be moved.
static bool write_bmp(const char *path, int width, int height, const uint8_t *pixels) {
  // Four bytes per pixel keep each row a multiple of four, so no padding is needed. At 640x480
  // this is 1228800 bytes, and the file size field holds 1228854.
  uint32_t bytes = (uint32_t)width * (uint32_t)height * 4;
  // The remaining bytes are zero, which for the fields not written below means no compression and
  // no palette.
  uint8_t header[BMP_HEADER] = {'B', 'M'};
  put_u32(header + 2, bytes + BMP_HEADER);
  put_u32(header + 10, BMP_HEADER);
  put_u32(header + 14, 40);
  put_u32(header + 18, (uint32_t)width);
  put_u32(header + 22, (uint32_t)height);
  put_u16(header + 26, 1);
  put_u16(header + 28, 32);
  put_u32(header + 34, bytes);
  // Written whole or not at all; a device or a pipe at the name is left alone.
  TempFile t;
  if (!temp_file_begin(&t, path)) return false;
  if (!temp_file_write(&t, header, sizeof header) || !temp_file_write(&t, pixels, bytes)) {
    temp_file_abandon(&t);
    return false;
  }
  return temp_file_commit(&t);
}

// Splits the spec copy in place into five fields; false without four separators.
static bool split_spec(char *spec, char *fields[5]) {
  char *p = spec;
  for (int i = 0; i < 4; i++) {
    fields[i] = p;
    char *bar = strchr(p, '|');
    if (!bar) return false;
    *bar = '\0';
    p = bar + 1;
  }
  fields[4] = p;
  // A further separator ends the fifth field: in "a|b|c|640|480|x" the height is "480" and the
  // rest is ignored.
  char *bar = strchr(p, '|');
  if (bar) *bar = '\0';
  return true;
}

// On failure the window or context may already exist; both stay in the record for close_gl.
static bool open_gl(HarnessGl *gl) {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  gl->window = SDL_CreateWindow("shader test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 64,
                                SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (gl->window) gl->context = SDL_GL_CreateContext(gl->window);
  // Also catches a failed window, since the context is then still null from the zeroed record.
  if (!gl->context) {
    fprintf(stderr, "shader test: no GL context: %s\n", SDL_GetError());
    return false;
  }
  const char *missing = nullptr;
  if (!gl_api_load(&missing) || !gl_api_has_version(3, 3)) {
    fprintf(stderr, "shader test: no GL context: %s\n", missing ? missing : "OpenGL 3.3 is not available");
    return false;
  }
  // The core profile draws nothing without a bound vertex array, and the preset calls rely on this
  // one staying bound.
  g_gl.GenVertexArrays(1, &gl->vertex_array);
  g_gl.BindVertexArray(gl->vertex_array);
  return true;
}

static void close_gl(HarnessGl *gl) {
  // A context can exist without loaded GL functions when open_gl fails in between, so a function
  // pointer is tested before any is called.
  if (gl->context && g_gl.DeleteTextures) {
    if (gl->framebuffer) g_gl.DeleteFramebuffers(1, &gl->framebuffer);
    if (gl->output) g_gl.DeleteTextures(1, &gl->output);
    if (gl->input) g_gl.DeleteTextures(1, &gl->input);
    if (gl->vertex_array) g_gl.DeleteVertexArrays(1, &gl->vertex_array);
  }
  // The GL objects above need the context, and the context needs its window, hence this order.
  if (gl->context) SDL_GL_DeleteContext(gl->context);
  if (gl->window) SDL_DestroyWindow(gl->window);
}

// The input image as the frame texture record; false (after the message) when it won't load.
static bool load_input(HarnessGl *gl, const char *path, GlslFrameTexture *frame) {
  SDL_Surface *loaded = image_file_load_bmp(path);
  // One fixed pixel format lets a single upload call serve every kind of BMP.
  SDL_Surface *image = loaded ? SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
  SDL_FreeSurface(loaded);
  GLint max_size = 0;
  g_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // The frame record holds 16-bit sizes, so 65536 would wrap to 0. Such images are refused even
  // where GL would take them.
  if (!image || image->w > max_size || image->h > max_size || image->w > 65535 || image->h > 65535) {
    fprintf(stderr, "shader test: cannot load %s\n", path);
    SDL_FreeSurface(image);
    return false;
  }
  g_gl.GenTextures(1, &gl->input);
  g_gl.BindTexture(GL_TEXTURE_2D, gl->input);
  // The row length is given in pixels, so any padding in the surface's pitch is skipped; 0
  // afterwards restores tightly packed rows.
  g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, image->pitch / 4);
  // BGRA with the reversed packed type reads each pixel as one 32-bit word with alpha on top,
  // which matches ARGB8888 on either byte order.
  g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image->w, image->h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, image->pixels);
  g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  frame->texture = gl->input;
  frame->width = (uint16_t)image->w;
  frame->height = (uint16_t)image->h;
  SDL_FreeSurface(image);
  return true;
}

// The input is loaded before the preset, so when both are bad the input's status is returned.
static int run(HarnessGl *gl, char *fields[5], int width, int height) {
  const char *preset_path = fields[0], *output_path = fields[2];
  if (!open_gl(gl)) return SHADER_TEST_BAD_INPUT;
  GlslFrameTexture frame = {};
  if (!load_input(gl, fields[1], &frame)) return SHADER_TEST_BAD_INPUT;
  GlslPreset *preset = glsl_preset_load(preset_path);
  if (!preset) {
    fprintf(stderr, "shader test: preset failed: %s\n", preset_path);
    return SHADER_TEST_BAD_PRESET;
  }
  g_gl.GenTextures(1, &gl->output);
  g_gl.BindTexture(GL_TEXTURE_2D, gl->output);
  g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  g_gl.GenFramebuffers(1, &gl->framebuffer);
  // The chain draws its last pass into the framebuffer bound at the call, so this one must stay
  // bound until then.
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, gl->framebuffer);
  g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->output, 0);
  if (g_gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    fprintf(stderr, "shader test: cannot create a %dx%d target\n", width, height);
    glsl_preset_free(preset);
    return SHADER_TEST_BAD_INPUT;
  }
  g_gl.Viewport(0, 0, width, height);
  g_gl.ClearColor(1, 0, 1, 1);
  g_gl.Clear(GL_COLOR_BUFFER_BIT);
  glsl_preset_render(preset, &frame, 0, 0, width, height);
  // With history the preset keeps the input texture and hands back one of its own.
  gl->input = frame.texture;
  // The size is computed in size_t so that the product is not formed in int.
  uint8_t *pixels = static_cast<uint8_t *>(malloc((size_t)width * (size_t)height * 4));
  GLenum error = GL_NO_ERROR;
  int result = SHADER_TEST_WRITE_FAILED;
  if (pixels) {
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.ReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    // The GL error is printed in the summary line but does not change the exit status.
    error = g_gl.GetError();
    if (write_bmp(output_path, width, height, pixels))
      result = SHADER_TEST_OK;
    else
      fprintf(stderr, "shader test: cannot write %s\n", output_path);
  } else {
    fprintf(stderr, "shader test: out of memory for %dx%d\n", width, height);
  }
  printf("shader test: %s -> %s %dx%d gl_error=0x%x\n", preset_path, output_path, width, height, error);
  fflush(stdout);
  free(pixels);
  // This deletes the frames in the history slots, including the original input if the chain kept
  // it. gl->input already names the texture handed back, so close_gl does not delete one twice.
  glsl_preset_free(preset);
  return result;
}

int shader_test_main(const char *spec) {
  char copy[SPEC_MAX + 1];
  snprintf(copy, sizeof copy, "%s", spec ? spec : "");
  char *fields[5];
  if (!split_spec(copy, fields)) {
    fprintf(stderr, "shader test: bad spec\n");
    return SHADER_TEST_BAD_INPUT;
  }
  // Text that is not a number becomes 0 and is refused by the range check.
  int width = atoi(fields[3]), height = atoi(fields[4]);
  if (width < 1 || width > SHADER_TEST_MAX_SIZE || height < 1 || height > SHADER_TEST_MAX_SIZE) {
    fprintf(stderr, "shader test: bad spec: size %dx%d is outside 1-%d\n", width, height, SHADER_TEST_MAX_SIZE);
    return SHADER_TEST_BAD_INPUT;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return SHADER_TEST_BAD_INPUT;
  // Zeroed, so close_gl can tell what run managed to create.
  HarnessGl gl = {};
  int result = run(&gl, fields, width, height);
  close_gl(&gl);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
  return result;
}
