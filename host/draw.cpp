// Software drawing routines. All clipping happens here, per pixel or per clipped span, so
// callers may pass any signed coordinates and sizes. Blending is integer: each colour
// channel is (s * a + d * (255 - a)) / 255 and the result is opaque.
#include "host/draw.h"

#include <stddef.h>

#include <type_traits>

#include "host/font8x8.h"

// Draws rectangles, 8x8 text, a round badge and scaled images into 32-bit pixel buffers. Shapes
// and text take rows packed at width pixels, while the image routines take the destination's
// stride in bytes. Text goes through draw_rows, which paints each set font bit with draw_fill_rect
// and so inherits its clipping. Image scaling picks the nearest lower source pixel by integer
// division, without smoothing.
static const uint32_t k_badge_inner = 0xFF171B25u;

static inline void put(uint32_t *pixels, int width, int height, int x, int y, uint32_t colour) {
  if (x >= 0 && y >= 0 && x < width && y < height) pixels[(size_t)y * width + x] = colour;
}

void draw_fill_rect(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  if (!pixels || w < 1 || h < 1) return;
  // Only the near edges are raised to 0; the far edges come from the unclipped x and y, so the
  // hidden part is cut off, not shifted. With x = -3 and w = 10, columns 0 to 6 are filled; with x
  // = -20, x1 is -10 and the loop never runs.
  long x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
  long x1 = (long)x + w, y1 = (long)y + h;
  if (x1 > width) x1 = width;
  if (y1 > height) y1 = height;
  for (long row = y0; row < y1; row++)
    for (long col = x0; col < x1; col++) pixels[(size_t)row * width + col] = colour;
}

// The one-pixel edges lie inside the w by h area. Corners are painted twice, which is harmless
// because the colour is stored, not blended.
void draw_rect_outline(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour) {
  if (!pixels) return;
  if (w >= 1) {
    draw_fill_rect(pixels, width, height, x, y, w, 1, colour);
    draw_fill_rect(pixels, width, height, x, y + h - 1, w, 1, colour);
  }
  if (h >= 1) {
    draw_fill_rect(pixels, width, height, x, y, 1, h, colour);
    draw_fill_rect(pixels, width, height, x + w - 1, y, 1, h, colour);
  }
}

// Bit 0 of a row is its leftmost pixel. At scale 2, bit 3 of row 1 becomes a 2x2 block at x + 6, y
// + 2.
static void draw_rows(uint32_t *pixels, int width, int height, int x, int y, const uint8_t *rows, uint32_t colour,
                      int scale) {
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++)
      if (rows[r] & (1u << c)) draw_fill_rect(pixels, width, height, x + c * scale, y + r * scale, scale, scale, colour);
}

void draw_glyph(uint32_t *pixels, int width, int height, int x, int y, char c, uint32_t colour, int scale) {
  if (!pixels || scale < 1) return;
  unsigned char u = (unsigned char)c;
  if (u >= 'a' && u <= 'z') u = (unsigned char)(u - 'a' + 'A');
  // Lower case is already folded to capitals here, so '[' (91) and bytes above 127 are drawn as
  // '?'.
  if (u < 32 || u > 90) u = '?';
  draw_rows(pixels, width, height, x, y, font8x8_glyph(u), colour, scale);
}

void draw_text(uint32_t *pixels, int width, int height, int x, int y, const char *text, uint32_t colour, int scale) {
  if (!text) return;
  for (; *text; text++, x += 8 * scale) draw_glyph(pixels, width, height, x, y, *text, colour, scale);
}

// Unlike draw_text, hands each byte to the font unchanged, with no folding to capitals and no '?'.
// The unsigned cast keeps bytes above 127 from turning negative.
void draw_text_full(uint32_t *pixels, int width, int height, int x, int y, const char *text, uint32_t colour,
                    int scale) {
  if (!pixels || !text || scale < 1) return;
  for (; *text; text++, x += 8 * scale)
    draw_rows(pixels, width, height, x, y, font8x8_glyph((unsigned char)*text), colour, scale);
}

void draw_button_badge(uint32_t *pixels, int width, int height, int x, int y, char letter, uint32_t colour) {
  if (!pixels) return;
  for (int dy = -9; dy <= 9; dy++)
    for (int dx = -9; dx <= 9; dx++) {
      int d2 = dx * dx + dy * dy;
      // Squared distances avoid a root: the disc has radius 9 around (x + 9, y + 9), filled dark
      // up to radius 8, so the ring in colour is what lies between 64 and 81.
      if (d2 <= 81) put(pixels, width, height, x + 9 + dx, y + 9 + dy, d2 <= 64 ? k_badge_inner : colour);
    }
  draw_glyph(pixels, width, height, x + 5, y + 5, letter, colour, 1);
}

