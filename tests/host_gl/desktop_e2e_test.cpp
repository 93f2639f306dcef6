// End-to-end runs of vantorix-desktop on a ca65 test program that shows a red backdrop and
// copies joypad 1 to work RAM: start-up and the exit line, the exit statuses, the OpenGL
// renderer report, a screenshot of the presented picture, a key pressed in the window
// reaching the guest, and the sound captured by SDL's disk audio driver. Every run is bounded
// by timeout(1); without a display the tests skip.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

struct RunResult {
  int status = -1;
  std::string output;
};

class DesktopE2E : public ::testing::Test {
protected:
  void SetUp() override {
    if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
    char tmpl[] = "/tmp/vxd_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    if (!dir_.empty()) system(("rm -rf '" + dir_ + "'").c_str());
  }

  void write_config(const std::string &text) {
    FILE *f = fopen((dir_ + "/config.ini").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text.c_str(), f);
    fclose(f);
  }

  // Runs the desktop in the scratch directory; on_line sees each output line as it comes.
  RunResult run(const std::string &env, const std::string &args,
          const std::function<void(const std::string &)> &on_line = nullptr) {
    std::string cmd = "cd '" + dir_ + "' && env VANTORIX_NO_DIALOGS=1 " + env + " timeout -k 5 60 " VX_DESKTOP_BIN " " +
                      args + " 2>&1";
    RunResult r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
      r.output += line;
      if (on_line) on_line(line);
    }
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  std::string rom() const { return std::string(VX_TEST_ROM_DIR) + "/desktop_e2e.sfc"; }
  std::string dir_;
};

const char *k_quiet = "[Sound]\nEnableAudio = 0\n";

TEST_F(DesktopE2E, RunFramesEndsWithTheExitLineAndStatusZero) {
  write_config(k_quiet);
  RunResult r = run("VANTORIX_RUN_FRAMES=7", "--config config.ini " + rom());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("entering main loop"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("exit: RUN_FRAMES reached after 7 frames"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("simulations=7 presentations=7"), std::string::npos) << r.output;
}

TEST_F(DesktopE2E, ExitStatuses) {
  write_config(k_quiet);
  RunResult nameless = run("VANTORIX_RUN_FRAMES=1", "--no-display-name --config config.ini " + rom());
  EXPECT_EQ(nameless.status, 2) << nameless.output;
  EXPECT_NE(nameless.output.find("descriptor needs display_name and game_info"), std::string::npos);
  RunResult bad_option = run("VANTORIX_RUN_FRAMES=1", "--config config.ini --no-such-option " + rom());
  EXPECT_EQ(bad_option.status, 2) << bad_option.output;
  RunResult help = run("", "--help");
  EXPECT_EQ(help.status, 0) << help.output;
  RunResult missing = run("VANTORIX_RUN_FRAMES=1", "--config config.ini " + dir_ + "/absent.sfc");
  EXPECT_EQ(missing.status, 1) << missing.output;
  EXPECT_NE(missing.output.find("Error: unable to load rom"), std::string::npos) << missing.output;
}

TEST_F(DesktopE2E, OpenGlOutputReportsItsRenderer) {
  write_config(std::string(k_quiet) + "[Graphics]\nOutputMethod = OpenGL\n");
  RunResult r = run("LIBGL_ALWAYS_SOFTWARE=1 VANTORIX_RUN_FRAMES=3", "--config config.ini " + rom());
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("renderer initialized: opengl"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("opengl: renderer="), std::string::npos) << r.output;
}

TEST_F(DesktopE2E, ScreenshotMatchesTheGuestPicture) {
  write_config(k_quiet);
  RunResult r = run("VANTORIX_RUN_FRAMES=4 VANTORIX_SCREENSHOT=shot.ppm VANTORIX_SCREENSHOT_FRAME=3",
              "--config config.ini " + rom());
  ASSERT_EQ(r.status, 0) << r.output;
  FILE *f = fopen((dir_ + "/shot.ppm").c_str(), "rb");
  ASSERT_NE(f, nullptr) << r.output;
  int w = 0, h = 0, max = 0;
  ASSERT_EQ(fscanf(f, "P6 %d %d %d", &w, &h, &max), 3);
  fgetc(f);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 224);
  std::string px((size_t)w * h * 3, '\0');
  ASSERT_EQ(fread(&px[0], 1, px.size(), f), px.size());
  fclose(f);
  size_t off = 0;
  for (size_t i = 0; i < px.size(); i += 3) {
    // The backdrop is colour $001F: full red, no green, no blue, on every pixel.
    if ((uint8_t)px[i] < 0xF0 || px[i + 1] != 0 || px[i + 2] != 0) off++;
  }
  EXPECT_EQ(off, 0u);
}

// XTest, looked up at run time so the build needs no X development files.
struct XTest {
  void *x11 = dlopen("libX11.so.6", RTLD_NOW), *xtst = dlopen("libXtst.so.6", RTLD_NOW);
  ~XTest() {
    if (xtst) dlclose(xtst);
    if (x11) dlclose(x11);
  }
  template <typename F> F fn(void *lib, const char *name) { return lib ? (F)dlsym(lib, name) : nullptr; }
};

