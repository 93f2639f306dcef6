/*
 * Checks how preset text becomes passes, lookup textures and parameters, and how shader sources
 * are read with their includes. The parse tests send a string through parse(), which returns the
 * preset together with what was printed on stderr, and a table of cases checks both. The source
 * tests write files to a scratch directory and read them with glsl_read_source_params, which also
 * fills in the preset's parameters. The rest covers path resolution and the lookup beside the
 * executable. Presets and returned paths belong to the test that asked for them, which frees them.
 */
#include <GL/glcorearb.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "host/shader_preset.h"

namespace {

// preset is null when the text was refused. There is no destructor, so the caller passes it to
// glsl_preset_free.
struct Parsed {
  GlslPreset *preset;
  std::string err;
};

// The parser takes a writable, null-terminated buffer, hence the copy. The checks read the
// preset's strings after this buffer is gone, so the parser has to copy what it keeps.
Parsed parse(const std::string &text) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  testing::internal::CaptureStderr();
  // The text comes from the buffer; the path is what the messages start with, as in
  // "dir/p.glslp:1:".
  GlslPreset *preset = glsl_preset_parse("dir/p.glslp", buf.data());
  return {preset, testing::internal::GetCapturedStderr()};
}

int texture_count(const GlslPreset *p) {
  int n = 0;
  for (GlslTexture *t = p->textures; t; t = t->next) n++;
  return n;
}

// Gives the first match in list order, or null, which the eleven-texture case uses to show that a
// name was not added.
GlslTexture *texture_named(GlslPreset *p, const char *name) {
  for (GlslTexture *t = p->textures; t; t = t->next)
    if (std::string(t->name) == name) return t;
  return nullptr;
}

// loads says whether a preset must come back. check may be null, and runs only when there is a
// preset to look at.
struct PresetCase {
  const char *name;
  const char *text;
  bool loads;
  std::vector<std::string> messages; // each must appear on stderr
  std::vector<std::string> absent;   // none of these may appear
  std::function<void(GlslPreset *)> check;
};

// A readable file that is no preset is said to be none, in the toast's words; it is not
// "unable to read".
const char kNoPreset[] = "'dir/p.glslp' is no shader preset: it begins with no pass count (shaders = 1 to 20)";

} // namespace

