// Pixel probes of the launcher screen at scale 1 in an 1100 x 680 target, without artwork
// (plain red panels): the ROM panel, the play button's lit and grey faces, the option rows'
// selected and hovered choices, the artwork progress, the update banner against the tip by
// updater state, and the controls overlay.
#include "launcher_gl_fixture.h"
#include "launcher/update_state.h"

namespace {
const Rgb k_panel_face{122, 14, 14}, k_play_grey{58, 52, 52}, k_amber{255, 176, 46}, k_gold{255, 210, 63},
    k_track{42, 20, 20}, k_well{33, 9, 9}, k_bar_left{255, 216, 74}, k_primary_top{255, 216, 74}, k_secondary_top{110, 110, 110};

// Pixels in the rectangle whose green is above the muted text colour's.
int bright_pixels(const Frame &f, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) n += f.at(x, y).g > 200;
  return n;
}
} // namespace

TEST_F(LauncherScreenTest, WithoutARomThePanelAsksAndPlayIsGrey) {
  Frame f = draw();
  EXPECT_TRUE(near_colour(f.at(35, 300), k_panel_face));
  EXPECT_TRUE(near_colour(f.at(40, 545), k_play_grey));
  EXPECT_TRUE(near_colour(f.at(483, 615), k_amber)) << "the tip's accent";
  EXPECT_FALSE(launcher_can_play(screen));
}

TEST_F(LauncherScreenTest, AKnownRomLightsPlayUntilAnUpdateIsOnItsWay) {
  install_europe();
  Frame lit = draw();
  Rgb c = lit.at(40, 545);
  EXPECT_GE(c.r, 250);
  EXPECT_GT(c.g, 150);
  for (UpdateState state : {UpdateState::downloading, UpdateState::installing, UpdateState::installed}) {
    screen.update.state = (int32_t)state;
    EXPECT_TRUE(near_colour(draw().at(40, 545), k_play_grey)) << (int)state;
    EXPECT_FALSE(launcher_can_play(screen));
  }
  screen.update.state = (int32_t)UpdateState::failed;
  EXPECT_TRUE(launcher_can_play(screen));
}

TEST_F(LauncherScreenTest, TheSelectedChoiceIsLitAndAHoveredOneShowsItsTextBrighter) {
  settings.filter = 2; // CRT
  Frame f = draw();
  EXPECT_TRUE(near_colour(f.at(840, 216), k_primary_top, 12));
  EXPECT_TRUE(near_colour(f.at(632, 216), k_secondary_top, 6));
  EXPECT_EQ(bright_pixels(f, 624, 248, 1034, 264), 0) << "the selected choice's text is muted";
  settings.filter = 0;
  Frame hovered = draw(3, 880, 227); // over CRT while Suavizada is selected
  EXPECT_GT(bright_pixels(hovered, 624, 248, 1034, 264), 20);
  EXPECT_EQ(settings.filter, 0) << "hovering selects nothing";
}

TEST_F(LauncherScreenTest, ArtworkProgressShowsAtLeastASliver) {
  install_europe();
  art.state = 1; // the capture run: progress 0.02, shown as 0.04
  Frame f = draw();
  Rgb fill = f.at(68, 313);
  EXPECT_GE(fill.r, 250) << fill;
  EXPECT_GT(fill.g, 180) << fill;
  EXPECT_TRUE(near_colour(f.at(90, 313), k_track));
  art.state = 0;
  EXPECT_TRUE(near_colour(draw().at(90, 313), k_well)) << "no bar once it is idle";
}

TEST_F(LauncherScreenTest, TheBannerFollowsTheUpdaterState) {
  struct Case {
    UpdateState state;
    Rgb accent;
  } cases[] = {
      {UpdateState::idle, k_amber},        {UpdateState::checking, k_amber},    {UpdateState::no_update, k_amber},
      {UpdateState::available, k_gold},    {UpdateState::downloading, k_gold},  {UpdateState::installing, k_gold},
      {UpdateState::installed, k_gold},    {UpdateState::failed, k_gold},
  };
  screen.update.version = "9.9.9";
  screen.update.error = "Sin conexión";
  for (const Case &c : cases) {
    screen.update.state = (int32_t)c.state;
    EXPECT_TRUE(near_colour(draw().at(483, 615), c.accent)) << (int)c.state;
  }
}

