// Pieces of the launcher screen shared by its two source files: small drawing helpers and
// the parts drawn by screen_overlay.cpp (the update banner or tip, the controls overlay).
#pragma once
#include "launcher/screen.h"

// Text in a colour over its dark-red shadow 2 s lower and to the right.
void launcher_text_shadowed(ImDrawList *list, ImFont *font, ImVec2 at, ImU32 colour, const char *text, float s);
// Text wrapped at width; returns its wrapped height.
float launcher_text_wrapped(ImDrawList *list, ImFont *font, ImVec2 at, ImU32 colour, const char *text, float width);
// A rounded track with a gold-to-orange fill over the share p of its width.
void launcher_progress_bar(ImDrawList *list, ImVec2 at, float width, float height, float rounding, float p);
// The update banner (states available to failed) or the tip, in the corner of the right panel.
void launcher_draw_update_corner(LauncherScreen &screen, ImVec2 j_min, ImVec2 j_max);
// The controls card over everything, on the foreground draw list.
void launcher_draw_controls_overlay(const LauncherScreen &screen, ImVec2 ds);