TEST(ShaderPresetParse, TableOfPresets) {
  const PresetCase cases[] = {
      {"first key must be the pass count", "scale0 = 2\nshaders = 1\n", false,
       {"dir/p.glslp:1: Expecting 'shaders'", kNoPreset}, {"Unable to read"}, nullptr},
      {"pass count 0 fails silently", "shaders = 0\nshader0 = a.glsl\n", false,
       {kNoPreset}, {"Expecting", "Unknown", "Unable to read"}, nullptr},
      {"pass count 21 fails silently", "shaders = 21\n", false, {kNoPreset}, {"Expecting", "Unable to read"}, nullptr},
      {"empty file", "# only a comment\n\n", false, {kNoPreset}, {"Unable to read"}, nullptr},
      {"defaults and the blank/comment rules",
       "  # comment\n\nshaders = 2 # two passes\nshader0 = \"a b.glsl\"\nshader1=b.glsl\n", true, {}, {"dir/p"},
       [](GlslPreset *p) {
         // A failed ASSERT leaves only this lambda, so the loop below still frees the preset and
         // goes on to the next case.
         ASSERT_EQ(p->pass_count, 2);
         // Keys count passes from 0 but the array is used from 1, so shader0 lands in passes[1].
         // The quotes are dropped and the space inside them stays.
         EXPECT_STREQ(p->passes[1].shader_path, "a b.glsl");
         EXPECT_STREQ(p->passes[2].shader_path, "b.glsl");
         for (int k = 1; k <= 2; k++) {
           EXPECT_EQ(p->passes[k].scale_x, 1.0f);
           EXPECT_EQ(p->passes[k].scale_y, 1.0f);
           EXPECT_EQ(p->passes[k].wrap_mode, (uint32_t)GL_CLAMP_TO_BORDER);
           // 0 is neither GL_NEAREST nor GL_LINEAR, so a pass without filter_linear can be told
           // from one that turned it off.
           EXPECT_EQ(p->passes[k].filter, 0u);
           EXPECT_EQ(p->passes[k].scale_type_x, GLSL_SCALE_UNSET);
         }
       }},
      {"per-pass scale types and factors",
       "shaders = 2\nscale_type_x1 = Viewport\nscale_type2 = source\nscale_type0 = ABSOLUTE\nscale0 = 300\n"
       "scale_y1 = 0.5\nscale_x1 = 3\nscale_type_y1 = pixels\n",
       true, {"dir/p.glslp:3: Unknown key 'scale_type2'"}, {},
       [](GlslPreset *p) {
         // A key without an axis sets both: scale_type0 and scale0 = 300 fill x and y of the first
         // pass. With two passes the valid indices are 0 and 1, so scale_type2 is unknown.
         EXPECT_EQ(p->passes[1].scale_type_x, GLSL_SCALE_ABSOLUTE);
         EXPECT_EQ(p->passes[1].scale_type_y, GLSL_SCALE_ABSOLUTE);
         EXPECT_EQ(p->passes[1].scale_x, 300.0f);
         EXPECT_EQ(p->passes[1].scale_y, 300.0f);
         EXPECT_EQ(p->passes[2].scale_type_x, GLSL_SCALE_VIEWPORT);
         // "pixels" is no known scale type and leaves this axis unset, while the factor from
         // scale_y1 is still taken.
         EXPECT_EQ(p->passes[2].scale_type_y, GLSL_SCALE_UNSET);
         EXPECT_EQ(p->passes[2].scale_x, 3.0f);
         EXPECT_EQ(p->passes[2].scale_y, 0.5f);
       }},
      {"filters, wrap modes and flags",
       "shaders = 3\nfilter_linear0 = off\nfilter_linear1 = banana\nfilter_linear2 = TRUE\n"
       "wrap_mode0 = clamp\nwrap_mode1 = Repeat\nwrap_mode2 = mirrored\nmipmap_input1 = on\n"
       "frame_count_mod0 = 60\nfloat_framebuffer1 = yes\nsrgb_framebuffer2 = 1\nalias0 = anything\n",
       true, {}, {"Unknown"},
       [](GlslPreset *p) {
         EXPECT_EQ(p->passes[1].filter, (uint32_t)GL_NEAREST);
         // An unrecognised flag value counts as false: "banana" gives GL_NEAREST, not the unset 0.
         EXPECT_EQ(p->passes[2].filter, (uint32_t)GL_NEAREST);
         EXPECT_EQ(p->passes[3].filter, (uint32_t)GL_LINEAR);
         EXPECT_EQ(p->passes[1].wrap_mode, (uint32_t)GL_CLAMP_TO_EDGE);
         EXPECT_EQ(p->passes[2].wrap_mode, (uint32_t)GL_REPEAT);
         // "mirrored" is not a wrap mode the parser knows, so the pass keeps its default.
         EXPECT_EQ(p->passes[3].wrap_mode, (uint32_t)GL_CLAMP_TO_BORDER);
         // "on", "yes" and "1" count as true here, as "TRUE" does for the filter above.
         EXPECT_EQ(p->passes[2].mipmap_input, 1);
         EXPECT_EQ(p->passes[1].mipmap_input, 0);
         EXPECT_EQ(p->passes[1].frame_count_mod, 60);
         EXPECT_EQ(p->passes[2].float_framebuffer, 1);
         EXPECT_EQ(p->passes[3].srgb_framebuffer, 1);
       }},
      {"bad or out-of-range pass indices", "shaders = 2\nscale2 = 2\nscale = 2\nscale1x = 2\nshaders = 3\n", true,
       {":2: Unknown key 'scale2'", ":3: Unknown key 'scale'", ":4: Unknown key 'scale1x'", ":5: Unknown key 'shaders'"},
       {}, [](GlslPreset *p) { EXPECT_EQ(p->pass_count, 2); }},
      {"line without '='", "shaders = 1\njust words\nshader0 = s.glsl\n", true, {"dir/p.glslp:2: Expecting key=value"},
       {}, [](GlslPreset *p) { EXPECT_STREQ(p->passes[1].shader_path, "s.glsl"); }},
      {"lookup textures and their options",
       "shaders = 1\ntextures = mask; scale0 ;lut\nmask = \"masks/a.png\"\nmask_linear = yes\n"
       "mask_wrap_mode = repeat\nmask_mipmap = true\nscale0 = 3\nlut_linear = no\nmask_other = 1\n",
       true, {":9: Unknown key 'mask_other'"}, {},
       [](GlslPreset *p) {
         // Names are split at ';' and the blanks around them dropped, so " scale0 " becomes
         // "scale0".
         ASSERT_EQ(texture_count(p), 3);
         EXPECT_STREQ(p->textures->name, "mask");
         GlslTexture *mask = texture_named(p, "mask");
         EXPECT_STREQ(mask->path, "masks/a.png");
         EXPECT_EQ(mask->filter, (uint32_t)GL_LINEAR);
         EXPECT_EQ(mask->wrap_mode, (uint32_t)GL_REPEAT);
         EXPECT_EQ(mask->mipmap, 1);
         // A pass key is tried before the texture keys.
         EXPECT_EQ(p->passes[1].scale_x, 3.0f);
         // Had the texture taken the key, its path would now be "3".
         EXPECT_EQ(texture_named(p, "scale0")->path, nullptr);
         GlslTexture *lut = texture_named(p, "lut");
         // Options apply to a texture that has no path line of its own.
         EXPECT_EQ(lut->filter, (uint32_t)GL_NEAREST);
         EXPECT_EQ(lut->wrap_mode, (uint32_t)GL_CLAMP_TO_BORDER);
         EXPECT_EQ(lut->path, nullptr);
       }},
      {"eleven textures keep ten; a second list is unknown",
       "shaders = 1\ntextures = t0;t1;t2;t3;t4;t5;t6;t7;t8;t9;t10\ntextures = extra\nt10 = x.png\n", true,
       {":3: Unknown key 'textures'", ":4: Unknown key 't10'"}, {},
       [](GlslPreset *p) {
         EXPECT_EQ(texture_count(p), 10);
         EXPECT_EQ(texture_named(p, "extra"), nullptr);
       }},
      {"parameter declarations and overrides",
       "shaders = 1\nGAIN = 0.2\nparameters = GAIN;BIAS;GAIN\nparameters = BIAS;maskx\nGAIN = 1.75\n"
       "textures = mask\nmask = m.png\nmaskx = 0.5\n",
       true, {":2: Unknown key 'GAIN'"}, {":5:", ":8:"},
       [](GlslPreset *p) {
         // Repeats add nothing, whether within one list (GAIN) or across two (BIAS), and the order
         // of first declaration stays. Unlike textures, a second parameters line is accepted.
         std::vector<std::string> names;
         for (GlslParameter *q = p->parameters; q; q = q->next) names.push_back(q->name);
         EXPECT_EQ(names, (std::vector<std::string>{"GAIN", "BIAS", "maskx"}));
         GlslParameter *gain = glsl_find_parameter(p, "GAIN");
         // GAIN = 0.2 stood before the declaration and was refused as unknown, so only the later
         // line counts.
         EXPECT_EQ(gain->value, 1.75f);
         EXPECT_EQ(gain->overridden, 1);
         EXPECT_EQ(glsl_find_parameter(p, "BIAS")->overridden, 0);
         // "maskx" starts with the texture name but is no texture option: the parameter takes it.
         EXPECT_EQ(glsl_find_parameter(p, "maskx")->value, 0.5f);
         EXPECT_STREQ(texture_named(p, "mask")->path, "m.png");
       }},
  };
  for (const PresetCase &c : cases) {
    SCOPED_TRACE(c.name);
    Parsed r = parse(c.text);
    EXPECT_EQ(r.preset != nullptr, c.loads) << r.err;
    for (const std::string &m : c.messages) EXPECT_NE(r.err.find(m), std::string::npos) << "missing: " << m << "\n" << r.err;
    for (const std::string &m : c.absent) EXPECT_EQ(r.err.find(m), std::string::npos) << "unexpected: " << m << "\n" << r.err;
    if (r.preset && c.check) c.check(r.preset);
    // Runs for the refused cases too, where the preset is null.
    glsl_preset_free(r.preset);
  }
}

