// The display part of state.toml: the three features of "kvlo.display" for each format and
// motion choice, read back by Python's tomllib, another package's selection kept, and a
// failed write that leaves the old file as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/temp_tree.h"
#include "mods/toml_check.h"
#include "title/display.h"

namespace {

// Builds the exact text one run must produce, so key order and spacing count: keys are
// alphabetical and nothing is padded. Overclock is fixed as enabled because neither choice affects
// it, and only widescreen carries values.
std::string display_json(bool presentation, bool widescreen, const char *aspect) {
  return std::string("[{\"enabled\":true,\"id\":\"overclock\",\"package_id\":\"kvlo.display\"},") +
         "{\"enabled\":" + (presentation ? "true" : "false") +
         ",\"id\":\"presentation-fps\",\"package_id\":\"kvlo.display\"}," + "{\"enabled\":" +
         (widescreen ? "true" : "false") + ",\"id\":\"widescreen\",\"package_id\":\"kvlo.display\",\"values\":{\"aspect\":\"" +
         aspect + "\"}}]";
}

TEST(DisplayState, WritesThePackageForEachChoice) {
  // Format 0 turns widescreen off yet still stores 16:9; 1, 2 and 3 turn it on with 16:9, 21:9 and
  // fit. Format 9 is out of range and gives the same result as 1, and motion 7 shows that a
  // nonzero value other than 1 also enables presentation-fps.
  struct Case {
    int format, motion;
    bool presentation, widescreen;
    const char *aspect;
  } cases[] = {{0, 0, false, false, "16:9"}, {1, 1, true, true, "16:9"}, {2, 0, false, true, "21:9"},
               {3, 7, true, true, "fit"},    {9, 0, false, true, "16:9"}};
  for (const Case &c : cases) {
    // A new tree for each case: the writer merges with an existing file, so a shared one would let
    // an earlier case's state leak into the next.
    TempTree tree;
    std::string path = tree.path("mods/preloaded/state.toml");
    ASSERT_TRUE(kvlo_write_display_state_to(path.c_str(), c.format, c.motion));
    EXPECT_EQ(toml_as_json(path), "{\"feature\":" + display_json(c.presentation, c.widescreen, c.aspect) +
                                      ",\"format_version\":1,\"package\":[{\"id\":\"kvlo.display\",\"version\":\"1.0.0\"}]}")
        << "format " << c.format;
    // A successful write must leave no temporary file beside the result.
    EXPECT_FALSE(std::filesystem::exists(TempTree::temp_of(path)));
  }
}

TEST(DisplayState, KeepsOtherPackagesSelections) {
  TempTree tree;
  // Each [feature.values] table belongs to the [[feature]] just above it, so the order of these
  // lines matters. The path reaches the file as C:\\packs\\a, which TOML reads as C:\packs\a; a
  // writer that lost the escaping would break the check below.
  std::string path = tree.write("state.toml", "format_version = 1\n"
                                              "[[shared_resource]]\nid = \"msu\"\npath = \"C:\\\\packs\\\\a\"\n"
                                              "[[package]]\nid = \"zeta.music\"\nversion = \"2.0.0\"\n"
                                              "[[package]]\nid = \"kvlo.display\"\nversion = \"1.0.0\"\n"
                                              "[[feature]]\npackage_id = \"zeta.music\"\nid = \"tracks\"\nenabled = true\n"
                                              "[feature.values]\nvolume = \"80\"\n"
                                              "[[feature]]\npackage_id = \"kvlo.display\"\nid = \"widescreen\"\n"
                                              "enabled = true\n[feature.values]\naspect = \"fit\"\nrate = \"144\"\n");
  // Format 0 differs from the stored enabled = true and "fit", so a stale widescreen entry would
  // show.
  ASSERT_TRUE(kvlo_write_display_state_to(path.c_str(), 0, 1));
  std::string json = toml_as_json(path);
  // Searching for fragments leaves the order of packages and features free.
  EXPECT_NE(json.find("{\"enabled\":true,\"id\":\"tracks\",\"package_id\":\"zeta.music\",\"values\":{\"volume\":\"80\"}}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"id\":\"zeta.music\",\"version\":\"2.0.0\"}"), std::string::npos) << json;
  EXPECT_NE(json.find("\"shared_resource\":[{\"id\":\"msu\",\"path\":\"C:\\\\packs\\\\a\"}]"), std::string::npos) << json;
  // The display package's own features are replaced; an option value nothing writes stays.
  EXPECT_NE(json.find("{\"enabled\":false,\"id\":\"widescreen\",\"package_id\":\"kvlo.display\",\"values\":{\"aspect\":"
                      "\"16:9\",\"rate\":\"144\"}}"),
            std::string::npos)
      << json;
}

TEST(DisplayState, AFailedWriteLeavesTheOldFile) {
  TempTree tree;
  const std::string old = "format_version = 1\n[[package]]\nid = \"zeta.music\"\nversion = \"2.0.0\"\n";
  std::string path = tree.write("state.toml", old);
  // A folder holding that name blocks the write even for root, which file permissions would not.
  tree.mkdir(TempTree::temp_of("state.toml")); // the temporary file cannot be created
  testing::internal::CaptureStderr();
  EXPECT_FALSE(kvlo_write_display_state_to(path.c_str(), 1, 1));
  // Ends the capture, so the message checked comes from the failed write alone.
  std::string message = testing::internal::GetCapturedStderr();
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_EQ(TempTree::read(path), old);
  // A null or empty path is reported as a failure, not dereferenced or opened.
  EXPECT_FALSE(kvlo_write_display_state_to(nullptr, 1, 1));
  EXPECT_FALSE(kvlo_write_display_state_to("", 1, 1));
}

} // namespace
