// The corner of the options panel (the update banner while an update is offered, under way
// or failed, otherwise a tip) and the controls overlay that covers the whole screen, with the
// rows of controls it lists.
#include <algorithm>

#include "launcher/controls.h"
#include "launcher/screen_parts.h"
#include "launcher/update_state.h"

// Draws text, bars, the update corner and the controls card straight onto ImGui draw lists, with
// positions worked out from the scale s. The update corner picks tip or banner by the updater's
// state, measures its wrapped text first and then builds its box upwards from the panel's bottom
// edge. A press on the banner's button only sets a request flag on the LauncherScreen. The
// controls card reads its rows from two static tables and changes nothing on the screen it is
// given.
void launcher_text_shadowed(ImDrawList *list, ImFont *font, ImVec2 at, ImU32 colour, const char *text, float s) {
  list->AddText(font, font->FontSize, ImVec2(at.x + 2 * s, at.y + 2 * s), launcher_rgba(58, 0, 0), text);
  list->AddText(font, font->FontSize, at, colour, text);
}

// Drawing and measuring use the same size and width, so the returned height is that of the text
// just drawn and a caller can place the next block below it.
float launcher_text_wrapped(ImDrawList *list, ImFont *font, ImVec2 at, ImU32 colour, const char *text, float width) {
  list->AddText(font, font->FontSize, at, colour, text, nullptr, width);
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, width, text).y;
}

void launcher_progress_bar(ImDrawList *list, ImVec2 at, float width, float height, float rounding, float p) {
  list->AddRectFilled(at, ImVec2(at.x + width, at.y + height), launcher_rgba(42, 20, 20), rounding);
  ImU32 left = launcher_rgba(255, 216, 74), right = launcher_rgba(255, 106, 16);
  // Only the fill is clamped, so a p below 0 or above 1 stays within the track: 0.25 of a 400 wide
  // bar fills 100. This ImGui call takes no rounding, so the fill has square corners.
  list->AddRectFilledMultiColor(at, ImVec2(at.x + width * std::clamp(p, 0.0f, 1.0f), at.y + height), left, right, right,
                                left);
}

static void draw_tip(const LauncherScreen &sc, ImDrawList *list, ImVec2 j_min, ImVec2 j_max) {
  float s = sc.s;
  ImFont *small = sc.fonts->small;
  const char *tip = "Consejo: guarda tu progreso en cualquier momento con Select (View) + RB en el mando o F11 en el "
                    "teclado. Todos los controles, en el botón Controles.";
  // Leaves 22 s free on both sides. The box below reaches 10 s further left than the text, which
  // puts it 12 s from the panel's inner edge on the left as on the right.
  float wrap = j_max.x - j_min.x - 44 * s;
  float h = small->CalcTextSizeA(small->FontSize, FLT_MAX, wrap, tip).y;
  ImVec2 at(j_min.x + 22 * s, j_max.y - 22 * s - h);
  ImVec2 box_min(at.x - 10 * s, at.y - 8 * s);
  list->AddRectFilled(box_min, ImVec2(j_max.x - 12 * s, j_max.y - 12 * s), launcher_rgba(0, 0, 0, 0.35f), 6 * s);
  // An accent strip 3 s wide on the left edge of the box, from 10 to 7 s before the text.
  list->AddRectFilled(box_min, ImVec2(at.x - 7 * s, j_max.y - 12 * s), launcher_rgba(255, 176, 46));
  launcher_text_wrapped(list, small, at, ImGui::GetColorU32(g_launcher_muted), tip, wrap);
}

