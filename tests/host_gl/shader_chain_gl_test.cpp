/*
 * Writes small shaders and presets to files, loads them into OpenGL, renders known pictures
 * through them and compares the pixels read back and the preset's fields with values worked out by
 * hand. The usual path is load, make a frame and a target, render, check, then free the preset,
 * the frame's texture and the target. A preset carries its frame counter, history textures and
 * pass sizes from one render to the next, so the tests that loop depend on the order of their
 * renders. Where history is in use, a render also swaps the frame's texture, which must then be
 * uploaded again.
 */
#include <dirent.h>

#include <algorithm>

#include "host_gl/gl_fixture.h"

using ChainGl = GlTest;

// Covers each kind of scale in one chain, from a 256x224 frame into a 320x240 viewport. The preset
// counts shaders from 0 and passes[] from 1, so shader0's size is read from passes[1].
TEST_F(ChainGl, OutputSizesFollowTheScaleRules) {
  write_text(path("copy.glsl"), probe_shader(copy_fragment()));
  write_text(path("p.glslp"), "shaders = 4\n"
                              "shader0 = copy.glsl\nscale_type0 = source\nscale0 = 2\n"
                              "shader1 = copy.glsl\nscale_type_x1 = absolute\nscale_x1 = 300\nscale_type_y1 = viewport\nscale_y1 = 0.5\n"
                              "shader2 = copy.glsl\nscale_type2 = absolute\nscale2 = 1000000\n"
                              "shader3 = copy.glsl\n");
  GlslPreset *preset = load("p.glslp");
  ASSERT_TRUE(preset);
  GlslFrameTexture frame = make_frame(gradient(256, 224));
  Target target = make_target(320, 240);
  render(preset, &frame, target);
  // A source scale multiplies the size of the pass's input: 256 * 2 = 512 and 224 * 2 = 448.
  EXPECT_EQ(preset->passes[1].width, 512);
  EXPECT_EQ(preset->passes[1].height, 448);
  // The axes may use different rules: x is the absolute 300, y is half the viewport's height, 240
  // * 0.5 = 120.
  EXPECT_EQ(preset->passes[2].width, 300);
  EXPECT_EQ(preset->passes[2].height, 120);
  // The asked 1000000 must be cut to what a texture can hold. The minimum is taken before the cast
  // because a driver limit of 65536 would otherwise wrap to 0 in 16 bits.
  uint16_t limit = (uint16_t)std::min(preset->max_texture_size, 65535);
  EXPECT_EQ(preset->passes[3].width, limit);
  EXPECT_EQ(preset->passes[3].height, limit);
  EXPECT_EQ(preset->passes[4].width, 320); // the last pass draws into the viewport
  EXPECT_EQ(preset->passes[4].height, 240);
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
  glsl_preset_free(preset);
  g_gl.DeleteTextures(1, &frame.texture);
  free_target(&target);
}

// A 9x7 picture becomes 18x14 in the first pass, and the target has that same size, so the last
// pass copies one to one. Exact equality also shows that nothing was blended: output (5, 3) must
// be input (2, 1).
TEST_F(ChainGl, ScaleTwoPassDoublesThePicture) {
  write_text(path("copy.glsl"), probe_shader(copy_fragment()));
  write_text(path("p.glslp"), "shaders = 2\nshader0 = copy.glsl\nscale_type0 = source\nscale0 = 2.0\n"
                              "shader1 = copy.glsl\nscale_type1 = source\nscale1 = 1\n");
  GlslPreset *preset = load("p.glslp");
  ASSERT_TRUE(preset);
  Image in = gradient(9, 7);
  GlslFrameTexture frame = make_frame(in);
  Target target = make_target(18, 14);
  Image out = render(preset, &frame, target);
  EXPECT_EQ(preset->passes[1].width, 18);
  EXPECT_EQ(preset->passes[1].height, 14);
  for (int y = 0; y < 14; y++)
    for (int x = 0; x < 18; x++) ASSERT_EQ(out.at(x, y), in.at(x / 2, y / 2)) << x << "," << y;
  glsl_preset_free(preset);
  g_gl.DeleteTextures(1, &frame.texture);
  free_target(&target);
}

