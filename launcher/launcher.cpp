// The launcher run: SDL, the OpenGL 3.0 window and Dear ImGui around one screen, the frame
// loop with its events, picks and decisions, the test switches (screenshot, autoplay, pick,
// save test, update test), the artwork generator stepped once per frame (its new pictures
// loaded when it has made some) and the hand-over of the chosen ROM to main. A frame is drawn
// only when something changed (an event, a pick, the artwork's or the updater's progress) and
// for a few frames after, while ImGui settles; otherwise the loop waits for events, looking in
// on the artwork, the picks and the updater ten times a second, so an idle launcher costs next
// to nothing. Drawing paces itself by the swap interval and sleeps out the rest of a display
// period when swapping does not wait (virtual displays). A quit asked for while an update
// installs waits until the install has ended. Play saves the settings first; when they cannot
// be kept, the screen says so and a second play starts the game without them. A file dialog
// still open when the launcher ends is closed with it.
#include "launcher/launcher.h"

#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>
#include <stdio.h>
#include <stdlib.h>

#include "host/gl_api.h"
#include "launcher/file_dialog.h"
#include "launcher/files.h"
#include "launcher/launcher_rules.h"
#include "launcher/launcher_shot.h"
#include "launcher/mouse_frames.h"
#include "launcher/screen.h"
#include "launcher/settings.h"
#include "launcher/update_state.h"

namespace {

struct Switches {
  const char *shot;
  bool update_test, update_env, wait_art, show_controls, autoplay, relaunch_test;
};

Switches read_switches(const char *shot) {
  auto set = [](const char *name) { return getenv(name) != nullptr; };
  Switches w;
  w.shot = shot;
  w.update_test = set("KVLO_LAUNCHER_UPDATE_TEST");
  w.update_env = set("KVLO_UPDATE_FAKE_VERSION") || set("KVLO_UPDATE_API");
  w.wait_art = set("KVLO_LAUNCHER_SHOT_WAIT_ART");
  w.show_controls = set("KVLO_LAUNCHER_SHOW_CONTROLS");
  w.autoplay = set("KVLO_LAUNCHER_AUTOPLAY");
  w.relaunch_test = set("KVLO_UPDATE_TEST_RELAUNCH");
  return w;
}

// The window's geometry on the primary display. SDL 2 gives no content scale: the display's
// DPI over 96 stands for it.
LauncherWindowGeometry window_geometry() {
  float ddpi = 0, scale = 1;
  if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0 && ddpi > 0) scale = ddpi / 96.0f;
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable.w = usable.h = 0;
  return launcher_window_geometry(scale, usable.w, usable.h);
}

// The updater as the screen shows it this frame; the texts are read only when shown.
LauncherUpdateView read_update(const UpdateShared &shared) {
  LauncherUpdateView v;
  v.state = update_state(shared);
  v.supported = update_supported();
  if (v.state >= (int32_t)UpdateState::available && v.state <= (int32_t)UpdateState::failed) {
    v.version = update_latest_version(shared);
    if (v.state == (int32_t)UpdateState::downloading) v.progress = update_progress(shared);
    if (v.state == (int32_t)UpdateState::failed) v.error = update_error_text(shared);
  }
  return v;
}

// Whether the screen would show the updater differently.
bool update_view_changed(const LauncherUpdateView &a, const LauncherUpdateView &b) {
  return a.state != b.state || a.progress != b.progress || a.version != b.version || a.error != b.error ||
         a.supported != b.supported;
}

// Frames drawn after the last change: hover, focus and a click's press and release settle in them.
const int k_settle_frames = 3;
// How long an idle launcher waits for an event before it looks in on the artwork and the updater.
const int k_idle_wait_ms = 100;

// Sleeps out what is left of one display period when the swap returned early.
void pace_frame(uint64_t *last, double period_s) {
  uint64_t now = SDL_GetPerformanceCounter();
  double elapsed = (double)(now - *last) / (double)SDL_GetPerformanceFrequency();
  if (elapsed < period_s) SDL_Delay((uint32_t)((period_s - elapsed) * 1000.0));
  *last = SDL_GetPerformanceCounter();
}

} // namespace

