// The launcher screen: backdrop, left column with the ROM panel and the play button, right
// column with the option rows and the volume slider. The update banner, the tip and the
// controls overlay are drawn by screen_overlay.cpp. While the overlay is open the main screen
// is drawn inside ImGui's disabled state and reacts to nothing.
#include "launcher/screen.h"

#include <imgui_internal.h>

#include <algorithm>

#include "launcher/screen_parts.h"
#include "launcher/update_state.h"
#include "title/identity.h"

// Paints one frame of the launcher and turns clicks into changes of the LauncherScreen fields or
// of the LauncherSettings it points to. launcher_draw_screen clears the one-frame requests, paints
// the backdrop, opens a window as large as the display and fills the left column, then the right
// one, whose inner rectangle places the update corner. Pictures and text go to draw lists at
// absolute positions scaled by s; clickable items are placed with SetCursorScreenPos.
// focus_request is shared by the ROM request and the play button: the one that fits the ROM's
// status uses it and clears it.
static const char *const k_aspect[] = {"4:3", "16:9", "21:9", "Ajustar"};
// One text for each k_aspect entry, in the same order. The index itself is the stored st.aspect (0
// is 4:3, 3 fits the monitor), so reordering the entries would change what saved settings mean.
static const char *const k_aspect_text[] = {
    "Proporción original de la consola.", "Panorámico: en carrera ves más pista a los lados.",
    "Ultrapanorámico: el máximo que el juego puede rellenar.", "Se adapta a tu monitor, hasta 21:9."};
// Index 0 is full screen, the reverse of the bool in the settings, so draw_right_column converts
// in both directions.
static const char *const k_screen[] = {"Pantalla completa", "Ventana"};
static const char *const k_screen_text[] = {"Ocupa todo el monitor. Alt+Enter alterna durante el juego.",
                                            "En una ventana que puedes mover y redimensionar."};
// The index is st.filter, which settings.cpp clamps to 0..3 and converts to and from a shader
// preset. A further entry needs that range and the count given to the option row raised with it.
static const char *const k_filter[] = {"Suavizada", "Nítida", "CRT", "TV clásica"};
static const char *const k_filter_text[] = {
    "Bordes y diagonales sin dientes de sierra.", "Píxeles limpios y uniformes, como el original.",
    "Líneas de un monitor de tubo.", "Color y suavidad de un televisor de la época."};
static const char *const k_motion[] = {"Suave", "Original"};
static const char *const k_motion_text[] = {
    "Interpola las ~20 imágenes/s del juego en carrera hasta los Hz de tu monitor.",
    "Solo las imágenes que genera el juego, sin interpolar."};

// Status 2, a readable file that is not a supported edition, blocks play just as no file does. Of
// the update states only these three block it: an update that is merely offered or has failed
// leaves the button usable.
bool launcher_can_play(const LauncherScreen &screen) {
  UpdateState u = (UpdateState)screen.update.state;
  return screen.rom->info.status == 1 && u != UpdateState::downloading && u != UpdateState::installing &&
         u != UpdateState::installed;
}

// States outside 1 to 6, 0 among them, count as not running, and the panel then shows the poster
// without the progress block.
static bool art_running(const ArtGenerator &art) { return art.state >= 1 && art.state <= 6; }

// uv corners of an image laid over a box as a cover crop; keep_top is the share of a
// vertical cut taken above the picture (0.5 centres it).
static void cover_uv(float box_aspect, float image_aspect, float keep_top, ImVec2 *uv0, ImVec2 *uv1) {
  // The image is wider than the box: its full height is kept and both sides lose the same. With an
  // image aspect of 2 in a box of 1, r is 0.5 and u runs from 0.25 to 0.75.
  if (image_aspect > box_aspect) {
    float r = box_aspect / image_aspect;
    *uv0 = ImVec2((1 - r) / 2, 0);
    *uv1 = ImVec2((1 + r) / 2, 1);
  } else {
    float r = image_aspect / box_aspect;
    // The image is taller than the box, or has the same shape. With an image aspect of 1 in a box
    // of 2, r is 0.5; a keep_top of 0.35 gives v0 = 0.175, so v runs from 0.175 to 0.675 and more
    // is cut below than above.
    float v0 = (1 - r) * keep_top;
    *uv0 = ImVec2(0, v0);
    *uv1 = ImVec2(1, v0 + r);
  }
}