// One black and one white texel are stretched over eight pixels. Linear sampling gives greys
// around the middle, nearest sampling gives four black and four white pixels.
TEST_F(ChainGl, LinearFilteringAppliesToTheLastPassOnlyWhenUnset) {
  write_text(path("copy.glsl"), probe_shader(copy_fragment()));
  write_text(path("unset.glslp"), "shaders = 1\nshader0 = copy.glsl\n");
  write_text(path("nearest.glslp"), "shaders = 1\nshader0 = copy.glsl\nfilter_linear0 = false\n");
  Image in = solid(2, 1, 0xFF000000u);
  in.pixels[1] = 0xFFFFFFFFu;
  for (const char *name : {"unset.glslp", "nearest.glslp"}) {
    SCOPED_TRACE(name);
    GlslPreset *preset = load(name);
    ASSERT_TRUE(preset);
    // Set on both presets, so the filter_linear0 line is the one difference between the two runs:
    // an explicit false has to win over this setting.
    preset->linear_filter = 1;
    GlslFrameTexture frame = make_frame(in);
    Target target = make_target(8, 1);
    Image out = render(preset, &frame, target);
    bool blended = false;
    // A red value strictly between 0 and 255 can come from neither texel alone, so one such pixel
    // proves blending.
    for (uint32_t p : out.pixels) blended |= red_of(p) != 0 && red_of(p) != 255;
    EXPECT_EQ(blended, std::string(name) == "unset.glslp");
    glsl_preset_free(preset);
    g_gl.DeleteTextures(1, &frame.texture);
    free_target(&target);
  }
}

// The shader writes the count as count / 255, so the red byte read back is the count itself, exact
// up to 255.
TEST_F(ChainGl, FrameCountHonoursTheModulus) {
  write_text(path("count.glsl"), probe_shader("uniform int FrameCount; uniform int FrameDirection;\n"
                                              "void main() { FragColor = vec4(float(FrameCount) / 255.0, "
                                              "float(FrameDirection) / 255.0, 0.0, 1.0); }"));
  // The modulus belongs to shader0 here, while the picture read back comes from shader1. Its count
  // must run on unreduced, which shows that the modulus of one pass does not leak into the next.
  write_text(path("p.glslp"), "shaders = 2\nshader0 = count.glsl\nframe_count_mod0 = 3\nshader1 = count.glsl\n");
  write_text(path("first.glslp"), "shaders = 1\nshader0 = count.glsl\nframe_count_mod0 = 3\n");
  GlslPreset *last = load("p.glslp");
  GlslPreset *first = load("first.glslp");
  ASSERT_TRUE(last && first);
  GlslFrameTexture frame = make_frame(solid(4, 4, 0xFF000000u));
  Target target = make_target(4, 4);
  for (int n = 0; n < 7; n++) {
    SCOPED_TRACE(n);
    Image unmodded = render(last, &frame, target);
    EXPECT_EQ(red_of(unmodded.at(1, 1)), n);
    EXPECT_EQ(green_of(unmodded.at(1, 1)), 1);
    Image modded = render(first, &frame, target);
    // With modulus 3 the seven renders show 0, 1, 2, 0, 1, 2, 0.
    EXPECT_EQ(red_of(modded.at(1, 1)), n % 3);
  }
  // The counter moves once for a render, not once for a pass: seven renders of two passes give 7,
  // not 14.
  EXPECT_EQ(last->frame_counter, 7u);
  glsl_preset_free(last);
  glsl_preset_free(first);
  g_gl.DeleteTextures(1, &frame.texture);
  free_target(&target);
}

