// The commit on temporary mods roots: the ROM check (copier headers included), refusals
// that leave state.toml byte for byte, the MSU-1 pack in VANTORIX_MSU1, the state written,
// variant publication and the activation order.
#include <gtest/gtest.h>

#include <cstddef>

#include "host/cli.h"
#include "mods/commit.h"
#include "mods/vram_watch.h"
#include "mods_fixture.h"
#include "toml_check.h"

// Takes opened mods roots through mods_commit and checks what it leaves behind: the return value,
// the error text, state.toml, VANTORIX_MSU1 and the plugins that mods_activate then runs. The
// order is open, commit, activate; the commit checks the ROM against the target of the last open,
// and plugins run only after a commit that succeeded. Package variants are the exception, since
// they are published by the open itself. The environment variable, the registered hooks and the
// catalog are shared by the whole process, so tests set or clear what they depend on.
static const char kPrevious[] = "format_version = 1\n# the player's file\n";

// The two refusals differ: a file that can be read but has another digest, and a file that cannot
// be opened. Neither writes state.toml, and the commit that follows succeeds and clears the error
// text.
TEST(ModsCommit, ChecksTheRomDigest) {
  ModsRoot m;
  ASSERT_TRUE(m.open());
  EXPECT_EQ(mods_commit(m.write("other.sfc", std::string(32768, 'x')).c_str()), 0);
  EXPECT_STREQ(mods_last_error(), "The selected ROM does not match this mod catalog target.");
  EXPECT_EQ(mods_commit(m.path("missing.sfc").c_str()), 0);
  EXPECT_EQ(mods_last_error(), "cannot open " + m.path("missing.sfc"));
  EXPECT_FALSE(std::filesystem::exists(m.state()));
  EXPECT_EQ(mods_commit(m.rom().c_str()), 1) << mods_last_error();
  EXPECT_STREQ(mods_last_error(), "");
  EXPECT_EQ(mods_commit(""), 1); // no path: no check
  EXPECT_EQ(mods_commit(nullptr), 1);
}

TEST(ModsCommit, AHeaderedRomMatchesItsHeaderlessDigest) {
  ModsRoot m;
  ASSERT_TRUE(m.open());
  // The 512 bytes in front change the file's digest, so it matches only when the commit also
  // hashes what follows them.
  std::string headered = std::string(512, '\0') + m.rom_bytes;
  EXPECT_EQ(mods_commit(m.write("headered.smc", headered).c_str()), 1) << mods_last_error();
  // A size of 1 MiB + 1536 is 512 modulo 1024: the first 512 bytes are a header there too.
  ModsRoot n;
  // The ROM is 1,049,600 bytes, and 1,050,112 with its header. That is 512 modulo 1024 but 1536
  // modulo 32768, so a header test based on 32 KiB banks would miss it.
  n.rom_bytes = std::string(1024 + 1048576, 'q');
  n.stock = sha256_hex(n.rom_bytes);
  ASSERT_TRUE(n.open());
  EXPECT_EQ(mods_commit(n.write("big.smc", std::string(512, 'h') + n.rom_bytes).c_str()), 1) << mods_last_error();
  // One byte short of a header: nothing can be cut off, and the file is refused as it stands.
  EXPECT_EQ(mods_commit(n.write("small.sfc", std::string(511, 'q')).c_str()), 0);
}