// Gives the last item the keyboard and gamepad focus, shown, so that the first Enter or
// South press acts on it (until the mouse moves, which hides the focus ring again).
static void give_start_focus() {
  // This and the next call act on the last submitted item, so the function has to be called before
  // another item follows the button.
  ImGui::SetItemDefaultFocus();
  ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
  // SetFocusID can hide the focus ring when the active item did not come from the keyboard or
  // gamepad, so the flag is cleared after that call and not before it.
  ImGui::GetCurrentContext()->NavDisableHighlight = false;
}

// The name is widened to pointer size first, so that the cast also suits an ImTextureID that is a
// pointer.
static ImTextureID tex(unsigned name) { return (ImTextureID)(intptr_t)name; }

// Uses the background draw list, which lies behind the windows. The order of the calls is the
// order of the layers: base colour, picture, shades, red tint and the gold strip on top.
static void draw_backdrop(const LauncherScreen &sc, ImVec2 ds) {
  ImDrawList *bg = ImGui::GetBackgroundDrawList();
  float s = sc.s;
  bg->AddRectFilled(ImVec2(0, 0), ds, launcher_rgba(10, 4, 4));
  const LauncherTexture &race = sc.textures->race;
  // cover_uv divides by the image's aspect and the aspect divides by its height, so both sizes
  // must be positive. Without a usable picture the plain dark colour stays.
  if (race.name && race.width > 0 && race.height > 0) {
    ImVec2 uv0, uv1;
    cover_uv(ds.x / ds.y, (float)race.width / (float)race.height, 0.5f, &uv0, &uv1);
    // The last colour multiplies the picture: 168 of 255 leaves about two thirds of its red, which
    // keeps it dark behind the panels.
    bg->AddImage(tex(race.name), ImVec2(0, 0), ds, uv0, uv1, launcher_rgba(168, 152, 152));
  }
  ImU32 shade_l = launcher_rgba(5, 2, 2, 0.8f), shade_r = launcher_rgba(5, 2, 2, 0.35f);
  // The corner colours go clockwise from the top left, so left, right, right, left makes a
  // horizontal gradient, here from 0.8 opacity at the window's edge to 0.35 at its middle.
  bg->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(ds.x / 2, ds.y), shade_l, shade_r, shade_r, shade_l);
  // Both colours share the same RGB and differ in alpha only, so the bottom 30 percent darkens
  // without a shift of hue.
  ImU32 clear = launcher_rgba(5, 2, 2, 0), dark = launcher_rgba(5, 2, 2, 0.85f);
  bg->AddRectFilledMultiColor(ImVec2(0, 0.7f * ds.y), ds, clear, clear, dark, dark);
  bg->AddRectFilled(ImVec2(0, 0), ds, launcher_rgba(64, 0, 0, 0.16f));
  ImU32 gold = launcher_rgba(255, 216, 74), ember = launcher_rgba(216, 52, 10);
  bg->AddRectFilledMultiColor(ImVec2(0, 0), ImVec2(ds.x, 5 * s), gold, ember, ember, gold);
}

