// Package checks and the install, on fixtures made at test time by Python's zipfile and by
// Info-ZIP, installed over a scratch program folder whose player files must survive.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "launcher/update_config.h"
#include "launcher/update_install.h"
#include "launcher/update_package.h"
#include "launcher/updater/update_fixture.h"

namespace {

using update_test::digest_of;
using update_test::read_bytes;
using update_test::snapshot;

// The two refusals are told apart by text: this one for a package whose structure or names are not
// accepted, the next for an entry whose data cannot be unpacked as declared.
const char kInvalid[] = "el paquete no es válido";
const char kDamaged[] = "el paquete está dañado";
const char kNewExe[] = "#!/bin/sh\necho new program\n";

// The player's own files in a program folder, which no update replaces.
const char *const kPlayerFiles[] = {"config.ini",
                                    "config.local.ini",
                                    "keybinds.ini",
                                    "engine.cfg",
                                    "rom.cfg",
                                    "rom/juego.sfc",
                                    "saves/a.srm",
                                    "mods/preloaded/state.toml",
                                    "screenshots/shot.bmp",
                                    "last_run_report.json",
                                    "crash_report_20250101_101010.json",
                                    "vantorix-desktop.ini",
                                    "vantorix-desktop.keybinds.ini",
                                    "assets/launcher/logo.png"};

// A program folder as the player has it: the running program (renamed by the player), an
// older font, and the player's own files.
struct ProgramFolder {
  std::string root;
  UpdatePaths paths;
  ProgramFolder(const TempTree &tree, const std::string &name) {
    root = tree.mkdir(name);
    tree.write(name + "/Karvelo Renamed", "old program");
    tree.write(name + "/assets/fonts/a.ttf", "old font");
    // Each file holds its own path, so a file that was replaced, or swapped with another, no
    // longer matches.
    for (const char *file : kPlayerFiles) tree.write(name + "/" + file, std::string("player's ") + file);
    // The paths follow the renamed executable, so an install has to put the package's program
    // under the player's name for it, not under the name it has in the package.
    paths = update_paths_for(root + "/Karvelo Renamed");
  }
};

// A refusal of the archive's structure or its package folder touches nothing; one of an
// entry inside it also removes the staging folder that an earlier try left.
enum class Outcome { installed, invalid_archive, invalid, damaged };

// One archive and what installing it must lead to. The fixture name also names the archive file
// and the program folder made for it.
struct Case {
  const char *fixture;
  Outcome outcome;
  const char *installed_file;  // a file the install must bring (relative), or none
};

// Installs each fixture into a fresh program folder, which holds the staging folder of an
// earlier try, and checks the outcome: an install brings the new executable with its run bit
// and keeps the player's files; a refusal leaves the folder as it was.
void check_cases(const TempTree &tree, const std::string &fixtures, const std::vector<Case> &cases) {
  // A folder of its own for each fixture keeps one install from hiding what another left behind.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fixture);
    ProgramFolder program(tree, std::string("program_") + c.fixture);
    // An old executable from an earlier update must not block the install; on success the program
    // just replaced takes its place.
    tree.write(std::string("program_") + c.fixture + "/Karvelo Renamed.old", "stale");
    tree.write(std::string("program_") + c.fixture + "/update-tmp/leftover", "from an earlier try");
    // Taken after the leftovers are written, so a refusal is measured against a folder that
    // already holds them.
    auto before = snapshot(program.root);
    std::vector<uint8_t> bytes = read_bytes(fixtures + "/" + c.fixture + ".zip");
    // Guards against a fixture that was not made, which would otherwise pass as a refused archive.
    // The assertion ends only this function; the calling test goes on.
    ASSERT_FALSE(bytes.empty());
    std::string error;
    // The digest is computed from these same bytes, so it matches and any refusal comes from the
    // package checks.
    bool ok = update_install_package(bytes, digest_of(bytes), program.paths, &error);
    if (c.outcome != Outcome::installed) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.outcome == Outcome::damaged ? kDamaged : kInvalid);
      // Past the structure checks the staging folder is cleared before the entries are examined,
      // so the earlier try's leftovers are taken out of the expected state. For invalid_archive
      // they must still be there.
      if (c.outcome != Outcome::invalid_archive) {
        before.erase("update-tmp");
        before.erase("update-tmp/leftover");
      }
      EXPECT_EQ(snapshot(program.root), before);
      continue;
    }
    EXPECT_TRUE(ok) << error;
    if (!ok) continue;
    EXPECT_EQ(TempTree::read(program.paths.exe), kNewExe);
    // The replaced program is kept beside the new one, and the "stale" text written above is gone.
    EXPECT_EQ(TempTree::read(program.paths.old_exe), "old program");
    struct stat st;
    ASSERT_EQ(stat(program.paths.exe.c_str(), &st), 0);
    // Only the permission bits are compared; without the run bit the updated program could not be
    // started.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // A finished install leaves neither its staging folder nor its backup, including the leftover
    // placed there before it.
    EXPECT_FALSE(std::filesystem::exists(program.paths.staging));
    EXPECT_FALSE(std::filesystem::exists(program.paths.backup));
    if (c.installed_file) {
      EXPECT_TRUE(std::filesystem::is_regular_file(program.root + "/" + c.installed_file));
    }
    for (const char *file : kPlayerFiles)
      EXPECT_EQ(TempTree::read(program.root + "/" + file), std::string("player's ") + file);
  }
}