TEST(ShaderPresetParse, IndexedKeyLookup) {
  Parsed r = parse("shaders = 12\n");
  ASSERT_TRUE(r.preset);
  GlslPreset *p = r.preset;
  // Index 11 is the last of twelve passes and sits one slot higher, in passes[12].
  EXPECT_EQ(preset_pass_by_indexed_key(p, "scale11", "scale"), &p->passes[12]);
  EXPECT_EQ(preset_pass_by_indexed_key(p, "scale0", "scale"), &p->passes[1]);
  EXPECT_EQ(preset_pass_by_indexed_key(p, "scale12", "scale"), nullptr);
  // Only digits may follow the prefix; otherwise a per-axis key would pass for the plain one.
  EXPECT_EQ(preset_pass_by_indexed_key(p, "scale_x0", "scale"), nullptr);
  EXPECT_EQ(preset_pass_by_indexed_key(p, "Scale0", "scale"), nullptr);
  EXPECT_EQ(preset_pass_by_indexed_key(p, "scale-1", "scale"), nullptr);
  // This number does not fit in 64 bits. It must give null, not wrap round to a valid index.
  EXPECT_EQ(preset_pass_by_indexed_key(p, "scale99999999999999999999", "scale"), nullptr);
  glsl_preset_free(p);
}

