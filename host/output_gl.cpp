// The OpenGL backend: owns the context, the frame texture record (shared with the preset
// chain, which may hand back another texture), the CPU frame buffer, the quad, the blit and
// solid programs, the loaded preset and its name, and the screenshot request and flash.
// Every GL call runs with this backend's context current on the main thread.
#include "host/output_gl.h"
#include "host/output_sdl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>

#include "host/config.h"
#include "host/gl_api.h"
#include "host/log.h"
#include "host/osd.h"
#include "host/shader_chain.h"
#include "host/shader_preset.h"
#include "host/temp_file.h"

// A frame passes through here in two halves: gl_backend_begin hands out the CPU buffer to fill,
// and gl_backend_end uploads it, draws it with the preset or the blit program, and swaps. The size
// set by begin is what end uses, so an end without a successful begin draws the previous frame
// again. gl_backend_init has to come first, since end and apply return at once while there is no
// context. Configuration changes arrive through gl_backend_apply, while a screenshot request only
// sets a flag that the next end serves.
static SDL_Window *s_window;
static SDL_GLContext s_context;
static GlslFrameTexture s_frame;
static uint32_t *s_buffer;
// Capacity of s_buffer in pixels; it never shrinks, so it can exceed s_w * s_h.
static size_t s_buffer_pixels;
static int s_w, s_h;
static GLuint s_vao, s_vbo, s_blit, s_solid;
static GlslPreset *s_preset;
static char s_preset_name[1024];
static int s_shot_pending;
// Start of the running flash in seconds; a negative value means there is none.
static double s_flash_start = -1.0;
static uint64_t s_last_shot_ms;
// Tells "no request yet" from a request at time 0, so a first request within 500 ms of SDL's start
// is not dropped.
static int s_any_shot_request;

static const char *k_vertex =
    "#version 330 core\nlayout(location = 0) in vec3 aPos; layout(location = 1) in vec2 aTexCoord; out vec2 "
    "TexCoord; void main(void) { gl_Position = vec4(aPos, 1.0); TexCoord = vec2(aTexCoord.x, aTexCoord.y); }";
static const char *k_blit_fragment =
    "#version 330 core\nout vec4 FragColor; in vec2 TexCoord; uniform sampler2D texture1; void main(void) { "
    "FragColor = texture(texture1, TexCoord); }";
static const char *k_solid_fragment =
    "#version 330 core\nout vec4 FragColor; uniform vec4 color; void main(void) { FragColor = color; }";

static double now_seconds(void) { return (double)SDL_GetPerformanceCounter() / (double)SDL_GetPerformanceFrequency(); }

// A compile error is printed and the shader is still returned, so the caller gets an object either
// way.
static GLuint compile(GLenum stage, const char *source) {
  GLuint shader = g_gl.CreateShader(stage);
  g_gl.ShaderSource(shader, 1, &source, nullptr);
  g_gl.CompileShader(shader);
  GLint ok = 0;
  g_gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char info[512];
    g_gl.GetShaderInfoLog(shader, sizeof info, nullptr, info);
    puts(info);
  }
  return shader;
}

static GLuint program(const char *fragment) {
  GLuint vs = compile(GL_VERTEX_SHADER, k_vertex), fs = compile(GL_FRAGMENT_SHADER, fragment);
  GLuint p = g_gl.CreateProgram();
  g_gl.AttachShader(p, vs);
  g_gl.AttachShader(p, fs);
  g_gl.LinkProgram(p);
  GLint ok = 0;
  g_gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char info[512];
    g_gl.GetProgramInfoLog(p, sizeof info, nullptr, info);
    puts(info);
  }
  // The shaders are still attached, so GL only marks them for deletion and frees them together
  // with the program.
  g_gl.DeleteShader(vs);
  g_gl.DeleteShader(fs);
  return p;
}

static void set_swap_interval(void) {
  int mode;
  if (!host_vsync_override(&mode)) mode = g_config.DisableFrameDelay ? 0 : 1;
  // A negative mode asks for adaptive sync, which a driver may refuse; plain vsync is then used
  // instead.
  if (SDL_GL_SetSwapInterval(mode) != 0 && mode < 0) SDL_GL_SetSwapInterval(1);
}

