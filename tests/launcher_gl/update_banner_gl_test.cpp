// The update banner drawn by the screen for every updater state: which states show a button
// and a red title, what a click on the button asks of the run, and how a long error grows
// the box upward.
#include "banner_probe.h"
#include "launcher/update_state.h"

namespace {

struct BannerScreenTest : LauncherScreenTest {
  // Presses and releases the mouse at (x, y) over a few frames; which requests came.
  void click(float x, float y, bool *download, bool *release_page) {
    ImGuiIO &io = ImGui::GetIO();
    *download = *release_page = false;
    for (int frame = 0; frame < 6; frame++) {
      io.MouseDown[0] = frame == 2 || frame == 3;
      draw(1, x, y);
      *download |= screen.download_requested;
      *release_page |= screen.release_page_requested;
    }
    io.MouseDown[0] = false;
  }
};

TEST_F(BannerScreenTest, EachStateShowsItsBannerAndTheButtonAsksForItsAction) {
  enum Action { none, download, release_page };
  struct Case {
    UpdateState state;
    bool supported, banner, button, red;
    Action action;
  } cases[] = {
      {UpdateState::idle, true, false, false, false, none},
      {UpdateState::checking, true, false, false, false, none},
      {UpdateState::no_update, true, false, false, false, none},
      {UpdateState::available, true, true, true, false, download},          // "Actualizar"
      {UpdateState::available, false, true, true, false, release_page},     // "Ver en GitHub"
      {UpdateState::downloading, true, true, false, false, none},
      {UpdateState::installing, true, true, false, false, none},
      {UpdateState::installed, true, true, false, false, none},
      {UpdateState::failed, true, true, true, true, download},              // "Reintentar"
      {UpdateState::failed, false, true, true, true, release_page},         // "Ver en GitHub"
  };
  screen.update.version = "9.9.9";
  screen.update.error = "sin conexión con GitHub";
  // Where the offer's button stands, to click there in the states that have none.
  screen.update.state = (int32_t)UpdateState::available;
  BannerProbe offer = probe_banner(draw());
  ASSERT_TRUE(offer.button);
  for (const Case &c : cases) {
    SCOPED_TRACE((int)c.state);
    screen.update.state = (int32_t)c.state;
    screen.update.supported = c.supported;
    screen.update.progress = 0.5f;
    BannerProbe b = probe_banner(draw());
    EXPECT_EQ(b.found, c.banner);
    EXPECT_EQ(b.button, c.button);
    EXPECT_EQ(b.red_title, c.red);
    bool asked_download, asked_page;
    click((float)(b.button ? b.button_x : offer.button_x), (float)(b.button ? b.button_y : offer.button_y),
          &asked_download, &asked_page);
    EXPECT_EQ(asked_download, c.action == download);
    EXPECT_EQ(asked_page, c.action == release_page);
  }
}

TEST_F(BannerScreenTest, ALongErrorWrapsAndTheBoxGrowsUpward) {
  screen.update.state = (int32_t)UpdateState::failed;
  screen.update.error = "sin conexión";
  BannerProbe short_error = probe_banner(draw());
  std::string text;
  for (int i = 0; i < 12; i++) text += "no se pudo escribir en la carpeta del juego ";
  screen.update.error = text;
  BannerProbe long_error = probe_banner(draw());
  ASSERT_TRUE(short_error.found && long_error.found);
  EXPECT_EQ(long_error.bottom, short_error.bottom);
  EXPECT_LT(long_error.top, short_error.top - 40);
  EXPECT_TRUE(long_error.button);
}

} // namespace