void launcher_draw_update_corner(LauncherScreen &sc, ImVec2 j_min, ImVec2 j_max) {
  ImDrawList *list = ImGui::GetWindowDrawList();
  const LauncherUpdateView &u = sc.update;
  UpdateState state = (UpdateState)u.state;
  // Relies on the order of UpdateState: what lies between available and failed gets the banner. A
  // new state inside that range without its own case would show the failure text of the default
  // branch.
  if (state < UpdateState::available || state > UpdateState::failed) {
    draw_tip(sc, list, j_min, j_max);
    return;
  }
  float s = sc.s;
  const LauncherFonts &f = *sc.fonts;
  std::string title, body, button;
  // Negative means no bar; the layout below tests for bar >= 0.
  float bar = -1;
  switch (state) {
  case UpdateState::available:
    title = "Nueva versión " + u.version + " disponible";
    body = u.supported ? "Se descarga e instala sola. Tu ROM, tus opciones y tus partidas se conservan."
                       : "Descárgala desde la página del proyecto en GitHub.";
    button = u.supported ? "Actualizar" : "Ver en GitHub";
    break;
  case UpdateState::downloading:
    title = "Descargando la versión " + u.version + "...";
    // Shows a sliver of the bar before the first progress arrives.
    bar = std::max(u.progress, 0.03f);
    break;
  case UpdateState::installing:
    title = "Instalando la versión " + u.version + "...";
    bar = 1;
    break;
  case UpdateState::installed: title = "Versión " + u.version + " instalada. Reiniciando..."; break;
  default:
    title = "No se pudo actualizar";
    body = u.error + ". También puedes descargarla desde GitHub.";
    button = u.supported ? "Reintentar" : "Ver en GitHub";
    break;
  }
  float x0 = j_min.x + 12 * s, right = j_max.x - 12 * s, bottom = j_max.y - 12 * s, text_x = x0 + 20 * s;
  // Room for the button and its gap is taken off only when there is one. This has to be known
  // before the body is measured, since the width decides how many lines it wraps to.
  float text_w = right - text_x - 14 * s - (button.empty() ? 0 : 150 * s + 16 * s);
  float body_h = body.empty() ? 0 : f.small->CalcTextSizeA(f.small->FontSize, FLT_MAX, text_w, body.c_str()).y;
  // The bar's 14 s are a gap of 6 and its height of 8, so it takes the place a body would have.
  float content = f.bold->FontSize + (body.empty() ? 0 : 6 * s + body_h) + (bar >= 0 ? 14 * s : 0);
  // At least as high as the 36 s button, plus 10 s above and below. The bottom edge is fixed, so a
  // longer body moves the top up.
  float box_h = std::max(content, 36 * s) + 20 * s, top = bottom - box_h;
  list->AddRectFilled(ImVec2(x0, top), ImVec2(right, bottom), launcher_rgba(0, 0, 0, 0.45f), 6 * s);
  list->AddRectFilled(ImVec2(x0, top), ImVec2(x0 + 3 * s, bottom), ImGui::GetColorU32(g_launcher_gold));
  // body and bar can share this position because no state sets both.
  float title_y = top + (box_h - content) / 2, below = title_y + f.bold->FontSize + 6 * s;
  list->AddText(f.bold, f.bold->FontSize, ImVec2(text_x, title_y),
                ImGui::GetColorU32(state == UpdateState::failed ? g_launcher_red : g_launcher_gold), title.c_str());
  if (!body.empty())
    launcher_text_wrapped(list, f.small, ImVec2(text_x, below), ImGui::GetColorU32(g_launcher_muted), body.c_str(),
                          text_w);
  if (bar >= 0) launcher_progress_bar(list, ImVec2(text_x, below), text_w, 8 * s, 4 * s, bar);
  if (!button.empty()) {
    ImGui::SetCursorScreenPos(ImVec2(right - 14 * s - 150 * s, top + (box_h - 36 * s) / 2));
    ImGui::PushFont(f.bold);
    if (launcher_button(button.c_str(), true, ImVec2(150 * s, 36 * s), s)) {
      // The same flag chose the button's label, so what it does matches what it says.
      if (u.supported) sc.download_requested = true;
      else sc.release_page_requested = true;
    }
    ImGui::PopFont();
  }
}

