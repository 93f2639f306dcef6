/*
 * Calls the shader harness's entry point with a spec of the form preset|input|output|width|height
 * and checks its exit status, its printed lines and the BMP it writes. The fixture prepares two
 * presets around a copying shader, and its run method keeps what a call printed for the checks
 * that follow. Inputs are 24-bit BMPs, while the harness writes 32-bit ones.
 */
#include <unistd.h>

#include "host/shader_test.h"
#include "host_gl/gl_fixture.h"

// Runs the harness in-process; it brings up and tears down its own window and context.
class HarnessGl : public ScratchTest {
protected:
  // A skip here also keeps the test body from running, so without a display the harness is not
  // started.
  void SetUp() override {
    ScratchTest::SetUp();
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    use_software_gl();
    write_text(path("copy.glsl"), probe_shader(copy_fragment()));
    // Filtering is switched off explicitly because the pass-through test compares each pixel
    // exactly.
    write_text(path("copy.glslp"), "shaders = 1\nshader0 = copy.glsl\nfilter_linear0 = false\n");
    write_text(path("double.glslp"), "shaders = 2\nshader0 = copy.glsl\nscale_type0 = source\nscale0 = 2\n"
                                     "shader1 = copy.glsl\n");
  }
  // Both streams are captured around the call, and out and err are replaced each time, so a check
  // on them must come before the next run.
  int run(const std::string &spec) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    int status = shader_test_main(spec.c_str());
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
  }
  std::string out, err;
};

TEST_F(HarnessGl, NearestPassThroughReproducesTheInput) {
  Image in = gradient(13, 9);
  write_bmp24(path("in.bmp"), in);
  ASSERT_EQ(run(path("copy.glslp") + "|" + path("in.bmp") + "|" + path("out.bmp") + "|13|9"), SHADER_TEST_OK) << err;
  EXPECT_EQ(out, "shader test: " + path("copy.glslp") + " -> " + path("out.bmp") + " 13x9 gl_error=0x0\n");
  std::vector<uint8_t> bytes = read_bytes(path("out.bmp"));
  // A 54-byte header and four bytes for each pixel: 54 + 468 = 522. Rows of 13 * 4 = 52 bytes are
  // already a multiple of four and need no padding.
  ASSERT_EQ(bytes.size(), 54u + 13 * 9 * 4);
  EXPECT_EQ(le32(bytes, 2), 54u + 13 * 9 * 4);
  EXPECT_EQ(le32(bytes, 6), 0u);
  EXPECT_EQ(le32(bytes, 10), 54u);
  EXPECT_EQ(le32(bytes, 14), 40u);
  EXPECT_EQ(le32(bytes, 18), 13u);
  // The height is positive, which in a BMP means that the bottom row comes first.
  EXPECT_EQ(le32(bytes, 22), 9u);
  // Two 16-bit fields read as one number: 1 plane in the low half, 32 bits per pixel in the high
  // half.
  EXPECT_EQ(le32(bytes, 26), 1u | 32u << 16);
  EXPECT_EQ(le32(bytes, 30), 0u);
  EXPECT_EQ(le32(bytes, 34), 13u * 9 * 4);
  for (size_t i = 38; i < 54; i++) EXPECT_EQ(bytes[i], 0) << i;
  // Bottom-up rows read back upright equal the input, pixel for pixel.
  EXPECT_EQ(read_bmp32(path("out.bmp")).pixels, in.pixels);
}

TEST_F(HarnessGl, ScaleTwoPassDoublesThroughTheHarness) {
  Image in = gradient(6, 4);
  write_bmp24(path("in.bmp"), in);
  // The sixth field must be accepted without changing the result.
  ASSERT_EQ(run(path("double.glslp") + "|" + path("in.bmp") + "|" + path("out.bmp") + "|12|8|ignored"), SHADER_TEST_OK) << err;
  Image got = read_bmp32(path("out.bmp"));
  ASSERT_EQ(got.width, 12);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 12; x++) ASSERT_EQ(got.at(x, y), in.at(x / 2, y / 2)) << x << "," << y;
}

TEST_F(HarnessGl, ExitStatuses) {
  write_bmp24(path("in.bmp"), gradient(4, 4));
  write_text(path("broken.bmp"), "BM not really");
  std::string in = path("in.bmp");
  EXPECT_EQ(run(path("missing.glslp") + "|" + in + "|" + path("o3.bmp") + "|4|4"), SHADER_TEST_BAD_PRESET);
  EXPECT_NE(err.find("shader test: preset failed: " + path("missing.glslp")), std::string::npos) << err;
  // A run that fails before rendering must leave no output file behind.
  EXPECT_NE(access(path("o3.bmp").c_str(), F_OK), 0);

  EXPECT_EQ(run(path("copy.glslp") + "|" + path("broken.bmp") + "|" + path("o2.bmp") + "|4|4"), SHADER_TEST_BAD_INPUT);
  EXPECT_NE(err.find("shader test: cannot load " + path("broken.bmp")), std::string::npos) << err;
  EXPECT_NE(access(path("o2.bmp").c_str(), F_OK), 0);

  std::string unwritable = path("no/such/dir/out.bmp");
  // The folder does not exist, so the failure comes after the render: the result line is still
  // printed, and the status and stderr tell of the write.
  EXPECT_EQ(run(path("copy.glslp") + "|" + in + "|" + unwritable + "|4|4"), SHADER_TEST_WRITE_FAILED);
  EXPECT_EQ(out, "shader test: " + path("copy.glslp") + " -> " + unwritable + " 4x4 gl_error=0x0\n");
  EXPECT_NE(err.find("shader test: cannot write " + unwritable), std::string::npos) << err;

  // A device that takes no bytes: the open works, the write does not.
  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(run(path("copy.glslp") + "|" + in + "|/dev/full|4|4"), SHADER_TEST_WRITE_FAILED);
    EXPECT_EQ(access("/dev/full", F_OK), 0); // a device is never removed
  }

  // A good run after the failures, in the same process, shows that they left nothing behind that
  // stops the next one.
  EXPECT_EQ(run(path("copy.glslp") + "|" + in + "|" + path("ok.bmp") + "|4|4"), SHADER_TEST_OK) << err;
}

TEST_F(HarnessGl, ShippedPresetRendersCleanly) {
  write_bmp24(path("in.bmp"), gradient(64, 56));
  std::string preset = std::string(VX_SOURCE_DIR) + "/assets/shaders/ntsc-svideo.glslp";
  ASSERT_EQ(run(preset + "|" + path("in.bmp") + "|" + path("out.bmp") + "|128|112"), SHADER_TEST_OK) << err;
  EXPECT_NE(out.find("gl_error=0x0"), std::string::npos) << out;
  EXPECT_EQ(read_bmp32(path("out.bmp")).width, 128);
}
