/*
 * Checks the host text helpers: in-place readers, key/value splitting, case folding, booleans,
 * sibling paths, line wrapping, owned strings, a growing buffer, whole-file reads and prefixed
 * environment lookups. Most tests walk a table of inputs and print the failing input with the
 * mismatch. Helpers that modify their argument get a fresh writable copy, and heap results are
 * freed by the test. The file-reading test works in a temporary directory made and removed around
 * it, while the environment test changes process-wide state and clears the prefix at its end.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/text.h"

// Runs a cursor reader over a copy of the text and collects what it returns.
template <typename Reader> static std::vector<std::string> read_all(const std::string &text, Reader next) {
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  char *cursor = buf.data();
  std::vector<std::string> out;
  // The bound turns a reader that never returns null into a failed comparison instead of an
  // endless loop.
  for (int guard = 0; guard < 50; guard++) {
    char *item = next(&cursor);
    if (!item) break;
    out.push_back(item);
  }
  return out;
}

using Items = std::vector<std::string>;

TEST(TextReaders, TableOfEdgeCases) {
  auto line = [](char **c) { return str_next_line(c); };
  auto field = [](char **c) { return str_next_field(c, ','); };
  auto token = [](char **c) { return str_next_token(c); };
  EXPECT_EQ(read_all("  key = value   # note\r\nnext", line), (Items{"key = value", "next"}));
  EXPECT_EQ(read_all("last", line), (Items{"last"}));
  // A newline at the very end leaves one more, empty line, whereas "last" without one gives a
  // single item.
  EXPECT_EQ(read_all("a\n\n\tb \n", line), (Items{"a", "", "b", ""}));
  EXPECT_EQ(read_all("#only a comment", line), (Items{""}));
  // Blanks are dropped before a field but kept after it, hence "b " with its space.
  EXPECT_EQ(read_all(" a, b ,c", field), (Items{"a", "b ", "c"}));
  EXPECT_EQ(read_all("a,,", field), (Items{"a", "", ""}));
  EXPECT_EQ(read_all("  press  \"two words\" x", token), (Items{"press", "two words", "x"}));
  EXPECT_EQ(read_all("\"unterminated rest", token), (Items{"unterminated rest"}));
  // Unlike fields, tokens end with the text: trailing blanks yield no empty item.
  EXPECT_EQ(read_all("one\ttwo  ", token), (Items{"one", "two"}));
}

TEST(TextSplitKv, TableOfEdgeCases) {
  struct Case {
    const char *line, *key, *value;
  } cases[] = {
      {"a = b", "a", "b"}, {"= b", "", "b"}, {"key=", "key", ""}, {"k \t= v = w", "k", "v = w"}, {"novalue", "novalue", nullptr},
  };
  for (const Case &c : cases) {
    // The split cuts the line in place, so the copy itself reads as the key afterwards. "k \t= v =
    // w" splits at the first '=' only: key "k", value "v = w".
    std::string copy = c.line;
    char *value = str_split_kv(copy.data());
    EXPECT_STREQ(copy.c_str(), c.key) << c.line;
    // A line without '=' gives a null value, while "key=" gives an empty one.
    if (c.value)
      EXPECT_STREQ(value, c.value) << c.line;
    else
      EXPECT_EQ(value, nullptr) << c.line;
  }
}

TEST(TextCase, FoldsOnlyAsciiLetters) {
  EXPECT_TRUE(str_ieq("KeyMap", "keymap"));
  EXPECT_FALSE(str_ieq("key", "keys"));
  // The second bytes, 0x89 and 0xA9, differ only in bit 0x20, just as 'A' and 'a' do, so a fold
  // that flipped that bit without a range check would wrongly match them.
  EXPECT_FALSE(str_ieq("\xC3\x89", "\xC3\xA9")); // É and é are different bytes
  EXPECT_STREQ(str_iprefix("LauncherGesture", "launcher"), "Gesture");
  EXPECT_STREQ(str_iprefix("abc", ""), "abc");
  EXPECT_EQ(str_iprefix("ab", "abc"), nullptr);
  EXPECT_STREQ(str_prefix("--config", "--"), "config");
  EXPECT_EQ(str_prefix("--Config", "--c"), nullptr);
}

TEST(ParseBool, AcceptsOnlyWholeWords) {
  struct Case {
    const char *text;
    int with_out, stored, without_out;
  } cases[] = {
      {"1", 1, 1, 1}, {"TRUE", 1, 1, 1}, {"Yes", 1, 1, 1}, {"on", 1, 1, 1},  {"0", 1, 0, 0},
      {"off", 1, 0, 0}, {"No", 1, 0, 0}, {"false", 1, 0, 0}, {"2", 0, 9, 0}, {"On ", 0, 9, 0},
      {"t", 0, 9, 0},  {"", 0, 9, 0},
  };
  for (const Case &c : cases) {
    // 9 is no boolean, so finding it afterwards shows that unrecognised text leaves the output
    // untouched.
    uint8_t out = 9;
    EXPECT_EQ(parse_bool(c.text, &out), c.with_out) << c.text;
    EXPECT_EQ(out, c.stored) << c.text;
    // Without an output the return is the value itself, so "off" and the unrecognised "2" both
    // give 0.
    EXPECT_EQ(parse_bool(c.text, nullptr), c.without_out) << c.text;
  }
}

// The cut is after the last separator of either kind, and the name is appended as it is: even
// "/etc/y" does not replace the directory.
TEST(PathSibling, ReplacesTheFileName) {
  struct Case {
    const char *path, *name, *expected;
  } cases[] = {
      {"dir/sub/file.ini", "other.ini", "dir/sub/other.ini"},
      {"file.ini", "other.ini", "other.ini"},
      {"C:\\games\\k.sfc", "rom.cfg", "C:\\games\\rom.cfg"},
      {"a\\b/c", "d", "a\\b/d"},
      {"/abs/x", "/etc/y", "/abs//etc/y"},
  };
  for (const Case &c : cases) {
    char *s = path_sibling(c.path, c.name);
    EXPECT_STREQ(s, c.expected);
    free(s);
  }
}

// A message box's lines: broken before the limit at a space (dropped), else after a '/',
// else inside the word, never inside a UTF-8 character; short lines and breaks stay.
TEST(WrapLines, TableOfEdgeCases) {
  // The limit counts bytes: at 3, "ab" plus a two-byte é would make 4, so the é moves to the next
  // line whole. Leading spaces are no place to break, so "  lead" is cut inside the word.
  struct Case {
    const char *text;
    int columns;
    const char *wrapped;
  } cases[] = {
      {"short line", 20, "short line"},
      {"one two three four", 9, "one two\nthree\nfour"},
      {"exactly nine", 12, "exactly nine"},
      {"a  b  c", 3, "a\nb\nc"},
      {"first\nsecond line here", 8, "first\nsecond\nline\nhere"},
      {"/tmp/a/b/game.sfc: bad", 10, "/tmp/a/b/\ngame.sfc:\nbad"},
      {"abcdefghij", 4, "abcd\nefgh\nij"},
      {"ab\xc3\xa9\xc3\xa9", 3, "ab\n\xc3\xa9\n\xc3\xa9"},
      {"  lead", 3, "  l\nead"},
      {"", 5, ""},
      {"end\n", 2, "en\nd\n"},
  };
  for (const Case &c : cases) {
    char out[128];
    str_wrap_lines(c.text, c.columns, out, sizeof out);
    EXPECT_STREQ(out, c.wrapped) << c.text << " at " << c.columns;
  }
  // Eight bytes hold "one\ntwo" (7) and the terminator, so the third line is lost.
  char small[8];
  str_wrap_lines("one two three", 4, small, sizeof small);
  EXPECT_STREQ(small, "one\ntwo") << "cut to the room, always terminated";
}

TEST(OwnedText, ReplaceDupAndFree) {
  char *owned = nullptr;
  str_replace_dup(&owned, "one");
  str_replace_dup(&owned, owned); // replacing with itself must copy before freeing
  EXPECT_STREQ(owned, "one");
  free_and_null(reinterpret_cast<void **>(&owned));
  EXPECT_EQ(owned, nullptr);
}

TEST(TextBufferAppend, GrowsAndKeepsBytes) {
  TextBuffer buf = {};
  buf_append(&buf, nullptr, 0); // nothing to add: no allocation, no copy
  EXPECT_EQ(buf.length, 0u);
  EXPECT_EQ(buf.data, nullptr);
  std::string expected;
  for (int i = 0; i < 1000; i++) {
    std::string piece = std::to_string(i) + ",";
    buf_append(&buf, piece.data(), piece.size());
    expected += piece;
  }
  // Fatal on mismatch, because the comparison below reads buf.length bytes from the buffer.
  ASSERT_EQ(buf.length, expected.size());
  EXPECT_GE(buf.capacity, buf.length);
  EXPECT_EQ(std::string(buf.data, buf.length), expected);
  free(buf.data);
}

class FileReadTest : public testing::Test {
protected:
  std::string dir;
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char templ[] = "/tmp/vx_text_XXXXXX";
    dir = mkdtemp(templ);
  }
  void TearDown() override { (void)!system(("rm -rf " + dir).c_str()); }
  std::string write(const char *name, const std::string &content) {
    std::string path = dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  }
};

TEST_F(FileReadTest, ReadsRegularFilesAndRefusesTheRest) {
  // The explicit length keeps the bytes after the embedded NUL; the bare literal would stop at
  // "ab".
  std::string small = write("small.txt", std::string("ab\0cd", 5));
  std::string empty = write("empty.txt", "");
  std::string big = write("big.bin", std::string(4096, 'x'));
  std::string fifo = dir + "/pipe";
  // Nothing writes to this pipe, so a plain blocking open for reading would hang the test instead
  // of reporting an error.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    // The cap is inclusive: 4096 bytes pass at 4096 and are refused at 4095.
    size_t cap;
    FileReadError error;
    size_t length;
  } cases[] = {
      {small, 100, FILE_READ_OK, 5},      {empty, 100, FILE_READ_OK, 0},
      {big, 4096, FILE_READ_OK, 4096},    {big, 4095, FILE_READ_TOO_LARGE, 0},
      {dir, 100, FILE_READ_NOT_REGULAR, 0}, {fifo, 100, FILE_READ_NOT_REGULAR, 0},
      {dir + "/missing", 100, FILE_READ_OPEN, 0},
  };
  for (const Case &c : cases) {
    // Neither 77 nor FILE_READ_SHORT is expected by a case, so both outputs must be written on
    // success and on failure alike.
    size_t length = 77;
    FileReadError error = FILE_READ_SHORT;
    char *data = file_read_all_max(c.path.c_str(), c.cap, &length, &error);
    EXPECT_EQ(error, c.error) << c.path << ": " << file_read_error_text(error);
    EXPECT_EQ(length, c.length) << c.path;
    EXPECT_EQ(data != nullptr, c.error == FILE_READ_OK) << c.path;
    if (data) {
      // The terminator lies beyond the reported length, so an empty file still gives a non-null
      // buffer.
      EXPECT_EQ(data[length], '\0');
    }
    free(data);
  }
  size_t length = 0;
  char *data = file_read_all(small.c_str(), &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(data, length), std::string("ab\0cd", 5));
  free(data);
}

TEST(HostEnv, VantorixFirstThenTitlePrefix) {
  unsetenv("VANTORIX_RUN_FRAMES");
  setenv("KVLO_RUN_FRAMES", "12", 1);
  host_env_set_prefix(nullptr);
  EXPECT_EQ(host_env("RUN_FRAMES"), nullptr);
  host_env_set_prefix("KVLO");
  EXPECT_STREQ(host_env("RUN_FRAMES"), "12");
  // An empty variable counts as unset, so the lookup falls through to the title's prefix.
  setenv("VANTORIX_RUN_FRAMES", "", 1);
  EXPECT_STREQ(host_env("RUN_FRAMES"), "12");
  setenv("VANTORIX_RUN_FRAMES", "5", 1);
  EXPECT_STREQ(host_env("RUN_FRAMES"), "5");
  setenv("KVLO_RUN_FRAMES", "", 1);
  unsetenv("VANTORIX_RUN_FRAMES");
  EXPECT_EQ(host_env("RUN_FRAMES"), nullptr);
  // The prefix outlives the test, so it is cleared for whatever runs next in this process.
  host_env_set_prefix(nullptr);
}