// The game ROM is matched as the host loads it (g_keep_rom_header) and, when it carries a
// copier header, without it: a header never makes a supported ROM foreign, and a target
// that names a file with its header is met only while the host keeps headers.
TEST(ModsCommit, TheGameRomIsMatchedAsLoadedAndWithoutItsCopierHeader) {
  // The two files are 32768 and 33280 bytes long, the second being the first behind 512 zero
  // bytes.
  const std::string plain(32768, '\x5a'), headered = std::string(512, '\0') + plain;
  struct Case {
    // With keep 1 the file is tried whole and then without its header; with keep 0 only the
    // headerless bytes count. So a target naming the headered file passes with 1 and fails with 0,
    // and a plain file never matches a headered target.
    int keep;
    std::string target, file;
    bool pass;
  } cases[] = {
      {1, plain, plain, true},     {1, plain, headered, true},  {1, headered, headered, true},
      {0, plain, plain, true},     {0, plain, headered, true},  {0, headered, headered, false},
      {1, headered, plain, false}, {0, plain, std::string(512, '\0') + std::string(32768, 'y'), false},
  };
  for (const Case &c : cases) {
    ModsRoot m;
    m.rom_bytes = c.target;
    // The digest has to be set before the open, which fixes the target that the commit compares
    // with.
    m.stock = sha256_hex(c.target);
    ASSERT_TRUE(m.open());
    // The flag is global, so it is set after the last ASSERT that could leave the loop and put
    // back before the result is judged.
    g_keep_rom_header = c.keep;
    int result = mods_commit(m.write("game.smc", c.file).c_str());
    g_keep_rom_header = 0;
    EXPECT_EQ(result, c.pass ? 1 : 0) << "keep " << c.keep << ", target of " << c.target.size() << " bytes, file of "
                                      << c.file.size() << ": " << mods_last_error();
  }
}

// Both cases start from a feature f that is on by default with an optional pack. The first also
// turns on g, whose resource has no path; the second gives f a folder that does not exist.
TEST(ModsCommit, RefusalsLeaveStateAndEnvironmentUntouched) {
  ModsRoot m;
  m.package("pkg", "1.0",
            feature("f", true, "[[resource]]\nfeature = \"f\"\nid = \"msu\"\nlabel = \"MSU\"\nformat = \"folder\"\n"
                               "identity = \"snes.msu1.pack\"\nrequired = false\n") +
                feature("g", false, "[[resource]]\nfeature = \"g\"\nid = \"rom\"\nlabel = \"ROM\"\n"));
  setenv("VANTORIX_MSU1", "/before", 1);
  struct Case {
    const char *name, *state, *error;
  } cases[] = {
      {"conflict", "[[feature]]\npackage_id = \"pkg\"\nid = \"g\"\nenabled = true\n",
       "Resolve the highlighted mod conflicts before Play."},
      {"missing pack", "[[resource]]\npackage_id = \"pkg\"\nfeature_id = \"f\"\nid = \"msu\"\npath = \"/no/such/pack\"\n",
       "Folder not found"},
  };
  for (const Case &c : cases) {
    // The player's comment line is part of the text. Any rewrite of the file from the parsed
    // selection would lose it, so the comparison below also catches a write of equal meaning.
    std::string text = std::string(kPrevious) + c.state;
    m.write("mods/state.toml", text);
    ASSERT_TRUE(m.open());
    EXPECT_EQ(mods_commit(m.rom().c_str()), 0) << c.name;
    EXPECT_STREQ(mods_last_error(), c.error) << c.name;
    EXPECT_EQ(TempTree::read(m.state()), text) << c.name;
    EXPECT_STREQ(getenv("VANTORIX_MSU1"), "/before") << c.name;
    EXPECT_TRUE(mods_catalog().published.plugins.empty());
  }
  // A state that cannot be written: the environment goes back to what it was.
  m.write("mods/state.toml", kPrevious);
  // A directory at the temporary file's name makes the write itself fail, after the ROM and the
  // selection have passed their checks.
  m.mkdir(TempTree::temp_of("mods/state.toml"));
  ASSERT_TRUE(m.open());
  EXPECT_EQ(mods_commit(m.rom().c_str()), 0);
  EXPECT_STREQ(mods_last_error(), "cannot write mod state");
  EXPECT_STREQ(getenv("VANTORIX_MSU1"), "/before");
  EXPECT_EQ(TempTree::read(m.state()), kPrevious);
}