TEST_F(LauncherScreenTest, TheDownloadBarShowsItsProgress) {
  screen.update.state = (int32_t)UpdateState::downloading;
  screen.update.version = "9.9.9";
  screen.update.progress = 0.5f;
  Frame half = draw();
  EXPECT_TRUE(near_colour(half.at(506, 605), k_bar_left, 8));
  EXPECT_TRUE(near_colour(half.at(898, 605), k_track));
  screen.update.progress = 0;
  Frame none = draw();
  EXPECT_GE(none.at(506, 605).r, 250) << "a sliver of 3 %";
  EXPECT_TRUE(near_colour(none.at(540, 605), k_track));
}

TEST_F(LauncherScreenTest, TheControlsOverlayCoversTheScreen) {
  screen.controls_open = true;
  Frame f = draw();
  Rgb dimmed = f.at(35, 300);
  EXPECT_LT(dimmed.r, 50) << dimmed;
  EXPECT_TRUE(near_colour(f.at(175, 300), k_panel_face)) << "the card's face";
  EXPECT_GT(bright_pixels(f, 196, 270, 900, 420), 200) << "the rows of the card";
}

TEST_F(LauncherScreenTest, ClicksOnTheMainScreenAreIgnoredWhileTheOverlayIsOpen) {
  install_europe();
  screen.controls_open = true;
  ImGuiIO &io = ImGui::GetIO();
  // Press and release over the play button.
  draw(2, 200, 560);
  io.MouseDown[0] = true;
  draw(2, 200, 560);
  io.MouseDown[0] = false;
  draw(2, 200, 560);
  EXPECT_EQ(screen.result, -1);
  screen.controls_open = false;
  io.MouseDown[0] = true;
  draw(2, 200, 560);
  io.MouseDown[0] = false;
  draw(2, 200, 560);
  EXPECT_EQ(screen.result, 1);
}

TEST_F(LauncherScreenTest, TheFirstFrameFocusesPlayOrTheFileButtonForTheKeyboardAndPad) {
  struct Case {
    bool known;
  } cases[] = {{true}, {false}};
  for (const Case &c : cases) {
    screen.focus_request = true;
    screen.result = -1;
    if (c.known) install_europe();
    else rom = LauncherRom();
    ImGuiIO &io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad; // the pad's South button, as Enter is for keys
    io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
    draw(1);
    EXPECT_FALSE(screen.focus_request);
    bool picked = false;
    for (int frame = 0; frame < 3; frame++) {
      io.NavInputs[ImGuiNavInput_Activate] = frame == 1 ? 1.0f : 0.0f;
      draw(1);
      picked |= screen.pick_requested;
    }
    EXPECT_EQ(screen.result, c.known ? 1 : -1) << c.known;
    EXPECT_EQ(picked, !c.known) << c.known;
  }
}

// The red message under the ROM request, counted in text rows: none on a first start; the
// refusal alone for another game; the refusal and the file's reason beneath it for a file that
// could not be read whole; the missing dialog program's own lines.
TEST_F(LauncherScreenTest, TheRedMessageShowsTheRefusedFilesReason) {
  auto red_rows = [](const Frame &f) {
    int rows = 0;
    for (int y = 146; y < 502; y++) {
      bool red = false;
      for (int x = 44; x < 416 && !red; x++) red = near_colour(f.at(x, y), {255, 90, 82}, 40);
      rows += red;
    }
    return rows;
  };
  EXPECT_EQ(red_rows(draw()), 0);
  LauncherRom other;
  ASSERT_FALSE(launcher_process_pick(other, tree.write("other.sfc", stand_in_rom(3))));
  rom = other;
  int refusal = red_rows(draw());
  EXPECT_GT(refusal, 10);
  LauncherRom empty;
  ASSERT_FALSE(launcher_process_pick(empty, tree.write("empty.sfc", "")));
  rom = empty;
  EXPECT_GT(red_rows(draw()), refusal + 8) << "the reason's line beneath the refusal";
  rom = LauncherRom();
  rom.dialog_missing = true;
  EXPECT_GT(red_rows(draw()), 10);
}
