// The launcher's widgets as ImGui draw data, without a display: marble tiles anchored at the
// screen's origin, the option row's button widths, and the fonts' fallback to ImGui's own.
#include <imgui.h>

#include "launcher/look.h"
#include "launcher_fixture.h"

class LauncherLookTest : public LauncherDirTest {
protected:
  LauncherFonts fonts;
  void SetUp() override {
    LauncherDirTest::SetUp(); // an empty program folder: no font files
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    launcher_apply_style(1);
    fonts = launcher_load_fonts(1);
    unsigned char *pixels;
    int w, h;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    ImGui::GetIO().DisplaySize = ImVec2(1100, 680);
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 680));
    ImGui::Begin("##root", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
  }
  void TearDown() override {
    ImGui::End();
    ImGui::EndFrame();
    ImGui::DestroyContext();
    LauncherDirTest::TearDown();
  }
};

TEST_F(LauncherLookTest, WithoutFontFilesEveryRoleUsesImGuisFont) {
  ImFont *builtin = ImGui::GetIO().Fonts->Fonts[0];
  for (ImFont *f : {fonts.body, fonts.small, fonts.bold, fonts.heading, fonts.title}) EXPECT_EQ(f, builtin);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1);
}

TEST_F(LauncherLookTest, MarbleTilesRepeatEveryThreeQuartersOfTheTextureWidth) {
  ImDrawList *list = ImGui::GetWindowDrawList();
  int first = list->VtxBuffer.Size;
  ImVec2 in_min, in_max;
  launcher_draw_panel(list, ImVec2(48, 96), ImVec2(144, 192), 14, 7, 64, 1, &in_min, &in_max);
  // The face is the first quad: its corners' texture coordinates are the screen position / 48.
  const ImDrawVert *v = &list->VtxBuffer[first];
  EXPECT_FLOAT_EQ(v[0].uv.x, 1);
  EXPECT_FLOAT_EQ(v[0].uv.y, 2);
  EXPECT_FLOAT_EQ(v[2].uv.x, 3);
  EXPECT_FLOAT_EQ(v[2].uv.y, 4);
  EXPECT_EQ(in_min.x, 62);
  EXPECT_EQ(in_max.y, 178);
}

TEST_F(LauncherLookTest, AnOptionRowSplitsItsWidthBetweenItsChoices) {
  static const char *const choices[] = {"a", "b", "c", "d"}, *const texts[] = {"1", "2", "3", "4"};
  LauncherColumnLayout layout;
  layout.list = ImGui::GetWindowDrawList();
  layout.fonts = &fonts;
  layout.inner_min = ImVec2(0, 0);
  layout.inner_max = ImVec2(1000, 600);
  layout.y = 100;
  layout.row_x = 20;
  layout.label_column = 150;
  int index = 1;
  EXPECT_FALSE(launcher_option_row(layout, "Row", "row", choices, texts, 4, &index, 400));
  EXPECT_FLOAT_EQ(ImGui::GetItemRectSize().x, 95.5f);
  EXPECT_FLOAT_EQ(ImGui::GetItemRectMin().x, 150 + 3 * (95.5f + 6));
  float frame = ImGui::GetFrameHeight();
  EXPECT_FLOAT_EQ(layout.y, 100 + frame + 16 + 18) << "a one-line description counts as 16";
  EXPECT_EQ(index, 1);
}
