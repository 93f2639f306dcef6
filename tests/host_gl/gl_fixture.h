// Shared pieces of the GL tests: one hidden OpenGL 3.3 core window per process, a scratch
// directory, BMP writing and reading, frame textures and offscreen targets.
#pragma once
#include <SDL.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/gl_api.h"
#include "host/shader_chain.h"
#include "host/shader_preset.h"

// An upright image of 0xAARRGGBB pixels.
struct Image {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels; // top row first
  uint32_t at(int x, int y) const { return pixels[(size_t)y * (size_t)width + (size_t)x]; }
};

inline uint8_t red_of(uint32_t argb) { return (uint8_t)(argb >> 16); }
inline uint8_t green_of(uint32_t argb) { return (uint8_t)(argb >> 8); }
inline uint8_t blue_of(uint32_t argb) { return (uint8_t)argb; }
inline uint8_t alpha_of(uint32_t argb) { return (uint8_t)(argb >> 24); }

// Writes a 24-bit bottom-up BMP of the image (alpha dropped).
inline void write_bmp24(const std::string &path, const Image &img) {
  int row = (img.width * 3 + 3) & ~3;
  uint32_t data = (uint32_t)(row * img.height);
  uint8_t h[54] = {'B', 'M'};
  auto u32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) h[at + i] = (uint8_t)(v >> (8 * i));
  };
  u32(2, 54 + data);
  u32(10, 54);
  u32(14, 40);
  u32(18, (uint32_t)img.width);
  u32(22, (uint32_t)img.height);
  h[26] = 1;
  h[28] = 24;
  u32(34, data);
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  fwrite(h, 1, sizeof h, f);
  std::vector<uint8_t> line((size_t)row, 0);
  for (int y = img.height - 1; y >= 0; y--) {
    for (int x = 0; x < img.width; x++) {
      uint32_t p = img.at(x, y);
      line[(size_t)x * 3] = blue_of(p);
      line[(size_t)x * 3 + 1] = green_of(p);
      line[(size_t)x * 3 + 2] = red_of(p);
    }
    fwrite(line.data(), 1, line.size(), f);
  }
  fclose(f);
}

inline std::vector<uint8_t> read_bytes(const std::string &path) {
  std::vector<uint8_t> out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back((uint8_t)c);
  fclose(f);
  return out;
}

inline uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
  return (uint32_t)b[at] | (uint32_t)b[at + 1] << 8 | (uint32_t)b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// Reads the harness's 32-bit bottom-up BMP into an upright image; empty on a bad file.
inline Image read_bmp32(const std::string &path) {
  Image img;
  std::vector<uint8_t> b = read_bytes(path);
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return img;
  int w = (int)le32(b, 18), h = (int)le32(b, 22);
  if (b.size() != 54 + (size_t)w * (size_t)h * 4) return img;
  img.width = w;
  img.height = h;
  img.pixels.resize((size_t)w * (size_t)h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) img.pixels[(size_t)(h - 1 - y) * (size_t)w + (size_t)x] = le32(b, 54 + ((size_t)y * (size_t)w + (size_t)x) * 4);
  return img;
}

inline void write_text(const std::string &path, const std::string &text) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  fputs(text.c_str(), f);
  fclose(f);
}

// Every machine renders with Mesa's software rasterizer, so results do not depend on a GPU.
inline void use_software_gl() { setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0); }

// A scratch directory removed after the test.
class ScratchTest : public testing::Test {
protected:
  std::string dir;
  void SetUp() override {
    char tmpl[] = "/tmp/shader_gl_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }
};

// A test with a current GL context (made once per process) and a bound vertex array.
class GlTest : public ScratchTest {
protected:
  void SetUp() override {
    ScratchTest::SetUp();
    std::string why;
    if (!context_ready(&why)) {
      if (!getenv("DISPLAY")) GTEST_SKIP() << "no display: " << why;
      FAIL() << "no OpenGL 3.3 context: " << why;
    }
    g_gl.GetError();
  }

  static bool context_ready(std::string *why) {
    static int state = 0; // 0 untried, 1 ready, -1 failed
    static std::string failure;
    if (state == 0) {
      state = -1;
      use_software_gl();
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        failure = SDL_GetError();
      } else {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_Window *window = SDL_CreateWindow("shader gl tests", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
        const char *missing = nullptr;
        if (!context) {
          failure = SDL_GetError();
        } else if (!gl_api_load(&missing) || !gl_api_has_version(3, 3)) {
          failure = missing ? missing : "version below 3.3";
        } else {
          GLuint vao = 0;
          g_gl.GenVertexArrays(1, &vao);
          g_gl.BindVertexArray(vao);
          state = 1;
        }
      }
    }
    *why = failure;
    return state == 1;
  }

