// The launcher's INI reading and editing over tables of texts, line splitting and trimming,
// the atomic write that replaces a file without ever removing it first, and what neither
// reads nor writes a name that is no regular file.
#include <sys/stat.h>

#include "launcher/files.h"
#include "launcher_fixture.h"
#include "support/special_files.h"

TEST(LauncherLines, SplitDropsOneCarriageReturnAndKeepsTheLastPiece) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {""}},
      {"a\n", {"a", ""}},
      {"a\r\nb", {"a", "b"}},
      {"a\r\r\n\nb\r", {"a\r", "", "b"}},
  };
  for (const Case &c : cases) EXPECT_EQ(launcher_split_lines(c.text), c.lines) << c.text;
  EXPECT_EQ(launcher_trim(" \t\r\nx y\n\t "), "x y");
  EXPECT_EQ(launcher_trim(" \t\r\n"), "");
}

TEST(LauncherIni, GetFindsKeysByTheIniRules) {
  const std::string text = "; top comment\n"
                           "[Graphics]\n"
                           "  fullscreen=1  \n"
                           "# Shader = commented\n"
                           "Shader = a.glslp ; not a comment\n"
                           "NoEquals\n"
                           "[graphics]\n"
                           "Other = lower\n"
                           "[Sound]\r\n"
                           "Volume = 55\r\n";
  struct Case {
    const char *section, *key, *value;
    bool found;
  } cases[] = {
      {"Graphics", "Fullscreen", "1", true},
      {"Graphics", "SHADER", "a.glslp ; not a comment", true},
      {"Graphics", "NoEquals", "", false},
      {"Graphics", "Other", "", false},
      {"graphics", "Other", "lower", true},
      {"Sound", "volume", "55", true},
      {"sound", "Volume", "", false},
      {"Missing", "Volume", "", false},
  };
  for (const Case &c : cases) {
    bool found = !c.found;
    EXPECT_EQ(launcher_ini_get(text, c.section, c.key, &found), c.value) << c.section << "/" << c.key;
    EXPECT_EQ(found, c.found) << c.section << "/" << c.key;
  }
}

TEST(LauncherIni, SetReplacesInsertsOrAppends) {
  struct Case {
    const char *why, *text, *section, *key, *value, *expect;
  } cases[] = {
      {"replaced with the caller's key", "[Graphics]\n  fullscreen=0\nShader = x\n", "Graphics", "Fullscreen", "1",
       "[Graphics]\nFullscreen = 1\nShader = x\n"},
      {"inserted after a comment, before the blank line", "[Graphics]\nShader = x\n# note\n\n[Sound]\nVolume = 5\n",
       "Graphics", "Fullscreen", "0", "[Graphics]\nShader = x\n# note\nFullscreen = 0\n\n[Sound]\nVolume = 5\n"},
      {"a lower-case section is another section", "[graphics]\nFullscreen = 0", "Graphics", "Fullscreen", "1",
       "[graphics]\nFullscreen = 0\n\n[Graphics]\nFullscreen = 1\n"},
      {"a commented key is not replaced", "[Sound]\n; Volume = 1\n", "Sound", "Volume", "9",
       "[Sound]\n; Volume = 1\nVolume = 9\n"},
      {"an empty text gets the section", "", "Sound", "Volume", "100", "\n\n[Sound]\nVolume = 100\n"},
      {"only the first match changes", "[A]\nk = 1\nk = 2\n", "A", "K", "3", "[A]\nK = 3\nk = 2\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(launcher_ini_set(c.text, c.section, c.key, c.value), c.expect) << c.why;
}

class LauncherAtomicWrite : public LauncherDirTest {};

TEST_F(LauncherAtomicWrite, ReplacesTheFileByRenameAndLeavesNoTemporary) {
  std::string path = tree.write("config.ini", "old");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // A second name for the old file keeps its content: the target is renamed over, not
  // rewritten in place or deleted first.
  ASSERT_EQ(link(path.c_str(), in_dir("old_copy").c_str()), 0);
  ASSERT_TRUE(launcher_write_file_atomic(path, std::string("new\r\n\0x", 7)));
  EXPECT_EQ(TempTree::read(path), std::string("new\r\n\0x", 7));
  EXPECT_EQ(TempTree::read(in_dir("old_copy")), "old");
  EXPECT_FALSE(exists(TempTree::temp_of("config.ini")));
}

TEST_F(LauncherAtomicWrite, AFailedWriteKeepsTheOldFile) {
  std::string path = tree.write("keybinds.ini", "kept");
  tree.mkdir(TempTree::temp_of("keybinds.ini")); // the temporary cannot be created
  EXPECT_FALSE(launcher_write_file_atomic(path, "lost"));
  EXPECT_EQ(TempTree::read(path), "kept");
  EXPECT_FALSE(launcher_write_file_atomic(in_dir("no/such/folder/x"), "x"));
}

TEST_F(LauncherAtomicWrite, APlantedLinkAtTheTemporaryNameIsNotFollowed) {
  std::string path = tree.write("config.ini", "old");
  tree.write("victim.ini", "precious");
  for (const char *target : {"victim.ini", "missing.ini"}) {
    std::filesystem::remove(in_dir(TempTree::temp_of("config.ini")));
    std::filesystem::create_symlink(in_dir(target), in_dir(TempTree::temp_of("config.ini")));
    ASSERT_TRUE(launcher_write_file_atomic(path, "new")) << target;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) << target;
    EXPECT_EQ(TempTree::read(path), "new") << target;
    EXPECT_EQ(TempTree::read(in_dir("victim.ini")), "precious") << target;
    EXPECT_FALSE(std::filesystem::exists(in_dir("missing.ini"))) << target;
  }
}

TEST_F(LauncherAtomicWrite, ReadIsByteForByteAndFailsOnMissingFiles) {
  std::string text(20000, 'a');
  text[8191] = '\r';
  text[8192] = '\n';
  text[10000] = '\0';
  std::string path = tree.write("big.bin", text), out = "untouched";
  ASSERT_TRUE(launcher_read_file(path, out));
  EXPECT_EQ(out, text);
  out = "untouched";
  EXPECT_FALSE(launcher_read_file(in_dir("missing"), out));
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(launcher_exe_path_string("rom.cfg"), in_dir("rom.cfg"));
}

// The launcher reads the player's files (settings, keys, rom.cfg) as the game run does: a
// folder, a pipe or a device under the name is passed over at once and named. A write over a
// folder or a pipe fails and leaves it as it was; a link (here to a device) is replaced by a
// file of its own, and the device is never written.
TEST_F(LauncherAtomicWrite, WhatIsNoRegularFileIsNeitherReadNorReplaced) {
  std::vector<SpecialRun> runs = run_on_specials(in_dir("config.ini"), [](const char *path) {
    std::string text = "untouched";
    bool read = launcher_read_file(path, text);
    bool written = launcher_write_file_atomic(path, "new");
    return (int)read + 2 * (int)written + 4 * (int)(text != "untouched");
  });
  for (const SpecialRun &r : runs) {
    bool link = std::string(r.reason) == kSpecialCases[SPECIAL_DEVICE].reason;
    EXPECT_FALSE(r.waited) << r.path;
    EXPECT_EQ(r.result, link ? 2 : 0) << r.path;
    EXPECT_NE(r.said.find("[files] " + r.path + " " + r.reason + ": not read"), std::string::npos) << r.said;
    EXPECT_EQ(std::filesystem::is_regular_file(std::filesystem::symlink_status(r.path)), link) << r.path;
  }
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/zero"));
}