// Prev and Prev1 report their frames' red channel, 255 while a slot is still empty.
TEST_F(ChainGl, HistoryRotatesThroughPrevSlots) {
  // The shader tells an empty slot by its size uniform being 0 and then writes 1.0, which reads
  // back as 255. OrigTexture goes to blue so that the current frame can be checked beside the two
  // older ones.
  write_text(path("prev.glsl"),
             probe_shader("uniform sampler2D Texture; uniform sampler2D PrevTexture; uniform vec2 PrevTextureSize;\n"
                          "uniform sampler2D Prev1Texture; uniform vec2 Prev1TextureSize; uniform sampler2D OrigTexture;\n"
                          "void main() {\n"
                          "  float p0 = PrevTextureSize.x > 0.0 ? texture(PrevTexture, vTex).r : 1.0;\n"
                          "  float p1 = Prev1TextureSize.x > 0.0 ? texture(Prev1Texture, vTex).r : 1.0;\n"
                          "  FragColor = vec4(p0, p1, texture(OrigTexture, vTex).r, 1.0); }"));
  write_text(path("p.glslp"), "shaders = 1\nshader0 = prev.glsl\n");
  GlslPreset *preset = load("p.glslp");
  ASSERT_TRUE(preset);
  // Prev is one frame back and Prev1 two, so using Prev1 asks for a depth of 2.
  EXPECT_EQ(preset->history_depth, 2);
  // Gives 10, 30, 50, 70, 90, 110 for the six frames: all different, and none is the 255 that
  // marks an empty slot.
  auto shade = [](int n) { return (uint8_t)(10 + 20 * n); };
  auto frame_image = [&](int n) { return solid(4, 4, 0xFF000000u | (uint32_t)shade(n) << 16); };
  GlslFrameTexture frame = make_frame(frame_image(0));
  Target target = make_target(4, 4);
  std::vector<GLuint> names;
  for (int n = 0; n < 6; n++) {
    SCOPED_TRACE(n);
    // Frame 0 was uploaded by make_frame. Later frames need an upload because the render before
    // left another texture in the frame.
    if (n) upload(&frame, frame_image(n));
    // Noted before the render, since the render replaces the name in frame.texture.
    names.push_back(frame.texture);
    Image out = render(preset, &frame, target);
    uint32_t p = out.at(2, 2);
    // At n = 3 the pixel holds blue 70 for this frame, red 50 for the one before and green 30 for
    // the one before that.
    EXPECT_EQ(blue_of(p), shade(n));
    EXPECT_EQ(red_of(p), n >= 1 ? shade(n - 1) : 255);
    EXPECT_EQ(green_of(p), n >= 2 ? shade(n - 2) : 255);
    if (n == 0) {
      EXPECT_NE(frame.texture, names[0]); // a fresh history texture comes back, still empty
      EXPECT_EQ(frame.width, 0);
      EXPECT_EQ(frame.height, 0);
    }
  }
  // The caller's uploads rotate through depth + 1 textures.
  std::sort(names.begin(), names.end());
  // std::unique drops only neighbouring duplicates, hence the sort. Six uploads over a depth of 2
  // must have used 3 names; more would mean that textures are created anew instead of reused.
  EXPECT_EQ(std::unique(names.begin(), names.end()) - names.begin(), 3);
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
  glsl_preset_free(preset);
  g_gl.DeleteTextures(1, &frame.texture);
  free_target(&target);
}

// The deep pass comes first and the shallow one last, so a depth taken from the last pass would be
// 1 instead of 7. No frame is rendered: the history textures must exist as soon as the preset is
// loaded.
TEST_F(ChainGl, HistoryDepthIsTheDeepestPrevAnyPassUses) {
  write_text(path("deep.glsl"), probe_shader("uniform sampler2D Prev6Texture; void main() { FragColor = texture(Prev6Texture, vTex); }"));
  write_text(path("shallow.glsl"), probe_shader("uniform sampler2D PrevTexture; void main() { FragColor = texture(PrevTexture, vTex); }"));
  write_text(path("p.glslp"), "shaders = 2\nshader0 = deep.glsl\nshader1 = shallow.glsl\n");
  GlslPreset *preset = load("p.glslp");
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->history_depth, 7);
  // Slot 0 holds no texture of its own, while each slot from 1 up has one.
  for (int slot = 0; slot < GLSL_HISTORY_SLOTS; slot++) EXPECT_EQ(preset->history[slot].texture != 0, slot >= 1) << slot;
  glsl_preset_free(preset);
}

