// state.toml: the reader's line rules, the writer's exact text, the round trip, the
// replacement that never loses the old file, and tomllib reading what was written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/temp_tree.h"
#include "mods/state_file.h"
#include "toml_check.h"

// Exercises the state text in both directions: this helper reads text into a selection, while
// sample() goes through the writer and must give kGolden exactly. Those two belong together, so a
// change to one needs the matching change to the other. The later tests work on files in a
// temporary tree and cover failed writes, a link at the temporary name and merging one package
// into an existing file. Without a second argument, the reader gets an empty lookup for resources
// that name no feature.
static ModSelection parse(const std::string &text, const ModsResourceFeature &feature_of = {}) {
  ModSelection sel;
  mods_parse_state(text, sel, feature_of);
  return sel;
}

// Gathers the hard cases for the writer: quotes, backslashes, control characters, a dotted key, an
// empty path and a package with no features.
static ModSelection sample(void) {
  ModSelection sel;
  sel.shared_paths["msu.pack"] = "/packs/a \"b\"";
  PackageState &p = sel.states["kvlo.display"];
  p.version = "1.0.0";
  FeatureState &ws = p.features["widescreen"];
  ws.enabled = true;
  ws.values["aspect"] = "21:9";
  // Must be written as a quoted key, because a bare x.y in TOML means a table x holding y.
  ws.values["x.y"] = "dotted";
  ws.resources["pack"] = "C:\\games\\pack\ttab\nline\rcr";
  // An empty path is not written at all, so it cannot survive a round trip.
  ws.resources["unset"] = "";
  p.features["overclock"].enabled = false;
  sel.states["other"].version = "";
  return sel;
}

// Shared resources come first, then packages, features and resources, each sorted by id: overclock
// precedes widescreen though sample() adds it later. [feature.values] has to follow its own
// feature, since TOML attaches it to the latest [[feature]]. Overclock has no values and so gets
// no such table.
static const char kGolden[] = "format_version = 1\n"
                              "\n[[shared_resource]]\nid = \"msu.pack\"\npath = \"/packs/a \\\"b\\\"\"\n"
                              "\n[[package]]\nid = \"kvlo.display\"\nversion = \"1.0.0\"\n"
                              "\n[[package]]\nid = \"other\"\nversion = \"\"\n"
                              "\n[[feature]]\npackage_id = \"kvlo.display\"\nid = \"overclock\"\nenabled = false\n"
                              "\n[[feature]]\npackage_id = \"kvlo.display\"\nid = \"widescreen\"\nenabled = true\n"
                              "\n[feature.values]\naspect = \"21:9\"\n\"x.y\" = \"dotted\"\n"
                              "\n[[resource]]\npackage_id = \"kvlo.display\"\nfeature_id = \"widescreen\"\n"
                              "id = \"pack\"\npath = \"C:\\\\games\\\\pack\\ttab\\nline\\rcr\"\n";

TEST(ModsStateFile, WritesTheGoldenText) { EXPECT_EQ(mods_format_state(sample()), kGolden); }

TEST(ModsStateFile, RoundTripKeepsEverythingAndMarksFeaturesExplicit) {
  ModSelection back = parse(mods_format_state(sample()));
  ModSelection want = sample();
  // The writer leaves out the empty path, so the expected data must drop it as well.
  want.states["kvlo.display"].features["widescreen"].resources.erase("unset");
  EXPECT_EQ(back.shared_paths, want.shared_paths);
  ASSERT_EQ(back.states.size(), 2u);
  for (const auto &[id, pkg] : want.states) {
    const PackageState &got = back.states[id];
    EXPECT_EQ(got.version, pkg.version);
    ASSERT_EQ(got.features.size(), pkg.features.size());
    for (const auto &[fid, f] : pkg.features) {
      const FeatureState &g = got.features.at(fid);
      EXPECT_EQ(g.enabled, f.enabled) << fid;
      // sample() never sets this flag; reading an enabled line from the file does.
      EXPECT_TRUE(g.is_explicit) << fid;
      EXPECT_EQ(g.values, f.values) << fid;
      EXPECT_EQ(g.resources, f.resources) << fid;
    }
  }
}

