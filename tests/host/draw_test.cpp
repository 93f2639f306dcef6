/*
 * Draws into small in-memory pixel buffers and checks the result by counting pixels of one colour,
 * sampling single positions or comparing whole buffers. The tests go from glyph data through
 * rectangles, text and badges to image copies, blends and aspect fitting. Each builds its own
 * buffers, so no drawing state passes between them and they can run in any order. Colours such as
 * 7 or 9 are arbitrary markers that differ from the background.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/draw.h"
#include "host/font8x8.h"

// A row-major pixel buffer without padding between rows, so its stride is w pixels. at() checks no
// bounds: coordinates must lie inside the canvas.
struct Canvas {
  int w, h;
  std::vector<uint32_t> px;
  Canvas(int w_, int h_, uint32_t fill = 0) : w(w_), h(h_), px((size_t)w_ * h_, fill) {}
  uint32_t at(int x, int y) const { return px[(size_t)y * w + x]; }
  int count(uint32_t c) const {
    int n = 0;
    for (uint32_t p : px) n += p == c;
    return n;
  }
};

TEST(Font, KnownGlyphRows) {
  const uint8_t bang[8] = {0x18, 0x3C, 0x3C, 0x18, 0x18, 0x00, 0x18, 0x00};
  const uint8_t a[8] = {0x0C, 0x1E, 0x33, 0x33, 0x3F, 0x33, 0x33, 0x00};
  const uint8_t tilde[8] = {0x6E, 0x3B, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(font8x8_glyph('!'), bang, 8));
  EXPECT_EQ(0, memcmp(font8x8_glyph('A'), a, 8));
  EXPECT_EQ(0, memcmp(font8x8_glyph('~'), tilde, 8));
  // A code without a glyph yields the very same pointer as '?', not merely equal rows.
  EXPECT_EQ(font8x8_glyph(200), font8x8_glyph('?'));
}

// Only the visible part may be filled: a 10 x 10 square at -5,-5 leaves 5 x 5 = 25 pixels. In the
// last case x + w exceeds the largest 32-bit int, so clipping must not depend on that sum fitting.
TEST(DrawRect, ClipsAtNegativeAndFarCoordinates) {
  struct Case {
    int x, y, w, h, expected_pixels;
  } cases[] = {
      {-5, -5, 10, 10, 25}, {8, 8, 100, 100, 4}, {-100, 0, 50, 10, 0}, {0, 0, 0, 5, 0},
      {2, 2, -3, 4, 0},     {9, 9, 1, 1, 1},     {2147483000, 0, 1000, 1, 0},
  };
  for (const Case &c : cases) {
    Canvas cv(10, 10);
    draw_fill_rect(cv.px.data(), cv.w, cv.h, c.x, c.y, c.w, c.h, 7);
    EXPECT_EQ(cv.count(7), c.expected_pixels) << c.x << "," << c.y << " " << c.w << "x" << c.h;
  }
}

// At height one the top and bottom edges are the same row. The 4 x 3 frame has 12 pixels less 2
// inside, hence 10.
TEST(DrawRect, OutlineOfHeightOneIsOneRow) {
  Canvas cv(10, 10);
  draw_rect_outline(cv.px.data(), cv.w, cv.h, 1, 1, 5, 1, 9);
  EXPECT_EQ(cv.count(9), 5);
  for (int x = 1; x <= 5; x++) EXPECT_EQ(cv.at(x, 1), 9u);
  Canvas frame(10, 10);
  draw_rect_outline(frame.px.data(), frame.w, frame.h, 0, 0, 4, 3, 9);
  EXPECT_EQ(frame.count(9), 10);
  EXPECT_EQ(frame.at(1, 1), 0u);
}

// draw_text folds lower case to capitals and shows '{' as '?'. At scale 2 each character advances
// 16 pixels, which gives the reference glyphs their x positions.
TEST(DrawText, LowerCaseAndUnknownCharacters) {
  Canvas cv(48, 16), ref(48, 16);
  draw_text(cv.px.data(), cv.w, cv.h, 0, 0, "ab{", 1, 2);
  draw_glyph(ref.px.data(), ref.w, ref.h, 0, 0, 'A', 1, 2);
  draw_glyph(ref.px.data(), ref.w, ref.h, 16, 0, 'B', 1, 2);
  draw_glyph(ref.px.data(), ref.w, ref.h, 32, 0, '?', 1, 2);
  EXPECT_EQ(cv.px, ref.px);
  // "A" row 0 is 0x0C: bits 2 and 3, i.e. columns 4-7 at scale 2.
  EXPECT_EQ(cv.at(3, 0), 0u);
  EXPECT_EQ(cv.at(4, 1), 1u);
  EXPECT_EQ(cv.at(7, 0), 1u);
  EXPECT_EQ(cv.at(8, 0), 0u);
  // Null text and scale 0 must both draw nothing, so colour 5 never appears.
  draw_text(cv.px.data(), cv.w, cv.h, 0, 0, nullptr, 5, 2);
  draw_glyph(cv.px.data(), cv.w, cv.h, 0, 0, 'A', 5, 0);
  EXPECT_EQ(cv.count(5), 0);
}

TEST(DrawText, FullFontKeepsLowerCase) {
  Canvas lower(8, 8), upper(8, 8);
  draw_text_full(lower.px.data(), 8, 8, 0, 0, "a", 1, 1);
  draw_text_full(upper.px.data(), 8, 8, 0, 0, "A", 1, 1);
  EXPECT_NE(lower.px, upper.px);
}

// The badge at 5,5 has its centre at 14,14. Moved to -5,0 the centre is 4,9, so pixel 0,3 is still
// inside the disc while 0,0 lies outside it.
TEST(DrawBadge, ClippedAtTheLeftEdge) {
  Canvas cv(30, 30, 0x11);
  draw_button_badge(cv.px.data(), cv.w, cv.h, 5, 5, 'A', 0xFFFF0000u);
  EXPECT_EQ(cv.at(14, 6), 0xFF171B25u);  // inside the disc, above the letter
  EXPECT_EQ(cv.at(14, 14), 0xFFFF0000u); // the letter's middle bar
  EXPECT_EQ(cv.at(5, 14), 0xFFFF0000u);  // dx = -9 is the ring
  EXPECT_EQ(cv.at(5, 5), 0x11u);         // corner outside the circle
  Canvas clipped(30, 30, 0x11);
  draw_button_badge(clipped.px.data(), clipped.w, clipped.h, -5, 0, 'A', 0xFFFF0000u);
  EXPECT_EQ(clipped.at(0, 3), 0xFF171B25u);
  EXPECT_EQ(clipped.at(0, 0), 0x11u);
}

// Half-transparent red over blue gives 255 * 128 / 255 = 0x80 red and 255 * 127 / 255 = 0x7F blue.
// Alpha 0 keeps the destination whole, its alpha byte included; the other rows end with alpha
// 0xFF.
TEST(DrawBlend, RoundingAndAlphaExtremes) {
  struct Case {
    uint32_t src, dst, expected;
  } cases[] = {
      {0x80FF0000u, 0xFF0000FFu, 0xFF80007Fu},
      {0x00FFFFFFu, 0x12345678u, 0x12345678u},
      {0xFF00FF00u, 0x12345678u, 0xFF00FF00u},
      {0x01FFFFFFu, 0x00000000u, 0xFF010101u},
  };
  for (const Case &c : cases) {
    uint32_t d = c.dst;
    draw_image_scaled_blend(&d, 4, 1, 1, &c.src, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(d, c.expected) << std::hex << c.src;
  }
}

TEST(DrawBlit, NearestNeighbourScaledCopyWithStrides) {
  const uint32_t src[2 * 3] = {1, 2, 0xDEAD, 3, 4, 0xDEAD}; // 2 x 2 image, stride 3 pixels
  uint32_t dst[4 * 4 + 4];
  for (auto &p : dst) p = 0xAA;
  // Strides are in bytes, sizes in pixels. Destination row r reads source row r * 2 / 3, so rows
  // 0, 1 and 2 take 0, 0 and 1; a 0xDEAD in the result would mean source padding was read.
  draw_image_scaled_copy(dst, 5 * 4, 4, 3, src, 3 * 4, 2, 2);
  const uint32_t expected[3][4] = {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(dst[r * 5 + c], expected[r][c]) << r << "," << c;
  EXPECT_EQ(dst[4], 0xAAu); // stride padding untouched
}

// The largest scale that fits is used and the rest is split evenly: 640 x 448 holds 512 x 448,
// leaving (640 - 512) / 2 = 64 columns on each side.
TEST(DrawFit, RectanglesOfTheSourceAspect) {
  struct Case {
    int dw, dh, sw, sh, x0, y0, x1, y1; // drawn rectangle [x0,x1) x [y0,y1)
  } cases[] = {
      {512, 448, 256, 224, 0, 0, 512, 448},
      {640, 448, 256, 224, 64, 0, 576, 448},
      {256, 448, 256, 224, 0, 112, 256, 336},
  };
  for (const Case &c : cases) {
    std::vector<uint32_t> src((size_t)c.sw * c.sh, 0xFFFFFFFFu);
    Canvas cv(c.dw, c.dh);
    draw_image_fit(cv.px.data(), c.dw * 4, c.dw, c.dh, src.data(), c.sw, c.sh);
    // The count together with the two opposite corners pins down the rectangle, including the bars
    // above and below in the last case.
    EXPECT_EQ(cv.count(0xFFFFFFFFu), (c.x1 - c.x0) * (c.y1 - c.y0)) << c.dw << "x" << c.dh;
    EXPECT_EQ(cv.at(c.x0, c.y0), 0xFFFFFFFFu);
    EXPECT_EQ(cv.at(c.x1 - 1, c.y1 - 1), 0xFFFFFFFFu);
    // Without a left bar, x0 - 1 would index outside the row.
    if (c.x0 > 0) {
      EXPECT_EQ(cv.at(c.x0 - 1, c.y0), 0u);
    }
  }
}
