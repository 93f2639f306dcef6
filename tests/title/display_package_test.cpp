// The display package the program ships: its manifest read by the mod manager's reader, and
// a catalog holding it that turns the display state the title writes into a committed plan
// whose plugins set the display settings once activated.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/temp_tree.h"
#include "mods/catalog.h"
#include "mods/manifest.h"
#include "mods/registry.h"
#include "standin/standin.h"
#include "title/descriptor.h"
#include "title/display.h"
#include "title/identity.h"

namespace {

const std::string k_relative = "packages/kvlo.display/1.0.0/manifest.toml";
// Built from k_relative, so it has to stay below it: objects in one source file are initialised in
// the order they are written.
const std::string k_shipped = std::string(VX_SOURCE_DIR) + "/title/mods/" + k_relative;

TEST(DisplayPackage, ManifestDeclaresTheTitlesFeaturesForBothEditions) {
  Package p;
  std::string error;
  ASSERT_TRUE(mods_parse_manifest(k_shipped, p, &error)) << error;
  EXPECT_EQ(p.id, "kvlo.display");
  EXPECT_EQ(p.version, "1.0.0"); // the version the display state names
  ASSERT_EQ(p.targets.size(), 2u);
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(p.targets[i].game_id, g_kvlo_descriptor.title_id);
    // Ties the order of the targets to the order of the ROM table: target 0 must carry the digest
    // of row 0, target 1 that of row 1.
    EXPECT_EQ(p.targets[i].rom_sha256, g_kvlo_rom_rows[i].digest);
  }
  struct {
    const char *feature, *plugin, *option;
  } expected[] = {{"widescreen", "kvlo.widescreen", "aspect"},
                  {"presentation-fps", "kvlo.presentation-fps", "rate"},
                  {"overclock", "kvlo.overclock", "percent"}};
  ASSERT_EQ(p.features.size(), 3u);
  for (auto &e : expected) {
    SCOPED_TRACE(e.feature);
    const Feature *f = mods_find_feature(p.features, e.feature);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->plugins, std::vector<std::string>{e.plugin});
    // A plugin name in the manifest must also be registered in the program, or enabling the
    // feature would find no function to run.
    EXPECT_NE(mods_plugin_function(e.plugin), nullptr);
    EXPECT_NE(mods_find_option(p.options, e.feature, e.option), nullptr);
  }
  // Every aspect the title writes is a choice; every rate but "auto" is one the title takes.
  const Option *aspect = mods_find_option(p.options, "widescreen", "aspect");
  for (const char *value : {"16:9", "21:9", "fit"}) EXPECT_TRUE(mods_option_validate_value(*aspect, value, &error)) << error;
  const Option *rate = mods_find_option(p.options, "presentation-fps", "rate");
  EXPECT_EQ(rate->default_value, "auto");
  for (const Choice &c : rate->choices) {
    // "auto" isn't a number; atoi would turn it into 0.
    if (c.value == "auto") continue;
    EXPECT_TRUE(kvlo_set_presentation_fps(1, atoi(c.value.c_str()))) << c.value;
  }
  // The loop left the last rate switched on in a process-wide setting.
  kvlo_set_presentation_fps(0, 0);
  const Option *percent = mods_find_option(p.options, "overclock", "percent");
  EXPECT_EQ(percent->min, 100);
  EXPECT_EQ(percent->max, 400);
  EXPECT_EQ(percent->default_value, "100");
}

TEST(DisplayPackage, BuildInstallsTheManifestBesideThePrograms) {
  std::string installed = std::string(VX_BIN_DIR) + "/mods/preloaded/" + k_relative;
  // Compares the complete contents, so the build has to copy the manifest unchanged.
  EXPECT_EQ(TempTree::read(installed), TempTree::read(k_shipped));
}

class DisplayPackageRun : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char *name : {"KVLO_WIDESCREEN", "KVLO_PRESENT_FPS", "KVLO_OVERCLOCK", "KVLO_DEBUG", "VANTORIX_WS_EXTRA"})
      unsetenv(name);
    sha_ = g_kvlo_descriptor.expected_rom_sha256;
    crc_ = g_kvlo_descriptor.expected_rom_crc32;
    rom_identity_use_table(standin_rows(), 2);
    g_config.DisplayAspect = 0;
  }
  void TearDown() override {
    rom_identity_use_table(nullptr, 0);
    g_kvlo_descriptor.expected_rom_sha256 = sha_;
    g_kvlo_descriptor.expected_rom_crc32 = crc_;
    kvlo_plugin_mods_reset();
  }
  // The descriptor's own pointers, not copies of the text.
  const char *sha_, *crc_;
};