// Builds the list of archives to make from the cases themselves, so a case cannot be added without
// its fixture being requested.
std::vector<std::string> names_of(const std::vector<Case> &cases) {
  std::vector<std::string> names;
  for (const Case &c : cases) names.push_back(c.fixture);
  return names;
}

TEST(UpdatePackage, PythonZipfileFixtures) {
  TempTree tree;
  std::string fixtures = tree.mkdir("fixtures");
  const std::vector<Case> cases = {
      {"deflated", Outcome::installed, "assets/fonts/a.ttf"},
      {"stored", Outcome::installed, "assets/fonts/a.ttf"},
      {"first_entry_file", Outcome::installed, "readme.txt"},
      {"data_descriptors", Outcome::installed, "assets/fonts/a.ttf"},
      {"long_comment", Outcome::installed, "assets/fonts/a.ttf"},
      {"double_slash", Outcome::installed, "docs/notes.txt"},
      {"player_data", Outcome::installed, nullptr},
      {"local_header_differs", Outcome::installed, nullptr},
      // The ZIP reader turns a NUL inside a name into a space: the name is never cut short.
      {"nul_name", Outcome::installed, "a b"},
      {"empty", Outcome::invalid_archive, nullptr},
      {"too_short", Outcome::invalid_archive, nullptr},
      {"truncated", Outcome::invalid_archive, nullptr},
      {"end_record_far", Outcome::invalid_archive, nullptr},
      {"no_folder", Outcome::invalid_archive, nullptr},
      {"absolute", Outcome::invalid_archive, nullptr},
      {"name_dotdot", Outcome::invalid, nullptr},
      {"name_inner_dotdot", Outcome::invalid, nullptr},
      {"name_dot", Outcome::invalid, nullptr},
      {"name_backslash", Outcome::invalid, nullptr},
      {"name_drive", Outcome::invalid, nullptr},
      {"name_rooted", Outcome::invalid, nullptr},
      {"duplicate", Outcome::invalid, nullptr},
      {"case_collision", Outcome::invalid, nullptr},
      {"file_and_folder", Outcome::invalid, nullptr},
      {"two_top_folders", Outcome::invalid, nullptr},
      {"no_exe", Outcome::invalid, nullptr},
      {"exe_in_subfolder", Outcome::invalid, nullptr},
      {"exe_other_case", Outcome::invalid, nullptr},
      {"bad_crc", Outcome::damaged, nullptr},
      {"inflates_longer", Outcome::damaged, nullptr},
      {"stored_sizes_differ", Outcome::damaged, nullptr},
      {"deflated_data_cut", Outcome::damaged, nullptr},
      {"deflated_empty_data", Outcome::damaged, nullptr},
      {"bzip2_method", Outcome::damaged, nullptr},
      {"data_outside", Outcome::damaged, nullptr},
  };
  // Must come before check_cases, which reads the archives from this folder; a failure here stops
  // the test instead of failing every case.
  ASSERT_TRUE(update_test::make_packages(fixtures, names_of(cases), update_exe_name));
  check_cases(tree, fixtures, cases);
}