// The toast of a preset that did not load: its file name, why, and that the picture is drawn
// without it. A long name is shortened here, so the reason and the fallback stay whole in a
// line of 63 characters, whatever the window's width leaves of a longer toast.
static void toast_preset_failure(const char *name) {
  static const char kInstead[] = ": plain picture";
  const char *slash = strrchr(name, '/'), *reason = glsl_preset_error();
  const char *file = slash ? slash + 1 : name;
  char text[64];
  // The two spaces in "Shader  " stand for both separators of the format. With a reason of 20
  // characters, room is 63 - (8 + 20 + 15) = 20: a name of 20 fits whole, and one of 21 is cut to
  // 17 plus "...".
  int room = (int)sizeof text - 1 - (int)(strlen("Shader  ") + strlen(reason) + strlen(kInstead));
  int length = (int)strlen(file);
  if (length <= room) snprintf(text, sizeof text, "Shader %s %s%s", file, reason, kInstead);
  else snprintf(text, sizeof text, "Shader %.*s... %s%s", room > 3 ? room - 3 : 0, file, reason, kInstead);
  osd_toast(text, 5000);
}

// Compares the configured name with the loaded one, so calling it again without a change costs
// nothing. A failed load leaves s_preset null, so the next call tries the same name again. An
// empty name just drops the preset.
static void preset_step(void) {
  const char *name = g_config.Shader ? g_config.Shader : "";
  if (s_preset && !strcmp(name, s_preset_name)) return;
  if (s_preset) glsl_preset_free(s_preset);
  s_preset = nullptr;
  snprintf(s_preset_name, sizeof s_preset_name, "%s", name);
  if (*name) s_preset = glsl_preset_load(name);
  if (*name && !s_preset) toast_preset_failure(name);
  // The quad's vertex array is bound again whatever the preset code left bound.
  g_gl.BindVertexArray(s_vao);
}

void gl_backend_install(OutputBackend *table) {
  // SDL reads these attributes when the window and context are created, so the install has to run
  // before both.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  *table = {gl_backend_init, gl_backend_destroy, gl_backend_output_size,
            gl_backend_begin, gl_backend_end,     gl_backend_apply};
}

bool gl_backend_init(SDL_Window *window) {
  s_window = window;
  s_context = SDL_GL_CreateContext(window);
  if (!s_context) {
    printf("Failed to create OpenGL context: %s\n", SDL_GetError());
    return false;
  }
  SDL_GL_MakeCurrent(window, s_context);
  set_swap_interval();
  // The entry points are loaded only once the context is current, and nothing above this line may
  // use g_gl.
  if (!gl_api_load(nullptr) || !gl_api_has_version(3, 3)) host_fatal("You need OpenGL 3.3");
  host_log("opengl: renderer=%s version=%s", (const char *)g_gl.GetString(GL_RENDERER),
           (const char *)g_gl.GetString(GL_VERSION));
  g_gl.GenTextures(1, &s_frame.texture);
  // A size of 0 differs from any real frame, so the first upload allocates the texture storage.
  s_frame.width = s_frame.height = 0;
  // Four strip vertices of x, y, z, u, v: top left, bottom left, top right, bottom right. v is 0
  // at the top because the first row uploaded is the picture's top row, so no flip is needed.
  static const float quad[20] = {-1, 1, 0, 0, 0, -1, -1, 0, 0, 1, 1, 1, 0, 1, 0, 1, -1, 0, 1, 1};
  g_gl.GenVertexArrays(1, &s_vao);
  g_gl.BindVertexArray(s_vao);
  g_gl.GenBuffers(1, &s_vbo);
  g_gl.BindBuffer(GL_ARRAY_BUFFER, s_vbo);
  g_gl.BufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  g_gl.VertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 5 * sizeof(float), (void *)0);
  g_gl.EnableVertexAttribArray(0);
  // The texture coordinates start after three floats, at byte 12 of each 20-byte vertex.
  g_gl.VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 5 * sizeof(float), (void *)(3 * sizeof(float)));
  g_gl.EnableVertexAttribArray(1);
  s_blit = program(k_blit_fragment);
  s_solid = program(k_solid_fragment);
  preset_step();
  return true;
}

void gl_backend_destroy(void) {}

void gl_backend_output_size(int *width, int *height) {
  *width = *height = 0;
  if (s_window) SDL_GL_GetDrawableSize(s_window, width, height);
}