int launcher_run(const char *default_config_text, const char *, char *path_buffer, size_t buffer_size) {
  const char *shot = getenv("KVLO_LAUNCHER_SHOT");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
    fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return LAUNCHER_CANNOT_START;
  }
  Switches sw = read_switches(shot);
  LauncherWindowGeometry geometry = window_geometry();
  float s = geometry.s;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  uint32_t flags = SDL_WINDOW_OPENGL | (shot || sw.update_test ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
  SDL_Window *window =
      SDL_CreateWindow("Karvelo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, geometry.width, geometry.height, flags);
  if (!window) {
    SDL_Quit();
    return LAUNCHER_CANNOT_START;
  }
  SDL_GLContext context = SDL_GL_CreateContext(window);
  if (!context || !gl_api_load(nullptr)) {
    if (context) SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return LAUNCHER_CANNOT_START;
  }
  SDL_GL_MakeCurrent(window, context);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO &io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
  launcher_apply_style(s);
  LauncherFonts fonts = launcher_load_fonts(s);
  ImGui_ImplSDL2_InitForOpenGL(window, context);
  ImGui_ImplOpenGL3_Init("#version 130");

  LauncherTextures textures;
  launcher_load_art_textures(textures);
  std::string config_text = default_config_text ? default_config_text : "";
  LauncherSettings settings = launcher_load_settings(config_text);
  LauncherRom rom;
  rom.path = launcher_find_rom();
  rom.info = launcher_identify_rom_file(rom.path);
  std::string base = launcher_exe_path_string("");
  if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
  // The pictures go beside the program, or to the player's data folder when it is read-only.
  std::string art_dir = launcher_data_path_string("assets/launcher/");
  ArtGenerator art;
  if (rom.info.status == 1 && !getenv("KVLO_LAUNCHER_NO_ART"))
    art_start(art, base, rom.path, rom.info.sha256_hex, art_dir);

  update_recover_install();
  update_delete_old_exe();
  UpdateShared updates = update_shared_create();
  if (!shot || sw.update_env || sw.update_test) update_check_start(updates);
  if (const char *pick = getenv("KVLO_LAUNCHER_PICK")) launcher_file_dialog_done(pick);
  uint64_t shot_deadline = SDL_GetTicks64() + 180000ull * VX_TIME_SCALE;

  LauncherScreen screen;
  screen.s = s;
  screen.fonts = &fonts;
  screen.textures = &textures;
  screen.rom = &rom;
  screen.art = &art;
  screen.settings = &settings;
  screen.controls_open = sw.show_controls;
  bool relaunch = false, quit_waiting = false;
  uint32_t frames = 0;
  LauncherShotTarget target;
  SDL_DisplayMode mode;
  double period = SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0 ? 1.0 / mode.refresh_rate : 1.0 / 60;
  uint64_t last_frame = SDL_GetPerformanceCounter();
  int result = -1;
  // Screenshot and update test runs count and decide by frames: they draw every one.
  bool draw_always = shot || sw.update_test;
  int to_draw = k_settle_frames;
  LauncherMouse mouse;
  screen.update = read_update(updates);
  while (result == -1) {
    if (!draw_always && to_draw == 0) SDL_WaitEventTimeout(nullptr, k_idle_wait_ms);
    bool changed = false;
    // Dear ImGui 1.86 takes only Space as "activate" on the keyboard (Enter is its text-input key),
    // and only while it sees the key held when a frame begins. A fresh press of Enter, Keypad Enter
    // or Space presses the focused button for one frame, however short the press.
    bool activate_pressed = false;
    SDL_Event e;
    SDL_PumpEvents();
    while (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
      changed = true;
      if (launcher_mouse_waits(mouse, e)) break; // for the next frame
      SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
      launcher_mouse_take(mouse, e);
      ImGui_ImplSDL2_ProcessEvent(&e);
      switch (e.type) {
      case SDL_QUIT: result = 0; break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) result = 0;
        break;
      case SDL_KEYDOWN:
        if (!e.key.repeat &&
            (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER || e.key.keysym.sym == SDLK_SPACE) &&
            !(e.key.keysym.mod & KMOD_ALT))
          activate_pressed = true;
        if (e.key.keysym.sym == SDLK_ESCAPE) {
          if (screen.controls_open) screen.controls_open = false;
          else result = 0;
        }
        break;
      case SDL_CONTROLLERDEVICEADDED: SDL_GameControllerOpen(e.cdevice.which); break;
      case SDL_CONTROLLERBUTTONDOWN:
        if (screen.controls_open &&
            (e.cbutton.button == SDL_CONTROLLER_BUTTON_A || e.cbutton.button == SDL_CONTROLLER_BUTTON_B))
          screen.controls_open = false;
        else if (e.cbutton.button == SDL_CONTROLLER_BUTTON_START && launcher_can_play(screen))
          result = 1;
        break;
      case SDL_DROPFILE:
        if (e.drop.file) launcher_file_dialog_done(e.drop.file);
        SDL_free(e.drop.file);
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(g_launcher_mutex);
      if (g_launcher_pick_pending) {
        g_launcher_pick_pending = false;
        changed = true;
        rom.dialog_missing = g_launcher_dialog_missing;
        g_launcher_dialog_missing = false;
        if (launcher_process_pick(rom, g_launcher_picked_path)) {
          art_cancel(art);
          if (rom.info.status == 1) art_start(art, base, rom.path, rom.info.sha256_hex, art_dir);
        }
      }
    }
    uint32_t art_state = art.state;
    if (art.state >= ART_CAPTURE_RUN && art.state <= ART_COMPOSE && !art_step(art) && art.succeeded)
      launcher_load_art_textures(textures);
    LauncherUpdateView update = read_update(updates);
    if (art.state != art_state || update_view_changed(update, screen.update) || io.WantTextInput ||
        ImGui::IsAnyItemActive())
      changed = true;
    if (changed) to_draw = k_settle_frames;
    if (!draw_always && to_draw == 0 && result == -1) continue;
    if (to_draw > 0) to_draw--;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    launcher_mouse_frame(mouse, io);
    if (activate_pressed) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
    ImGui::NewFrame();
    screen.update = update;
    screen.result = result;
    launcher_draw_screen(screen);
    result = screen.result;
    if (screen.controls_open && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false)) screen.controls_open = false;
    if (screen.pick_requested) launcher_open_file_dialog();
    if (screen.download_requested) update_download_start(updates);
    if (screen.release_page_requested) SDL_OpenURL(update_release_page_url(updates).c_str());

    ImGui::Render();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    if (shot) launcher_shot_bind(target, w, h);
    g_gl.Viewport(0, 0, w, h);
    g_gl.ClearColor(0.05f, 0.02f, 0.02f, 1.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    UpdateState state = (UpdateState)screen.update.state;
    if (screen.quit_requested) result = 0;
    if (state == UpdateState::installed && !sw.update_test) {
      result = 0;
      relaunch = true;
    }
    if (sw.update_test) {
      std::string version = screen.update.version;
      if (state == UpdateState::no_update) {
        fprintf(stderr, "[update] %s %s\n", "up to date", update_latest_version(updates).c_str());
        result = 0;
      } else if (state == UpdateState::installed) {
        fprintf(stderr, "[update] %s %s\n", "installed", version.c_str());
        result = 0;
        relaunch = sw.relaunch_test;
      } else if (state == UpdateState::failed) {
        fprintf(stderr, "[update] %s %s\n", "failed:", screen.update.error.c_str());
        result = 0;
        relaunch = false;
      } else if (state == UpdateState::available) {
        if (update_supported()) {
          fprintf(stderr, "[update] %s available, installing\n", version.c_str());
          update_download_start(updates);
        } else {
          fprintf(stderr, "[update] %s available (link only: %s)\n", version.c_str(),
                  update_release_page_url(updates).c_str());
          result = 0;
        }
      }
    } else if (shot && frames >= 5) {
      bool checking = state == UpdateState::checking && sw.update_env;
      bool waiting_art = sw.wait_art && art.state >= 1 && art.state <= 6 && SDL_GetTicks64() <= shot_deadline;
      if (!checking && !waiting_art) {
        launcher_shot_write(target, shot);
        result = sw.autoplay && rom.info.status == 1 ? 1 : 0;
      }
    }
    result = launcher_hold_quit(result, screen.update.state, &quit_waiting);
    // Play keeps the settings first; when they cannot be kept the screen says so once, and
    // the next play starts the game without them.
    if (result == 1 && !launcher_save_settings(settings, config_text) && screen.settings_unsaved.empty()) {
      screen.settings_unsaved = launcher_settings_unsaved_text();
      result = -1;
      to_draw = k_settle_frames;
    }

    SDL_GL_SwapWindow(window);
    frames++;
    pace_frame(&last_frame, period);
  }

  art_cancel(art);
  launcher_close_file_dialogs();
  if (result == 1) SDL_strlcpy(path_buffer, rom.path.c_str(), buffer_size);
  launcher_delete_art_textures(textures);
  launcher_shot_release(target);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  update_quit_wait();
  if (relaunch) update_relaunch();
  art_state_destroy(art);
  return result;
}