// The limit on one entry is inclusive: 64 MiB installs and a larger entry counts as damaged. The
// total across entries is a separate check with its own result, invalid.
TEST(UpdatePackage, SizeLimitsAndZipBomb) {
  TempTree tree;
  std::string fixtures = tree.mkdir("fixtures");
  const std::vector<Case> cases = {
      {"exactly_64mib", Outcome::installed, "big.bin"},
      {"over_64mib", Outcome::damaged, nullptr},
      {"bomb_total", Outcome::invalid, nullptr},
  };
  ASSERT_TRUE(update_test::make_packages(fixtures, names_of(cases), update_exe_name));
  check_cases(tree, fixtures, cases);
  // The folder name is the one check_cases builds from the fixture name. The size shows that the
  // entry at the limit was written whole: 64 << 20 = 67108864 bytes.
  EXPECT_EQ(std::filesystem::file_size(tree.path("program_exactly_64mib/big.bin")), 64u << 20);
}

TEST(UpdatePackage, InfoZipFixtures) {
  TempTree tree;
  std::string fixtures = tree.mkdir("fixtures");
  tree.write("src/pkg/" + std::string(update_exe_name), kNewExe);
  // A long run of one letter shrinks well, so the default archive really holds deflated data and
  // differs from the one made with -0.
  tree.write("src/pkg/assets/fonts/a.ttf", std::string(5000, 'f'));
  tree.write("src/pkg/docs/leeme.txt", "hola\n");
  // Written outside src, so it does not become an entry of the package.
  std::string comment = tree.write("comment.txt", "Karvelo PC package\n");
  // Archives src rather than src/pkg, which makes pkg the single top folder that a package must
  // have. The last argument names a file to feed to the zip program.
  auto zip = [&](const std::string &name, std::vector<std::string> flags, const std::string &in = "") {
    return update_test::zip_folder(tree.path("src"), fixtures + "/" + name + ".zip", flags, in);
  };
  ASSERT_TRUE(zip("izip_deflated", {}));
  ASSERT_TRUE(zip("izip_stored", {"-0"}));
  // With -fd the sizes and checksum follow the data of an entry, and with -fz below the archive
  // carries ZIP64 fields; both must install like the plain one.
  ASSERT_TRUE(zip("izip_descriptors", {"-fd"}));
  ASSERT_TRUE(zip("izip_zip64", {"-fz"}));
  // The -z flag reads the archive comment from standard input, hence the extra file.
  ASSERT_TRUE(zip("izip_comment", {"-z"}, comment));
  // Encrypted entries have acceptable names and structure, so the refusal comes as damaged, when
  // their data is read.
  ASSERT_TRUE(zip("izip_encrypted", {"-P", "secret"}));
  check_cases(tree, fixtures,
              {
                  {"izip_deflated", Outcome::installed, "docs/leeme.txt"},
                  {"izip_stored", Outcome::installed, "docs/leeme.txt"},
                  {"izip_descriptors", Outcome::installed, "docs/leeme.txt"},
                  {"izip_zip64", Outcome::installed, "docs/leeme.txt"},
                  {"izip_comment", Outcome::installed, "docs/leeme.txt"},
                  {"izip_encrypted", Outcome::damaged, nullptr},
              });
}

TEST(UpdatePackage, DigestMustMatchExactly) {
  TempTree tree;
  std::string fixtures = tree.mkdir("fixtures");
  ASSERT_TRUE(update_test::make_packages(fixtures, {"deflated"}, update_exe_name));
  std::vector<uint8_t> bytes = read_bytes(fixtures + "/deflated.zip");
  std::string good = digest_of(bytes);
  std::string upper = good;
  // Uppercases the prefix as well; the next line puts the 7 characters of "sha256:" back, so only
  // the hex digits differ from the good digest.
  for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  upper.replace(0, 7, "sha256:");
  std::string other = good;
  // Changes the last digit to one that surely differs: 0 becomes 1, and anything else becomes 0.
  other.back() = other.back() == '0' ? '1' : '0';
  // In turn: uppercase digits, one digit short, one too many, one wrong, no prefix, another
  // algorithm's prefix, and no digest at all.
  for (const std::string &digest : {upper, good.substr(0, good.size() - 1), good + "0", other,
                                    good.substr(7), std::string("sha1:") + good.substr(7), std::string()}) {
    SCOPED_TRACE(digest);
    ProgramFolder program(tree, "program");
    // No staging folder exists here, so the equal snapshots below also show that a wrong digest is
    // refused before one is created.
    auto before = snapshot(program.root);
    std::string error;
    EXPECT_FALSE(update_install_package(bytes, digest, program.paths, &error));
    EXPECT_EQ(error, "la descarga llegó dañada");
    EXPECT_EQ(snapshot(program.root), before);
  }
}

