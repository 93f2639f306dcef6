// The title's queries: feature states and option values with their defaults, stored
// values, truncation and the answers before a catalog is open; and the VRAM watch.
#include <gtest/gtest.h>

#include "mods/vram_watch.h"
#include "mods_fixture.h"
#include "ppu/ppu.h"

// These tests ask the title-facing queries for answers and compare both the return code and what
// lands in the caller's buffer. The catalog behind the queries is shared by the whole process, so
// the first test holds only where nothing has opened it yet. The second test opens one on a
// temporary root and reads it back through the same calls. The watch test likewise needs a process
// in which no watch exists when it begins.
TEST(ModsInterface, QueriesBeforeAnOpenAnswerNothing) {
  char out[8] = "keep";
  EXPECT_EQ(mods_feature_enabled("kvlo.display", "widescreen"), 0);
  EXPECT_EQ(mods_option_value("kvlo.display", "widescreen", "aspect", out, sizeof out), 0);
  EXPECT_STREQ(out, "keep");
  EXPECT_STREQ(mods_last_error(), "");
}

TEST(ModsInterface, FeatureAndOptionQueries) {
  ModsRoot m;
  m.package("kvlo.display", "1.0.0",
            feature("widescreen", false) + feature("overclock", true) +
                "[[option]]\nfeature = \"widescreen\"\nid = \"aspect\"\nlabel = \"A\"\ntype = \"choice\"\n"
                "default = \"16:9\"\n[[option.choice]]\nvalue = \"16:9\"\nlabel = \"16:9\"\n"
                "[[option]]\nfeature = \"overclock\"\nid = \"percent\"\nlabel = \"P\"\ntype = \"integer\"\n"
                "min = 100\nmax = 400\nstep = 50\ndefault = 200\n");
  // The stored state names only one of the two features, so the other still answers from its
  // manifest. The stored value is not among the declared choices, which lets the query below show
  // that it is passed through as it stands.
  m.write("mods/state.toml", "[[feature]]\npackage_id = \"kvlo.display\"\nid = \"widescreen\"\nenabled = true\n"
                             "[feature.values]\naspect = \"wide!\"\n");
  ASSERT_TRUE(m.open());
  EXPECT_EQ(mods_feature_enabled("kvlo.display", "widescreen"), 1); // stored over the default
  EXPECT_EQ(mods_feature_enabled("kvlo.display", "overclock"), 1);  // the default
  EXPECT_EQ(mods_feature_enabled("kvlo.display", "nothing"), 0);
  EXPECT_EQ(mods_feature_enabled("nothing", "widescreen"), 0);
  EXPECT_EQ(mods_feature_enabled(nullptr, "widescreen"), 0);
  char out[32];
  ASSERT_EQ(mods_option_value("kvlo.display", "widescreen", "aspect", out, sizeof out), 1);
  EXPECT_STREQ(out, "wide!"); // stored values are not checked against the type
  ASSERT_EQ(mods_option_value("kvlo.display", "overclock", "percent", out, sizeof out), 1);
  EXPECT_STREQ(out, "200");
  // Four bytes hold three characters and the terminator, so "wide!" becomes "wid". A cut value
  // still counts as found and returns 1, while a buffer of size 0 returns 0.
  char small[4];
  ASSERT_EQ(mods_option_value("kvlo.display", "widescreen", "aspect", small, sizeof small), 1);
  EXPECT_STREQ(small, "wid");
  EXPECT_EQ(mods_option_value("kvlo.display", "widescreen", "aspect", small, 0), 0);
  // An option is looked up within its feature: aspect exists, but under widescreen, so asking for
  // it under overclock finds nothing.
  EXPECT_EQ(mods_option_value("kvlo.display", "overclock", "aspect", out, sizeof out), 0);
  EXPECT_EQ(mods_option_value("kvlo.display", "widescreen", nullptr, out, sizeof out), 0);
}

TEST(ModsInterface, TheVramWatchHearsThePpu) {
  EXPECT_EQ(ppuwatch_state(), nullptr);
  PpuState *ppu = ppu_new();
  ASSERT_NE(ppu, nullptr);
  ppu_write(ppu, 0x18, 0x12); // VMDATAL
  const PpuWatchState *watch = ppuwatch_state();
  ASSERT_NE(watch, nullptr);
  EXPECT_EQ(watch->language, "en");
  EXPECT_EQ(watch->mode, "off");
  EXPECT_FALSE(watch->enabled);
  // This writes the high byte of the VRAM data port, after the low byte above. The pointer must
  // stay the same, so a caller may keep it across writes.
  ppu_write(ppu, 0x19, 0x34);
  EXPECT_EQ(ppuwatch_state(), watch); // made once
  free(ppu);
}