// The tables are static, so the returned pointer stays valid after the call. The counts 5 and 3
// are written by hand and must follow the number of rows; a group other than
// LAUNCHER_CONTROLS_PLAY gets the saves table.
const LauncherControlsRow *launcher_controls_rows(LauncherControlsGroup group, int *count) {
  static const LauncherControlsRow play[] = {
      {"Dirección", "Cruceta", "W  A  S  D"},
      {"Botones SNES  B · A", "A · B", "K · L"},
      {"Botones SNES  Y · X", "X · Y", "J · I"},
      {"L · R", "LB · RB", "Q · O"},
      {"Start · Select", "Start · Select (View)", "Enter · Mayús derecha"},
  };
  static const LauncherControlsRow saves[] = {
      {"Menú de partidas", "Select (View) + RB", "F11"},
      {"Rebobinar", "Select (View) + R3", "F12"},
      {"Carga / guardado rápido", "en el menú", "F1-F10 / Mayús+F1-F10"},
  };
  bool play_group = group == LAUNCHER_CONTROLS_PLAY;
  *count = play_group ? 5 : 3;
  return play_group ? play : saves;
}

void launcher_draw_controls_overlay(const LauncherScreen &sc, ImVec2 ds) {
  int play_count = 0, saves_count = 0;
  const LauncherControlsRow *play = launcher_controls_rows(LAUNCHER_CONTROLS_PLAY, &play_count);
  const LauncherControlsRow *saves = launcher_controls_rows(LAUNCHER_CONTROLS_SAVES, &saves_count);
  // The foreground list lies above the windows, so the card covers the main screen whatever the
  // order of their drawing. No ImGui items are created here, so the card takes no input itself.
  ImDrawList *list = ImGui::GetForegroundDrawList();
  const LauncherFonts &f = *sc.fonts;
  float s = sc.s;
  list->AddRectFilled(ImVec2(0, 0), ds, launcher_rgba(0, 0, 0, 0.7f));
  // Centred in the display: at 1280 by 720 with s = 1 the card runs from (260, 125) to (1020,
  // 595).
  ImVec2 card_min((ds.x - 760 * s) / 2, (ds.y - 470 * s) / 2), card_max(card_min.x + 760 * s, card_min.y + 470 * s);
  ImVec2 k_min, k_max;
  launcher_draw_panel(list, card_min, card_max, 14 * s, sc.textures->marble.name, sc.textures->marble.width, s, &k_min,
                      &k_max);
  ImU32 amber = launcher_rgba(255, 176, 46), muted = ImGui::GetColorU32(g_launcher_muted),
        text = ImGui::GetColorU32(g_launcher_text);
  list->AddText(f.heading, f.heading->FontSize, ImVec2(k_min.x + 26 * s, k_min.y + 18 * s), amber, "CONTROLES");
  float c1 = k_min.x + 26 * s, c2 = c1 + 230 * s, c3 = c2 + 220 * s, y = k_min.y + 62 * s;
  list->AddText(f.bold, f.bold->FontSize, ImVec2(c2, y), amber, "Mando (Xbox)");
  list->AddText(f.bold, f.bold->FontSize, ImVec2(c3, y), amber, "Teclado");
  // Captures y by reference, so each table continues where the one before it ended.
  auto rows = [&](const LauncherControlsRow *table, int count) {
    y += 30 * s;
    for (int i = 0; i < count; i++, y += 25 * s) {
      list->AddText(f.body, f.body->FontSize, ImVec2(c1, y), muted, table[i].what);
      list->AddText(f.body, f.body->FontSize, ImVec2(c2, y), text, table[i].pad);
      list->AddText(f.body, f.body->FontSize, ImVec2(c3, y), text, table[i].keys);
    }
    // The loop leaves y one row too far; this returns it to the last row drawn. With y = 100 on
    // entry, five rows lie at 130 to 230, the loop ends at 255 and y goes back to 230.
    y -= 25 * s;
  };
  rows(play, play_count);
  y += 35 * s;
  list->AddText(f.bold, f.bold->FontSize, ImVec2(c1, y), amber, "Partidas guardadas");
  rows(saves, saves_count);
  list->AddText(f.small, f.small->FontSize, ImVec2(c1, k_max.y - 34 * s), muted,
                "Menú de partidas: arriba/abajo elige ranura; A carga, X guarda, B vuelve (botones SNES).");
  list->AddText(f.small, f.small->FontSize, ImVec2(c1, k_max.y - 16 * s), muted,
                "Esc, A o B del mando o un clic para cerrar.");
}
