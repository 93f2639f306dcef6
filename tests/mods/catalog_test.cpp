// The catalog's open on temporary mods roots: the target check, the package scan and its
// refusals, the version choice and the reset of every open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/resources.h"
#include "mods_fixture.h"

// Drives the opening of a mods root and reads back what it produced. Most tests write packages and
// perhaps a state.toml into a temporary ModsRoot, open it, and then query the catalog, the
// selected version, the feature flags and the last error text. Those results are process-wide
// rather than held by the root, so a test must open its own root before it queries. The two
// version tests need no root and call the comparison directly.
TEST(ModsCatalog, RefusesABadTargetIdentity) {
  ModsRoot m;
  const std::string hex(64, 'a');
  // In order: uppercase digits, 63 digits, 65 digits, an empty title and an empty digest. The
  // digest must be exactly 64 lowercase hex digits.
  const std::pair<std::string, std::string> cases[] = {
      {"kvlo", std::string(64, 'A')}, {"kvlo", hex.substr(1)}, {"kvlo", hex + "a"}, {"", hex}, {"kvlo", ""}};
  for (const auto &[title, digest] : cases) {
    EXPECT_EQ(mods_open(m.root().c_str(), title.c_str(), digest.c_str()), 0);
    EXPECT_STREQ(mods_last_error(), "invalid SNES mod target identity") << digest;
  }
  // Null strings are refused with a plain 0 as well; no message is pinned for them.
  EXPECT_EQ(mods_open(m.root().c_str(), nullptr, nullptr), 0);
}

// The coverage package is listed although nothing was written under mods/packages, and its target
// is the digest of the fixture's own ROM, so it fits whichever game is opened.
TEST(ModsCatalog, EmptyRootHoldsOnlyTheCoveragePackage) {
  ModsRoot m;
  ASSERT_TRUE(m.open()) << mods_last_error();
  EXPECT_TRUE(std::filesystem::is_directory(m.path("mods/packages")));
  const ModCatalog &c = mods_catalog();
  ASSERT_EQ(c.packages.size(), 1u);
  const Package &cov = c.packages.at("vantorix.diagnostics.coverage").at("1.0.0");
  EXPECT_EQ(cov.kind, 1);
  EXPECT_EQ(cov.targets[0].rom_sha256, m.stock);
  EXPECT_EQ(cov.features[0].name, "Coverage Capture");
  EXPECT_STREQ(mods_last_error(), "");
  EXPECT_TRUE(c.plan.ok);
  EXPECT_FALSE(std::filesystem::exists(m.state())); // an open writes nothing
}

// The directory names are the authority: the package sits in dir/1.0, and the manifest must repeat
// both parts. The second case says 1.1 inside a 1.0 directory and fails the whole open, not just
// that package.
TEST(ModsCatalog, ScanRefusals) {
  struct Case {
    const char *name;
    // An empty target stands for the fixture's own digest, so that only the last case fails on its
    // target.
    std::string dir, id, version, target, error;
  } cases[] = {
      {"other id", "foo", "bar", "1.0", "", "package directory does not match manifest: "},
      {"other version", "foo", "foo", "1.1", "", "package directory does not match manifest: "},
      {"engine-owned", "vantorix.diagnostics.coverage", "vantorix.diagnostics.coverage", "1.0", "",
       "Coverage Capture is an engine-owned mod; it cannot be replaced by a package."},
      {"bad target", "foo", "foo", "1.0", std::string(64, 'F'), "manifest has an invalid target"},
  };
  for (const Case &c : cases) {
    ModsRoot m;
    std::string text = "format_version = 1\nid = \"" + c.id + "\"\nversion = \"" + c.version +
                       "\"\nname = \"n\"\n[[target]]\ngame_id = \"kvlo\"\nrom_sha256 = \"" +
                       (c.target.empty() ? m.stock : c.target) + "\"\n" + feature("f", false);
    std::string manifest = m.write("mods/packages/" + c.dir + "/1.0/manifest.toml", text);
    EXPECT_FALSE(m.open()) << c.name;
    std::string want = c.error;
    // An error that ends in a colon and a space is followed by the manifest's path, which is known
    // only once this case's root has been made.
    if (want.ends_with(": ")) want += manifest;
    EXPECT_EQ(mods_last_error(), want) << c.name;
  }
}

// Stray files and directories without a regular manifest are passed over silently, unlike the
// mismatches of ScanRefusals, which fail the open.
TEST(ModsCatalog, SkipsWhatIsNoPackageVersion) {
  ModsRoot m;
  m.write("mods/packages/loose.txt", "x");
  m.write("mods/packages/foo/loose.txt", "x");
  m.mkdir("mods/packages/foo/2.0");                // no manifest
  m.mkdir("mods/packages/foo/3.0/manifest.toml"); // a directory, not a file
  m.package("foo", "1.0", feature("f", false));
  std::string real = m.package("bar", "1.0", feature("f", false));
  // The manifest moves out of the package and a link takes its place, so bar can be found only by
  // following the link.
  std::filesystem::rename(real, m.path("bar.toml"));
  std::filesystem::create_symlink(m.path("bar.toml"), real); // a link to a regular file counts as one
  ASSERT_TRUE(m.open()) << mods_last_error();
  EXPECT_EQ(mods_catalog().packages.count("bar"), 1u);
  // Only 1.0 counts: 2.0 and 3.0 leave no entry behind, not even an empty one.
  EXPECT_EQ(mods_catalog().packages.at("foo").size(), 1u);
}