// Pass 1 paints 51, pass 2 adds 51; pass 3 reports Pass1, Pass2 and PassPrev1 and two sizes.
TEST_F(ChainGl, EarlierPassesAreFedAsPassNAndPassPrevM) {
  // 0.2 * 255 is exactly 51, so the sums that the later passes build from it can be compared
  // without a tolerance.
  write_text(path("first.glsl"), probe_shader("void main() { FragColor = vec4(0.2, 0.2, 0.2, 1.0); }"));
  write_text(path("second.glsl"), probe_shader("uniform sampler2D Texture;\n"
                                               "void main() { FragColor = vec4(texture(Texture, vTex).rgb + 0.2, 1.0); }"));
  write_text(path("third.glsl"),
             probe_shader("uniform sampler2D Pass1Texture; uniform sampler2D Pass2Texture; uniform sampler2D PassPrev1Texture;\n"
                          "uniform sampler2D PassPrev2Texture; uniform vec2 Pass1TextureSize; uniform vec2 PassPrev1InputSize;\n"
                          "void main() { FragColor = vec4(texture(Pass1Texture, vTex).r, texture(Pass2Texture, vTex).r,\n"
                          "  texture(PassPrev1Texture, vTex).r + texture(PassPrev2Texture, vTex).r,\n"
                          "  (Pass1TextureSize.x * 10.0 + PassPrev1InputSize.y) / 255.0); }"));
  // Width and height differ, so swapped axes would show: pass 1 is 3x5 and pass 2, at twice its
  // input, is 6x10.
  write_text(path("p.glslp"), "shaders = 3\nshader0 = first.glsl\nscale_type0 = absolute\nscale_x0 = 3\nscale_y0 = 5\n"
                              "shader1 = second.glsl\nscale_type1 = source\nscale1 = 2\nshader2 = third.glsl\n");
  GlslPreset *preset = load("p.glslp");
  ASSERT_TRUE(preset);
  GlslFrameTexture frame = make_frame(solid(8, 8, 0xFF000000u));
  Target target = make_target(8, 8);
  Image out = render(preset, &frame, target);
  uint32_t p = out.at(4, 4);
  EXPECT_EQ(red_of(p), 51);
  // Pass 2 read pass 1's 51 and added another 51.
  EXPECT_EQ(green_of(p), 102);
  // PassPrev counts back from the pass that reads it, here pass 3, so the sum is 102 + 51.
  EXPECT_EQ(blue_of(p), 153); // PassPrev1 is pass 2 and PassPrev2 pass 1
  // The width of pass 1 times 10 plus the height of pass 2: 3 * 10 + 10 = 40. The sizes travel in
  // alpha, so this also needs the last pass to write alpha unchanged.
  EXPECT_EQ(alpha_of(p), 3 * 10 + 10);
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
  glsl_preset_free(preset);
  g_gl.DeleteTextures(1, &frame.texture);
  free_target(&target);
}

// Each parameter takes another path: GAIN is overridden by the preset and exceeds its maximum,
// BIAS keeps its initial value, and LOW has an initial value below its own minimum.
TEST_F(ChainGl, ParametersAreOverriddenClampedAndFed) {
  write_text(path("param.glsl"), "#pragma parameter GAIN \"Gain\" 0.5 0.0 0.8\n"
                                 "#pragma parameter BIAS \"Bias\" 0.25 0.0 1.0\n"
                                 "#pragma parameter LOW \"Low\" -3.0 0.2 1.0\n" +
                                     probe_shader("uniform float GAIN; uniform float BIAS; uniform float LOW;\n"
                                                  "void main() { FragColor = vec4(GAIN, BIAS, LOW, 1.0); }",
                                                  false));
  write_text(path("p.glslp"), "shaders = 1\nshader0 = param.glsl\nparameters = GAIN\nGAIN = 2.0\n");
  GlslPreset *preset = load("p.glslp");
  ASSERT_TRUE(preset);
  GlslFrameTexture frame = make_frame(solid(2, 2, 0xFF000000u));
  Target target = make_target(2, 2);
  Image out = render(preset, &frame, target);
  EXPECT_EQ(red_of(out.at(0, 0)), 204);  // 2.0 clamped to 0.8
  // 0.25 * 255 = 63.75, which is stored as 64.
  EXPECT_EQ(green_of(out.at(0, 0)), 64); // the pragma's initial value
  EXPECT_EQ(blue_of(out.at(0, 0)), 51);  // -3.0 clamped to 0.2
  glsl_preset_free(preset);
  g_gl.DeleteTextures(1, &frame.texture);
  free_target(&target);
}