TEST(ModsStateFile, TomllibReadsTheWrittenFileAsTheSameData) {
  TempTree t;
  std::string path = t.path("state.toml");
  ASSERT_TRUE(mods_write_state_file(path, sample(), nullptr));
  EXPECT_EQ(TempTree::read(path), kGolden);
  // An independent parser must find the same data. Object keys are sorted by the helper, while
  // arrays keep the order of the file.
  EXPECT_EQ(toml_as_json(path),
            "{\"feature\":[{\"enabled\":false,\"id\":\"overclock\",\"package_id\":\"kvlo.display\"},"
            "{\"enabled\":true,\"id\":\"widescreen\",\"package_id\":\"kvlo.display\","
            "\"values\":{\"aspect\":\"21:9\",\"x.y\":\"dotted\"}}],"
            "\"format_version\":1,"
            "\"package\":[{\"id\":\"kvlo.display\",\"version\":\"1.0.0\"},{\"id\":\"other\",\"version\":\"\"}],"
            "\"resource\":[{\"feature_id\":\"widescreen\",\"id\":\"pack\",\"package_id\":\"kvlo.display\","
            "\"path\":\"C:\\\\games\\\\pack\\ttab\\nline\\rcr\"}],"
            "\"shared_resource\":[{\"id\":\"msu.pack\",\"path\":\"/packs/a \\\"b\\\"\"}]}");
}

