// Resource checks and their status texts, the digest cache keyed by path, size and time,
// shared resource paths, and the whole-file reader under the ROM digest.
#include <gtest/gtest.h>

#include "host/cli.h"
#include "mods/resources.h"
#include "mods_fixture.h"

// Runs the resource check against real files in a temporary tree and compares both its result and
// the status text. This helper fixes the feature and resource ids, so a test states only the
// format, whether it is required, the size and the digest. A size of 0 or an empty digest means
// that property is not checked. Later tests cover the digest cache, a path shared between packages
// and the plain file reader.
static Resource resource(const std::string &format, bool required, int64_t size = 0, const std::string &sha = "") {
  Resource r;
  r.feature = "f";
  r.id = "r";
  r.format = format;
  r.required = required;
  r.size = size;
  r.normalized_sha256 = sha;
  return r;
}

TEST(ModsResources, StatusTexts) {
  TempTree t;
  std::string file = t.write("a.bin", "abcd"), dir = t.mkdir("pack");
  Resource sha1 = resource("", true);
  sha1.normalized_sha1 = std::string(40, '0');
  // "required" matters only while no path is chosen: an empty path passes for an optional
  // resource, but a chosen path that is missing fails even then. The four-byte file fails a size
  // of 5 and passes 4. A SHA-1 of forty zeros still passes, because that digest is not compared
  // here.
  struct Case {
    Resource r;
    std::string path;
    bool ok;
    const char *status;
  } cases[] = {
      {resource("folder", true), "", false, "Required: select a folder"},
      {resource("folder", false), "", true, "Not selected"},
      {resource("", true), "", false, "Required: select a file"},
      {resource("directory", true), file, false, "Folder not found"},
      {resource("", false), dir, false, "File not found"},
      {resource("", false), t.path("none"), false, "File not found"},
      {resource("", true, 5), file, false, "File size does not match"},
      {resource("", true, 4), file, true, "Selected"},
      {sha1, file, true, "Selected; identity verified at launch"},
      {resource("folder", true), dir, true, "Selected"},
      {resource("", true, 0, sha256_hex("abcd")), file, true, "ROM verified"},
      {resource("", true, 0, std::string(64, '0')), file, false, "Wrong ROM: select the original supported version"},
  };
  for (const Case &c : cases) {
    // A value no check produces, so a call that left the status unwritten would be noticed.
    std::string status = "unset";
    EXPECT_EQ(mods_resource_check(c.r, c.path, &status), c.ok) << c.status;
    EXPECT_EQ(status, c.status);
  }
}

// A resource is hashed whole, whatever its size and the game ROM's header rule: a size of
// 512 modulo 1024 is no copier header outside the game ROM.
TEST(ModsResources, ResourcesAreHashedWhole) {
  TempTree t;
  // 1536 = 1024 + 512, the length at which a header rule would drop the first 512 bytes.
  std::string bytes(1536, 'r');
  // The pattern repeats every 256 bytes, so the full data and the data without its first 512 bytes
  // differ only in length.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (char)(i * 13 + 1);
  std::string path = t.write("data.bin", bytes);
  std::string without_first = sha256_hex(bytes.substr(512));
  for (int keep : {0, 1}) {
    g_keep_rom_header = keep;
    std::string status;
    EXPECT_TRUE(mods_resource_check(resource("", true, 0, sha256_hex(bytes)), path, &status)) << keep;
    EXPECT_EQ(status, "ROM verified");
    // A new name for each pass, so the cache cannot answer with a digest computed under the other
    // setting.
    std::string other = t.write("other" + std::to_string(keep) + ".bin", bytes);
    EXPECT_FALSE(mods_resource_check(resource("", true, 0, without_first), other, &status)) << keep;
    EXPECT_EQ(status, "Wrong ROM: select the original supported version");
  }
  // The setting is global and would otherwise leak into later tests.
  g_keep_rom_header = 0;
}

