// The dialect's readers on tables of texts: what each accepts, the value it gives, and the
// near misses it must refuse; and the text read of a name that is no regular file.
#include <gtest/gtest.h>

#include "host/temp_tree.h"
#include "mods/dialect.h"
#include "support/special_files.h"

// Each table test hands literal texts to one reader and checks the verdict for every row, then the
// parsed value only for rows that must be accepted. What a refused text leaves in the output is
// not compared, so the wanted value of such a row is a mere placeholder. The input is streamed
// into the message where rows share one assertion, so a failure names its row. List tests reuse
// one vector between calls and so also show that old entries do not survive. The last test works
// on paths in a temporary tree instead of on literals.
TEST(ModsDialect, StripCommentKeepsHashesInsideStrings) {
  struct Case {
    const char *line, *want;
  } cases[] = {
      {"a = \"a#b\"", "a = \"a#b\""},
      {"a = \"ab\" # note", "a = \"ab\" "},
      {"a = \"x\\\"#y\" # c", "a = \"x\\\"#y\" "},
      {"# whole line", ""},
      {"a = 1 \\# b", "a = 1 \\"},
      {"no comment", "no comment"},
  };
  for (const Case &c : cases) EXPECT_EQ(mods_strip_comment(c.line), c.want) << c.line;
}

// The inputs hold bytes above 0x7F beside the blanks, so a trim that asked a locale-dependent or
// sign-sensitive character test could give another answer here. A text of blanks alone comes back
// empty.
TEST(ModsDialect, TrimTakesTheSixAsciiBlanksOnly) {
  EXPECT_EQ(mods_trim(" \t\v\f\r\nkey = 1\r\n"), "key = 1");
  EXPECT_EQ(mods_trim("\xEF\xBB\xBFkey"), "\xEF\xBB\xBFkey"); // a byte-order mark is no blank
  EXPECT_EQ(mods_trim("\xA0x\xA0"), "\xA0x\xA0");
  EXPECT_EQ(mods_trim("   "), "");
}

// The accepted escapes are the tab, newline, carriage return, quote and backslash. Only the last
// quote closes the string: "a"b" gives a"b. In "ab\" the last quote is escaped, so nothing closes
// the string and it is refused, and C:\games written with a single backslash fails because \g is
// no escape.
TEST(ModsDialect, BasicStringsAndTheirFiveEscapes) {
  struct Case {
    const char *value;
    bool ok;
    const char *want;
  } cases[] = {
      {"\"\"", true, ""},
      {"  \"abc\"  ", true, "abc"},
      {"\"a\\tb\"", true, "a\tb"},
      {"\"\\\"\\\\\\n\\r\"", true, "\"\\\n\r"},
      {"\"a\"b\"", true, "a\"b"},
      {"\"C:\\\\games\"", true, "C:\\games"},
      {"\"\\u0041\"", false, ""},
      {"\"C:\\games\"", false, ""},
      {"\"ab\\\"", false, ""},
      {"\"ab\" x", false, ""},
      {"'ab'", false, ""},
      {"\"", false, ""},
      {"abc", false, ""},
  };
  for (const Case &c : cases) {
    std::string out;
    EXPECT_EQ(mods_parse_basic_string(c.value, out), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.value;
    }
  }
}

