// A shader that does not load is told in the window, not only on the console: an include
// file chosen as the shader (it has no main of its own) and a preset that is not there each
// show a toast naming the file, why, and that the plain picture is drawn instead; and the
// plain picture is what the window shows; the console names the same reason. A shader that
// loads shows no toast.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <string>

#include "host_gl/live_desktop.h"

namespace {

struct ShaderCase {
  const char *name;
  const char *shader;   // [Graphics] Shader
  const char *toast;    // what the toast says, null for none
  const char *contents; // written at the shader's path first, unless null
  const char *console = nullptr; // what the console says of it, when anything
  bool readable = false;         // no "Unable to read" on the console
};
void PrintTo(const ShaderCase &c, std::ostream *os) { *os << c.name; }

// The pixels of the OSD panel's grey in a P6 picture of 256 x 224; -1 when it is not one.
int panel_pixels(const std::string &ppm) {
  const std::string head = "P6\n256 224\n255\n";
  if (ppm.compare(0, head.size(), head) != 0 || ppm.size() < head.size() + 256 * 224 * 3) return -1;
  int n = 0;
  for (size_t i = head.size(); i + 3 <= ppm.size(); i += 3)
    n += ppm[i] == 0x20 && ppm[i + 1] == 0x20 && ppm[i + 2] == 0x20;
  return n;
}

class ShaderToast : public LiveDesktop, public testing::WithParamInterface<ShaderCase> {
protected:
  void TearDown() override {
    unsetenv("VANTORIX_SCREENSHOT");
    unsetenv("VANTORIX_SCREENSHOT_FRAME");
    LiveDesktop::TearDown();
  }
};

TEST_P(ShaderToast, AFailedShaderIsToldInTheWindow) {
  const ShaderCase &c = GetParam();
  // The third frame, as the backend receives it: the toast is drawn into it.
  setenv("VANTORIX_SCREENSHOT", path("shot.ppm").c_str(), 1);
  setenv("VANTORIX_SCREENSHOT_FRAME", "3", 1);
  if (c.contents) write(c.shader, c.contents);
  ASSERT_TRUE(start(std::string("[Sound]\nEnableAudio = 0\n[Graphics]\nOutputMethod = OpenGL\nShader = ") +
                    c.shader + "\n"));
  ASSERT_TRUE(wait_until("the third frame's picture", [&] { return panel_pixels(read("shot.ppm")) >= 0; }));
  int panel = panel_pixels(read("shot.ppm"));
  run_->signal(SIGTERM);
  EXPECT_EQ(end_status(), 0) << output();
  EXPECT_TRUE(said("renderer initialized: opengl")) << output();
  if (c.toast) {
    EXPECT_GE(panel, 20) << "no toast in the picture";
    EXPECT_TRUE(said(std::string("osd: ") + c.toast)) << output();
  } else {
    EXPECT_EQ(panel, 0);
    EXPECT_FALSE(said("osd: Shader")) << output();
  }
  if (c.console) {
    EXPECT_TRUE(said(c.console)) << output();
  }
  if (c.readable) {
    EXPECT_FALSE(said("Unable to read")) << output();
  }
}

// A long file name is cut, so that the toast keeps its reason whole in 63 characters.
const ShaderCase kShaderCases[] = {
    {"IncludeFile", "assets/shaders/quad.glsl", "Shader quad.glsl does not compile: plain picture", nullptr},
    {"MissingPreset", "assets/shaders/missing.glslp", "Shader missing.glslp cannot be read: plain picture", nullptr,
     "Unable to read file 'assets/shaders/missing.glslp'"},
    {"MissingShaderFile", "nowhere/gone.glsl", "Shader gone.glsl cannot be read: plain picture", nullptr},
    {"NoPreset", "notes.glslp", "Shader notes.glslp is no shader preset: plain picture", "colour = warm\n",
     "notes.glslp' is no shader preset: it begins with no pass count (shaders = 1 to 20)", true},
    {"LongName", "nowhere/an-uncommonly-long-name-for-a-shader.glsl",
     "Shader an-uncommonly-long-name... cannot be read: plain picture", nullptr},
    {"LoadingShader", "assets/shaders/stock.glsl", nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Table, ShaderToast, testing::ValuesIn(kShaderCases),
                         [](const testing::TestParamInfo<ShaderCase> &info) { return std::string(info.param.name); });

} // namespace
