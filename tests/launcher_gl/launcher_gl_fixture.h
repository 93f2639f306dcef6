// Shared pieces of the launcher's window tests: a scratch program folder, stand-in editions
// in the identity table, and (for screen tests) a hidden window with an OpenGL 3.0 context,
// an ImGui context and an offscreen target the screen is drawn into and read back from.
#pragma once
#include <SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/gl_api.h"
#include "launcher/launcher_shot.h"
#include "launcher/screen.h"
#include "launcher/launcher_fixture.h"
#include "x_window.h"

// Whether every channel lies within tolerance of the expected colour.
inline testing::AssertionResult near_colour(Rgb got, Rgb want, int tolerance = 3) {
  if (abs(got.r - want.r) <= tolerance && abs(got.g - want.g) <= tolerance && abs(got.b - want.b) <= tolerance)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "got " << got << ", want " << want;
}

// Bottom-up RGBA rows as OpenGL reads them, probed in screen coordinates (top row 0).
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  Rgb at(int x, int y) const {
    size_t i = ((size_t)(height - 1 - y) * (size_t)width + (size_t)x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
  }
};

class LauncherScreenTest : public LauncherDirTest {
protected:
  static constexpr int W = 1100, H = 680;
  SDL_Window *window = nullptr;
  SDL_GLContext context = nullptr;
  LauncherShotTarget target;
  LauncherFonts fonts;
  LauncherTextures textures;
  LauncherSettings settings;
  LauncherRom rom;
  ArtGenerator art;
  LauncherScreen screen;

  void SetUp() override {
    LauncherDirTest::SetUp();
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    window = SDL_CreateWindow("launcher screen test", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_TRUE(window) << SDL_GetError();
    context = SDL_GL_CreateContext(window);
    ASSERT_TRUE(context) << SDL_GetError();
    ASSERT_TRUE(gl_api_load(nullptr));
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    launcher_apply_style(1);
    fonts = launcher_load_fonts(1);
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 130"));
    screen.s = 1;
    screen.fonts = &fonts;
    screen.textures = &textures;
    screen.rom = &rom;
    screen.art = &art;
    screen.settings = &settings;
  }
  void TearDown() override {
    if (context) {
      launcher_delete_art_textures(textures);
      launcher_shot_release(target);
      ImGui_ImplOpenGL3_Shutdown();
      ImGui::DestroyContext();
      SDL_GL_DeleteContext(context);
    }
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    LauncherDirTest::TearDown();
  }

  // Draws the screen for a few frames with the mouse at (mx, my) and reads the last one back.
  Frame draw(int frames = 3, float mx = -1, float my = -1) {
    ImGuiIO &io = ImGui::GetIO();
    for (int i = 0; i < frames; i++) {
      io.DisplaySize = ImVec2(W, H);
      io.DeltaTime = 1.0f / 60;
      io.MousePos = mx < 0 ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(mx, my);
      ImGui_ImplOpenGL3_NewFrame();
      ImGui::NewFrame();
      launcher_draw_screen(screen);
      ImGui::Render();
      launcher_shot_bind(target, W, H);
      g_gl.Viewport(0, 0, W, H);
      g_gl.ClearColor(0.05f, 0.02f, 0.02f, 1);
      g_gl.Clear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }
    Frame f;
    f.width = W;
    f.height = H;
    f.rgba.resize((size_t)W * H * 4);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, f.rgba.data());
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return f;
  }

  void install_europe() {
    tree.write("rom/juego.sfc", europe);
    rom.path = in_dir("rom/juego.sfc");
    rom.info = launcher_identify_rom_file(rom.path);
    ASSERT_EQ(rom.info.status, 1);
  }
};
