// manifest.toml: a minimal valid package, the defaults the reader fills, and a table of
// broken manifests with the exact text (and line number) each one is refused with.
#include <gtest/gtest.h>

#include "host/temp_tree.h"
#include "mods/manifest.h"

static const std::string kDigest(64, 'a');

// The base ends inside its feature section, so a key at the start of `rest` is read as a key of
// feature f unless a header comes first. That is how the tables provoke a top-level key in the
// wrong place. Adding a line to the base shifts every expected line number for appended text.
static std::string minimal(const std::string &rest = "") {
  return "format_version = 1\nid = \"pkg\"\nversion = \"1.0.0\"\nname = \"Pkg\"\n"
         "[[target]]\ngame_id = \"kvlo\"\nrom_sha256 = \"" +
         kDigest + "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n" + rest;
}

// Each call parses into a fresh package, so one row cannot affect the next. Returning the error
// itself makes a failed comparison show what the reader said.
static std::string refusal(const std::string &text) {
  Package p;
  std::string error;
  return mods_parse_manifest_text(text, p, &error) ? "valid" : error;
}

TEST(ModsManifest, MinimalPackageAndDefaults) {
  Package p;
  std::string error;
  ASSERT_TRUE(mods_parse_manifest_text(minimal("[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\n"
                                               "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"D\"\n"
                                               "format = \"folder\"\n"
                                               "[[external_rom]]\nfeature = \"f\"\nid = \"rom\"\nlabel = \"R\"\n"
                                               "[[resource]]\nfeature = \"f\"\nid = \"n64\"\nlabel = \"N\"\n"
                                               "format = \"n64\"\nrequired = false\n"
                                               "[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"sub/a.bps\"\n"
                                               "[[variant]]\nfeature = \"f\"\nid = \"v\"\nmodule = \"m\"\n"
                                               "source_rom = \"rom\"\npatch = \"p\"\nboot_entry = \"0x8000\"\n"
                                               "selector_wram = \"0x1FFFF=255\"\nboot_pokes = \"1=2,3=4\"\n"
                                               "[[plugin]]\nfeature = \"f\"\nid = \"kvlo.widescreen\"\n"),
                                       p, &error))
      << error;
  // The feature gives neither a group nor default_enabled, so both values come from the reader.
  // The plugin section is stored in the list of the feature it names.
  const Feature &f = p.features[0];
  EXPECT_EQ(f.group, "General");
  EXPECT_FALSE(f.default_enabled);
  EXPECT_EQ(f.plugins, std::vector<std::string>{"kvlo.widescreen"});
  // The option section gives only its feature, id and label, so a missing type means boolean, and
  // a boolean without a default starts as "false".
  EXPECT_EQ(p.options[0].type, OPTION_BOOLEAN);
  EXPECT_EQ(p.options[0].default_value, "false");
  // An external_rom lands in the same list as the resources, in the order of the text: the folder,
  // then the ROM, then the n64 entry. The folder gets no file pattern or description, the ROM gets
  // the general ones, and the n64 format brings its own.
  ASSERT_EQ(p.resources.size(), 3u);
  EXPECT_EQ(p.resources[0].file_patterns, "");
  EXPECT_EQ(p.resources[0].file_description, "");
  EXPECT_EQ(p.resources[1].file_patterns, "*");
  EXPECT_EQ(p.resources[1].file_description, "Owner resource");
  EXPECT_TRUE(p.resources[1].required);
  EXPECT_EQ(p.resources[2].file_patterns, "*.z64,*.v64,*.n64");
  EXPECT_EQ(p.resources[2].file_description, "Nintendo 64 ROM");
  EXPECT_FALSE(p.resources[2].required);
  // The variant gives no display name or save namespace, so both fall back to its id. Its
  // boot_entry is written in quotes and still read as a number.
  const Variant &v = p.variants[0];
  EXPECT_EQ(v.display_name, "v");
  EXPECT_EQ(v.save_namespace, "v");
  EXPECT_EQ(v.boot_entry, 0x8000u);
  EXPECT_TRUE(v.has_selector_wram);
  EXPECT_EQ(v.selector_wram_address, 0x1FFFFu);
  EXPECT_EQ(v.boot_pokes.size(), 2u);
}