typedef void *(*OpenDisplayFn)(const char *);
typedef int (*CloseDisplayFn)(void *);
typedef unsigned char (*KeysymToKeycodeFn)(void *, unsigned long);
typedef int (*FakeKeyFn)(void *, unsigned int, int, unsigned long);
typedef int (*FlushFn)(void *);
typedef unsigned long (*DefaultRootFn)(void *);
typedef int (*QueryTreeFn)(void *, unsigned long, unsigned long *, unsigned long *, unsigned long **, unsigned int *);
typedef int (*FetchNameFn)(void *, unsigned long, char **);
typedef int (*SetFocusFn)(void *, unsigned long, int, unsigned long);
typedef int (*FreeFn)(void *);

// Focuses the window named title and presses then releases the key (an X keysym).
bool press_key_in_window(const char *title, unsigned long keysym) {
  XTest x;
  auto open = x.fn<OpenDisplayFn>(x.x11, "XOpenDisplay");
  auto close = x.fn<CloseDisplayFn>(x.x11, "XCloseDisplay");
  auto keycode = x.fn<KeysymToKeycodeFn>(x.x11, "XKeysymToKeycode");
  auto flush = x.fn<FlushFn>(x.x11, "XFlush");
  auto root_of = x.fn<DefaultRootFn>(x.x11, "XDefaultRootWindow");
  auto tree = x.fn<QueryTreeFn>(x.x11, "XQueryTree");
  auto name_of = x.fn<FetchNameFn>(x.x11, "XFetchName");
  auto focus = x.fn<SetFocusFn>(x.x11, "XSetInputFocus");
  auto xfree = x.fn<FreeFn>(x.x11, "XFree");
  auto fake = x.fn<FakeKeyFn>(x.xtst, "XTestFakeKeyEvent");
  if (!open || !close || !keycode || !flush || !root_of || !tree || !name_of || !focus || !xfree || !fake) return false;
  void *dpy = open(nullptr);
  if (!dpy) return false;
  unsigned long root = root_of(dpy), parent = 0, *children = nullptr, target = 0;
  unsigned int count = 0;
  if (tree(dpy, root, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !target; i++) {
      char *name = nullptr;
      if (name_of(dpy, children[i], &name) && name) {
        if (std::string(name) == title) target = children[i];
        xfree(name);
      }
    }
    if (children) xfree(children);
  }
  if (target) {
    focus(dpy, target, 2 /* RevertToParent */, 0);
    flush(dpy);
    usleep(200 * 1000);
    unsigned char code = keycode(dpy, keysym);
    fake(dpy, code, 1, 0);
    flush(dpy);
    usleep(500 * 1000);
    fake(dpy, code, 0, 0);
    flush(dpy);
  }
  close(dpy);
  return target != 0;
}

TEST_F(DesktopE2E, KeyPressReachesTheGuestPadWord) {
  if (!dlopen("libXtst.so.6", RTLD_NOLOAD | RTLD_NOW) && !dlopen("libXtst.so.6", RTLD_NOW))
    GTEST_SKIP() << "no XTest library";
  write_config(k_quiet);
  bool pressed = false;
  RunResult r = run("VANTORIX_RUN_FRAMES=150", "--config config.ini --report-pad 0x10 " + rom(),
              [&](const std::string &line) {
                if (line.find("entering main loop") != std::string::npos)
                  pressed = press_key_in_window("vantorix-desktop", 0xff0d /* Return */);
              });
  ASSERT_TRUE(pressed) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  // Return is player 1's Start by default: bit 12 of the joypad word, and nothing else.
  EXPECT_NE(r.output.find("pad word seen: 0x1000"), std::string::npos) << r.output;
}

TEST_F(DesktopE2E, DiskAudioDriverCapturesTheSound) {
  write_config("[Sound]\nEnableAudio = 1\nAudioFreq = 32000\nAudioSamples = 512\n");
  RunResult r = run("SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=sound.raw VANTORIX_RUN_FRAMES=60",
              "--config config.ini " + rom());
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("audio=disk"), std::string::npos) << r.output;
  struct stat st;
  ASSERT_EQ(stat((dir_ + "/sound.raw").c_str(), &st), 0) << r.output;
  // Signed 16-bit stereo in whole device buffers of 512 frames.
  long frames = (long)st.st_size / 4;
  EXPECT_GT(frames, 0);
  EXPECT_EQ(st.st_size % (512 * 4), 0);
  double seconds = 0;
  size_t at = r.output.find("frame service: implementation=LLE seconds=");
  ASSERT_NE(at, std::string::npos);
  seconds = strtod(r.output.c_str() + at + strlen("frame service: implementation=LLE seconds="), nullptr);
  // The disk driver consumes in real time: about the run's length at 32000 Hz, give or take
  // the start-up and the last buffers.
  EXPECT_LE(frames, (long)(seconds * 32000 * 1.5) + 8 * 512);
  EXPECT_GE(frames, (long)(seconds * 32000 * 0.5) - 8 * 512);
}

} // namespace