// The first pack goes by package id, not by the order of writing: bbb is created first and comes
// first in the state, yet aaa wins. Within aaa, x is disabled and passed over, so the pack of y,
// packs/two, is taken.
TEST(ModsCommit, MsuPackOfTheFirstEnabledFeatureOrNone) {
  ModsRoot m;
  auto pack = [](const std::string &f) {
    return "[[resource]]\nfeature = \"" + f + "\"\nid = \"msu\"\nlabel = \"MSU\"\nformat = \"folder\"\n"
           "identity = \"snes.msu1.pack\"\n";
  };
  m.package("bbb", "1.0", feature("f", true, pack("f")));
  m.package("aaa", "1.0", feature("x", false, pack("x")) + feature("y", true, pack("y")));
  std::string first = m.mkdir("packs/one"), second = m.mkdir("packs/two");
  m.write("mods/state.toml", "[[resource]]\npackage_id = \"bbb\"\nfeature_id = \"f\"\nid = \"msu\"\npath = \"" + first +
                                 "\"\n[[resource]]\npackage_id = \"aaa\"\nfeature_id = \"y\"\nid = \"msu\"\npath = \"" +
                                 second + "\"\n");
  // Starts without the variable, so the value checked below must come from this commit.
  unsetenv("VANTORIX_MSU1");
  ASSERT_TRUE(m.open());
  ASSERT_EQ(mods_commit(m.rom().c_str()), 1) << mods_last_error();
  EXPECT_STREQ(getenv("VANTORIX_MSU1"), second.c_str());
  // Without an enabled pack the variable goes, even when it was set before.
  m.write("mods/state.toml", "[[feature]]\npackage_id = \"bbb\"\nid = \"f\"\nenabled = false\n"
                             "[[feature]]\npackage_id = \"aaa\"\nid = \"y\"\nenabled = false\n");
  ASSERT_TRUE(m.open());
  ASSERT_EQ(mods_commit(m.rom().c_str()), 1) << mods_last_error();
  EXPECT_EQ(getenv("VANTORIX_MSU1"), nullptr);
}

// The state gives only the feature and one option value. The commit fills in the rest: enabled
// from the manifest's default, 1.10.0 as the newest version, and the entries of the coverage
// package. The player's o = false is kept over the default true.
TEST(ModsCommit, WritesTheCompletedSelectionAsToml) {
  ModsRoot m;
  m.package("pkg", "1.10.0",
            feature("f", true, "[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\ndefault = \"true\"\n"));
  m.package("pkg", "1.9.0", feature("f", false));
  m.write("mods/state.toml", "[[feature]]\npackage_id = \"pkg\"\nid = \"f\"\n[feature.values]\no = \"false\"\n");
  ASSERT_TRUE(m.open());
  ASSERT_EQ(mods_commit(m.rom().c_str()), 1) << mods_last_error();
  // No temporary file may remain beside state.toml after a successful write.
  EXPECT_FALSE(std::filesystem::exists(m.path(TempTree::temp_of("mods/state.toml"))));
  EXPECT_EQ(toml_as_json(m.state()),
            "{\"feature\":[{\"enabled\":true,\"id\":\"f\",\"package_id\":\"pkg\",\"values\":{\"o\":\"false\"}},"
            "{\"enabled\":false,\"id\":\"capture\",\"package_id\":\"vantorix.diagnostics.coverage\"}],"
            "\"format_version\":1,\"package\":[{\"id\":\"pkg\",\"version\":\"1.10.0\"},"
            "{\"id\":\"vantorix.diagnostics.coverage\",\"version\":\"1.0.0\"}]}");
}

// The empty title makes the open fail. The commit then returns 1 even for a ROM that does not
// exist, which a loaded catalog refuses: with no catalog there is no check, no state file and no
// change to the environment.
TEST(ModsCommit, NotLoadedCommitsNothing) {
  ModsRoot m;
  ASSERT_FALSE(mods_open(m.root().c_str(), "", m.stock.c_str()));
  setenv("VANTORIX_MSU1", "/kept", 1);
  EXPECT_EQ(mods_commit(m.path("missing.sfc").c_str()), 1);
  EXPECT_STREQ(getenv("VANTORIX_MSU1"), "/kept");
  EXPECT_FALSE(std::filesystem::exists(m.state()));
}

