// The mouse frame by frame: clicks that come faster than frames each get a frame held and a
// frame up, at their own position, and a hold that follows a click still drags.
#include "launcher/mouse_frames.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <deque>
#include <string>

namespace {

SDL_Event button(bool down, int x, int y) {
  SDL_Event e = {};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = SDL_BUTTON_LEFT;
  e.button.x = x;
  e.button.y = y;
  return e;
}

SDL_Event motion(int x, int y) {
  SDL_Event e = {};
  e.type = SDL_MOUSEMOTION;
  e.motion.x = x;
  e.motion.y = y;
  return e;
}

class MouseFrames : public ::testing::Test {
protected:
  void SetUp() override { ImGui::CreateContext(); }
  void TearDown() override { ImGui::DestroyContext(); }
  // The launcher's frame: the events that do not wait taken, then what ImGui sees, written
  // "down x,y" or "up x,y".
  std::string frame(std::deque<SDL_Event> &queue, bool over_window = true) {
    while (!queue.empty() && !launcher_mouse_waits(mouse, queue.front())) {
      launcher_mouse_take(mouse, queue.front());
      queue.pop_front();
    }
    ImGuiIO &io = ImGui::GetIO();
    io.MousePos = over_window ? ImVec2(500, 500) : ImVec2(-FLT_MAX, -FLT_MAX); // as the backend found it
    io.MouseDown[0] = true;                                                   // what SDL's state says, as may be
    launcher_mouse_frame(mouse, io);
    if (io.MousePos.x == -FLT_MAX) return io.MouseDown[0] ? "down away" : "up away";
    return std::string(io.MouseDown[0] ? "down " : "up ") + std::to_string((int)io.MousePos.x) + "," +
           std::to_string((int)io.MousePos.y);
  }
  LauncherMouse mouse;
};

TEST_F(MouseFrames, ClicksFasterThanFramesEachGetAFrameDownAndAFrameUp) {
  std::deque<SDL_Event> queue = {motion(10, 10), button(true, 10, 10), button(false, 10, 10),
                                 motion(50, 60), button(true, 50, 60), button(false, 50, 60)};
  EXPECT_EQ(frame(queue), "down 10,10");
  EXPECT_EQ(frame(queue), "up 50,60");
  EXPECT_EQ(frame(queue), "down 50,60");
  EXPECT_EQ(frame(queue), "up 50,60");
  EXPECT_TRUE(queue.empty());
}

// A frame that showed the button held (a hold, or a click's press) is followed by one that
// shows it up before a new press.
TEST_F(MouseFrames, APressAfterAReleaseWaitsForAFrameUp) {
  std::deque<SDL_Event> queue = {button(true, 5, 5)};
  EXPECT_EQ(frame(queue), "down 5,5");
  queue = {button(false, 5, 5), button(true, 7, 7), button(false, 7, 7)};
  EXPECT_EQ(frame(queue), "up 5,5");
  EXPECT_EQ(frame(queue), "down 7,7");
  EXPECT_EQ(frame(queue), "up 7,7");
}

TEST_F(MouseFrames, AHoldAfterAClickDragsFrameByFrame) {
  std::deque<SDL_Event> queue = {button(true, 10, 10), button(false, 10, 10), button(true, 20, 20),
                                 motion(30, 20), motion(40, 20)};
  EXPECT_EQ(frame(queue), "down 10,10");
  EXPECT_EQ(frame(queue), "up 10,10");
  EXPECT_EQ(frame(queue), "down 20,20");
  EXPECT_EQ(frame(queue), "down 40,20") << "moves while held are taken together";
  queue = {button(false, 40, 20)};
  EXPECT_EQ(frame(queue), "up 40,20");
}

TEST_F(MouseFrames, AwayFromTheWindowThePositionStaysAway) {
  std::deque<SDL_Event> queue = {motion(10, 10)};
  EXPECT_EQ(frame(queue, false), "up away");
}

} // namespace
