// The atomic writers' temporary files: whatever a stale run or someone else left at the
// temporary name (a file, a link to a file or a folder, a dangling link), the writer gets a
// new regular file there and the link's target is never written; a folder or a pipe at the
// name makes the creation fail and stays as it was.
#include "host/temp_file.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/config_writer.h"
#include "host/config.h"
#include "host/temp_tree.h"

namespace fs = std::filesystem;

namespace {

enum Planted { NOTHING, STALE_FILE, LINK_TO_FILE, DANGLING_LINK, LINK_TO_FOLDER };

// Puts the planted thing at name in the tree; victim.txt ("precious") is what links point at.
void plant(const TempTree &tree, const std::string &name, Planted what) {
  tree.write("victim.txt", "precious");
  tree.mkdir("victim_folder");
  switch (what) {
  case NOTHING: break;
  case STALE_FILE: tree.write(name, "stale bytes of an earlier run"); break;
  case LINK_TO_FILE: fs::create_symlink(tree.path("victim.txt"), tree.path(name)); break;
  case DANGLING_LINK: fs::create_symlink(tree.path("no_such_file"), tree.path(name)); break;
  case LINK_TO_FOLDER: fs::create_symlink(tree.path("victim_folder"), tree.path(name)); break;
  }
}

const Planted kPlanted[] = {NOTHING, STALE_FILE, LINK_TO_FILE, DANGLING_LINK, LINK_TO_FOLDER};

// The link's targets are as planted, and nothing appeared beside or through them.
void expect_targets_untouched(const TempTree &tree, Planted what) {
  EXPECT_EQ(TempTree::read(tree.path("victim.txt")), "precious") << what;
  EXPECT_FALSE(fs::exists(tree.path("no_such_file"))) << what;
  EXPECT_TRUE(fs::is_empty(tree.path("victim_folder"))) << what;
}

TEST(TempFile, WhateverLinkOrFileIsPlantedTheWriterGetsANewFile) {
  for (Planted what : kPlanted) {
    TempTree tree;
    plant(tree, "out.tmp", what);
    FILE *f = temp_file_open(tree.path("out.tmp").c_str());
    ASSERT_NE(f, nullptr) << what;
    fputs("fresh", f);
    ASSERT_EQ(fclose(f), 0);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tree.path("out.tmp")))) << what;
    EXPECT_EQ(TempTree::read(tree.path("out.tmp")), "fresh") << what;
    expect_targets_untouched(tree, what);
  }
}

TEST(TempFile, AFolderOrAPipeAtTheNameFailsAndStays) {
  TempTree tree;
  tree.mkdir("folder.tmp/inside");
  ASSERT_EQ(mkfifo(tree.path("pipe.tmp").c_str(), 0600), 0);
  for (const char *name : {"folder.tmp", "pipe.tmp"}) {
    errno = 0;
    EXPECT_EQ(temp_file_create(tree.path(name).c_str()), -1) << name;
    EXPECT_EQ(errno, EEXIST) << name;
  }
  EXPECT_TRUE(fs::is_directory(tree.path("folder.tmp/inside")));
  EXPECT_TRUE(fs::is_fifo(tree.path("pipe.tmp")));
}

// The engine's config.ini writer through its temporary file: the link planted there is not
// written through, and config.ini becomes a regular file of its own.
TEST(TempFile, ConfigWriterNeitherFollowsNorPublishesAPlantedLink) {
  for (Planted what : kPlanted) {
    TempTree tree;
    tree.enter();
    config_reset();
    plant(tree, TempTree::temp_of("config.ini"), what);
    testing::internal::CaptureStderr();
    WriteConfigFile(tree.path("config.ini").c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tree.path("config.ini")))) << what;
    EXPECT_NE(TempTree::read(tree.path("config.ini")).find("[Graphics]"), std::string::npos) << what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.path(TempTree::temp_of("config.ini"))))) << what;
    expect_targets_untouched(tree, what);
    config_reset();
  }
}

}  // namespace