  // A texture holding the image, uploaded the way the output backend does.
  static GlslFrameTexture make_frame(const Image &img) {
    GlslFrameTexture frame = {0, (uint16_t)img.width, (uint16_t)img.height};
    g_gl.GenTextures(1, &frame.texture);
    upload(&frame, img);
    return frame;
  }

  // Uploads into whatever texture the record names, allocating when its size differs.
  static void upload(GlslFrameTexture *frame, const Image &img) {
    g_gl.BindTexture(GL_TEXTURE_2D, frame->texture);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    img.pixels.data());
    frame->width = (uint16_t)img.width;
    frame->height = (uint16_t)img.height;
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
  }

  // An offscreen target cleared to magenta; render() draws the preset into all of it.
  struct Target {
    GLuint texture = 0, framebuffer = 0;
    int width = 0, height = 0;
  };
  static Target make_target(int width, int height) {
    Target t;
    t.width = width;
    t.height = height;
    g_gl.GenTextures(1, &t.texture);
    g_gl.BindTexture(GL_TEXTURE_2D, t.texture);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.GenFramebuffers(1, &t.framebuffer);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return t;
  }
  static void free_target(Target *t) {
    g_gl.DeleteFramebuffers(1, &t->framebuffer);
    g_gl.DeleteTextures(1, &t->texture);
  }
  static Image render(GlslPreset *preset, GlslFrameTexture *frame, const Target &t) {
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    g_gl.Viewport(0, 0, t.width, t.height);
    g_gl.ClearColor(1, 0, 1, 1);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    glsl_preset_render(preset, frame, 0, 0, t.width, t.height);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    Image out;
    out.width = t.width;
    out.height = t.height;
    std::vector<uint32_t> rows((size_t)t.width * (size_t)t.height);
    g_gl.ReadPixels(0, 0, t.width, t.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    out.pixels.resize(rows.size());
    for (int y = 0; y < t.height; y++)
      for (int x = 0; x < t.width; x++)
        out.pixels[(size_t)y * (size_t)t.width + (size_t)x] = rows[(size_t)(t.height - 1 - y) * (size_t)t.width + (size_t)x];
    return out;
  }

  // Loads a preset written into the scratch directory, expecting success.
  GlslPreset *load(const std::string &name) {
    testing::internal::CaptureStderr();
    GlslPreset *preset = glsl_preset_load(path(name).c_str());
    last_err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(preset) << last_err;
    return preset;
  }
  std::string last_err;
};

// A solid image of one colour.
inline Image solid(int width, int height, uint32_t argb) {
  Image img;
  img.width = width;
  img.height = height;
  img.pixels.assign((size_t)width * (size_t)height, argb);
  return img;
}

// An image whose every pixel differs: red from x, green from y, blue from both.
inline Image gradient(int width, int height) {
  Image img = solid(width, height, 0);
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++)
      img.pixels[(size_t)y * (size_t)width + (size_t)x] =
          0xFF000000u | (uint32_t)(x * 37 % 256) << 16 | (uint32_t)(y * 53 % 256) << 8 | (uint32_t)((x * 7 + y * 11) % 256);
  return img;
}

// Vertex stage of the probe shaders: the quad, TexCoord handed on.
inline const char *probe_vertex() {
  return "#if defined(VERTEX)\n"
         "in vec4 VertexCoord; in vec4 TexCoord; out vec2 vTex; uniform mat4 MVPMatrix;\n"
         "void main() { gl_Position = MVPMatrix * VertexCoord; vTex = TexCoord.xy; }\n"
         "#endif\n";
}

// A probe shader: the shared vertex stage and the given fragment body (declarations + main).
inline std::string probe_shader(const std::string &fragment, bool version_line = true) {
  return std::string(version_line ? "#version 330 core\n" : "") + probe_vertex() +
         "#if defined(FRAGMENT)\nin vec2 vTex; out vec4 FragColor;\n" + fragment + "\n#endif\n";
}

inline const char *copy_fragment() {
  return "uniform sampler2D Texture; void main() { FragColor = texture(Texture, vTex); }";
}