// The hooks and plugins are plain functions without arguments, so they record their calls here.
// The vector is cleared between activations to let each comparison see one run only.
static std::vector<std::string> s_calls;
static void reset_hook(void) { s_calls.push_back("reset"); }
static void overclock(void) { s_calls.push_back("kvlo.overclock"); }
static void presentation(void) { s_calls.push_back("kvlo.presentation-fps"); }
static void widescreen(void) { s_calls.push_back("kvlo.widescreen"); }

TEST(ModsCommit, ActivationRunsResetHooksThenPluginsInIdOrder) {
  mods_register_reset_hook(reset_hook);
  // Registering the same hook twice must not run it twice; the expected lists hold a single reset.
  mods_register_reset_hook(reset_hook);
  // Registered in the reverse of id order, and the package lists its features in that order too,
  // so the sorted calls at the end cannot come from either.
  mods_register_trusted_plugin("kvlo.widescreen", widescreen);
  mods_register_trusted_plugin("kvlo.presentation-fps", presentation);
  mods_register_trusted_plugin("kvlo.overclock", overclock);
  ModsRoot m;
  m.package("kvlo.display", "1.0.0",
            feature("widescreen", true) + plugin("widescreen", "kvlo.widescreen") + feature("presentation-fps", true) +
                plugin("presentation-fps", "kvlo.presentation-fps") + feature("overclock", true) +
                plugin("overclock", "kvlo.overclock"));
  ASSERT_TRUE(m.open());
  mods_activate(); // nothing committed yet: the reset hook only
  EXPECT_EQ(s_calls, std::vector<std::string>{"reset"});
  s_calls.clear();
  // A refused commit publishes no plugins, so the activation after it still runs the reset hook
  // alone.
  EXPECT_EQ(mods_commit(m.write("other.sfc", "x").c_str()), 0);
  mods_activate();
  EXPECT_EQ(s_calls, std::vector<std::string>{"reset"});
  s_calls.clear();
  ASSERT_EQ(mods_commit(m.rom().c_str()), 1) << mods_last_error();
  mods_activate();
  EXPECT_EQ(s_calls, (std::vector<std::string>{"reset", "kvlo.overclock", "kvlo.presentation-fps", "kvlo.widescreen"}));
  // The three plugins only record their names; with none asking for cartridge RAM or port
  // filtering, both queries answer 0.
  EXPECT_EQ(mods_cart_ram_size(), 0u);
  EXPECT_EQ(mods_filter_apu_port_write(0x2140, 1), 0);
}

// The variant record's layout is fixed; the registry copies it whole.
static_assert(sizeof(PackageVariantDesc) == 1696);
// The offsets catch what the total size can miss, namely a field that moves or grows into padding.
// The 32-byte source digest, for example, ends at 525 + 32 = 557 while its flag sits at 560, which
// leaves three bytes where a change would not alter the size.
static_assert(offsetof(PackageVariantDesc, module) == 128);
static_assert(offsetof(PackageVariantDesc, save_namespace) == 192);
static_assert(offsetof(PackageVariantDesc, selector_group) == 256);
static_assert(offsetof(PackageVariantDesc, selector_order) == 320);
static_assert(offsetof(PackageVariantDesc, selector_wram_value) == 332);
static_assert(offsetof(PackageVariantDesc, package_id) == 333);
static_assert(offsetof(PackageVariantDesc, source_rom_sha256) == 525);
static_assert(offsetof(PackageVariantDesc, has_source_rom_sha256) == 560);
static_assert(offsetof(PackageVariantDesc, patch_path) == 564);
// The patch path has the 1588 - 564 = 1024 bytes up to this digest.
static_assert(offsetof(PackageVariantDesc, patch_target_sha256) == 1588);
static_assert(offsetof(PackageVariantDesc, boot_pokes) == 1624);
static_assert(offsetof(PackageVariantDesc, boot_poke_count) == 1688);
// The last field: 1692 + 4 gives the total of 1696.
static_assert(offsetof(PackageVariantDesc, boot_entry) == 1692);

