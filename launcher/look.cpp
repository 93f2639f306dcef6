// Palette, style, fonts, textures and widgets of the launcher. Widgets are ImGui invisible
// items drawn by hand on the window's draw list, so the look does not depend on ImGui's own
// widget rendering; the focus ring shows only while keyboard or gamepad navigation is visible.
#include "launcher/look.h"

#include <SDL.h>
#include <imgui_internal.h>
#include <stb/stb_image.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "host/gl_api.h"
#include "host/image_file.h"
#include "launcher/files.h"

// Sets up ImGui's style and fonts for a display scale, loads the artwork into OpenGL textures and
// draws the launcher's widgets. The heading and the option row share a LauncherColumnLayout: each
// draws at its y and then moves y below itself, so the order of calls is the order on screen.
// Option rows are built from launcher_button, and report a choice by changing the caller's index.
// The texture functions need a current OpenGL context, and the widgets a current ImGui window.
const ImVec4 g_launcher_gold(255 / 255.f, 210 / 255.f, 63 / 255.f, 1);
const ImVec4 g_launcher_orange(255 / 255.f, 138 / 255.f, 31 / 255.f, 1);
const ImVec4 g_launcher_text(246 / 255.f, 236 / 255.f, 228 / 255.f, 1);
const ImVec4 g_launcher_muted(194 / 255.f, 170 / 255.f, 160 / 255.f, 1);
const ImVec4 g_launcher_red(255 / 255.f, 90 / 255.f, 82 / 255.f, 1);

// Adding 0.5 rounds the alpha instead of cutting it: 0.5 gives 128, not 127. IM_COL32 packs
// without clamping, so components must stay within 0-255 and a within 0-1, or they spill into
// their neighbours.
ImU32 launcher_rgba(int r, int g, int b, float a) { return IM_COL32(r, g, b, (int)(a * 255.0f + 0.5f)); }

// The float form that style.Colors takes; launcher_rgba gives the packed form for draw lists.
static ImVec4 rgba4(int r, int g, int b, float a) { return ImVec4(r / 255.f, g / 255.f, b / 255.f, a); }

void launcher_apply_style(float s) {
  ImGuiStyle &style = ImGui::GetStyle();
  // Starting again from ImGui's defaults keeps a second call with another s from building on the
  // first one's sizes.
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = ImVec2(0, 0);
  style.WindowBorderSize = 0;
  style.ChildRounding = 0;
  style.ChildBorderSize = 0;
  // The vertical padding also sets the option row's button height: a 16-pixel font at scale 1
  // gives 16 + 2 * 9 = 34.
  style.FramePadding = ImVec2(12 * s, 9 * s);
  style.FrameRounding = 5 * s;
  style.FrameBorderSize = 1;
  style.ItemSpacing = ImVec2(8 * s, 10 * s);
  style.GrabMinSize = 20 * s;
  style.GrabRounding = 4 * s;
  ImVec4 *c = style.Colors;
  c[ImGuiCol_Text] = g_launcher_text;
  c[ImGuiCol_TextDisabled] = g_launcher_muted;
  // Windows and children are transparent, so whatever is drawn behind them shows through.
  c[ImGuiCol_WindowBg] = c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = rgba4(26, 11, 11, 0.96f);
  c[ImGuiCol_Border] = ImVec4(0, 0, 0, 0.9f);
  c[ImGuiCol_FrameBg] = rgba4(42, 18, 18, 1);
  c[ImGuiCol_FrameBgHovered] = c[ImGuiCol_FrameBgActive] = rgba4(58, 24, 24, 1);
  c[ImGuiCol_SliderGrab] = g_launcher_orange;
  c[ImGuiCol_SliderGrabActive] = g_launcher_gold;
  c[ImGuiCol_Button] = rgba4(74, 74, 74, 1);
  c[ImGuiCol_ButtonHovered] = rgba4(98, 98, 98, 1);
  c[ImGuiCol_ButtonActive] = g_launcher_orange;
  c[ImGuiCol_NavHighlight] = ImVec4(1, 1, 1, 1);
}

// A font file beside the executable, or null when it is missing (ImGui would abort on it).
// The bytes are read here, through the one opener, and handed to the font atlas, which owns
// them from then on.
static ImFont *add_font(const char *name, float size) {
  std::string bytes;
  if (!launcher_read_file(launcher_exe_path_string(name), bytes) || bytes.empty()) return nullptr;
  // The atlas frees this block with ImGui's own allocator, so it must come from MemAlloc; the
  // string's buffer would be gone on return.
  void *owned = ImGui::MemAlloc(bytes.size());
  memcpy(owned, bytes.data(), bytes.size());
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(owned, (int)bytes.size(), size);
}

