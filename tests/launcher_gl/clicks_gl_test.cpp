// Whole launcher runs with the window shown, clicked through the X server from a child process:
// an idle launcher presents no frames until something changes; "Salir" ends without writing anything; "Controles" opens the overlay and a click on an option
// under it only closes it; option buttons and the volume slider change what "JUGAR" saves;
// "Elegir archivo..." says so on the screen when no dialog program can run, and installs the
// file a stand-in dialog program prints.
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <atomic>
#include <filesystem>

#include "launcher/art_generator.h"
#include "launcher/files.h"
#include "launcher/launcher.h"
#include "launcher/settings.h"
#include "support/own_child.h"
#include "window_driver.h"

// The count of frames the launcher presented, in memory the driver's process shares.
std::atomic<int> &frames_presented() {
  static std::atomic<int> *count = new (mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                             MAP_SHARED | MAP_ANONYMOUS, -1, 0)) std::atomic<int>(0);
  return *count;
}

// Every frame the launcher presents passes here.
extern "C" void __real_SDL_GL_SwapWindow(SDL_Window *window);
extern "C" void __wrap_SDL_GL_SwapWindow(SDL_Window *window) {
  frames_presented()++;
  __real_SDL_GL_SwapWindow(window);
}

namespace {

// Waits until no frame has been presented for half a second; false after half a minute.
bool presents_nothing_for_a_while() {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int seen = frames_presented(), quiet_ms = 0;
  while (quiet_ms < 500) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    int now = frames_presented();
    quiet_ms = now == seen ? quiet_ms + 50 : 0;
    seen = now;
  }
  return true;
}

const char k_default_config[] = "[Graphics]\nFullscreen = 1\n[Sound]\nEnableAudio = 1\nVolume = 100\n";

class LauncherClickTest : public LauncherDirTest {
protected:
  char path[1024] = "untouched";
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";

