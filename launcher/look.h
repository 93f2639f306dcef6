// The launcher's look: its warm dark-red and gold palette, the ImGui style, the five fonts,
// the four artwork textures, and the widgets the screen is built from (the framed panel, the
// button, the section heading and the option row). Every length is in logical pixels and is
// multiplied by the display scale s.
#pragma once
#include <imgui.h>
#include <stdint.h>

#include <string>

extern const ImVec4 g_launcher_gold, g_launcher_orange, g_launcher_text, g_launcher_muted, g_launcher_red;

struct LauncherFonts {
  ImFont *body = nullptr, *small = nullptr, *bold = nullptr, *heading = nullptr, *title = nullptr;
};

struct LauncherTexture {
  unsigned name = 0; // OpenGL texture name, 0 when absent
  int width = 0, height = 0;
};

struct LauncherTextures {
  LauncherTexture logo, poster, race, marble;
};

// What the section heading and the option row share with the screen while filling a panel.
struct LauncherColumnLayout {
  ImDrawList *list = nullptr;
  const LauncherFonts *fonts = nullptr;
  ImVec2 inner_min, inner_max; // the panel's inner rectangle
  float s = 1;
  float y = 0;            // absolute screen y of the next row
  float window_x = 0;
  float row_x = 0;        // rows' left edge, relative to the window
  float label_column = 0; // choices' left edge, relative to the window
};

// ImGui colour of an RGBA palette entry given as 0-255 components.
ImU32 launcher_rgba(int r, int g, int b, float a = 1.0f);

void launcher_apply_style(float s);
LauncherFonts launcher_load_fonts(float s);
// Deletes the textures held and loads assets/launcher/{logo,poster,race,marble} again.
void launcher_load_art_textures(LauncherTextures &textures);
void launcher_delete_art_textures(LauncherTextures &textures);
// base + ".bmp" (wins) or base + ".png", beside the executable or, when the program's folder
// is read-only, in the player's data folder, where the artwork is made then; name 0 when
// neither loads.
LauncherTexture launcher_load_image_texture(const std::string &base, bool repeat);
LauncherTexture launcher_make_texture(int width, int height, const void *pixels, int row_length, bool repeat);

// A framed panel: marble (or plain red) face, black border, a dark inner well; returns the
// well's corners through inner_min and inner_max.
void launcher_draw_panel(ImDrawList *list, ImVec2 min, ImVec2 max, float inset, unsigned texture, int texture_width,
                         float s, ImVec2 *inner_min, ImVec2 *inner_max);
bool launcher_button(const char *label, bool primary, ImVec2 size, float s);
float launcher_section_heading(LauncherColumnLayout &layout, const char *title);
bool launcher_option_row(LauncherColumnLayout &layout, const char *label, const char *id, const char *const *choices,
                         const char *const *descriptions, int count, int *index, float width);