// One lookup texture loads and one names a file that does not exist. The second must be reported
// without making the whole preset fail.
TEST_F(ChainGl, LookupTexturesLoadWithFourChannels) {
  Image lut = solid(2, 1, 0xFF204060u);
  lut.pixels[1] = 0xFFA0C0E0u;
  write_bmp24(path("lut.bmp"), lut);
  // 0.25 and 0.75 are the centres of the two texels, so the colours come out exact whether or not
  // the texture is filtered. Missing is added to the result, so it must sample as black; a nonzero
  // alpha from it would be hidden by the clamp at 1.0.
  write_text(path("lut.glsl"), probe_shader("uniform sampler2D Palette; uniform sampler2D Missing;\n"
                                            "void main() { FragColor = texture(Palette, vec2(vTex.x < 0.5 ? 0.25 : 0.75, 0.5))"
                                            " + texture(Missing, vec2(0.5)); }"));
  write_text(path("p.glslp"), "shaders = 1\nshader0 = lut.glsl\ntextures = Palette;Missing\nPalette = lut.bmp\n"
                              "Palette_wrap_mode = clamp\nMissing = nothing.png\n");
  GlslPreset *preset = load("p.glslp");
  ASSERT_TRUE(preset);
  EXPECT_NE(last_err.find("Unable to read PNG '" + path("nothing.png") + "'"), std::string::npos) << last_err;
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
  GlslFrameTexture frame = make_frame(solid(2, 2, 0xFF000000u));
  Target target = make_target(4, 2);
  Image out = render(preset, &frame, target);
  // Pixel 0 of 4 has its centre at 0.125 and picks the left texel; pixel 3, at 0.875, picks the
  // right one.
  EXPECT_EQ(out.at(0, 0), 0xFF204060u);
  EXPECT_EQ(out.at(3, 1), 0xFFA0C0E0u);
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
  glsl_preset_free(preset);
  g_gl.DeleteTextures(1, &frame.texture);
  free_target(&target);
}

// Each case must give a null preset and its own message, from a missing attribute or file through
// compiling and linking to a file that is no preset.
TEST_F(ChainGl, LoadFailuresAreReported) {
  struct Case {
    const char *preset;
    const char *shader; // written as bad.glsl when set
    const char *message;
  } cases[] = {
      {"shaders = 2\nshader0 = good.glsl\n", nullptr, "shader1 attribute missing"},
      {"shaders = 1\nshader0 = absent.glsl\n", nullptr, "Couldn't read shader in file 'absent.glsl'"},
      {"shaders = 1\nshader0 = bad.glsl\n", "#version 330 core\n#if defined(FRAGMENT)\nvoid main() { nonsense; }\n#endif\n",
       "Error compiling vertex shader in file 'bad.glsl'"},
      {"shaders = 1\nshader0 = bad.glsl\n", "#include \"bad.glsl\"\n", "nested deeper"},
      {"shaders = 1\nshader0 = bad.glsl\n",
       "#version 330 core\n#if defined(VERTEX)\nvoid main() { gl_Position = vec4(0.0); }\n#else\n"
       "out vec4 c; void undefined_function(); void main() { undefined_function(); c = vec4(1.0); }\n#endif\n",
       "Error linking shader in file 'bad.glsl'"},
      {"scale0 = 1\n", nullptr, "p.glslp' is no shader preset: it begins with no pass count"},
  };
  write_text(path("good.glsl"), probe_shader(copy_fragment()));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    // The same two files are rewritten for each case. A case without a shader leaves the earlier
    // bad.glsl in place, which does no harm because its preset does not name that file.
    write_text(path("p.glslp"), c.preset);
    // The bad.glsl that includes itself checks that nesting is bounded: the load must end with a
    // message instead of recursing without end.
    if (c.shader) write_text(path("bad.glsl"), c.shader);
    testing::internal::CaptureStderr();
    GlslPreset *preset = glsl_preset_load(path("p.glslp").c_str());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(preset, nullptr);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Null in the expected case, so glsl_preset_free has to accept null. If a load succeeds
    // against expectation, this still frees it.
    glsl_preset_free(preset);
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(glsl_preset_load(path("nowhere.glslp").c_str()), nullptr);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unable to read file '" + path("nowhere.glslp") + "'"),
            std::string::npos);
  // The failed compiles and links must not leave a GL error pending, which a later check would
  // take for its own.
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

// A .glsl file given in place of a preset becomes a chain of one pass. The target has the input's
// size, so the copy must match in each pixel.
TEST_F(ChainGl, SingleGlslFileWithoutVersionLine) {
  write_text(path("plain.glsl"), probe_shader(copy_fragment(), false));
  GlslPreset *preset = load("plain.glsl");
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->pass_count, 1);
  Image in = gradient(5, 3);
  GlslFrameTexture frame = make_frame(in);
  Target target = make_target(5, 3);
  Image out = render(preset, &frame, target);
  EXPECT_EQ(out.pixels, in.pixels);
  glsl_preset_free(preset);
  g_gl.DeleteTextures(1, &frame.texture);
  free_target(&target);
}