  void SetUp() override {
    LauncherDirTest::SetUp();
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    for (const char *name : {"KVLO_LAUNCHER_SHOT", "KVLO_LAUNCHER_AUTOPLAY", "KVLO_LAUNCHER_PICK",
                             "KVLO_LAUNCHER_SAVE_TEST", "KVLO_LAUNCHER_SHOW_CONTROLS", "KVLO_LAUNCHER_UPDATE_TEST"})
      unsetenv(name);
    setenv("KVLO_LAUNCHER_NO_ART", "", 1);
    setenv("KVLO_UPDATE_API", "https://127.0.0.1:9/releases/latest", 1); // a closed port: no offer
    art_exe_override(in_dir("no-such-program"));
  }
  void TearDown() override {
    art_exe_override("");
    unsetenv("KVLO_LAUNCHER_NO_ART");
    unsetenv("KVLO_UPDATE_API");
    setenv("PATH", old_path.c_str(), 1);
    LauncherDirTest::TearDown();
  }
  // The launcher's run in this process while the driver plays its part in a child; the
  // child's failures are printed by it and reported here by its exit status.
  int run(const std::function<void(LauncherWindowDriver &)> &player) {
    frames_presented(); // shared before the child is made
    fflush(stdout);
    pid_t driver = fork();
    if (driver == 0) {
      {
        LauncherWindowDriver d;
        if (d.attach() && d.wait_for("the whole screen", [](const LauncherLook &l) { return l.complete(); }))
          player(d);
      }
      fflush(stdout);
      _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int result = launcher_run(k_default_config, "", path, sizeof path);
    int status = 0;
    EXPECT_EQ(waitpid(driver, &status, 0), driver);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the player's checks failed (above)";
    return result;
  }
  bool wrote_settings() const { return exists("config.ini") || exists("keybinds.ini") || exists("engine.cfg"); }
};

TEST_F(LauncherClickTest, SalirEndsTheRunAndWritesNothing) {
  tree.write("rom/juego.sfc", europe);
  int result = run([](LauncherWindowDriver &d) {
    d.click(333, 630); // "Salir"
    d.wait_closed("Salir did not end the run");
  });
  EXPECT_EQ(result, LAUNCHER_QUIT);
  EXPECT_STREQ(path, "untouched");
  EXPECT_FALSE(wrote_settings());
}

TEST_F(LauncherClickTest, ClickedOptionsAreWhatPlaySaves) {
  tree.write("rom/juego.sfc", europe);
  int result = run([](LauncherWindowDriver &d) {
    // As loaded: 16:9, full screen, smooth, smooth motion, full volume.
    EXPECT_TRUE(d.selected(ROW_FORMATO, 1));
    EXPECT_TRUE(d.selected(ROW_PANTALLA, 0));
    EXPECT_TRUE(d.selected(ROW_FILTRO, 0));
    EXPECT_TRUE(d.selected(ROW_MOVIMIENTO, 0));
    EXPECT_GT(d.look.grab_x, d.px(624 + 410 * 0.9f));
    int motion_y = d.look.rows[ROW_MOVIMIENTO].middle();
    d.click(127, 630); // "Controles"
    if (!d.wait_for("the controls overlay", [](const LauncherLook &l) { return l.overlay; })) return;
    // Under the overlay a click on "Original" only closes the overlay.
    d.click_pixels(d.px(d.choice_x(ROW_MOVIMIENTO, 1)), motion_y);
    if (!d.wait_for("the overlay closed", [](const LauncherLook &l) { return !l.overlay && l.complete(); })) return;
    struct Pick {
      int row, choice;
    } picks[] = {{ROW_FORMATO, 2}, {ROW_PANTALLA, 1}, {ROW_FILTRO, 2}};
    for (const Pick &p : picks) {
      d.click_pixels(d.px(d.choice_x(p.row, p.choice)), d.look.rows[p.row].middle());
      if (!d.wait_for("the clicked choice lit", [&](const LauncherLook &l) {
            return l.complete() && d.selected(p.row, p.choice);
          }))
        return;
    }
    EXPECT_TRUE(d.selected(ROW_MOVIMIENTO, 0)) << "the click under the overlay changed nothing";
    // The slider's left end: silence.
    int left = d.px(624) + 2;
    d.click_pixels(left, d.look.slider.middle());
    if (!d.wait_for("the grab at the left end", [&](const LauncherLook &l) {
          return l.complete() && l.grab_x < left + d.px(30);
        }))
      return;
    d.click(230, 563); // "JUGAR"
    d.wait_closed("JUGAR did not end the run");
  });
  ASSERT_EQ(result, LAUNCHER_PLAY);
  EXPECT_EQ(std::string(path), in_dir("rom/juego.sfc"));
  LauncherSettings saved = launcher_load_settings(k_default_config);
  EXPECT_EQ(saved.aspect, 2);
  EXPECT_FALSE(saved.fullscreen);
  EXPECT_EQ(saved.filter, 2);
  EXPECT_TRUE(saved.motion);
  EXPECT_EQ(saved.volume, 0);
  std::string config = TempTree::read(in_dir("config.ini"));
  EXPECT_EQ(launcher_ini_get(config, "Sound", "EnableAudio"), "0");
  EXPECT_EQ(launcher_ini_get(config, "Sound", "Volume"), "100");
}

// "JUGAR" has the keyboard focus when a ROM is installed: Enter, Keypad Enter and Space each
// press it, as a player at the keyboard expects of the focused button, even in a tap that is
// over before the launcher draws its next frame.
TEST_F(LauncherClickTest, EnterPressesTheFocusedButton) {
  tree.write("rom/juego.sfc", europe);
  for (unsigned long key : {XK_Return, XK_KP_Enter, XK_space}) {
    SCOPED_TRACE(key);
    strcpy(path, "untouched");
    int result = run([&](LauncherWindowDriver &d) {
      if (!d.wait_for("JUGAR lit", [](const LauncherLook &l) { return l.play_lit; })) return;
      if (!d.press(key)) return;
      d.wait_closed("the key did not press JUGAR");
    });
    EXPECT_EQ(result, LAUNCHER_PLAY);
    EXPECT_EQ(std::string(path), in_dir("rom/juego.sfc"));
  }
}

// A PATH without a dialog program: the button says so in red; once a stand-in zenity that
// prints the ROM's path is there, the same button installs it and lights "JUGAR".
TEST_F(LauncherClickTest, ChooseFileTellsWhenNoDialogCanRunAndTakesThePickedFile) {
  std::string bin = tree.mkdir("bin"), picked = tree.write("picked/eu.sfc", europe);
  setenv("PATH", bin.c_str(), 1);
  int result = run([&](LauncherWindowDriver &d) {
    if (!d.wait_for("the file button", [](const LauncherLook &l) { return l.choose_file_y >= 0; })) return;
    int quiet = d.look.red_pixels, button_y = d.look.choose_file_y;
    EXPECT_FALSE(d.look.play_lit);
    d.click_pixels(d.px(230), button_y);
    if (!d.wait_for("the red message", [&](const LauncherLook &l) { return l.red_pixels > quiet + 40; })) return;
    std::string zenity = tree.write("bin/zenity", "#!/bin/sh\necho '" + picked + "'\n");
    chmod(zenity.c_str(), 0755);
    d.click_pixels(d.px(230), button_y);
    if (!d.wait_for("the ROM installed", [](const LauncherLook &l) { return l.play_lit; })) return;
    d.click(333, 630); // "Salir"
    d.wait_closed("Salir did not end the run");
  });
  EXPECT_EQ(result, LAUNCHER_QUIT);
  EXPECT_EQ(TempTree::read(in_dir("rom/juego.sfc")), europe);
  EXPECT_EQ(TempTree::read(in_dir("rom.cfg")), "rom/juego.sfc\n");
}

// The launcher ends while its file dialog is open, by "Salir" or by a quit signal: the dialog
// program ends with it, rather than staying on the screen with a choice nobody would read.
TEST_F(LauncherClickTest, TheFileDialogEndsWithTheLauncher) {
  for (bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "SIGTERM" : "Salir");
    std::string bin = tree.mkdir("bin"), pid_file = tree.path("dialog.pid");
    std::filesystem::remove(pid_file);
    std::string zenity = tree.write("bin/zenity", "#!/bin/sh\necho $$ > '" + pid_file + "'\nexec sleep 600\n");
    chmod(zenity.c_str(), 0755);
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    int result = run([&](LauncherWindowDriver &d) {
      if (!d.wait_for("the file button", [](const LauncherLook &l) { return l.choose_file_y >= 0; })) return;
      d.click_pixels(d.px(230), d.look.choose_file_y);
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (TempTree::read(pid_file).empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (TempTree::read(pid_file).empty()) {
        ADD_FAILURE() << "the dialog did not open";
        kill(getppid(), SIGINT);
        return;
      }
      if (by_signal) kill(getppid(), SIGTERM);
      else d.click(333, 630); // "Salir"
      d.wait_closed("the launcher did not end");
    });
    EXPECT_EQ(result, LAUNCHER_QUIT);
    // The launcher ran in this process, so the dialog program is this process's child: it
    // must be gone and reaped. One still here is this process's own and is ended.
    pid_t dialog = (pid_t)atoi(TempTree::read(pid_file).c_str());
    ASSERT_GT(dialog, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (own_unreaped_child(dialog) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    bool outlived = own_unreaped_child(dialog);
    EXPECT_FALSE(outlived) << "the dialog outlived the launcher";
    if (outlived) kill(dialog, SIGKILL), waitpid(dialog, nullptr, 0);
  }
}

// A read-only program folder whose fallback configuration folder cannot be made either: the
// first "JUGAR" keeps the launcher open and says in red that the choices cannot be kept; the
// second starts the game without them.
TEST_F(LauncherClickTest, PlaySaysWhenTheChoicesCannotBeKeptAnywhere) {
  std::string blocker = tree.write("blocker", "");
  exe_dir_override((blocker + "/").c_str());
  setenv("XDG_CONFIG_HOME", (tree.write("not-a-folder", "") + "/cfg").c_str(), 1);
  std::string rom = tree.write("XDG_DATA_HOME/karvelo/rom/juego.sfc", europe);
  int result = run([](LauncherWindowDriver &d) {
    if (!d.wait_for("JUGAR lit", [](const LauncherLook &l) { return l.play_lit; })) return;
    int quiet = d.look.red_pixels;
    d.click(230, 563); // "JUGAR"
    if (!d.wait_for("the red message", [&](const LauncherLook &l) { return l.red_pixels > quiet + 40; })) return;
    d.click(230, 563);
    d.wait_closed("the second JUGAR did not start the game");
  });
  EXPECT_EQ(result, LAUNCHER_PLAY);
  EXPECT_EQ(std::string(path), rom);
}

} // namespace

namespace {

TEST_F(LauncherClickTest, AnIdleLauncherPresentsNothingUntilSomethingChanges) {
  tree.write("rom/juego.sfc", europe);
  int result = run([](LauncherWindowDriver &d) {
    if (!presents_nothing_for_a_while()) {
      ADD_FAILURE() << "the idle launcher keeps presenting frames";
      d.click(333, 630);
      return;
    }
    int idle = frames_presented();
    d.click_pixels(d.px(d.choice_x(ROW_FORMATO, 0)), d.look.rows[ROW_FORMATO].middle()); // "4:3"
    if (!d.wait_for("4:3 lit", [&](const LauncherLook &l) { return l.complete() && d.selected(ROW_FORMATO, 0); }))
      return;
    EXPECT_GT(frames_presented(), idle);
    EXPECT_TRUE(presents_nothing_for_a_while()) << "idle again after the click";
    d.click(333, 630); // "Salir"
    d.wait_closed("Salir did not end the run");
  });
  EXPECT_EQ(result, LAUNCHER_QUIT);
}

} // namespace
