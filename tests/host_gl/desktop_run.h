// Runs of the real desktop program for the end-to-end tests: each test gets a scratch folder
// with its own copy of vantorix-desktop (and the assets beside it) in bin/, so everything the program writes beside
// itself (rom.cfg, keybinds.ini, config.ini, saves) stays in the scratch folder and build/bin
// is left as it was. Key presses go to the program's window through XTest, looked up at run
// time so the build needs no X development files.
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"

struct RunResult {
  int status = -1;
  std::string output;
};

class DesktopRun : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vxd_run_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/bin");
    std::filesystem::copy_file(VX_DESKTOP_BIN, program());
    // The assets the build puts beside the program come along, as in an installed copy.
    std::filesystem::path assets = std::filesystem::path(VX_DESKTOP_BIN).parent_path() / "assets";
    if (std::filesystem::is_directory(assets))
      std::filesystem::copy(assets, path("bin/assets"), std::filesystem::copy_options::recursive);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::error_code ignored;
    // A test may leave read-only folders behind; make them removable first.
    for (auto &entry : std::filesystem::recursive_directory_iterator(dir_, ignored))
      if (entry.is_directory(ignored)) std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string program() const { return dir_ + "/bin/vantorix-desktop"; }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  bool exists(const std::string &name) const { return std::filesystem::exists(path(name)); }
  void write(const std::string &name, const std::string &text) const {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << text;
  }
  std::string read(const std::string &name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Files named crash_report_*.json anywhere in the scratch folder.
  int crash_reports() const {
    int n = 0;
    std::error_code ignored;
    for (auto &entry : std::filesystem::recursive_directory_iterator(dir_, ignored))
      n += entry.path().filename().string().rfind("crash_report_", 0) == 0;
    return n;
  }

  // Runs command (a shell command line) in the folder cwd of the scratch folder, within the
  // bounds of ProgramRun::wait; on_line sees each output line as it comes.
  RunResult run_in(const std::string &cwd, const std::string &command,
                   const std::function<void(const std::string &)> &on_line = nullptr) {
    ProgramRun run({"/bin/sh", "-c", command}, path(cwd), on_line);
    run.wait();
    RunResult r;
    r.output = run.output;
    r.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
    return r;
  }
  // The program with the scratch folder as working directory, bounded by timeout(1).
  RunResult run(const std::string &env, const std::string &args,
                const std::function<void(const std::string &)> &on_line = nullptr) {
    return run_in("", "env VANTORIX_NO_DIALOGS=1 " + env + " timeout -k 5 60 " + program() + " " + args, on_line);
  }

  static std::string rom(const char *name = "desktop_e2e.sfc") { return std::string(VX_TEST_ROM_DIR) + "/" + name; }
  static bool have_display() { return getenv("DISPLAY") && *getenv("DISPLAY"); }
  std::string dir_;
};

// One key for send_keys: an X keysym, with Shift (or Alt) held around it when shift (alt) is set.
struct XKey {
  unsigned long keysym;
  bool shift = false;
  bool alt = false;
};

namespace xtest {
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
typedef int (*ErrorHandler)(void *, void *);
typedef ErrorHandler (*SetErrorHandlerFn)(ErrorHandler);
// A focus request on a window that is not mapped yet fails; that must not end the test.
inline int ignore_error(void *, void *) { return 0; }

inline bool available() {
  return dlopen("libXtst.so.6", RTLD_NOLOAD | RTLD_NOW) || dlopen("libXtst.so.6", RTLD_NOW);
}
} // namespace xtest

// Focuses the window named title and types the keys, each pressed for hold_ms and followed
// by gap_ms. false when XTest or the window is missing.
inline bool send_keys(const char *title, const std::vector<XKey> &keys, int hold_ms = 150, int gap_ms = 350) {
  using namespace xtest;
  void *x11 = dlopen("libX11.so.6", RTLD_NOW), *xtst = dlopen("libXtst.so.6", RTLD_NOW);
  auto fn = [](void *lib, const char *name) { return lib ? dlsym(lib, name) : nullptr; };
  auto open = (OpenDisplayFn)fn(x11, "XOpenDisplay");
  auto close = (CloseDisplayFn)fn(x11, "XCloseDisplay");
  auto keycode = (KeysymToKeycodeFn)fn(x11, "XKeysymToKeycode");
  auto flush = (FlushFn)fn(x11, "XFlush");
  auto root_of = (DefaultRootFn)fn(x11, "XDefaultRootWindow");
  auto tree = (QueryTreeFn)fn(x11, "XQueryTree");
  auto name_of = (FetchNameFn)fn(x11, "XFetchName");
  auto focus = (SetFocusFn)fn(x11, "XSetInputFocus");
  auto xfree = (FreeFn)fn(x11, "XFree");
  auto fake = (FakeKeyFn)fn(xtst, "XTestFakeKeyEvent");
  auto on_error = (SetErrorHandlerFn)fn(x11, "XSetErrorHandler");
  if (on_error) on_error(ignore_error);
  bool done = false;
  void *dpy = open ? open(nullptr) : nullptr;
  if (dpy && close && keycode && flush && root_of && tree && name_of && focus && xfree && fake) {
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
      // The window may still be mapping on a busy machine: focus it again before every key.
      focus(dpy, target, 2 /* RevertToParent */, 0);
      flush(dpy);
      usleep(500 * 1000);
      unsigned char shift = keycode(dpy, 0xffe1 /* Shift_L */), alt = keycode(dpy, 0xffe9 /* Alt_L */);
      for (const XKey &k : keys) {
        focus(dpy, target, 2 /* RevertToParent */, 0);
        flush(dpy);
        usleep(50 * 1000);
        unsigned char code = keycode(dpy, k.keysym);
        if (k.shift) fake(dpy, shift, 1, 0);
        if (k.alt) fake(dpy, alt, 1, 0);
        fake(dpy, code, 1, 0);
        flush(dpy);
        usleep(hold_ms * 1000);
        fake(dpy, code, 0, 0);
        if (k.alt) fake(dpy, alt, 0, 0);
        if (k.shift) fake(dpy, shift, 0, 0);
        flush(dpy);
        usleep(gap_ms * 1000);
      }
      done = true;
    }
  }
  if (dpy) close(dpy);
  if (xtst) dlclose(xtst);
  if (x11) dlclose(x11);
  return done;
}