TEST_F(ChainGl, ShippedPresetsRenderWithoutGlErrors) {
  std::string shaders = std::string(VX_SOURCE_DIR) + "/assets/shaders";
  DIR *d = opendir(shaders.c_str());
  ASSERT_TRUE(d);
  std::vector<std::string> presets;
  while (dirent *e = readdir(d)) {
    std::string name = e->d_name;
    // The length test keeps compare from starting before the beginning of a short name, and a file
    // called just ".glslp" is passed over.
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".glslp") == 0) presets.push_back(name);
  }
  closedir(d);
  // readdir promises no order; sorting makes the runs repeatable.
  std::sort(presets.begin(), presets.end());
  // Without a lower bound, an empty folder would pass with nothing rendered.
  EXPECT_GE(presets.size(), 4u);
  for (const std::string &name : presets) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    GlslPreset *preset = glsl_preset_load((shaders + "/" + name).c_str());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(preset) << err;
    // Even a preset that loads may have written a warning, so the output must be empty.
    EXPECT_EQ(err, "");
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
    GlslFrameTexture frame = make_frame(gradient(256, 224));
    Target target = make_target(584, 448);
    // Repeated so that shaders which read earlier frames or the frame count also run with their
    // history partly filled.
    for (int n = 0; n < 3; n++) {
      Image out = render(preset, &frame, target);
      // A preset with history hands back an empty texture of width 0, which needs the picture
      // again. Without history the frame still holds it.
      if (frame.width != 256) upload(&frame, gradient(256, 224));
      // Collects the colour bits of all pixels and leaves alpha out; the result is 0 only if the
      // whole picture is black.
      uint32_t lit = 0;
      for (uint32_t p : out.pixels) lit |= p & 0x00FFFFFFu;
      EXPECT_NE(lit, 0u);
      EXPECT_NE(out.at(292, 224), 0xFFFF00FFu); // the whole target is drawn
    }
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
    glsl_preset_free(preset);
    g_gl.DeleteTextures(1, &frame.texture);
    free_target(&target);
  }
}

// One preset and one frame are kept while the viewport grows, so the intermediate pass has to be
// resized between renders. The repeated 16 covers a render where the size stays as it was.
TEST_F(ChainGl, RenderTargetsFollowAChangingViewport) {
  write_text(path("copy.glsl"), probe_shader(copy_fragment()));
  write_text(path("p.glslp"), "shaders = 2\nshader0 = copy.glsl\nscale_type0 = viewport\nscale0 = 0.5\nshader1 = copy.glsl\n");
  GlslPreset *preset = load("p.glslp");
  ASSERT_TRUE(preset);
  // The left half is red and the right half blue.
  Image in = solid(8, 8, 0xFFFF0000u);
  for (int y = 0; y < 8; y++)
    for (int x = 4; x < 8; x++) in.pixels[(size_t)y * 8 + (size_t)x] = 0xFF0000FFu;
  GlslFrameTexture frame = make_frame(in);
  // Kept to show that a resize gives the existing texture new storage instead of creating another
  // under a new name.
  GLuint texture = preset->passes[1].texture;
  for (int size : {8, 16, 16, 40}) {
    SCOPED_TRACE(size);
    Target target = make_target(size, size);
    Image out = render(preset, &frame, target);
    // Half the viewport: 4, 8, 8 and then 20.
    EXPECT_EQ(preset->passes[1].image_width, size / 2);
    EXPECT_EQ(preset->passes[1].image_height, size / 2);
    EXPECT_EQ(preset->passes[1].texture, texture);
    // Opposite corners lie in different halves and away from the seam, so both colours must arrive
    // unmixed, which a stale size would endanger.
    EXPECT_EQ(out.at(0, size - 1), 0xFFFF0000u);
    EXPECT_EQ(out.at(size - 1, 0), 0xFF0000FFu);
    free_target(&target);
  }
  EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
  glsl_preset_free(preset);
  g_gl.DeleteTextures(1, &frame.texture);
}