// The text for players who have no ROM yet, or whose file was refused.
static void draw_rom_request(LauncherScreen &sc, ImDrawList *list, ImVec2 in_min, float x0, float w) {
  float s = sc.s;
  const LauncherFonts &f = *sc.fonts;
  // y walks down the panel. The wrapped text adds its measured height, so the button below moves
  // down when the text needs more lines.
  float y = in_min.y + 24 * s;
  launcher_text_shadowed(list, f.heading, ImVec2(x0, y), launcher_rgba(255, 176, 46), "TU ROM DEL JUEGO", s);
  y += 40 * s;
  const char *ask = "Para jugar necesitas tu propia copia de Karvelo para Super Nintendo (archivo .sfc o .smc). "
                    "Se aceptan la versión europea y la de EE. UU.";
  y += 18 * s + launcher_text_wrapped(list, f.body, ImVec2(x0, y), ImGui::GetColorU32(g_launcher_text), ask, w);
  ImGui::SetCursorScreenPos(ImVec2(x0, y));
  ImGui::PushFont(f.bold);
  // The click only raises a flag. launcher_draw_screen clears it at the start of the next frame,
  // so the caller has to read it between two frames.
  if (launcher_button("Elegir archivo...", true, ImVec2(w, 44 * s), s)) sc.pick_requested = true;
  ImGui::PopFont();
  // The file button is still the last item here, since popping the font submits none, so it is the
  // one that gets the focus.
  if (sc.focus_request) give_start_focus();
  y += 56 * s;
  list->AddText(f.small, f.small->FontSize, ImVec2(x0, y), ImGui::GetColorU32(g_launcher_muted),
                "o arrastra el archivo a esta ventana.");
  std::string message = launcher_rom_message(*sc.rom);
  if (!message.empty())
    launcher_text_wrapped(list, f.small, ImVec2(x0, y + 30 * s), ImGui::GetColorU32(g_launcher_red), message.c_str(), w);
  // The request is spent here, before draw_play_button runs. When a ROM arrives later, the play
  // button takes the focus only if focus_request has been set again.
  sc.focus_request = false;
}

static void draw_art_progress(const LauncherScreen &sc, ImDrawList *list, ImVec2 in_min, ImVec2 in_max, float x0,
                              float w) {
  float s = sc.s;
  const LauncherFonts &f = *sc.fonts;
  // The veil is needed only over a poster, to keep the text readable.
  if (sc.textures->poster.name) list->AddRectFilled(in_min, in_max, launcher_rgba(0, 0, 0, 0.55f));
  float y = (in_min.y + in_max.y) / 2 - 46 * s;
  list->AddText(f.bold, f.bold->FontSize, ImVec2(x0, y), ImGui::GetColorU32(g_launcher_text),
                "Preparando el aspecto del lanzador");
  float bar_y = y + 30 * s;
  // The bar never shows less than 4 percent, so it can be seen as a bar while progress is still 0.
  launcher_progress_bar(list, ImVec2(x0, bar_y), w, 10 * s, 5 * s, std::max(art_progress(*sc.art), 0.04f));
  launcher_text_wrapped(list, f.small, ImVec2(x0, bar_y + 22 * s), ImGui::GetColorU32(g_launcher_muted),
                        "Se crea a partir de tu ROM, solo la primera vez (unos segundos). Puedes jugar ya.", w);
}

