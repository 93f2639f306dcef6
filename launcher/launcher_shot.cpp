// Offscreen drawing and BMP writing for the screenshot switch. Reading a hidden window's back
// buffer is undefined on many drivers, so the frames go to a framebuffer object instead.
#include "launcher/launcher_shot.h"

#include <stdio.h>

#include <algorithm>

#include "host/gl_api.h"
#include "host/temp_file.h"

// Keeps a texture-backed framebuffer for drawing frames unseen and turns its pixels into a BMP
// file. The target is built on the first bind and kept until the size changes; writing reads it
// back, converts it in memory and replaces the file in one call. All but the conversion need the
// OpenGL context current.
void launcher_shot_release(LauncherShotTarget &t) {
  if (t.framebuffer) g_gl.DeleteFramebuffers(1, &t.framebuffer);
  if (t.texture) g_gl.DeleteTextures(1, &t.texture);
  // Zeroed names make the next launcher_shot_bind build a new target, and a second release deletes
  // nothing.
  t = LauncherShotTarget();
}

void launcher_shot_bind(LauncherShotTarget &t, int width, int height) {
  if (!t.framebuffer || t.width != width || t.height != height) {
    launcher_shot_release(t);
    g_gl.GenTextures(1, &t.texture);
    g_gl.BindTexture(GL_TEXTURE_2D, t.texture);
    g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    g_gl.GenFramebuffers(1, &t.framebuffer);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    g_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    t.width = width;
    t.height = height;
  }
  // Needed when the target is reused, since launcher_shot_write leaves framebuffer 0 bound.
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
}

std::vector<uint8_t> launcher_bmp_bytes(int width, int height, const std::vector<uint8_t> &rgba) {
  // Four-byte pixels need no row padding: 1100 x 680 gives 2,992,000 bytes.
  uint32_t data = (uint32_t)width * (uint32_t)height * 4;
  std::vector<uint8_t> out(54 + (size_t)data, 0);
  // Writes v lowest byte first, as BMP requires: 54 in four bytes becomes 54, 0, 0, 0.
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++) out[at + (size_t)i] = (uint8_t)(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put(2, data + 54, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, (uint32_t)width, 4);
  // A positive height means bottom-up rows, the order ReadPixels delivers, so no flip is needed.
  put(22, (uint32_t)height, 4);
  put(26, 1, 2);
  put(28, 32, 2);
  put(34, data, 4);
  // rgba must hold at least data bytes.
  std::copy(rgba.begin(), rgba.begin() + data, out.begin() + 54);
  for (size_t i = 54; i + 3 < out.size(); i += 4) std::swap(out[i], out[i + 2]);
  return out;
}

bool launcher_shot_write(const LauncherShotTarget &t, const char *path) {
  std::vector<uint8_t> rgba((size_t)t.width * (size_t)t.height * 4, 0);
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
  g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  g_gl.ReadPixels(0, 0, t.width, t.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  std::vector<uint8_t> bmp = launcher_bmp_bytes(t.width, t.height, rgba);
  return temp_file_replace(path, bmp.data(), bmp.size());
}