TEST_F(DisplayPackageRun, TheWrittenStateRunsThePluginsItEnables) {
  struct Case {
    int format, motion;
    std::vector<std::string> plugins;
    unsigned mode;
    int width;
  } cases[] = {
      {0, 0, {"kvlo.overclock"}, 0, 256},
      {1, 1, {"kvlo.overclock", "kvlo.presentation-fps", "kvlo.widescreen"}, 1, 342},
      {2, 0, {"kvlo.overclock", "kvlo.widescreen"}, 2, 448},
      {3, 1, {"kvlo.overclock", "kvlo.presentation-fps", "kvlo.widescreen"}, 4, 342},
  };
  std::vector<uint8_t> image = standin_rom();
  ASSERT_FALSE(image.empty());
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " motion " << c.motion);
    // The shipped manifest, with the stand-in edition as a further target, in a fresh root.
    TempTree tree;
    std::string rom = tree.write("Karvelo.smc", std::string(image.begin(), image.end()));
    // Has to come before the manifest is written, because the added target takes its digest from
    // the descriptor.
    kvlo_remember_rom(rom.c_str());
    tree.write("mods/preloaded/" + k_relative, TempTree::read(k_shipped) + "\n[[target]]\ngame_id = \"karvelo\"\n" +
                                                   "rom_sha256 = \"" + g_kvlo_descriptor.expected_rom_sha256 + "\"\n");
    std::string root = tree.path("mods/preloaded");
    ASSERT_TRUE(kvlo_write_display_state_to((root + "/state.toml").c_str(), c.format, c.motion));
    // Values that no case expects: if activation failed to set the mode or the percentage, 3 or
    // 400 would still be there afterwards.
    kvlo_set_widescreen_mode(3);
    kvlo_set_overclock(400);
    ASSERT_EQ(mods_open(root.c_str(), g_kvlo_descriptor.title_id, g_kvlo_descriptor.expected_rom_sha256), 1)
        << mods_last_error();
    ASSERT_EQ(mods_commit(rom.c_str()), 1) << mods_last_error();
    // The commit settles which plugins will run; their effect on the settings is checked after the
    // activation.
    std::vector<std::string> claimed;
    for (const ActivePlugin &a : mods_catalog().published.plugins) {
      EXPECT_EQ(a.package_id, "kvlo.display");
      claimed.push_back(a.plugin_id);
    }
    EXPECT_EQ(claimed, c.plugins);
    mods_activate();
    EXPECT_EQ(kvlo_widescreen_mode(), c.mode);
    EXPECT_EQ(kvlo_mod_widescreen_mode(), c.mode);
    int w = 0, h = 0;
    kvlo_internal_size(1920, 1080, &w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(kvlo_presentation_fps_enabled(), c.motion);
    EXPECT_EQ(kvlo_presentation_fps_rate(), 0); // "auto": follow the display
    EXPECT_EQ(g_kvlo_overclock_percent, 100u);
  }
}

TEST_F(DisplayPackageRun, AnotherRomIsNotATargetOfThePackage) {
  // The shipped manifest as it is: the stand-in edition is none of its targets.
  TempTree tree;
  std::vector<uint8_t> image = standin_rom();
  std::string rom = tree.write("Karvelo.smc", std::string(image.begin(), image.end()));
  kvlo_remember_rom(rom.c_str());
  tree.write("mods/preloaded/" + k_relative, TempTree::read(k_shipped));
  std::string root = tree.path("mods/preloaded");
  ASSERT_TRUE(kvlo_write_display_state_to((root + "/state.toml").c_str(), 1, 0));
  // Opening succeeds even for a ROM the package doesn't target; the mismatch comes out at the
  // commit.
  ASSERT_EQ(mods_open(root.c_str(), g_kvlo_descriptor.title_id, g_kvlo_descriptor.expected_rom_sha256), 1)
      << mods_last_error();
  EXPECT_EQ(mods_commit(rom.c_str()), 0);
  const auto &conflicts = mods_catalog().plan.conflicts;
  ASSERT_EQ(conflicts.size(), 2u); // the two enabled features
  // Format 1 without motion enables widescreen and overclock, and each reports its own conflict
  // under the same key.
  for (const Conflict &k : conflicts) EXPECT_EQ(k.key, "target:karvelo");
}

} // namespace