TEST(ModsCommit, VariantsOfSelectedPackagesArePublished) {
  ModsRoot m;
  // Ends in 0f so that the decoded bytes show their order and the leading zero: 64 digits become
  // 32 bytes, the first 0xaa and the last 0x0f.
  const std::string digest = std::string(62, 'a') + "0f";
  // Longer than the record's id field, which keeps 63 characters and the closing zero.
  const std::string long_id = std::string(70, 'v');
  m.package("pkg", "1.0",
            feature("f", false) + "[[external_rom]]\nfeature = \"f\"\nid = \"src\"\nlabel = \"S\"\nsha256 = \"" +
                digest + "\"\n[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"sub/x.bps\"\ntarget_sha256 = \"" +
                digest + "\"\n[[variant]]\nfeature = \"f\"\nid = \"" + long_id +
                "\"\nmodule = \"m\"\nsource_rom = \"src\"\npatch = \"p\"\nboot_pokes = \"0x7E0010=1,0x7E0011=2\"\n"
                "selector_wram = \"0x100=7\"\nselector_order = 3\nboot_entry = 0x8000\n"
                "[[variant]]\nfeature = \"f\"\nid = \"plain\"\nmodule = \"m\"\n");
  ASSERT_TRUE(m.open());
  // No commit has run yet: opening the root is enough to publish the variants of the selected
  // package.
  EXPECT_EQ(variant_count(), 2);
  const Package &p = *mods_selected_package("pkg");
  PackageVariantDesc d;
  mods_build_variant_desc(p, p.variants[0], d);
  EXPECT_EQ(std::string(d.id), long_id.substr(0, 63));
  EXPECT_STREQ(d.package_id, "pkg");
  EXPECT_STREQ(d.feature_id, "f");
  EXPECT_EQ(d.has_source_rom_sha256, 1);
  EXPECT_EQ(d.source_rom_sha256[31], 0x0f);
  EXPECT_EQ(d.source_rom_sha256[0], 0xaa);
  // The manifest's relative file name is resolved against the directory of the package version.
  EXPECT_EQ(std::string(d.patch_path), m.path("mods/packages/pkg/1.0/sub/x.bps"));
  EXPECT_EQ(d.has_patch_target_sha256, 1);
  EXPECT_EQ(d.boot_poke_count, 2);
  // The list keeps its order, so the second entry is 0x7E0011=2; selector_wram is split the same
  // way, 0x100=7 into address 0x100 and value 7.
  EXPECT_EQ(d.boot_pokes[1].address, 0x7E0011u);
  EXPECT_EQ(d.has_selector_wram, 1);
  EXPECT_EQ(d.selector_wram_address, 0x100u);
  EXPECT_EQ(d.selector_wram_value, 7);
  EXPECT_EQ(d.selector_order, 3);
  EXPECT_EQ(d.boot_entry, 0x8000u);
  // Builds into the same record on purpose: the plain variant has no patch, so the path and flag
  // of the first one must be gone. Having no name of its own either, it shows its id.
  mods_build_variant_desc(p, p.variants[1], d);
  EXPECT_EQ(d.patch_path[0], 0);
  EXPECT_EQ(d.has_patch_target_sha256, 0);
  EXPECT_STREQ(d.display_name, "plain");
  std::filesystem::remove_all(m.path("mods/packages/pkg"));
  ASSERT_TRUE(m.open());
  EXPECT_EQ(variant_count(), 0); // each publication starts by dropping package variants
}
