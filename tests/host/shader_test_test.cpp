/*
 * Feeds malformed spec strings to shader_test_main and compares the returned status and the exact
 * stderr text.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/shader_test.h"

// The spec checks come before any video or GL set-up, so they run without a display.
TEST(ShaderTestSpec, BadSpecsExitWithStatus2) {
  // A spec has five fields split by '|', the last two being width and height; the first case has
  // only four.
  struct Case {
    const char *spec;
    const char *message;
  } cases[] = {
      {"a.glslp|in.bmp|out.bmp|64", "shader test: bad spec\n"},
      {"", "shader test: bad spec\n"},
      {"a.glslp|in.bmp|out.bmp|0|64", "shader test: bad spec: size 0x64 is outside 1-16384\n"},
      {"a.glslp|in.bmp|out.bmp|64|-3", "shader test: bad spec: size 64x-3 is outside 1-16384\n"},
      {"a.glslp|in.bmp|out.bmp|16385|1", "shader test: bad spec: size 16385x1 is outside 1-16384\n"},
      {"a.glslp|in.bmp|out.bmp|wide|64", "shader test: bad spec: size 0x64 is outside 1-16384\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.spec);
    testing::internal::CaptureStderr();
    EXPECT_EQ(shader_test_main(c.spec), SHADER_TEST_BAD_INPUT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // A null spec is refused with the same status; its message is not checked.
  EXPECT_EQ(shader_test_main(nullptr), SHADER_TEST_BAD_INPUT);
}
