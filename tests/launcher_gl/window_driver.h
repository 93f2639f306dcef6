// A launcher run in the test's process, its window shown on the test's display and driven
// from a child process through the X server as a player would (a process of its own, so that
// its X connection shares no error handling with SDL's): the driver waits for the window,
// looks at it and clicks at the screen's logical positions scaled by the run's display scale,
// and reads the option rows, the slider, the overlay and the play button off its pictures.
// A step that does not come true in time fails and closes the run with an interrupt, which SDL
// turns into a quit.
#pragma once
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "banner_probe.h"
#include "x_window.h"

// The option rows of the right column, top to bottom: Formato, Pantalla, Filtro, Movimiento.
enum { ROW_FORMATO, ROW_PANTALLA, ROW_FILTRO, ROW_MOVIMIENTO, ROW_COUNT };

struct Band {
  int top = 0, bottom = 0;
  int middle() const { return (top + bottom) / 2; }
};

struct LauncherLook {
  std::vector<Band> rows; // the choice buttons' rows
  Band slider;            // the volume slider
  int grab_x = -1;        // the middle of the slider's grab
  bool overlay = false;   // the controls overlay darkens everything
  bool play_lit = false;
  int choose_file_y = -1; // the middle of "Elegir archivo..." when shown
  int red_pixels = 0;     // the red message under the ROM request
  bool complete() const { return rows.size() == ROW_COUNT && slider.bottom > slider.top && grab_x >= 0; }
};

class LauncherWindowDriver {
public:
  float s = 1;

  // Waits for the launcher's window; false (and a failure) when it does not show.
  bool attach() {
    const char *display = getenv("DISPLAY");
    if (!x_.ok()) return fail(("no X display with the test extension at " + std::string(display ? display : "")).c_str());
    auto until = deadline();
    while (!(window_ = x_.find("Karvelo"))) {
      if (std::chrono::steady_clock::now() > until) return fail("the launcher's window did not show");
      pause();
    }
    return true;
  }
  // Waits until the window's look satisfies the condition; false (and a failure) after a minute.
  bool wait_for(const char *what, const std::function<bool(const LauncherLook &)> &condition) {
    auto until = deadline();
    XPicture picture;
    for (;;) {
      if (x_.grab(window_, &picture) && picture.width > 0) {
        s = (float)picture.width / 1100.0f;
        look = read(picture);
        if (condition(look)) return true;
      }
      if (std::chrono::steady_clock::now() > until) return fail(what);
      pause();
    }
  }
  // Waits until the run has closed its window; false (and a failure) when it stays.
  bool wait_closed(const char *what) {
    auto until = deadline();
    XPicture picture;
    while (x_.grab(window_, &picture)) {
      if (std::chrono::steady_clock::now() > until) return fail(what);
      pause();
    }
    return true;
  }
  // Clicks at a logical position of the screen.
  void click(float lx, float ly) { x_.click(window_, px(lx), px(ly)); }
  void click_pixels(int x, int y) { x_.click(window_, x, y); }
  // Types a key (an X keysym) into the window; false (and a failure) when it could not.
  bool press(unsigned long keysym) { return x_.type(window_, keysym) || fail("the key could not be typed"); }
  // Logical x of the middle of choice i in an option row.
  static float choice_x(int row, int i) {
    const int counts[ROW_COUNT] = {4, 2, 4, 2};
    float width = row == ROW_MOVIMIENTO ? 0.6f * 410 : 410, button = (width - (counts[row] - 1) * 6) / counts[row];
    return 624 + i * (button + 6) + button / 2;
  }
  static float choice_left(int row, int i) { return choice_x(row, i) - (choice_x(row, 1) - choice_x(row, 0) - 6) / 2; }
  // Whether choice i of the row is the lit (selected) one in the last picture.
  bool selected(int row, int i) const {
    if ((int)look.rows.size() <= row) return false;
    return banner_detail::button_face(picture_at(px(choice_left(row, i) + 4), look.rows[row].top + 3));
  }
  int px(float logical) const { return (int)std::lround(logical * s); }

  LauncherLook look;

private:
  XWindowDriver x_;
  unsigned long window_ = 0;
  XPicture last_;

  static std::chrono::steady_clock::time_point deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(60);
  }
  static void pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
  bool fail(const char *what) {
    ADD_FAILURE() << what;
    kill(getppid(), SIGINT);
    return false;
  }
  Rgb picture_at(int x, int y) const {
    if (x < 0 || y < 0 || x >= last_.width || y >= last_.height) return {0, 0, 0};
    return last_.at(x, y);
  }
  static bool grey_face(Rgb c) {
    return abs(c.r - c.g) <= 4 && abs(c.g - c.b) <= 4 && c.r >= 50 && c.r <= 150;
  }
  static bool grab_face(Rgb c, int tolerance) {
    return banner_detail::near(c, 255, 138, 31, tolerance) || banner_detail::near(c, 255, 210, 63, tolerance);
  }
  // The slider's frame, or its grab wherever the value puts it.
  static bool slider_face(Rgb c) {
    return banner_detail::near(c, 42, 18, 18, 4) || banner_detail::near(c, 58, 24, 24, 4) || grab_face(c, 6);
  }
  // Vertical runs at least min_run tall of pixels that pass the test, in column x between y0 and y1.
  std::vector<Band> runs(int x, int y0, int y1, int min_run, bool (*test)(Rgb)) const {
    std::vector<Band> bands;
    int start = -1;
    for (int y = y0; y <= y1; y++) {
      bool in = y < y1 && test(picture_at(x, y));
      if (in && start < 0) start = y;
      if (!in && start >= 0) {
        if (y - start >= min_run) bands.push_back({start, y});
        start = -1;
      }
    }
    return bands;
  }
  LauncherLook read(const XPicture &picture) {
    last_ = picture;
    LauncherLook l;
    l.rows = runs(px(628), px(36), px(636), px(24), [](Rgb c) { return banner_detail::button_face(c) || grey_face(c); });
    if (l.rows.size() > ROW_COUNT) l.rows.resize(ROW_COUNT); // a grab at the slider's left end looks lit too
    // The slider below the last row, seen at its left end or, when the grab stands there, at its right.
    for (float column : {628.0f, 1030.0f}) {
      std::vector<Band> frames = runs(px(column), px(36), px(636), px(24), slider_face);
      if (l.slider.bottom == 0 && !frames.empty() && !l.rows.empty() && frames.back().top > l.rows.back().bottom)
        l.slider = frames.back();
    }
    if (l.slider.bottom > l.slider.top) {
      int first = -1, last = -1;
      for (int x = px(624); x < px(1034); x++) {
        Rgb c = picture_at(x, l.slider.middle());
        if (grab_face(c, 12)) {
          if (first < 0) first = x;
          last = x;
        }
      }
      if (first >= 0) l.grab_x = (first + last) / 2;
    }
    l.overlay = picture_at(px(20), 1).r < 140;
    Rgb play = picture_at(px(40), px(545));
    l.play_lit = play.r >= 250 && play.g > 150;
    std::vector<Band> choose = runs(px(70), px(200), px(480), px(30), banner_detail::button_face);
    if (!choose.empty()) l.choose_file_y = choose.front().middle();
    for (int y = px(146); y < px(502); y++)
      for (int x = px(44); x < px(416); x++) l.red_pixels += banner_detail::near(picture_at(x, y), 255, 90, 82, 40);
    return l;
  }
};