// 1.10.0 beats 1.9.0 because 10 > 9 as numbers; compared as text, 1.9.0 would win. The features
// are named differently in the two versions, so the flags show which manifest was used.
TEST(ModsCatalog, ChoosesTheNewestVersionByNumberUnlessTheStateNamesOne) {
  ModsRoot m;
  m.package("foo", "1.9.0", feature("old", true));
  m.package("foo", "1.10.0", feature("new", true));
  ASSERT_TRUE(m.open());
  EXPECT_EQ(mods_catalog().packages.at("foo").size(), 2u);
  EXPECT_EQ(mods_selected_package("foo")->version, "1.10.0");
  EXPECT_EQ(mods_feature_enabled("foo", "new"), 1);
  EXPECT_EQ(mods_feature_enabled("foo", "old"), 0);
  // The last pair names 7.0, which is not installed: the newest version, 1.10.0, is used, while
  // the selection goes on saying 7.0.
  for (const auto &[named, chosen] : {std::pair{"1.9.0", "1.9.0"}, {"1.10.0", "1.10.0"}, {"7.0", "1.10.0"}}) {
    m.write("mods/state.toml", std::string("[[package]]\nid = \"foo\"\nversion = \"") + named + "\"\n");
    ASSERT_TRUE(m.open());
    EXPECT_EQ(mods_selected_package("foo")->version, chosen) << named;
    EXPECT_EQ(mods_catalog().selection.states.at("foo").version, named); // a named version is kept
  }
}

// Pins the exact results -1, 0 and 1. Where one version runs out first, it is the lower: 1.0 <
// 1.0.1. A suffix raises a version, so 1.0-beta comes after 1.0, and a leading zero breaks the tie
// between equal numbers: 01.0 < 1.0.
TEST(ModsCatalog, VersionOrder) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {{"1.10.0", "1.9.0", 1}, {"1.9.0", "1.10.0", -1}, {"2", "10", -1},      {"1.0", "1.0.1", -1},
               {"1.0.0", "1.0.0", 0},  {"1.0-beta", "1.0", 1},  {"1.0.a", "1.0.b", -1}, {"01.0", "1.0", -1}};
  for (const Case &c : cases) EXPECT_EQ(mods_compare_versions(c.a, c.b), c.want) << c.a << " " << c.b;
}

// An order, whatever kinds of parts meet: antisymmetric and transitive over every pair and
// triple of the table, so the newest version does not depend on the order of the scan.
TEST(ModsCatalog, VersionOrderIsTotal) {
  const std::vector<std::string> versions = {"2",     "10",   "1a",  "1",    "01",    "1.0", "1.00", "1.0.0", "1.0-beta",
                                             "1.0.a", "1.a",  "a",   "b",    "",      "1..2", "1.2",  "1.10", "10a",
                                             "9.9",   "0",    "00",  "1.0a", "1.-1"};
  // Only the sign matters for the order, so any negative or positive result would do here.
  auto sign = [](int r) { return r < 0 ? -1 : r > 0 ? 1 : 0; };
  for (const std::string &a : versions) {
    EXPECT_EQ(mods_compare_versions(a, a), 0) << a;
    for (const std::string &b : versions) {
      int ab = sign(mods_compare_versions(a, b));
      EXPECT_EQ(ab, -sign(mods_compare_versions(b, a))) << a << " " << b;
      if (a != b) {
        // Different spellings never tie, not even 01 and 1 or 1.0 and 1.00; otherwise the choice
        // between two such directories would fall to the scan order.
        EXPECT_NE(ab, 0) << a << " " << b;
      }
      for (const std::string &c : versions) {
        if (ab < 0 && mods_compare_versions(b, c) < 0) {
          EXPECT_LT(mods_compare_versions(a, c), 0) << a << " < " << b << " < " << c;
        }
      }
    }
  }
  // These three would form a circle if mixed parts were compared as text: 2 < 10 by number, 10 <
  // 1a by text, yet 1a < 2 by text. Putting plain numbers before parts with letters gives 2 < 10 <
  // 1a.
  EXPECT_LT(mods_compare_versions("2", "10"), 0);
  EXPECT_LT(mods_compare_versions("10", "1a"), 0);
  EXPECT_LT(mods_compare_versions("2", "1a"), 0);
}

