// The window driver finds a window by its title however the title was stored: Latin-1 text
// in WM_NAME (Xlib's own way), UTF-8 text in WM_NAME (SDL's X11 message box), or only the
// desktop's _NET_WM_NAME.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <thread>

#include "x_window.h"

namespace {

struct TitleCase {
  const char *how;
  const char *property, *type; // where the title goes, and its type
};

TEST(XWindowDriver, FindsAWindowByItsTitleInEveryForm) {
  if (!getenv("DISPLAY") || !*getenv("DISPLAY")) GTEST_SKIP() << "no display";
  XWindowDriver x;
  Display *d = XOpenDisplay(nullptr);
  if (!x.ok() || !d) GTEST_SKIP() << "no X display";
  const TitleCase cases[] = {
      {"Latin-1 WM_NAME", "WM_NAME", "STRING"},
      {"UTF-8 WM_NAME", "WM_NAME", "UTF8_STRING"},
      {"_NET_WM_NAME alone", "_NET_WM_NAME", "UTF8_STRING"},
  };
  for (const TitleCase &c : cases) {
    SCOPED_TRACE(c.how);
    std::string title = std::string("driver test: ") + c.how;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 64, 64, 0, 0, 0);
    XChangeProperty(d, w, XInternAtom(d, c.property, False), XInternAtom(d, c.type, False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(title.c_str()), (int)title.size());
    XMapWindow(d, w);
    XSync(d, False);
    // A window manager maps the window in its own time, inside a frame of its own.
    auto listed = [&] {
      for (const auto &[window, name] : x.viewable_titled())
        if (window == w && name == title) return true;
      return false;
    };
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!listed() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(listed());
    if (!x.window_manager_running()) {
      EXPECT_EQ(x.find(title), w);
    }
    XDestroyWindow(d, w);
    XSync(d, False);
  }
  XCloseDisplay(d);
}

} // namespace