static void draw_play_button(LauncherScreen &sc, ImDrawList *list, ImVec2 at) {
  float s = sc.s;
  bool enabled = launcher_can_play(sc);
  ImGui::SetCursorScreenPos(at);
  // The invisible button supplies the input and the rectangle; everything visible is drawn by hand
  // over it. It stays an active item while play is blocked, which is why the click is checked
  // against enabled further down.
  bool clicked = ImGui::InvisibleButton("##play", ImVec2(400 * s, 66 * s));
  bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive(), focused = ImGui::IsItemFocused();
  ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
  // NavVisible limits the ring to keyboard and gamepad use; a mouse click can focus the button
  // too, but shows no ring.
  if (focused && ImGui::GetIO().NavVisible)
    list->AddRect(ImVec2(min.x - 4 * s, min.y - 4 * s), ImVec2(max.x + 4 * s, max.y + 4 * s), IM_COL32_WHITE, 13 * s,
                  0, 2.5f * s);
  list->AddRectFilled(ImVec2(min.x + 4 * s, min.y + 5 * s), ImVec2(max.x + 4 * s, max.y + 5 * s),
                      launcher_rgba(0, 0, 0, 0.55f), 10 * s);
  list->AddRectFilled(min, max, enabled ? launcher_rgba(106, 10, 0) : launcher_rgba(42, 36, 36), 10 * s);
  ImVec2 in_min(min.x + 3 * s, min.y + 3 * s), in_max(max.x - 3 * s, max.y - 3 * s);
  if (enabled) {
    // held is tested before hovered because a pressed button is normally hovered as well and would
    // otherwise never show its pressed colour.
    ImU32 top = held ? launcher_rgba(255, 240, 160) : hovered ? launcher_rgba(255, 236, 122) : launcher_rgba(255, 224, 74);
    ImU32 mid = hovered ? launcher_rgba(255, 162, 42) : launcher_rgba(255, 138, 20);
    ImU32 bottom = hovered ? launcher_rgba(240, 74, 16) : launcher_rgba(216, 52, 10);
    // One call can only blend between corner colours, so the three-colour gradient is made of two
    // halves that share mid at the seam.
    float half = (in_min.y + in_max.y) / 2;
    list->AddRectFilledMultiColor(in_min, ImVec2(in_max.x, half), top, top, mid, mid);
    list->AddRectFilledMultiColor(ImVec2(in_min.x, half), in_max, mid, mid, bottom, bottom);
    list->AddLine(ImVec2(in_min.x + 2, in_min.y + 1), ImVec2(in_max.x - 2, in_min.y + 1),
                  launcher_rgba(255, 255, 255, 0.6f), 1.5f * s);
  } else {
    list->AddRectFilled(in_min, in_max, launcher_rgba(58, 52, 52), 8 * s);
  }
  ImFont *title = sc.fonts->title;
  ImVec2 ts = title->CalcTextSizeA(title->FontSize, FLT_MAX, 0, "JUGAR");
  ImVec2 p(min.x + (max.x - min.x - ts.x) / 2, min.y + (max.y - min.y - ts.y) / 2);
  // A light copy 2 s lower goes under the text as an engraved edge. Alpha 0 makes it invisible
  // while the button is disabled.
  list->AddText(title, title->FontSize, ImVec2(p.x, p.y + 2 * s), launcher_rgba(255, 255, 255, enabled ? 0.45f : 0),
                "JUGAR");
  list->AddText(title, title->FontSize, p, enabled ? launcher_rgba(58, 6, 0) : launcher_rgba(122, 106, 100), "JUGAR");
  // launcher_draw_screen clears the request flags but not result, so the 1 stays until the caller
  // resets it.
  if (clicked && enabled) sc.result = 1;
  // Only the ROM's status counts here, not enabled, so the button gets the focus even while an
  // update blocks play.
  if (sc.focus_request && sc.rom->info.status == 1) {
    give_start_focus();
    sc.focus_request = false;
  }
}

