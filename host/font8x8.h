// The built-in 8x8 bitmap font: code points 32-126, eight row bytes per glyph, top row
// first, bit 0 of a row the leftmost pixel.
#pragma once
#include <stdint.h>

enum { FONT8X8_FIRST = 32, FONT8X8_LAST = 126 };

// Glyph rows of a printable ASCII character, or of "?" for anything else.
const uint8_t *font8x8_glyph(unsigned char c);