TEST(ShaderPresetParse, SingleGlslFileIsOnePass) {
  GlslPreset *p = glsl_preset_single("shaders/look.glsl");
  ASSERT_EQ(p->pass_count, 1);
  EXPECT_STREQ(p->passes[1].shader_path, "shaders/look.glsl");
  EXPECT_EQ(p->passes[1].scale_x, 1.0f);
  EXPECT_EQ(p->passes[1].wrap_mode, (uint32_t)GL_CLAMP_TO_BORDER);
  // The path already holds its directory, so resolving must not add it again and give
  // "shaders/shaders/look.glsl".
  char *resolved = glsl_resolve(p->base_path, p->passes[1].shader_path);
  EXPECT_STREQ(resolved, "shaders/look.glsl");
  free(resolved);
  glsl_preset_free(p);
}

TEST(ShaderPresetParse, ResolvesBesideThePreset) {
  // The part up to the preset's last slash is put before a relative name. A preset without a slash
  // adds nothing, and an absolute name is left as it is.
  char *a = glsl_resolve("dir/sub/p.glslp", "inc/a.glsl");
  char *b = glsl_resolve("p.glslp", "a.glsl");
  char *c = glsl_resolve("dir/p.glslp", "/abs/a.glsl");
  EXPECT_STREQ(a, "dir/sub/inc/a.glsl");
  EXPECT_STREQ(b, "a.glsl");
  EXPECT_STREQ(c, "/abs/a.glsl");
  free(a);
  free(b);
  free(c);
}

// Shader sources with includes and parameter declarations, read from a scratch directory.
class ShaderSourceTest : public testing::Test {
protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/shader_src_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    mkdir((dir + "/inc").c_str(), 0755);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  void write(const std::string &name, const std::string &text) {
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_TRUE(f);
    fputs(text.c_str(), f);
    fclose(f);
  }
  // Reads name into a fresh buffer; returns the result, the text and stderr.
  bool read(GlslPreset *p, const std::string &name, std::string *text, std::string *err) {
    TextBuffer buf = {};
    testing::internal::CaptureStderr();
    bool ok = glsl_read_source_params(p, (dir + "/" + name).c_str(), &buf);
    *err = testing::internal::GetCapturedStderr();
    // data may be null when nothing was read. The length must then be 0, because assign copies
    // that many bytes from the empty literal.
    text->assign(buf.data ? buf.data : "", buf.length);
    free(buf.data);
    return ok;
  }
};

TEST_F(ShaderSourceTest, IncludesAndParameterPragmas) {
  write("pass.glsl", "#version 330 core\n  #include \"inc/a.glsl\"\n"
                     "#pragma parameter GAIN \"Overall gain\" 0.5 0.0 2.0\r\nvoid main() {}\n");
  // b.glsl is looked for beside the file that includes it, so it is found in inc. Quotes round the
  // name are optional, and words after the maximum are ignored.
  write("inc/a.glsl", "// a\n#include b.glsl\n#pragma parameter BIAS \"Bias\" -0.25 -1 1 extra words\n");
  write("inc/b.glsl", "// b\n#pragma parameter GAIN \"again\" 0.75 0.1 3.0\n");
  Parsed r = parse("shaders = 1\nparameters = BIAS\nBIAS = 0.9\n");
  ASSERT_TRUE(r.preset);
  std::string text, err;
  EXPECT_TRUE(read(r.preset, "pass.glsl", &text, &err)) << err;
  EXPECT_EQ(text, "#version 330 core\n// a\n// b\nvoid main() {}\n");
  EXPECT_EQ(err, "");
  GlslParameter *bias = glsl_find_parameter(r.preset, "BIAS");
  EXPECT_EQ(bias->value, 0.9f); // the preset's override wins over the pragma
  EXPECT_EQ(bias->minimum, -1.0f);
  EXPECT_EQ(bias->maximum, 1.0f);
  GlslParameter *gain = glsl_find_parameter(r.preset, "GAIN");
  ASSERT_TRUE(gain);
  EXPECT_EQ(gain->value, 0.5f); // the outer pragma comes after the included one
  EXPECT_EQ(gain->minimum, 0.0f);
  EXPECT_EQ(gain->maximum, 2.0f);
  EXPECT_EQ(bias->next, gain); // declared by the preset first, then by the sources in order
  glsl_preset_free(r.preset);
}