// On an empty size or a failed allocation *pixels stays null and the old size and buffer are kept.
// host_present then skips drawing but still calls gl_backend_end.
void gl_backend_begin(int width, int height, uint32_t **pixels, int *pitch) {
  *pixels = nullptr;
  *pitch = 0;
  size_t need = (size_t)(width > 0 ? width : 0) * (size_t)(height > 0 ? height : 0);
  if (!need) return;
  if (need > s_buffer_pixels) {
    // realloc leaves the old block valid when it fails, so s_buffer is replaced only after
    // success.
    uint32_t *grown = (uint32_t *)realloc(s_buffer, need * 4);
    if (!grown) return;
    s_buffer = grown;
    s_buffer_pixels = need;
  }
  s_w = width;
  s_h = height;
  *pixels = s_buffer;
  *pitch = width * 4;
}

// tm_year counts from 1900 and tm_mon from 0, so 100 and 0 print as 2000 and 01. The milliseconds
// keep names apart within one second.
void screenshot_file_name(char *out, size_t size, const struct tm *t, int ms) {
  if (t)
    snprintf(out, size, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d_%03d.bmp", t->tm_year + 1900,
             t->tm_mon + 1, t->tm_mday, t->tm_hour, t->tm_min, t->tm_sec, ms);
  else
    snprintf(out, size, "screenshots/screenshot_%04d%02d%02d_%02d%02d%02d_%03d.bmp", 1900, 1, 0, 0, 0, 0, ms);
}

// Stores the value least significant byte first, as BMP wants, whatever the machine's byte order:
// 54 becomes 36 00 00 00 in hex.
static void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// The header is 14 bytes of file header plus 40 of info header, and fields not set stay 0, which
// means uncompressed. At 640x480 the pixels take 1228800 bytes and the file 1228854. Four-byte
// pixels need no row padding, and a positive height declares the rows bottom-up.
bool screenshot_write_bmp(const char *path, const uint8_t *bgra, int width, int height) {
  uint32_t bytes = (uint32_t)width * (uint32_t)height * 4;
  uint8_t h[54] = {'B', 'M'};
  put32(h + 2, bytes + 54);
  put32(h + 10, 54);
  put32(h + 14, 40);
  put32(h + 18, (uint32_t)width);
  put32(h + 22, (uint32_t)height);
  h[26] = 1;
  h[28] = 32;
  put32(h + 34, bytes);
  TempFile t;
  if (!temp_file_begin(&t, path)) {
    fprintf(stderr, "Screenshot: couldn't open '%s' for writing\n", path);
    return false;
  }
  // A short write abandons the temporary file, so only a complete picture is committed under the
  // final name.
  if (!temp_file_write(&t, h, sizeof h) || !temp_file_write(&t, bgra, bytes)) {
    temp_file_abandon(&t);
    return false;
  }
  return temp_file_commit(&t);
}

bool screenshot_save(const uint8_t *rows, int W, int H) {
  // The result is ignored because the directory usually exists already; a real failure shows up
  // when the file is opened.
  mkdir("screenshots", 0777);
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t seconds = tv.tv_sec;
  struct tm local;
  char path[128];
  screenshot_file_name(path, sizeof path, localtime_r(&seconds, &local), (int)(tv.tv_usec / 1000));
  if (!screenshot_write_bmp(path, rows, W, H)) {
    osd_toast("Screenshot not saved: screenshots cannot be written", 3000);
    return false;
  }
  printf("Screenshot saved: %s\n", path);
  char toast[160];
  snprintf(toast, sizeof toast, "Saved %s", path);
  osd_toast(toast, 3000);
  return true;
}

static void take_screenshot(int W, int H) {
  uint8_t *rows = (uint8_t *)malloc((size_t)W * (size_t)H * 4);
  if (!rows) return;
  g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
  // GL returns the bottom row first, which is the row order the BMP writer expects.
  g_gl.ReadPixels(0, 0, W, H, GL_BGRA, GL_UNSIGNED_BYTE, rows);
  if (screenshot_save(rows, W, H)) s_flash_start = now_seconds();
  free(rows);
}

