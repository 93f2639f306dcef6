// A program's window seen and driven from outside, as a player would through the X server:
// found by its title, read back pixel by pixel, clicked with the pointer of the X test
// extension (real input, which reaches the program through SDL like a mouse), and each
// drawing into it counted.
#pragma once
#include <stdint.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

struct Rgb {
  int r, g, b;
};

inline std::ostream &operator<<(std::ostream &os, const Rgb &c) { return os << c.r << "," << c.g << "," << c.b; }

// One picture of a window, top row 0.
struct XPicture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels; // 0x00RRGGBB
  Rgb at(int x, int y) const {
    uint32_t p = pixels[(size_t)y * (size_t)width + (size_t)x];
    return {(int)(p >> 16 & 255), (int)(p >> 8 & 255), (int)(p & 255)};
  }
};

// A rectangle on the screen, in root window pixels.
struct XRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class XWindowDriver {
public:
  XWindowDriver(); // on the display DISPLAY names
  ~XWindowDriver();
  XWindowDriver(const XWindowDriver &) = delete;
  XWindowDriver &operator=(const XWindowDriver &) = delete;
  // Whether the display and its test extension are there.
  bool ok() const { return display_ != nullptr && has_test_extension_; }
  // A mapped top-level window with this title, or 0.
  unsigned long find(const std::string &title);
  // The titles of every viewable window that has one, at any depth (a window manager puts
  // the programs' windows inside frames of its own), each with its window.
  std::vector<std::pair<unsigned long, std::string>> viewable_titled();
  // Looks for a viewable window with this title (as viewable_titled lists them) while going()
  // holds, for seconds at most: the window, or 0 when none was seen.
  unsigned long wait_for_titled(const std::string &title, const std::function<bool()> &going, int seconds);
  // The window that has the keyboard focus (0 for none, 1 for the pointer's root).
  unsigned long focus();
  // Asks the window to close, as a window manager's close button does (WM_DELETE_WINDOW).
  void close(unsigned long window);
  // Whether a window manager runs on the display (it holds the root window's redirection).
  bool window_manager_running();
  // The window's picture; false when it cannot be read (gone or unmapped).
  bool grab(unsigned long window, XPicture *out);
  // Moves the pointer to (x, y) in the window and clicks the left button there.
  void click(unsigned long window, int x, int y);
  // Counts from now on every time something is drawn into the window (the X damage
  // extension, looked up at run time); false when the display does not offer it.
  bool count_drawing(unsigned long window);
  // The drawings counted so far.
  int drawings();
  // The window's place on the screen with the frame a window manager draws around it (its
  // _NET_FRAME_EXTENTS); false when the window cannot be read.
  bool framed_rect(unsigned long window, XRect *out);
  // The window's own place on the screen, without the frame.
  bool rect(unsigned long window, XRect *out);
  // What windows may take of the screen: the window manager's _NET_WORKAREA, else the whole
  // root window.
  XRect work_area();
  // Drops the file on the middle of the window as a file manager does (the XDND protocol, the
  // path as a text/uri-list); true once the window has said it took the drop, within ten
  // seconds. The window must be one that announces it takes drops (XdndAware).
  bool drop_file(unsigned long window, const std::string &path);
  // Gives the window the keyboard (waiting up to five seconds for it to take it) and types
  // the key (an X keysym) with the modifier keysyms held around it; false when it did not.
  bool type(unsigned long window, unsigned long keysym, const std::vector<unsigned long> &modifiers = {});
  // Gives the X server a font of the kind SDL's own message box asks for (a medium upright
  // one of 12 points; every letter a block), written into folder, which goes first in the
  // server's font path while this driver is connected; the old path is put back at the end.
  // False when the server does not list the font then.
  bool offer_box_font(const std::string &folder);

private:
  void *display_ = nullptr;
  bool has_test_extension_ = false;
  void *damage_library_ = nullptr;
  unsigned long damage_ = 0;
  int damage_event_ = -1, drawings_ = 0;
  std::vector<std::string> old_font_path_;
  bool font_path_changed_ = false;
};