static void draw_left_column(LauncherScreen &sc, ImVec2 ds) {
  ImDrawList *list = ImGui::GetWindowDrawList();
  const LauncherFonts &f = *sc.fonts;
  const LauncherTextures &t = *sc.textures;
  float s = sc.s, m = 30 * s, y;
  if (t.logo.name && t.logo.width > 0) {
    // The logo is 400 s wide, like the panel and the play button, and keeps its shape: 800 by 200
    // pixels become 400 s by 100 s. y then moves below it.
    float h = 400 * s * (float)t.logo.height / (float)t.logo.width;
    list->AddImage(tex(t.logo.name), ImVec2(m, 22 * s), ImVec2(m + 400 * s, 22 * s + h));
    y = 22 * s + h + 6 * s;
  } else {
    list->AddText(f.title, f.title->FontSize, ImVec2(m + 2 * s, 44 * s), launcher_rgba(58, 0, 0), "KARVELO");
    list->AddText(f.title, f.title->FontSize, ImVec2(m, 42 * s), launcher_rgba(255, 176, 46), "KARVELO");
    y = 102 * s;
  }
  const LauncherRomInfo &info = sc.rom->info;
  std::string subtitle = "Edición PC";
  // The region name and the unverified mark need a valid identity row, so they are asked for only
  // with a supported ROM.
  if (info.status == 1) {
    subtitle += std::string("  ·  ROM: ") + rom_region_name(info.row);
    if (!rom_is_verified(info.row)) subtitle += " (sin verificar)";
  }
  list->AddText(f.small, f.small->FontSize, ImVec2(m + 4 * s, y), ImGui::GetColorU32(g_launcher_muted),
                subtitle.c_str());

  // The 134 s kept free below the panel hold the buttons: a gap of 14, 80 from the top of the play
  // button to the small ones, and 40 for their height. m remains as the margin under them.
  ImVec2 in_min, in_max, panel_max(m + 400 * s, ds.y - m - 134 * s);
  launcher_draw_panel(list, ImVec2(m, y + 30 * s), panel_max, 14 * s, t.marble.name, t.marble.width, s, &in_min,
                      &in_max);
  float iw = in_max.x - in_min.x, ih = in_max.y - in_min.y, x0 = in_min.x + 22 * s, w = iw - 44 * s;
  // In a very low window the panel's inner height can fall to 0 or below, and iw / ih would then
  // give no usable crop.
  if (t.poster.name && t.poster.width > 0 && t.poster.height > 0 && ih > 0) {
    ImVec2 uv0, uv1;
    cover_uv(iw / ih, (float)t.poster.width / (float)t.poster.height, 0.35f, &uv0, &uv1);
    list->AddImage(tex(t.poster.name), in_min, in_max, uv0, uv1);
  }
  if (info.status == 1 && art_running(*sc.art)) draw_art_progress(sc, list, in_min, in_max, x0, w);
  if (info.status != 1) draw_rom_request(sc, list, in_min, x0, w);
  // The height is measured first because the message is anchored to the panel's bottom and grows
  // upwards. It comes last, with a dark band, so it stays readable over the poster or the ROM
  // request.
  if (!sc.settings_unsaved.empty()) {
    const char *text = sc.settings_unsaved.c_str();
    float h = f.small->CalcTextSizeA(f.small->FontSize, FLT_MAX, w, text).y;
    ImVec2 at(x0, in_max.y - 14 * s - h);
    list->AddRectFilled(ImVec2(in_min.x, at.y - 8 * s), in_max, launcher_rgba(0, 0, 0, 0.7f));
    launcher_text_wrapped(list, f.small, at, ImGui::GetColorU32(g_launcher_red), text, w);
  }

  float play_top = panel_max.y + 14 * s;
  draw_play_button(sc, list, ImVec2(m, play_top));
  ImGui::PushFont(f.bold);
  ImGui::SetCursorScreenPos(ImVec2(m, play_top + 80 * s));
  if (launcher_button("Controles", false, ImVec2(194 * s, 40 * s), s)) {
    sc.controls_open = true;
    // Takes the focus away from the window, so that keyboard and gamepad navigation does not stay
    // on the buttons behind the overlay.
    ImGui::SetWindowFocus(nullptr);
  }
  // 194 + 12 + 194 makes 400, so the two small buttons line up with both edges of the play button.
  ImGui::SetCursorScreenPos(ImVec2(m + 194 * s + 12 * s, play_top + 80 * s));
  if (launcher_button("Salir", false, ImVec2(194 * s, 40 * s), s)) sc.quit_requested = true;
  ImGui::PopFont();
}