template <typename Pixel> static inline Pixel *row_at(Pixel *base, int stride_bytes, int row) {
  using Byte = std::conditional_t<std::is_const_v<Pixel>, const uint8_t, uint8_t>;
  // The stride counts bytes, so the step is made on a byte pointer; stepping on Pixel would go
  // four times too far for 32-bit pixels.
  return reinterpret_cast<Pixel *>(reinterpret_cast<Byte *>(base) + (ptrdiff_t)stride_bytes * row);
}

void draw_image_scaled_copy(uint32_t *dst, int dst_stride_bytes, int dst_width, int dst_height, const uint32_t *src,
                            int src_stride_bytes, int src_width, int src_height) {
  if (!dst || !src || dst_width < 1 || dst_height < 1 || src_width < 1 || src_height < 1) return;
  for (int i = 0; i < dst_height; i++) {
    // Since i stays below dst_height, the quotient stays below src_height. Four rows stretched to
    // eight read 0, 0, 1, 1, 2, 2, 3, 3.
    const uint32_t *s = row_at(src, src_stride_bytes, (int)((long long)src_height * i / dst_height));
    uint32_t *d = row_at(dst, dst_stride_bytes, i);
    for (int j = 0; j < dst_width; j++) d[j] = s[(long long)src_width * j / dst_width];
  }
}

static inline uint32_t blend(uint32_t s, uint32_t d) {
  uint32_t a = s >> 24;
  if (a == 0) return d;
  if (a == 255) return s;
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
    // With a = 128, a source channel of 200 over 100 gives (25600 + 12700) / 255 = 150.
    out |= ((sc * a + dc * (255 - a)) / 255) << shift;
  }
  return out;
}

void draw_image_scaled_blend(uint32_t *dst, int dst_stride_bytes, int dst_width, int dst_height, const uint32_t *src,
                             int src_width, int src_height, int x, int y, int w, int h) {
  if (!dst || !src || dst_width < 1 || dst_height < 1 || src_width < 1 || src_height < 1 || w < 1 || h < 1) return;
  for (int i = 0; i < h; i++) {
    long row = (long)y + i;
    if (row < 0 || row >= dst_height) continue;
    // Sampling follows i and j within the whole rectangle, even where it is clipped, so an image
    // partly off screen keeps its scale. With x = -10, w = 20 and a source 40 wide, the first
    // visible column reads source column 20.
    const uint32_t *s = src + (size_t)((long long)src_height * i / h) * src_width;
    uint32_t *d = row_at(dst, dst_stride_bytes, (int)row);
    for (int j = 0; j < w; j++) {
      long col = (long)x + j;
      if (col < 0 || col >= dst_width) continue;
      d[col] = blend(s[(long long)src_width * j / w], d[col]);
    }
  }
}

void draw_fit_rect(int dst_width, int dst_height, int src_width, int src_height, int *x, int *y, int *w, int *h) {
  *x = *y = *w = *h = 0;
  if (dst_width < 1 || dst_height < 1 || src_width < 1 || src_height < 1) return;
  long long fw, fh;
  // Cross-multiplying compares the two shapes without fractions. For 256x224 in 1920x1080, 430080
  // >= 276480, so height is the limit: fw = 1234, then fh = 1079 from the rounded width, placed at
  // x = 343, y = 0.
  if ((long long)dst_width * src_height >= (long long)dst_height * src_width) {
    fw = (long long)dst_height * src_width / src_height;
    fh = (long long)src_height * fw / src_width;
  } else {
    fw = dst_width;
    fh = (long long)dst_width * src_height / src_width;
  }
  if (fh > dst_height) {
    fh = dst_height;
    fw = (long long)dst_height * src_width / src_height;
  }
  *x = (int)((dst_width - fw) / 2);
  *y = (int)((dst_height - fh) / 2);
  *w = (int)fw;
  *h = (int)fh;
}

void draw_image_fit(uint32_t *dst, int dst_stride_bytes, int dst_width, int dst_height, const uint32_t *src,
                    int src_width, int src_height) {
  int x, y, w, h;
  draw_fit_rect(dst_width, dst_height, src_width, src_height, &x, &y, &w, &h);
  // A very flat or thin source can round to nothing: 1000x1 in 10x10 gives a height of 0, and
  // nothing is drawn.
  if (w < 1 || h < 1) return;
  draw_image_scaled_blend(dst, dst_stride_bytes, dst_width, dst_height, src, src_width, src_height, x, y, w, h);
}