// Glyphs are rasterised at the scaled size, so another s needs the fonts loaded again. Every
// member ends up non-null, with body as the last resort; the atlas owns the fonts, and the struct
// only points at them.
LauncherFonts launcher_load_fonts(float s) {
  static const char regular[] = "assets/fonts/LatoLatin-Regular.ttf", bold[] = "assets/fonts/LatoLatin-Bold.ttf";
  LauncherFonts f;
  // Body is added first because ImGui uses an atlas's first font as its default, unless told
  // otherwise.
  f.body = add_font(regular, 16 * s);
  if (!f.body) f.body = ImGui::GetIO().Fonts->AddFontDefault();
  f.small = add_font(regular, 14 * s);
  f.bold = add_font(bold, 16 * s);
  f.heading = add_font(bold, 22 * s);
  f.title = add_font(bold, 32 * s);
  if (!f.small) f.small = f.body;
  // The three bold sizes come from one file, so they fall back together.
  if (!f.bold) f.bold = f.heading = f.title = f.body;
  if (!f.heading) f.heading = f.body;
  if (!f.title) f.title = f.body;
  return f;
}

// Uploads RGBA pixels, four bytes each, and leaves the new texture bound. row_length is the
// source's row stride in pixels, 0 when rows are packed at width. The caller owns the returned
// name and must delete it.
LauncherTexture launcher_make_texture(int width, int height, const void *pixels, int row_length, bool repeat) {
  LauncherTexture t;
  g_gl.GenTextures(1, &t.name);
  g_gl.BindTexture(GL_TEXTURE_2D, t.name);
  // OpenGL's default minifying filter expects mipmaps; only level 0 is uploaded, so without this
  // the texture would be incomplete.
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, repeat ? GL_NEAREST : GL_LINEAR);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, row_length);
  g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // The row length is context-wide state; left set, it would skew later uploads from elsewhere.
  g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  t.width = width;
  t.height = height;
  return t;
}