// Fades a white quad from alpha 0.5 to 0 over 0.15 s; at 0.075 s the alpha is (1 - 0.5) * 0.5 =
// 0.25. It relies on gl_backend_end having left the quad's vertex array and the window's
// framebuffer bound.
static void draw_flash(int W, int H) {
  if (s_flash_start < 0) return;
  double t = now_seconds() - s_flash_start;
  if (t >= 0.15) {
    s_flash_start = -1.0;
    return;
  }
  g_gl.Viewport(0, 0, W, H);
  g_gl.Enable(GL_BLEND);
  g_gl.BlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  g_gl.UseProgram(s_solid);
  g_gl.Uniform4f(g_gl.GetUniformLocation(s_solid, "color"), 1, 1, 1, (float)((1.0 - t / 0.15) * 0.5));
  g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // Blending left on would also apply to the next frame's picture.
  g_gl.Disable(GL_BLEND);
}

void gl_backend_end(void) {
  if (!s_context) return;
  int W = 0, H = 0;
  gl_backend_output_size(&W, &H);
  PictureRect r = output_picture_rect(s_w, s_h, W, H);
  // GL counts y from the bottom: with H = 1000, r.y = 20 and a height of 900, the viewport starts
  // at 80.
  int gl_y = H - r.y - r.height;
  if (!s_frame.texture) g_gl.GenTextures(1, &s_frame.texture);
  g_gl.ActiveTexture(GL_TEXTURE0);
  g_gl.BindTexture(GL_TEXTURE_2D, s_frame.texture);
  if (s_w > 0 && s_h > 0 && s_buffer) {
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // Storage is allocated only when the size changes; otherwise the pixels are replaced in place.
    // The format pair reads each 32-bit value as 0xAARRGGBB.
    if (s_frame.width != s_w || s_frame.height != s_h) {
      g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, s_w, s_h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, s_buffer);
      s_frame.width = (uint16_t)s_w;
      s_frame.height = (uint16_t)s_h;
    } else {
      g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, s_w, s_h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, s_buffer);
    }
  }
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  g_gl.Viewport(0, 0, W, H);
  g_gl.ClearColor(0, 0, 0, 1);
  g_gl.Clear(GL_COLOR_BUFFER_BIT);
  g_gl.BindVertexArray(s_vao);
  if (s_preset) {
    // Copied for every frame, so a filtering change needs no preset reload.
    s_preset->linear_filter = g_config.LinearFiltering;
    glsl_preset_render(s_preset, &s_frame, r.x, gl_y, r.width, r.height);
    // The screenshot reads the bound framebuffer and the flash draws with the bound vertex array,
    // so both are restored after the preset.
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    g_gl.BindVertexArray(s_vao);
  } else {
    GLint filter = g_config.LinearFiltering ? GL_LINEAR : GL_NEAREST;
    // These act on the frame texture, still bound to unit 0. The minifying filter must be set,
    // since GL's default expects mipmaps and only level 0 is uploaded.
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    g_gl.Viewport(r.x, gl_y, r.width, r.height);
    g_gl.UseProgram(s_blit);
    g_gl.Uniform1i(g_gl.GetUniformLocation(s_blit, "texture1"), 0);
    g_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  }
  // Read before the flash and the swap: the flash stays out of the picture, and the back buffer is
  // undefined after swapping. With an empty drawable the request stays pending.
  if (s_shot_pending && W > 0 && H > 0) {
    s_shot_pending = 0;
    take_screenshot(W, H);
  }
  draw_flash(W, H);
  SDL_GL_SwapWindow(s_window);
}

// The swap interval is worked out by set_swap_interval, not taken from the argument.
void gl_backend_apply(int) {
  if (!s_context) return;
  SDL_GL_MakeCurrent(s_window, s_context);
  set_swap_interval();
  preset_step();
}

void gl_request_screenshot(void) { s_shot_pending = 1; }

void host_screenshot_command(void) {
  uint64_t now = SDL_GetTicks64();
  // A dropped request does not move the time, so a held key still gets through: of requests at 0,
  // 300 and 600 ms, the first and third are taken.
  if (s_any_shot_request && now - s_last_shot_ms < 500) return;
  s_any_shot_request = 1;
  s_last_shot_ms = now;
  if (g_config.OutputMethod == 2) gl_request_screenshot();
  else sdl_request_screenshot();
}
