// Software drawing over 32-bit 0xAARRGGBB pixel buffers: rectangles, 8x8 text at an integer
// scale, the round button badge, and nearest-neighbour copies and alpha blends of one image
// into another. Every routine clips to its destination and never fails; coordinates are
// signed. Rectangle, text and badge buffers have a stride equal to their width.
#pragma once
#include <stdint.h>

// What an overlay hands to the host compositor: rows top-down, stride = width.
struct OverlayImage {
  uint32_t *pixels;
  int width;
  int height;
};

void draw_fill_rect(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
void draw_rect_outline(uint32_t *pixels, int width, int height, int x, int y, int w, int h, uint32_t colour);
// One character, lower case drawn as capitals, anything outside space..Z as "?".
void draw_glyph(uint32_t *pixels, int width, int height, int x, int y, char c, uint32_t colour, int scale);
void draw_text(uint32_t *pixels, int width, int height, int x, int y, const char *text, uint32_t colour, int scale);
// The same with the whole printable ASCII range (the OSD's font).
void draw_text_full(uint32_t *pixels, int width, int height, int x, int y, const char *text, uint32_t colour,
                    int scale);
// A 19 x 19 round badge with its top-left corner at (x, y): a ring in colour, a dark disc, the letter.
void draw_button_badge(uint32_t *pixels, int width, int height, int x, int y, char letter, uint32_t colour);

// Fills the whole destination with the source scaled by nearest neighbour, pixels as they are.
void draw_image_scaled_copy(uint32_t *dst, int dst_stride_bytes, int dst_width, int dst_height, const uint32_t *src,
                            int src_stride_bytes, int src_width, int src_height);
// Blends the source (stride = src width) scaled into (x, y, w, h) of the destination.
void draw_image_scaled_blend(uint32_t *dst, int dst_stride_bytes, int dst_width, int dst_height, const uint32_t *src,
                             int src_width, int src_height, int x, int y, int w, int h);
// The largest centred rectangle of a source's aspect inside a destination (empty when
// either size is empty).
void draw_fit_rect(int dst_width, int dst_height, int src_width, int src_height, int *x, int *y, int *w, int *h);
// The source blended into that rectangle.
void draw_image_fit(uint32_t *dst, int dst_stride_bytes, int dst_width, int dst_height, const uint32_t *src,
                    int src_width, int src_height);
