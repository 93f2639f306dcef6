// The artwork textures beside the executable (or in the player's data folder when the
// program's folder is read-only): a BMP wins over a PNG of the same name, a missing picture
// gives no texture, and a logo replaces the text title on the screen.
#include "launcher_gl_fixture.h"

namespace {

// A 2 x 2 opaque green PNG.
const uint8_t k_green_png[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00,
    0x0e, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0xf8, 0x0f, 0x85, 0x30, 0x06, 0x00, 0x43, 0xce, 0x07,
    0xf9, 0xf7, 0xa2, 0xe2, 0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

void write_bmp(const std::string &path, int w, int h, uint32_t argb) {
  SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
  ASSERT_TRUE(surface);
  SDL_FillRect(surface, nullptr, argb);
  ASSERT_EQ(SDL_SaveBMP(surface, path.c_str()), 0) << SDL_GetError();
  SDL_FreeSurface(surface);
}

} // namespace

TEST_F(LauncherScreenTest, ABmpWinsOverAPngOfTheSameName) {
  tree.mkdir("assets/launcher");
  tree.write("assets/launcher/poster.png", std::string((const char *)k_green_png, sizeof k_green_png));
  LauncherTexture png = launcher_load_image_texture("assets/launcher/poster", false);
  EXPECT_NE(png.name, 0u);
  EXPECT_EQ(png.width, 2);
  write_bmp(in_dir("assets/launcher/poster.bmp"), 6, 3, 0xFF0000FF);
  LauncherTexture bmp = launcher_load_image_texture("assets/launcher/poster", false);
  EXPECT_NE(bmp.name, 0u);
  EXPECT_EQ(bmp.width, 6);
  EXPECT_EQ(bmp.height, 3);
  LauncherTexture none = launcher_load_image_texture("assets/launcher/race", false);
  EXPECT_EQ(none.name, 0u);
  EXPECT_EQ(none.width, 0);
  g_gl.DeleteTextures(1, &png.name);
  g_gl.DeleteTextures(1, &bmp.name);
}

// A read-only program folder has its artwork made in the player's data folder: the pictures
// are loaded from there.
TEST_F(LauncherScreenTest, AReadOnlyProgramFolderTakesThePicturesFromTheDataFolder) {
  std::string blocker = tree.write("blocker", "");
  exe_dir_override((blocker + "/").c_str());
  tree.mkdir("XDG_DATA_HOME/karvelo/assets/launcher");
  write_bmp(in_dir("XDG_DATA_HOME/karvelo/assets/launcher/poster.bmp"), 6, 3, 0xFF0000FF);
  LauncherTexture poster = launcher_load_image_texture("assets/launcher/poster", false);
  EXPECT_NE(poster.name, 0u);
  EXPECT_EQ(poster.width, 6);
  g_gl.DeleteTextures(1, &poster.name);
}

TEST_F(LauncherScreenTest, ALogoReplacesTheTextTitle) {
  Frame text = draw();
  int amber = 0;
  for (int y = 42; y < 56; y++)
    for (int x = 30; x < 100; x++) amber += text.at(x, y).r > 200 && text.at(x, y).b < 100;
  EXPECT_GT(amber, 10) << "the amber KARVELO";
  tree.mkdir("assets/launcher");
  write_bmp(in_dir("assets/launcher/logo.bmp"), 40, 10, 0xFF0000FF); // blue, 400 x 100 on screen
  launcher_load_art_textures(textures);
  ASSERT_NE(textures.logo.name, 0u);
  EXPECT_EQ(textures.marble.name, 0u);
  Frame logo = draw();
  EXPECT_TRUE(near_colour(logo.at(100, 55), Rgb{0, 0, 255}));
  EXPECT_TRUE(near_colour(logo.at(420, 115), Rgb{0, 0, 255}));
}
