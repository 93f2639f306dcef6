// Cost of one launcher frame at 1100 x 680, scale 1, with the default font: building the
// screen's ImGui draw lists (no display needed), and the whole frame drawn by the OpenGL 3
// backend into an offscreen target and finished (skipped without a display; run it under
// xvfb-run with LIBGL_ALWAYS_SOFTWARE=1 for Mesa's software renderer).
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include "host/gl_api.h"
#include "launcher/launcher_shot.h"
#include "launcher/screen.h"

namespace {

struct ScreenState {
  LauncherFonts fonts;
  LauncherTextures textures;
  LauncherSettings settings;
  LauncherRom rom;
  ArtGenerator art;
  LauncherScreen screen;
  ScreenState() {
    screen.fonts = &fonts;
    screen.textures = &textures;
    screen.rom = &rom;
    screen.art = &art;
    screen.settings = &settings;
    screen.update.state = 3; // an update on offer: the banner with its button
    screen.update.version = "9.9.9";
  }
};

void new_frame() {
  ImGuiIO &io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1100, 680);
  io.DeltaTime = 1.0f / 60;
  io.MousePos = ImVec2(700, 200);
}

void BM_LauncherScreenBuild(benchmark::State &state) {
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  launcher_apply_style(1);
  ScreenState st;
  st.fonts = launcher_load_fonts(1);
  unsigned char *pixels;
  int w, h;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  for (auto _ : state) {
    new_frame();
    ImGui::NewFrame();
    launcher_draw_screen(st.screen);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData()->TotalVtxCount);
  }
  ImGui::DestroyContext();
}
BENCHMARK(BM_LauncherScreenBuild)->Unit(benchmark::kMicrosecond);

void BM_LauncherFrameGl(benchmark::State &state) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError("no display");
    return;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_Window *window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!context || !gl_api_load(nullptr)) {
    state.SkipWithError("no OpenGL context");
    SDL_Quit();
    return;
  }
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  launcher_apply_style(1);
  ScreenState st;
  st.fonts = launcher_load_fonts(1);
  ImGui_ImplOpenGL3_Init("#version 130");
  LauncherShotTarget target;
  for (auto _ : state) {
    new_frame();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    launcher_draw_screen(st.screen);
    ImGui::Render();
    launcher_shot_bind(target, 1100, 680);
    g_gl.Viewport(0, 0, 1100, 680);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    g_gl.Finish();
  }
  launcher_shot_release(target);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
}
BENCHMARK(BM_LauncherFrameGl)->Unit(benchmark::kMicrosecond);

} // namespace