// A default must lie between min and max and be a whole number of steps above min. With 0, 10 and
// 5, the value 3 is off the steps, 11 is above the range, and -5 is on a step but below it.
TEST(ModsManifest, OptionDefaultsAndIntegerRanges) {
  const std::string integer = "[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"Speed\"\ntype = \"integer\"\n"
                              "min = 0\nmax = 10\nstep = 5\n";
  for (const char *ok : {"0", "5", "10", "+10"}) EXPECT_EQ(refusal(minimal(integer + "default = " + ok + "\n")), "valid");
  for (const char *bad : {"3", "11", "-5"})
    EXPECT_EQ(refusal(minimal(integer + "default = " + bad + "\n")), "Speed is outside its allowed range") << bad;
  Package p;
  // The default is kept as normalised text, not as it was written: +005 is stored as "5". The null
  // error pointer shows that a caller may decline the message.
  ASSERT_TRUE(mods_parse_manifest_text(minimal(integer + "default = +005\n"), p, nullptr));
  EXPECT_EQ(p.options[0].default_value, "5");
  // The earlier step = 5 would make this default valid, so the refusal shows that a repeated key
  // takes its last value and that a step of 0 is not allowed.
  EXPECT_EQ(refusal(minimal(integer + "default = 5\nstep = 0\n")), "Speed is outside its allowed range");
  // The distance from min to max does not fit a signed 64-bit number, so the step check has to
  // measure it without signed overflow. Both bounds are legal and the default equals max, which
  // leaves the step of 2 as the only reason for the refusal.
  EXPECT_EQ(refusal(minimal("[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"Big\"\ntype = \"integer\"\n"
                            "min = -9223372036854775808\nmax = 9223372036854775807\nstep = 2\n"
                            "default = 9223372036854775807\n")),
            "Big is outside its allowed range"); // 2^64 - 1 is odd
  // An integer option has no fallback range: with min, max, step and default all left out it is
  // refused.
  EXPECT_EQ(refusal(minimal("[[option]]\nfeature = \"f\"\nid = \"n\"\nlabel = \"Speed\"\ntype = \"integer\"\n")),
            "Speed is outside its allowed range");
}

TEST(ModsManifest, ChoiceOptions) {
  const std::string head = "[[option]]\nfeature = \"f\"\nid = \"c\"\nlabel = \"Look\"\ntype = \"choice\"\n";
  // With no choices declared, the missing default matches none, and this text is the one reported.
  EXPECT_EQ(refusal(minimal(head)), "Look has an unknown choice");
  EXPECT_EQ(refusal(minimal(head + "default = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n")), "valid");
  // The default names a good choice, but the second choice has no label, and one incomplete choice
  // is enough to refuse the option.
  EXPECT_EQ(refusal(minimal(head + "default = \"a\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n"
                                   "[[option.choice]]\nvalue = \"b\"\n")),
            "choice option has no valid choices");
  // A choice after other sections still belongs to the last option.
  EXPECT_EQ(refusal(minimal(head + "default = \"a\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n"
                                   "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n")),
            "valid");
  // The header alone is refused, before the missing package fields are reported.
  EXPECT_EQ(refusal("[[option.choice]]\n"), "option.choice appears before option");
}