// Draws the right column's panel and rows; returns its inner rectangle through the corners.
static void draw_right_column(LauncherScreen &sc, ImVec2 ds, ImVec2 *j_min, ImVec2 *j_max) {
  float s = sc.s, m = 30 * s;
  LauncherColumnLayout l;
  l.list = ImGui::GetWindowDrawList();
  l.fonts = sc.fonts;
  l.s = s;
  // The panel starts 426 s after the margin: the left column's 400 s and a gap of 26 s.
  launcher_draw_panel(l.list, ImVec2(m + 426 * s, 22 * s), ImVec2(ds.x - m, ds.y - m), 14 * s,
                      sc.textures->marble.name, sc.textures->marble.width, s, &l.inner_min, &l.inner_max);
  // SameLine counts from the window's left edge while draw lists use screen positions. row_x and
  // label_column are therefore relative to the window, and window_x is added back for
  // SetCursorScreenPos.
  l.window_x = ImGui::GetWindowPos().x;
  l.row_x = l.inner_min.x + 22 * s - l.window_x;
  l.label_column = l.row_x + 132 * s;
  float width = (l.inner_max.x - l.window_x - 22 * s) - l.label_column;
  l.y = l.inner_min.y + 16 * s;
  LauncherSettings &st = *sc.settings;

  launcher_section_heading(l, "IMAGEN");
  launcher_option_row(l, "Formato", "aspect", k_aspect, k_aspect_text, 4, &st.aspect, width);
  // The index is rebuilt from the bool each frame and written back only when the row reports a
  // change. The motion row below works the same way.
  int screen = st.fullscreen ? 0 : 1;
  if (launcher_option_row(l, "Pantalla", "screen", k_screen, k_screen_text, 2, &screen, width))
    st.fullscreen = screen == 0;
  launcher_option_row(l, "Filtro", "image", k_filter, k_filter_text, 4, &st.filter, width);
  l.y += 4 * s;
  launcher_section_heading(l, "RENDIMIENTO");
  int motion = st.motion ? 0 : 1;
  if (launcher_option_row(l, "Movimiento", "motion", k_motion, k_motion_text, 2, &motion, 0.6f * width))
    st.motion = motion == 0;
  l.y += 4 * s;
  launcher_section_heading(l, "SONIDO");
  ImGui::SetCursorScreenPos(ImVec2(l.window_x + l.row_x, l.y));
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Volumen");
  ImGui::SameLine(l.label_column);
  ImGui::SetNextItemWidth(width);
  // "Silencio" has no number format, so at 0 the slider shows the word alone; 40 shows as 40%.
  // AlwaysClamp also limits a value typed into the slider.
  ImGui::SliderInt("##vol", &st.volume, 0, 100, st.volume == 0 ? "Silencio" : "%d%%", ImGuiSliderFlags_AlwaysClamp);
  // Also corrects a value that was out of range before the slider was touched.
  st.volume = std::clamp(st.volume, 0, 100);
  *j_min = l.inner_min;
  *j_max = l.inner_max;
}

void launcher_draw_screen(LauncherScreen &sc) {
  ImVec2 ds = ImGui::GetIO().DisplaySize;
  // Cleared before anything is drawn, so each of these requests lasts one frame. controls_open and
  // quit_requested keep their values.
  sc.pick_requested = sc.download_requested = sc.release_page_requested = false;
  draw_backdrop(sc, ds);
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ds);
  ImGui::Begin("##root", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  // A copy, because the Controles button can set controls_open while the columns are drawn.
  // Testing the field again below would then call EndDisabled without its BeginDisabled.
  bool disabled = sc.controls_open;
  if (disabled) ImGui::BeginDisabled();
  draw_left_column(sc, ds);
  ImVec2 j_min, j_max;
  draw_right_column(sc, ds, &j_min, &j_max);
  // Needs the corners from the right column and draws over its panel. It stays inside the disabled
  // block so that the update button is blocked too.
  launcher_draw_update_corner(sc, j_min, j_max);
  if (disabled) ImGui::EndDisabled();
  // Tests the field and not the copy, so the overlay appears in the same frame as the click that
  // opened it.
  if (sc.controls_open) launcher_draw_controls_overlay(sc, ds);
  ImGui::End();
}