// "enabled" takes effect on the line where it stands, so it is lost when the ids come after it.
// Only a bare lower-case true counts. An unknown header does not close the feature, so the line
// under [options] still reaches it.
TEST(ModsStateFile, ReaderLineRules) {
  struct Case {
    const char *name, *text;
    bool enabled, is_explicit;
  } cases[] = {
      {"plain", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = true\n", true, true},
      {"crlf", "[[feature]]\r\npackage_id = \"p\"\r\nid = \"f\"\r\nenabled = true\r\n", true, true},
      {"enabled before ids", "[[feature]]\nenabled = true\npackage_id = \"p\"\nid = \"f\"\n", false, false},
      {"upper case", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = TRUE\n", false, false},
      {"quoted", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = \"true\"\n", false, false},
      {"digit", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\nenabled = 1\n", false, false},
      {"unknown header", "[[feature]]\npackage_id = \"p\"\nid = \"f\"\n[options]\nenabled = true\n", true, true},
      {"comment after", "[[feature]]  # c\npackage_id = \"p\" # c\nid = \"f\"\nenabled = true # c\n", true, true},
  };
  for (const Case &c : cases) {
    ModSelection sel = parse(c.text);
    // operator[] creates whatever is missing, so a feature the reader never stored shows up as
    // false and not explicit.
    const FeatureState &f = sel.states["p"].features["f"];
    EXPECT_EQ(f.enabled, c.enabled) << c.name;
    EXPECT_EQ(f.is_explicit, c.is_explicit) << c.name;
  }
}

TEST(ModsStateFile, ValuesStringsAndComments) {
  // A newer format_version does not stop the reading. A # inside quotes is text, and after the
  // closing quote it starts a comment. The unquoted 5 is dropped, and so is "C:\games", because \g
  // is not a known escape. After [[package]] no feature is open, so z has nowhere to go.
  ModSelection sel = parse("format_version = 2\n"
                           "[[feature]]\npackage_id = \"p\"\nid = \"f\"\n"
                           "[feature.values]\na = \"a#b\"\nb = \"ab\" # note\nn = 5\n"
                           "w = \"C:\\\\x\"\nbad = \"C:\\games\"\n"
                           "[[package]]\nid = \"q\"\n[feature.values]\nz = \"lost\"\n");
  const auto &v = sel.states["p"].features["f"].values;
  EXPECT_EQ(v.at("a"), "a#b");
  EXPECT_EQ(v.at("b"), "ab");
  EXPECT_EQ(v.at("w"), "C:\\x");
  EXPECT_EQ(v.count("n"), 0u);
  EXPECT_EQ(v.count("bad"), 0u);
  EXPECT_TRUE(sel.states["q"].features.empty());
  EXPECT_EQ(sel.states.size(), 2u);
}

TEST(ModsStateFile, ResourceWithoutFeatureIdFindsTheDeclaringFeature) {
  // Stands in for the package declarations: it knows one resource and returns an empty name for
  // the rest, which makes the reader drop the "nobody" entry.
  auto feature_of = [](const std::string &pkg, const std::string &res) {
    return pkg == "p" && res == "rom" ? std::string("second") : std::string();
  };
  ModSelection sel = parse("[[resource]]\npackage_id = \"p\"\nid = \"rom\"\npath = \"/r.sfc\"\n"
                           "[[resource]]\npackage_id = \"p\"\nid = \"nobody\"\npath = \"/n\"\n",
                           feature_of);
  const PackageState &p = sel.states["p"];
  ASSERT_EQ(p.features.size(), 1u);
  EXPECT_EQ(p.features.at("second").resources.at("rom"), "/r.sfc");
}

TEST(ModsStateFile, ToTomlQuote) {
  EXPECT_EQ(mods_toml_quote("abc"), "\"abc\"");
  EXPECT_EQ(mods_toml_quote(""), "\"\"");
  // Quote, backslash, tab, newline and carriage return each become a two-character escape.
  EXPECT_EQ(mods_toml_quote("a\"\\\t\n\r"), "\"a\\\"\\\\\\t\\n\\r\"");
}

TEST(ModsStateFile, MissingFileIsEmptyUnreadableFileFails) {
  TempTree t;
  ModSelection sel;
  std::string error;
  // No file yet is a normal start: success with an empty selection. A file that exists but cannot
  // be read must be an error, so the two are never confused.
  EXPECT_TRUE(mods_read_state_file(t.path("state.toml"), sel, {}, &error));
  EXPECT_TRUE(sel.states.empty());
  t.mkdir("state.toml"); // a directory opens but cannot be read
  EXPECT_FALSE(mods_read_state_file(t.path("state.toml"), sel, {}, &error));
  EXPECT_EQ(error, "cannot read mod state");
}

TEST(ModsStateFile, FailedWritesLeaveTheOldFileAlone) {
  TempTree t;
  std::string path = t.write("state.toml", "old state\n");
  std::string error;
  // temp_of gives the name the writer uses for its temporary file; a folder there blocks the write
  // before state.toml is touched.
  t.mkdir(TempTree::temp_of("state.toml")); // the temporary file cannot be created
  EXPECT_FALSE(mods_write_state_file(path, sample(), &error));
  EXPECT_EQ(error, "cannot write mod state");
  EXPECT_EQ(TempTree::read(path), "old state\n");
  // Clears the first obstacle so that the second failure can come only from the target itself.
  std::filesystem::remove(t.path(TempTree::temp_of("state.toml")));
  std::filesystem::remove(path);
  // The folder inside makes state.toml a directory that is not empty, which a rename cannot
  // replace.
  t.mkdir("state.toml/keep"); // a folder at the name is never replaced
  EXPECT_FALSE(mods_write_state_file(path, sample(), &error));
  EXPECT_EQ(error, "cannot write mod state");
  EXPECT_TRUE(std::filesystem::is_directory(t.path("state.toml/keep")));
}

// A link planted at the temporary name (to the player's file or to nothing) is replaced by a
// new file: its target keeps its bytes and state.toml never becomes the link.
TEST(ModsStateFile, APlantedLinkAtTheTemporaryNameIsNotFollowed) {
  // One link points to an existing file, which writing through it would overwrite; the other
  // points to nothing, and writing through it would create the target.
  for (const char *target : {"victim.toml", "missing.toml"}) {
    TempTree t;
    std::string path = t.write("state.toml", "old state\n");
    t.write("victim.toml", "precious\n");
    std::filesystem::create_symlink(t.path(target), t.path(TempTree::temp_of("state.toml")));
    std::string error;
    ASSERT_TRUE(mods_write_state_file(path, sample(), &error)) << error;
    // symlink_status does not follow links, so a link moved onto state.toml would be seen as a
    // link and fail here.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << target;
    EXPECT_EQ(TempTree::read(path), kGolden) << target;
    EXPECT_EQ(TempTree::read(t.path("victim.toml")), "precious\n") << target;
    EXPECT_FALSE(std::filesystem::exists(t.path("missing.toml"))) << target;
  }
}

TEST(ModsStateFile, MergeIntoAMissingFileMakesItsFolder) {
  TempTree t;
  // Neither folder exists yet; the merge has to create both levels.
  std::string path = t.path("mods/preloaded/state.toml");
  PackageState mine;
  mine.version = "1.0.0";
  mine.features["overclock"].enabled = true;
  ASSERT_TRUE(mods_merge_package_state(path, "kvlo.display", mine, nullptr));
  EXPECT_EQ(TempTree::read(path), "format_version = 1\n\n[[package]]\nid = \"kvlo.display\"\nversion = \"1.0.0\"\n"
                                  "\n[[feature]]\npackage_id = \"kvlo.display\"\nid = \"overclock\"\nenabled = true\n");
}

TEST(ModsStateFile, MergeLeavesAnUnreadableFileAlone) {
  TempTree t;
  std::string path = t.mkdir("state.toml");
  std::string error;
  // The merge must stop when the read fails. Going on as if the file were empty would write this
  // package alone and lose the others.
  EXPECT_FALSE(mods_merge_package_state(path, "kvlo.display", PackageState{}, &error));
  EXPECT_EQ(error, "cannot read mod state");
  // The merge gives up before it creates a temporary file.
  EXPECT_FALSE(std::filesystem::exists(TempTree::temp_of(path)));
}

TEST(ModsStateFile, MergeReplacesOnePackageAndKeepsTheOthers) {
  TempTree t;
  std::string path = t.path("state.toml");
  ASSERT_TRUE(mods_write_state_file(path, sample(), nullptr));
  // Says nothing about x.y, the pack path or overclock, which the file already holds.
  PackageState mine;
  mine.version = "1.0.0";
  mine.features["widescreen"].enabled = false;
  mine.features["widescreen"].values["aspect"] = "16:9";
  mine.features["presentation-fps"].enabled = true;
  ASSERT_TRUE(mods_merge_package_state(path, "kvlo.display", mine, nullptr));
  ModSelection back;
  ASSERT_TRUE(mods_read_state_file(path, back, {}, nullptr));
  EXPECT_EQ(back.shared_paths.at("msu.pack"), "/packs/a \"b\"");
  EXPECT_EQ(back.states.count("other"), 1u);
  const PackageState &p = back.states.at("kvlo.display");
  EXPECT_FALSE(p.features.at("widescreen").enabled);
  EXPECT_EQ(p.features.at("widescreen").values.at("aspect"), "16:9");
  // The merge works name by name: aspect is replaced, while values, resources and features that
  // the new state leaves out keep what the file had.
  EXPECT_EQ(p.features.at("widescreen").values.at("x.y"), "dotted");
  EXPECT_EQ(p.features.at("widescreen").resources.at("pack"), "C:\\games\\pack\ttab\nline\rcr");
  EXPECT_TRUE(p.features.at("presentation-fps").enabled);
  // at() throws if the entry is gone, so this also proves that overclock is still stored.
  EXPECT_FALSE(p.features.at("overclock").enabled);
  // rfind with position 0 matches only at the start, so npos means the output does not begin with
  // the helper's error prefix.
  EXPECT_EQ(toml_as_json(path).rfind("ERROR", 0), std::string::npos);
}