TEST(UpdatePackage, FailedMoveRollsEverythingBack) {
  TempTree tree;
  std::string fixtures = tree.mkdir("fixtures");
  // The package brings a file "docs" where the program folder has a folder of that name, after
  // a replaced font and a new folder: the install must undo both.
  tree.write("src/pkg/" + std::string(update_exe_name), kNewExe);
  // Replaces a font that the program folder already has, so undoing the install means bringing
  // back the old contents and not just deleting what was added.
  tree.write("src/pkg/assets/fonts/a.ttf", "new font");
  tree.write("src/pkg/newdir/deeper/x.txt", "x");
  // A file cannot be renamed over a folder that has something in it, so this entry passes the
  // package checks and fails only while files are being placed.
  tree.write("src/pkg/docs", "a file");
  ASSERT_TRUE(update_test::zip_folder(tree.path("src"), fixtures + "/conflict.zip"));

  ProgramFolder program(tree, "program");
  // Makes docs a folder with contents, the obstacle for the package's file of that name.
  tree.write("program/docs/manual.txt", "manual");
  tree.write("program/update-tmp/leftover", "from an earlier try");
  auto before = snapshot(program.root);
  // The staging folder is cleared even when the install fails, so the earlier try's leftovers are
  // not expected back.
  before.erase("update-tmp");
  before.erase("update-tmp/leftover");
  std::vector<uint8_t> bytes = read_bytes(fixtures + "/conflict.zip");
  std::string error;
  EXPECT_FALSE(update_install_package(bytes, digest_of(bytes), program.paths, &error));
  // A text of its own: the package was valid, and the failure came while placing its files.
  EXPECT_EQ(error, "no se pudieron actualizar todos los archivos, así que se ha deshecho la actualización");
  // Covers the executable, the old font and the absence of newdir, so a partial undo fails here.
  EXPECT_EQ(snapshot(program.root), before);
}

TEST(UpdatePackage, PlayerDataNames) {
  // Letter case does not matter, and a folder such as rom or saves counts both by itself and with
  // everything below it.
  for (const char *name : {"config.ini", "Config.INI", "config.local.ini", "keybinds.ini", "engine.cfg", "rom.cfg",
                           "rom", "rom/juego.sfc", "ROM/x", "saves", "saves/a/b.srm", "mods/preloaded/state.toml",
                           "screenshots", "screenshots/screenshot_20250101_101010_000.bmp", "last_run_report.json",
                           "crash_report_20250101_101010.json", "crash_minidump_20250101_101010.dmp",
                           "vantorix-desktop.ini", "vantorix-desktop.local.ini", "vantorix-desktop.keybinds.ini",
                           "vantorix-desktop.rom.cfg", "assets/launcher/logo.png"})
    EXPECT_TRUE(update_is_player_data(name)) << name;
  // Near misses that an update may replace: a longer name that starts like a player's file or
  // folder (romfs, savestates.txt), a player's file name inside another folder (assets/rom.cfg),
  // and other files under mods/preloaded.
  for (const char *name : {"config.ini.bak", "romfs/x", "mods/preloaded/kvlo.display/manifest.toml", "assets/rom.cfg",
                           "savestates.txt", "docs/keys.ini", "assets/shaders/crt.glslp", "screenshots.txt",
                           "docs/crash_report_example.json", "assets/launcherfonts/a.ttf"})
    EXPECT_FALSE(update_is_player_data(name)) << name;
}

}  // namespace