TEST(ModsResources, RomSizeLimit) {
  TempTree t;
  std::string path = t.path("big.sfc");
  std::ofstream(path).close();
  std::filesystem::resize_file(path, MODS_ROM_RESOURCE_MAX + 1); // sparse: never read
  std::string status;
  EXPECT_FALSE(mods_resource_check(resource("", true, 0, std::string(64, '0')), path, &status));
  EXPECT_EQ(status, "ROM size is invalid");
  // Exactly at the limit the file is hashed and fails only on its digest, so the limit itself is
  // allowed.
  std::filesystem::resize_file(path, MODS_ROM_RESOURCE_MAX);
  EXPECT_FALSE(mods_resource_check(resource("", true, 0, std::string(64, '0')), path, &status));
  EXPECT_EQ(status, "Wrong ROM: select the original supported version");
}

TEST(ModsResources, DigestIsCachedUntilTheFileChanges) {
  TempTree t;
  std::string path = t.write("rom.sfc", "first");
  Resource r = resource("", true, 0, sha256_hex("first"));
  // Fills the cache for this path, size and time; a null status is accepted.
  ASSERT_TRUE(mods_resource_check(r, path, nullptr));
  auto mtime = std::filesystem::last_write_time(path);
  t.write("rom.sfc", "other"); // same size; with the old time the cached digest stands
  std::filesystem::last_write_time(path, mtime);
  EXPECT_TRUE(mods_resource_check(r, path, nullptr));
  // Five seconds later the time no longer matches the cached entry, so the file is hashed again
  // and "other" is found.
  std::filesystem::last_write_time(path, mtime + std::chrono::seconds(5));
  std::string status;
  EXPECT_FALSE(mods_resource_check(r, path, &status));
  EXPECT_EQ(status, "Wrong ROM: select the original supported version");
}

TEST(ModsResources, SharedKeysServeEveryPackage) {
  ModsRoot m;
  std::string res = "[[resource]]\nfeature = \"f\"\nid = \"msu\"\nlabel = \"M\"\nformat = \"folder\"\n"
                    "shared_key = \"msu.pack\"\nrequired = false\n";
  // Neither feature is enabled, and only bbb has a stored path; aaa must still see it through the
  // common key.
  m.package("aaa", "1.0", feature("f", false, res));
  m.package("bbb", "1.0", feature("f", false, res));
  m.write("mods/state.toml", "[[resource]]\npackage_id = \"bbb\"\nfeature_id = \"f\"\nid = \"msu\"\npath = \"/p\"\n");
  ASSERT_TRUE(m.open());
  const Package &a = *mods_selected_package("aaa");
  EXPECT_EQ(mods_resource_selected_path(a, a.features[0], a.resources[0]), "/p");
  // The path came from a [[resource]] entry of one package, yet it is also filed under the shared
  // key.
  EXPECT_EQ(mods_catalog().selection.shared_paths.at("msu.pack"), "/p");
}

TEST(ModsResources, ReadsWholeFiles) {
  TempTree t;
  // Starts with one byte, so reading the empty file must clear what the caller passed in.
  std::vector<uint8_t> bytes{1};
  std::string error;
  ASSERT_TRUE(mods_read_file(t.write("empty", ""), bytes, &error));
  EXPECT_TRUE(bytes.empty());
  std::string hex;
  ASSERT_TRUE(mods_file_sha256_hex(t.path("empty"), hex, &error));
  // The SHA-256 of empty input.
  EXPECT_EQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_FALSE(mods_read_file(t.path("none"), bytes, &error));
  EXPECT_EQ(error, "cannot open " + t.path("none"));
  std::string big = t.path("huge");
  std::ofstream(big).close();
  // One byte past the limit, with the addition done in the wide type. Resizing sets the length
  // without writing the data.
  std::filesystem::resize_file(big, (uintmax_t)MODS_READ_FILE_MAX + 1);
  EXPECT_FALSE(mods_read_file(big, bytes, &error));
  EXPECT_EQ(error, "archive is too large");
}
