// Finds the update banner in a picture of the launcher screen, at any display scale: its gold
// accent bar, the primary button inside it (where to click), and whether its title is red
// (the failed state). Works on any picture with width, height and at(x, y) giving Rgb, top
// row 0.
#pragma once
#include <stdlib.h>

#include "launcher_gl_fixture.h"

struct BannerProbe {
  bool found = false;   // a banner is shown (not the tip)
  int top = 0, bottom = 0, accent_x = 0;
  bool button = false;  // it holds a button, centred at (button_x, button_y)
  int button_x = 0, button_y = 0;
  bool red_title = false;
};

namespace banner_detail {
inline bool near(Rgb c, int r, int g, int b, int tolerance) {
  return abs(c.r - r) <= tolerance && abs(c.g - g) <= tolerance && abs(c.b - b) <= tolerance;
}
// The primary button's face, a gradient from 255,216,74 to 255,106,16 (lighter when hovered or held).
inline bool button_face(Rgb c) { return c.r >= 240 && c.g >= 95 && c.g <= 230 && c.b <= 130; }
} // namespace banner_detail

template <typename Picture> BannerProbe probe_banner(const Picture &p) {
  using namespace banner_detail;
  BannerProbe b;
  const int w = p.width, h = p.height;
  // The accent: the longest vertical run of the gold in the right column (which starts past
  // 0.4 of the width at every scale), as tall as a banner.
  int best = 0;
  for (int x = w * 2 / 5; x < w; x++)
    for (int y = 0, run = 0; y < h; y++) {
      run = near(p.at(x, y), 255, 210, 63, 3) ? run + 1 : 0;
      if (run > best) {
        best = run;
        b.accent_x = x;
        b.bottom = y + 1;
        b.top = y + 1 - run;
      }
    }
  if (best < 40) return b;
  b.found = true;
  // The button: the columns right of the accent where the face runs down at least 20 pixels
  // (the title's letters and the progress bar are shorter).
  int first = -1, last = -1, run_top = 0, run_bottom = 0;
  for (int x = b.accent_x + 6; x < w; x++) {
    int longest = 0, longest_end = 0;
    for (int y = b.top, run = 0; y < b.bottom; y++) {
      run = button_face(p.at(x, y)) ? run + 1 : 0;
      if (run > longest) {
        longest = run;
        longest_end = y + 1;
      }
    }
    if (longest < 20) continue;
    if (first < 0) first = x;
    last = x;
    run_top = longest_end - longest;
    run_bottom = longest_end;
  }
  if (first >= 0 && last - first >= 40) {
    b.button = true;
    b.button_x = (first + last) / 2;
    b.button_y = (run_top + run_bottom) / 2;
  }
  int red = 0;
  for (int y = b.top; y < b.bottom; y++)
    for (int x = b.accent_x + 6; x < (first >= 0 ? first : w); x++) red += near(p.at(x, y), 255, 90, 82, 12);
  b.red_title = red >= 15;
  return b;
}