TEST_F(ShaderSourceTest, MissingIncludeIsReportedAndLeftOut) {
  write("pass.glsl", "one\n#include \"nowhere.glsl\"\ntwo\n");
  GlslPreset *p = glsl_preset_single("x.glsl");
  std::string text, err;
  // A missing include is not fatal to the read; a missing top-level file, below, is.
  EXPECT_TRUE(read(p, "pass.glsl", &text, &err));
  EXPECT_EQ(text, "one\ntwo\n");
  EXPECT_NE(err.find("Unable to read file '" + dir + "/nowhere.glsl'"), std::string::npos) << err;
  EXPECT_FALSE(read(p, "absent.glsl", &text, &err));
  EXPECT_EQ(text, "");
  glsl_preset_free(p);
}

TEST_F(ShaderSourceTest, SelfIncludeFailsWithAMessage) {
  write("loop.glsl", "x\n#include \"loop.glsl\"\n");
  // These two include each other, and the path passes through the inc folder that SetUp made. The
  // nesting limit ends the loop.
  write("ping.glsl", "#include \"inc/../pong.glsl\"\n");
  write("pong.glsl", "#include ping.glsl\n");
  GlslPreset *p = glsl_preset_single("x.glsl");
  std::string text, err;
  EXPECT_FALSE(read(p, "loop.glsl", &text, &err));
  EXPECT_NE(err.find("#include nested deeper than 16 levels"), std::string::npos) << err;
  EXPECT_FALSE(read(p, "ping.glsl", &text, &err));
  EXPECT_NE(err.find("nested deeper"), std::string::npos) << err;
  glsl_preset_free(p);
}

TEST_F(ShaderSourceTest, SixteenLevelsStillRead) {
  // l0 includes l1 and so on until l15 includes l16: sixteen includes below the first file,
  // exactly the limit.
  for (int i = 0; i < 16; i++) write("l" + std::to_string(i) + ".glsl", "#include l" + std::to_string(i + 1) + ".glsl\n");
  write("l16.glsl", "deepest\n");
  GlslPreset *p = glsl_preset_single("x.glsl");
  std::string text, err;
  EXPECT_TRUE(read(p, "l0.glsl", &text, &err)) << err;
  EXPECT_EQ(text, "deepest\n");
  glsl_preset_free(p);
}

TEST(ShaderPresetPath, ShippedPathsAreTriedBesideTheExecutableFirst) {
  // The process number keeps the name apart from other runs, so the first lookup finds no probe of
  // theirs.
  const std::string name = "assets/shaders/path_probe_" + std::to_string(getpid()) + ".glslp";
  char *plain = glsl_preset_path(name.c_str());
  EXPECT_EQ(std::string(plain), name); // nothing beside the executable: the path as given
  free(plain);
  const std::string beside = std::string(VX_BIN_DIR) + "/" + name;
  ASSERT_EQ(system(("mkdir -p '" + std::string(VX_BIN_DIR) + "/assets/shaders'").c_str()), 0);
  FILE *f = fopen(beside.c_str(), "wb");
  ASSERT_TRUE(f);
  // An empty file will do, since the lookup returns a path and not the contents.
  fclose(f);
  char *found = glsl_preset_path(name.c_str());
  EXPECT_EQ(std::string(found), beside);
  free(found);
  remove(beside.c_str());
  // A path that has assets/shaders further in, not at its start, comes back as given.
  char *other = glsl_preset_path("my/assets/shaders/x.glslp");
  EXPECT_STREQ(other, "my/assets/shaders/x.glslp");
  free(other);
}