// The package is deleted between two opens of the same root; neither its catalog entry, its
// selection state nor its enabled flag may survive from the first.
TEST(ModsCatalog, EveryOpenStartsAfresh) {
  ModsRoot m;
  m.package("foo", "1.0", feature("f", true));
  ASSERT_TRUE(m.open());
  std::filesystem::remove_all(m.path("mods/packages/foo"));
  ASSERT_TRUE(m.open());
  EXPECT_EQ(mods_catalog().packages.count("foo"), 0u);
  EXPECT_EQ(mods_catalog().selection.states.count("foo"), 0u);
  EXPECT_EQ(mods_feature_enabled("foo", "f"), 0);
}

TEST(ModsCatalog, UnreadableStateFailsTheOpen) {
  ModsRoot m;
  // A directory in the file's place exists but cannot be read as a file. This is an error, whereas
  // a missing state.toml is fine.
  m.mkdir("mods/state.toml");
  EXPECT_FALSE(m.open());
  EXPECT_STREQ(mods_last_error(), "cannot read mod state");
}

TEST(ModsCatalog, AFailedOpenLeavesNothingToCommitOrQuery) {
  ModsRoot m;
  m.package("foo", "1.0",
            feature("f", true) + "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ndefault = \"true\"\n");
  ASSERT_TRUE(m.open());
  // Shows the feature on after a good open, so that the 0 below can only come from the failed one.
  EXPECT_EQ(mods_feature_enabled("foo", "f"), 1);
  m.mkdir("mods/state.toml");
  ASSERT_FALSE(m.open());
  char out[8];
  EXPECT_EQ(mods_feature_enabled("foo", "f"), 0);
  EXPECT_EQ(mods_option_value("foo", "f", "o", out, sizeof out), 0);
  setenv("VANTORIX_MSU1", "/kept", 1);
  // With nothing loaded the commit succeeds without doing anything: the variable keeps its value
  // and the directory at state.toml stays.
  EXPECT_EQ(mods_commit(m.rom().c_str()), 1);
  EXPECT_STREQ(getenv("VANTORIX_MSU1"), "/kept");
  EXPECT_TRUE(std::filesystem::is_directory(m.state()));
}

// The state's resource blocks carry no feature_id. Version 2.0 is selected as the newest, and
// there the id rom belongs to second; in 1.0 it belongs to first, so looking in the wrong version
// would put the path under the wrong feature. The unknown id does not fail the open.
TEST(ModsCatalog, AResourceBlockWithoutFeatureFindsItInTheSelectedVersion) {
  ModsRoot m;
  m.package("pkg", "2.0",
            feature("first", false) + feature("second", false) +
                "[[external_rom]]\nfeature = \"second\"\nid = \"rom\"\nlabel = \"R\"\nrequired = false\n");
  m.package("pkg", "1.0", feature("first", false, "[[external_rom]]\nfeature = \"first\"\nid = \"rom\"\nlabel = \"R\"\n"));
  m.write("mods/state.toml", "[[resource]]\npackage_id = \"pkg\"\nid = \"rom\"\npath = \"/roms/a.sfc\"\n"
                             "[[resource]]\npackage_id = \"pkg\"\nid = \"unknown\"\npath = \"/x\"\n");
  ASSERT_TRUE(m.open());
  const PackageState &p = mods_catalog().selection.states.at("pkg");
  EXPECT_EQ(p.features.at("second").resources.at("rom"), "/roms/a.sfc");
  EXPECT_TRUE(p.features.at("first").resources.empty());
}

// The host may keep the selection outside the root (a read-only program folder keeps it with
// the player's settings): the open reads it from there and the commit writes it there, the
// root's own file untouched; without the name the root's file serves again.
TEST(ModsCatalog, TheSelectionFileMayLiveOutsideTheRoot) {
  // The state file's name outlives the ModsRoot, so it is cleared on every way out, a failed
  // ASSERT included; otherwise later tests would read this one's file.
  struct Reset {
    ~Reset() { mods_set_state_file(nullptr); }
  } reset;
  ModsRoot m;
  m.package("foo", "1.0", feature("f", false));
  m.write("mods/state.toml", "format_version = 1\n");
  std::string elsewhere =
      m.write("config/state.toml", "[[feature]]\npackage_id = \"foo\"\nid = \"f\"\nenabled = true\n");
  mods_set_state_file(elsewhere.c_str());
  ASSERT_TRUE(m.open()) << mods_last_error();
  EXPECT_EQ(mods_feature_enabled("foo", "f"), 1);
  EXPECT_EQ(mods_commit(m.rom().c_str()), 1) << mods_last_error();
  // The file was written above without format_version, so finding the key proves that the commit
  // rewrote it.
  EXPECT_NE(TempTree::read(elsewhere).find("format_version"), std::string::npos) << "the commit wrote it";
  EXPECT_EQ(TempTree::read(m.state()), "format_version = 1\n");
  mods_set_state_file(nullptr);
  ASSERT_TRUE(m.open());
  EXPECT_EQ(mods_feature_enabled("foo", "f"), 0);
}