TEST(ModsManifest, RefusalsWithTheirTexts) {
  struct Case {
    const char *name;
    // Cutting 19 characters from the base removes exactly "format_version = 1" and its newline. In
    // the byte-order mark row the expected text is split into two literals because the f of
    // format_version is a hex digit and would otherwise join the \xBF escape. The mark is not
    // skipped but becomes part of the key.
    std::string text, error;
  } cases[] = {
      {"empty", "", "manifest is missing required package fields"},
      {"comments only", "# a\n\n# b\n", "manifest is missing required package fields"},
      {"no format_version", minimal().substr(19), "manifest is missing required package fields"},
      {"quoted format_version", "format_version = \"1\"\n",
       "invalid or unsupported manifest field 'format_version' on line 1"},
      {"format_version 2", "\n# c\nformat_version = 2\n",
       "invalid or unsupported manifest field 'format_version' on line 3"},
      {"byte-order mark", "\xEF\xBB\xBF" + minimal(),
       "invalid or unsupported manifest field '\xEF\xBB\xBF" "format_version' on line 1"},
      {"single brackets", minimal("[feature]\n"), "invalid manifest line 11"},
      {"plural section", minimal("[[features]]\n"), "unsupported manifest section [[features]]"},
      {"empty section", minimal("[[]]\n"), "unsupported manifest section [[]]"},
      {"half header", minimal("[[feature\n"), "invalid manifest line 11"},
      {"top key after header", minimal("license = \"MIT\"\n"),
       "invalid or unsupported manifest field 'license' on line 11"},
      {"resolver", "resolver = \"imperative\"\n", "invalid or unsupported manifest field 'resolver' on line 1"},
      {"upper-case target", minimal() + "[[target]]\ngame_id = \"x\"\nrom_sha256 = \"" + std::string(64, 'A') + "\"\n",
       "manifest has an invalid target"},
      {"duplicate feature", minimal("[[feature]]\nid = \"f\"\nname = \"Again\"\n"),
       "manifest has an invalid or duplicate feature"},
      {"option of no feature", minimal("[[option]]\nfeature = \"x\"\nid = \"o\"\nlabel = \"O\"\n"),
       "manifest has an invalid option"},
      {"unknown type", minimal("[[option]]\ntype = \"text\"\n"), "invalid or unsupported manifest field 'type' on line 12"},
      {"boolean default", minimal("[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"Fast\"\ndefault = \"yes\"\n"),
       "Fast must be true or false"},
      {"size 0", minimal("[[resource]]\nsize = 0\n"), "invalid or unsupported manifest field 'size' on line 12"},
      {"size negative", minimal("[[resource]]\nsize = -4\n"), "invalid or unsupported manifest field 'size' on line 12"},
      {"shared key", minimal("[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nshared_key = \"A\"\n"),
       "manifest has an invalid shared resource key or sha256"},
      {"resource sha1", minimal("[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nnormalized_sha1 = \"ab\"\n"),
       "manifest has an invalid resource sha1"},
      {"resource sha256", minimal("[[resource]]\nfeature = \"f\"\nid = \"r\"\nlabel = \"R\"\nsha256 = \"ab\"\n"),
       "manifest has an invalid resource sha256"},
      {"resource without label", minimal("[[resource]]\nfeature = \"f\"\nid = \"r\"\n"), "manifest has an invalid resource"},
      {"patch dots", minimal("[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"a/../b\"\n"), "manifest has an invalid patch"},
      {"patch slash", minimal("[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"/etc/x\"\n"), "manifest has an invalid patch"},
      {"patch backslash", minimal("[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"\\\\x\"\n"), "manifest has an invalid patch"},
      {"patch drive", minimal("[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"C:x\"\n"), "manifest has an invalid patch"},
      {"patch target", minimal("[[patch]]\nfeature = \"f\"\nid = \"p\"\nfile = \"x\"\ntarget_sha256 = \"1\"\n"),
       "manifest has an invalid patch target_sha256"},
      {"variant twice", minimal("[[feature]]\nid = \"g\"\nname = \"G\"\n"
                                "[[variant]]\nfeature = \"f\"\nid = \"v\"\nmodule = \"m\"\n"
                                "[[variant]]\nfeature = \"g\"\nid = \"v\"\nmodule = \"m\"\n"),
       "manifest has an invalid or duplicate variant"},
      {"variant source_rom", minimal("[[feature]]\nid = \"g\"\nname = \"G\"\n"
                                     "[[external_rom]]\nfeature = \"g\"\nid = \"rom\"\nlabel = \"R\"\n"
                                     "[[variant]]\nfeature = \"f\"\nid = \"v\"\nmodule = \"m\"\nsource_rom = \"rom\"\n"),
       "variant 'v' names a source_rom that is not an external_rom of its feature"},
      {"variant patch", minimal("[[variant]]\nfeature = \"f\"\nid = \"v\"\nmodule = \"m\"\npatch = \"nope\"\n"),
       "variant 'v' names a patch that is not declared by its feature"},
      {"boot_entry", minimal("[[variant]]\nboot_entry = 0x1000000\n"),
       "invalid or unsupported manifest field 'boot_entry' on line 12"},
      {"selector_wram", minimal("[[variant]]\nselector_wram = \"0x20000=1\"\n"),
       "invalid or unsupported manifest field 'selector_wram' on line 12"},
      {"plugin before feature", minimal("[[plugin]]\nfeature = \"g\"\nid = \"p\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n"),
       "plugin has an invalid feature or id"},
      {"plugin at the end", minimal("[[plugin]]\nfeature = \"f\"\nid = \"Bad\"\n"), "plugin has an invalid feature or id"},
  };
  // The short row name is streamed because the manifest texts run over many lines.
  for (const Case &c : cases) EXPECT_EQ(refusal(c.text), c.error) << c.name;
}

TEST(ModsManifest, HeaderFormsThatAreValid) {
  // Blanks inside the brackets do not belong to the section name.
  EXPECT_EQ(refusal(minimal("[[  feature  ]]\nid = \"g\"\nname = \"G\"\n")), "valid");
  EXPECT_EQ(refusal(minimal("[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"O\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n")),
            "valid"); // an option may come before its feature
  // Option ids need to be unique only within a feature, so both features may have an option o.
  EXPECT_EQ(refusal(minimal("[[option]]\nfeature = \"f\"\nid = \"o\"\nlabel = \"O\"\n[[feature]]\nid = \"g\"\nname = \"G\"\n"
                            "[[option]]\nfeature = \"g\"\nid = \"o\"\nlabel = \"O\"\n")),
            "valid");
  // The carriage returns show that Windows line ends are taken, both on blank lines and after a
  // header.
  EXPECT_EQ(refusal(minimal("\r\n[[plugin]]\r\n\r\n")), "valid"); // an empty plugin section adds nothing
}

TEST(ModsManifest, FileErrorsNameThePath) {
  TempTree t;
  Package p;
  std::string error;
  EXPECT_FALSE(mods_parse_manifest(t.path("none.toml"), p, &error));
  EXPECT_EQ(error, "cannot open manifest: " + t.path("none.toml"));
  // A folder gives a different text from a missing file, so the two failures can be told apart.
  std::string dir = t.mkdir("dir.toml"); // opens, but reading fails part-way
  EXPECT_FALSE(mods_parse_manifest(dir, p, &error));
  EXPECT_EQ(error, "cannot read manifest: " + dir);
  // The successful read gets its own package, so nothing left in p by the failed reads can
  // influence it.
  Package q;
  EXPECT_TRUE(mods_parse_manifest(t.write("ok.toml", minimal()), q, &error)) << error;
}
