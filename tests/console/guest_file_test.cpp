// The opener of guest files: a regular file (also through a link) opens with its size;
// nothing by the name is a missing file; a folder, a pipe, a device, a loop of links and
// the like are refused with their reason, and none of them is waited on.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "console/guest_file.h"
#include "support/special_files.h"

namespace fs = std::filesystem;

namespace {

struct GuestFile : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    char pattern[] = "/tmp/guest_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string &name) const { return (dir / name).string(); }
};

TEST_F(GuestFile, OpensOnlyRegularFiles) {
  std::ofstream(dir / "game.rom", std::ios::binary) << std::string(3000, 'x');
  fs::create_symlink(dir / "game.rom", dir / "link.rom");
  fs::create_symlink(dir / "gone.rom", dir / "dangling.rom");
  fs::create_symlink(dir / "loop-b", dir / "loop-a");
  fs::create_symlink(dir / "loop-a", dir / "loop-b");
  struct Case {
    std::string name;
    GuestFileResult result;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"game.rom", GUEST_FILE_OPENED, "is open"},
      {"link.rom", GUEST_FILE_OPENED, "is open"},
      {"absent.rom", GUEST_FILE_MISSING, "is missing"},
      {"dangling.rom", GUEST_FILE_MISSING, "is missing"},
      {"game.rom/inside", GUEST_FILE_MISSING, "is missing"},
      {"loop-a", GUEST_FILE_REFUSED, "cannot be opened (Too many levels of symbolic links)"},
      {"", GUEST_FILE_MISSING, "is missing"},
  };
  int n = 0;
  for (const SpecialCase &c : kSpecialCases) {
    std::string name = "special-" + std::to_string(n++);
    ASSERT_TRUE(make_special(path(name), c.kind));
    cases.push_back({name, GUEST_FILE_REFUSED, c.reason});
  }
  for (const Case &c : cases) {
    std::string full = c.name.empty() ? "" : path(c.name);
    GuestFileStatus status{};
    FILE *f = nullptr;
    EXPECT_TRUE(returns_without_waiting([&] { f = guest_file_open(full.c_str(), &status); }, {full})) << c.name;
    EXPECT_EQ(status.result, c.result) << c.name;
    EXPECT_EQ(std::string(status.reason), c.reason) << c.name;
    EXPECT_EQ(f != nullptr, c.result == GUEST_FILE_OPENED) << c.name;
    if (!f) continue;
    EXPECT_EQ(status.size, 3000u) << c.name;
    char head[4] = {};
    EXPECT_EQ(fread(head, 1, 4, f), 4u) << c.name;
    EXPECT_EQ(std::string(head, 4), "xxxx") << c.name;
    fclose(f);
  }
  EXPECT_EQ(guest_file_open(nullptr, nullptr), nullptr);
}

}  // namespace