// Both ends of the 64-bit range are pinned. 9223372036854775808 is accepted with a minus sign as
// INT64_MIN, but without it lies one past INT64_MAX and is refused rather than clamped.
TEST(ModsDialect, SignedIntegers) {
  struct Case {
    const char *value;
    bool ok;
    int64_t want;
  } cases[] = {
      {"42", true, 42},
      {" +7 ", true, 7},
      {"-12", true, -12},
      {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775808", false, 0},
      {"1_000", false, 0},
      {"0x10", false, 0},
      {"1.5", false, 0},
      {"-", false, 0},
      {"", false, 0},
  };
  for (const Case &c : cases) {
    int64_t out = 0;
    EXPECT_EQ(mods_parse_int(c.value, out), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.value;
    }
  }
}

TEST(ModsDialect, BooleansAreTheTwoBareWords) {
  bool v = false;
  EXPECT_TRUE(mods_parse_bool(" true ", v));
  EXPECT_TRUE(v);
  EXPECT_TRUE(mods_parse_bool("false", v));
  EXPECT_FALSE(v);
  for (const char *bad : {"True", "\"true\"", "1", "0", "yes", ""}) EXPECT_FALSE(mods_parse_bool(bad, v)) << bad;
}

// The prefix picks the base, so 010 is octal and gives 8, while 08 fails because 8 is no octal
// digit. Double quotes around the number are optional and blanks inside them are ignored.
// 4294967296 is 2^32, one more than the type holds, and must be refused instead of wrapping to 0.
TEST(ModsDialect, UnsignedWithAutomaticBase) {
  struct Case {
    const char *value;
    bool ok;
    uint32_t want;
  } cases[] = {
      {"0x7E0000", true, 8257536},
      {"0X1f", true, 31},
      {"010", true, 8},
      {"0", true, 0},
      {"-0", true, 0},
      {"+5", true, 5},
      {"\"0x10\"", true, 16},
      {"\" 12 \"", true, 12},
      {"4294967295", true, 0xFFFFFFFFu},
      {"4294967296", false, 0},
      {"-1", false, 0},
      {"'5'", false, 0},
      {"0x", false, 0},
      {"08", false, 0},
      {"", false, 0},
      {"12a", false, 0},
  };
  for (const Case &c : cases) {
    uint32_t out = 0;
    EXPECT_EQ(mods_parse_u32(c.value, out), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(out, c.want) << c.value;
    }
  }
}

// The offset runs from 0 to 0x1FFFF, which is 131072 places, so 0x20000 is the first one refused.
// The value must fit one byte, and the part after the equals sign is required.
TEST(ModsDialect, WramSelectorBounds) {
  uint32_t offset = 0;
  uint8_t value = 0;
  EXPECT_TRUE(mods_parse_selector_wram("0x1FFFF=255", offset, value));
  EXPECT_EQ(offset, 0x1FFFFu);
  EXPECT_EQ(value, 255);
  EXPECT_FALSE(mods_parse_selector_wram("0x20000=1", offset, value));
  EXPECT_FALSE(mods_parse_selector_wram("0x10=256", offset, value));
  EXPECT_FALSE(mods_parse_selector_wram("0x10", offset, value));
}

TEST(ModsDialect, BootPokeLists) {
  std::vector<BootPoke> pokes;
  ASSERT_TRUE(mods_parse_boot_pokes("0x7E0010=1, 0x7E0011=0x22,", pokes));
  ASSERT_EQ(pokes.size(), 2u);
  EXPECT_EQ(pokes[1].address, 0x7E0011u);
  EXPECT_EQ(pokes[1].value, 0x22);
  std::string eight, nine;
  for (int i = 0; i < 9; i++) (i < 8 ? eight : nine) += std::to_string(i) + "=1,";
  // The eight-item text already ends in a comma, so this adds one well-formed ninth item, and only
  // the count can be the reason for the refusal.
  nine = eight + "9=1";
  EXPECT_TRUE(mods_parse_boot_pokes(eight, pokes));
  // The vector still held two pokes from the first call. A size of 8 and not 10 shows that a parse
  // replaces the list.
  EXPECT_EQ(pokes.size(), 8u);
  EXPECT_FALSE(mods_parse_boot_pokes(nine, pokes));
  // Addresses have 24 bits: 0x1000000 is one past 0xFFFFFF.
  EXPECT_FALSE(mods_parse_boot_pokes("0x1000000=1", pokes));
  EXPECT_FALSE(mods_parse_boot_pokes("0x10=256", pokes));
  EXPECT_FALSE(mods_parse_boot_pokes("0x10", pokes));
  EXPECT_TRUE(mods_parse_boot_pokes(" , ,", pokes));
  EXPECT_TRUE(pokes.empty());
}

// An id has 1 to 96 characters, and a dot may stand doubled inside it but not at either end.
// Digests must have the exact length and lower-case letters.
TEST(ModsDialect, IdentifiersAndDigests) {
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {"a", true},
      {"kvlo.display", true},
      {"a..b", true},
      {"x_y-z.9", true},
      {std::string(96, 'a'), true},
      {std::string(97, 'a'), false},
      {"", false},
      {"Kvlo", false},
      {"a b", false},
      {".a", false},
      {"a.", false},
  };
  for (const Case &c : cases) EXPECT_EQ(mods_is_valid_id(c.id), c.ok) << c.id;
  EXPECT_TRUE(mods_is_hex64(std::string(64, 'a')));
  EXPECT_FALSE(mods_is_hex64(std::string(64, 'A')));
  EXPECT_FALSE(mods_is_hex64(std::string(63, '0')));
  EXPECT_FALSE(mods_is_hex64(std::string(65, '0')));
  EXPECT_TRUE(mods_is_hex40(std::string(40, '9')));
  EXPECT_FALSE(mods_is_hex40(std::string(64, '9')));
}

// The mod texts (manifests, the player's selection) are read as every file the host reads:
// a folder, a pipe or a device under the name fails the read at once.
TEST(ModsReadText, WhatIsNoRegularFileFailsWithoutWaiting) {
  TempTree tree;
  for (const SpecialRun &r : run_on_specials(tree.path("state.toml"), [](const char *path) {
         std::string text;
         return (int)mods_read_text(path, text);
       })) {
    // The wait and the result are checked apart, so a read that blocks first and fails afterwards
    // does not pass.
    EXPECT_FALSE(r.waited) << r.path;
    EXPECT_EQ(r.result, (int)MODS_READ_FAILED) << r.path;
  }
}