// A BMP that loads but cannot be converted also falls through to the PNG.
LauncherTexture launcher_load_image_texture(const std::string &base, bool repeat) {
  if (SDL_Surface *bmp = image_file_load_bmp(launcher_data_path_string(base + ".bmp").c_str())) {
    // RGBA32 means the bytes R, G, B, A in memory on any byte order, which is what the upload
    // expects.
    SDL_Surface *rgba = SDL_ConvertSurfaceFormat(bmp, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(bmp);
    if (rgba) {
      // pitch counts bytes and may include padding; dividing by 4 gives pixels, so 1024 becomes
      // 256.
      LauncherTexture t = launcher_make_texture(rgba->w, rgba->h, rgba->pixels, rgba->pitch / 4, repeat);
      SDL_FreeSurface(rgba);
      return t;
    }
  }
  int w = 0, h = 0;
  if (stbi_uc *png = image_file_load_rgba(launcher_data_path_string(base + ".png").c_str(), &w, &h)) {
    LauncherTexture t = launcher_make_texture(w, h, png, 0, repeat);
    stbi_image_free(png);
    return t;
  }
  return LauncherTexture();
}

// Clearing each entry leaves name 0, which the drawing code takes as absent, and makes a repeated
// call delete nothing.
void launcher_delete_art_textures(LauncherTextures &textures) {
  for (LauncherTexture *t : {&textures.logo, &textures.poster, &textures.race, &textures.marble}) {
    if (t->name) g_gl.DeleteTextures(1, &t->name);
    *t = LauncherTexture();
  }
}

void launcher_load_art_textures(LauncherTextures &textures) {
  // Overwriting the entries without this would lose the old names and leak their textures.
  launcher_delete_art_textures(textures);
  textures.logo = launcher_load_image_texture("assets/launcher/logo", false);
  textures.poster = launcher_load_image_texture("assets/launcher/poster", false);
  textures.race = launcher_load_image_texture("assets/launcher/race", false);
  // Only the marble repeats, because launcher_draw_panel tiles it with coordinates beyond 1.
  textures.marble = launcher_load_image_texture("assets/launcher/marble", true);
}

// Going through intptr_t widens the name to pointer size before the cast to ImGui's handle type.
static ImTextureID texture_id(unsigned name) { return (ImTextureID)(intptr_t)name; }

// Paints from the outside in, each layer over the last, and submits no ImGui item, so it takes no
// input and leaves the cursor alone.
void launcher_draw_panel(ImDrawList *list, ImVec2 min, ImVec2 max, float inset, unsigned texture, int texture_width,
                         float s, ImVec2 *inner_min, ImVec2 *inner_max) {
  if (texture && texture_width > 0) {
    // One tile is three quarters of the texture's width: 256 pixels cover 192 at scale 1. The same
    // length serves both axes, so a square texture keeps its proportions.
    float tile = (float)texture_width * 0.75f * s;
    // Texture coordinates come from absolute screen positions, so the pattern runs on unbroken
    // from one panel to the next.
    list->AddImage(texture_id(texture), min, max, ImVec2(min.x / tile, min.y / tile),
                   ImVec2(max.x / tile, max.y / tile), launcher_rgba(200, 184, 184));
  } else {
    list->AddRectFilled(min, max, launcher_rgba(122, 14, 14));
  }
  list->AddRect(min, max, IM_COL32(0, 0, 0, 255), 0, 0, 2 * s);
  list->AddLine(ImVec2(min.x + 2 * s, min.y + 2 * s), ImVec2(max.x - 2 * s, min.y + 2 * s),
                launcher_rgba(255, 138, 122, 0.35f), s);
  ImVec2 in_min(min.x + inset, min.y + inset), in_max(max.x - inset, max.y - inset);
  list->AddRectFilled(in_min, in_max, launcher_rgba(20, 8, 8, 0.88f));
  list->AddRect(ImVec2(in_min.x - 2 * s, in_min.y - 2 * s), ImVec2(in_max.x + 2 * s, in_max.y + 2 * s),
                launcher_rgba(154, 154, 154), 0, 0, 2 * s);
  // Drawn after the grey frame, so the black line covers that frame's inner edge.
  list->AddRect(ImVec2(in_min.x - 1, in_min.y - 1), ImVec2(in_max.x + 1, in_max.y + 1), IM_COL32(0, 0, 0, 255), 0, 0,
                2 * s);
  *inner_min = in_min;
  *inner_max = in_max;
}

// Returns true in the frame the click completes. The label is also the ID, so two buttons with the
// same label under the same ID stack would clash; launcher_option_row pushes an index around each
// call for that reason.
bool launcher_button(const char *label, bool primary, ImVec2 size, float s) {
  ImGui::PushID(label);
  bool clicked = ImGui::InvisibleButton("##chip", size);
  // These queries refer to the last item submitted, so they must follow InvisibleButton directly.
  // Nothing later here submits an item, which lets the caller query the button too.
  bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive(), focused = ImGui::IsItemFocused();
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  ImGui::PopID();
  ImDrawList *list = ImGui::GetWindowDrawList();
  float r = 5 * s;
  ImU32 top, bottom, base, text;
  float light;
  if (primary) {
    // The primary button brightens its top while held and its bottom while hovered; the grey one
    // reacts to hovering only.
    top = held ? launcher_rgba(255, 226, 122) : launcher_rgba(255, 216, 74);
    bottom = hovered ? launcher_rgba(255, 143, 42) : launcher_rgba(255, 106, 16);
    base = launcher_rgba(90, 12, 0);
    text = launcher_rgba(42, 7, 0);
    light = 0.55f;
  } else {
    top = hovered ? launcher_rgba(138, 138, 138) : launcher_rgba(110, 110, 110);
    bottom = hovered ? launcher_rgba(76, 76, 76) : launcher_rgba(56, 56, 56);
    base = launcher_rgba(0, 0, 0);
    text = launcher_rgba(242, 242, 242);
    light = 0.3f;
  }
  list->AddRectFilled(min, max, base, r);
  // The gradient fill has square corners, so it is inset by 2 * s and leaves the rounded base
  // showing as a border.
  list->AddRectFilledMultiColor(ImVec2(min.x + 2 * s, min.y + 2 * s), ImVec2(max.x - 2 * s, max.y - 2 * s), top, top,
                                bottom, bottom);
  list->AddLine(ImVec2(min.x + 2 * s + 1, min.y + 2 * s), ImVec2(max.x - 2 * s - 1, min.y + 2 * s),
                launcher_rgba(255, 255, 255, light), s);
  ImVec2 ts = ImGui::CalcTextSize(label, nullptr, true);
  ImVec2 at(min.x + (max.x - min.x - ts.x) * 0.5f, min.y + (max.y - min.y - ts.y) * 0.5f);
  // Text from \"##\" on belongs to the ID only; it is left out here and in the centring
  // measurement above.
  const char *end = ImGui::FindRenderedTextEnd(label);
  if (!primary) list->AddText(ImVec2(at.x + s, at.y + s), launcher_rgba(0, 0, 0, 0.8f), label, end);
  list->AddText(at, text, label, end);
  if (focused && ImGui::GetIO().NavVisible)
    list->AddRect(ImVec2(min.x - 3 * s, min.y - 3 * s), ImVec2(max.x + 3 * s, max.y + 3 * s), IM_COL32_WHITE,
                  r + 2 * s, 0, 2 * s);
  return clicked;
}

// Draws the title with an offset shadow and a rule filling the rest of the line, then moves y down
// 30 * s and returns it.
float launcher_section_heading(LauncherColumnLayout &l, const char *title) {
  float s = l.s, x = l.inner_min.x + 22 * s;
  ImFont *bold = l.fonts->bold;
  float size = bold->FontSize;
  l.list->AddText(bold, size, ImVec2(x + 2 * s, l.y + 2 * s), launcher_rgba(58, 0, 0), title);
  l.list->AddText(bold, size, ImVec2(x, l.y), launcher_rgba(255, 176, 46), title);
  float width = bold->CalcTextSizeA(size, FLT_MAX, 0, title).x;
  float rule_y = l.y + ImGui::GetFontSize() * 0.5f + s;
  l.list->AddLine(ImVec2(x + width + 14 * s, rule_y), ImVec2(l.inner_max.x - 22 * s, rule_y), launcher_rgba(106, 42, 42),
                  1.5f * s);
  l.y += 30 * s;
  return l.y;
}

// Draws a label, count buttons sharing width, and one description beneath them. Returns true only
// when the index really changed, so clicking the current choice reports nothing. count must match
// both arrays.
bool launcher_option_row(LauncherColumnLayout &l, const char *label, const char *id, const char *const *choices,
                         const char *const *descriptions, int count, int *index, float width) {
  float s = l.s;
  ImGui::SetCursorScreenPos(ImVec2(l.window_x + l.row_x, l.y));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(label);
  ImGui::SameLine(l.label_column);
  float frame = ImGui::GetFrameHeight();
  // The gaps come off before dividing: width 400 with 3 choices at scale 1 gives (400 - 12) / 3 =
  // 129.3 each.
  ImVec2 size((width - (float)(count - 1) * 6 * s) / (float)count, frame);
  int before = *index, hovered = -1;
  ImGui::PushID(id);
  for (int i = 0; i < count; i++) {
    ImGui::PushID(i);
    if (i) ImGui::SameLine(0, 6 * s);
    if (launcher_button(choices[i], i == *index, size, s)) *index = i;
    // Keyboard or gamepad focus previews a description as hovering does, but only while navigation
    // is visible; otherwise a clicked button would keep its preview.
    if (ImGui::IsItemHovered() || (ImGui::IsItemFocused() && ImGui::GetIO().NavVisible)) hovered = i;
    ImGui::PopID();
  }
  ImGui::PopID();
  int shown = hovered >= 0 ? hovered : *index;
  float text_height = 0;
  // An index outside the choices lights no button and shows no description until one is hovered.
  if (shown >= 0 && shown < count) {
    ImFont *small = l.fonts->small;
    // label_column is relative to the window, as SameLine wants, while the draw list needs screen
    // positions, hence window_x.
    float wrap = l.inner_max.x - 22 * s - (l.window_x + l.label_column);
    const char *text = descriptions[shown];
    text_height = small->CalcTextSizeA(small->FontSize, FLT_MAX, wrap, text).y;
    bool bright = hovered >= 0 && hovered != *index;
    l.list->AddText(small, small->FontSize, ImVec2(l.window_x + l.label_column, l.y + frame + 5 * s),
                    ImGui::GetColorU32(bright ? g_launcher_text : g_launcher_muted), text, nullptr, wrap);
  }
  // At least 16 * s is reserved for the description, so one-line texts keep rows evenly spaced: a
  // 34-pixel frame at scale 1 advances 34 + 16 + 18 = 68. A taller text pushes later rows down
  // while shown.
  l.y += frame + std::max(text_height, 16 * s) + 18 * s;
  return *index != before;
}
