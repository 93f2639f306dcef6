// The version rule, the tag rule, the JSON text scan and the offer drawn from an answer.
#include <gtest/gtest.h>

#include "launcher/update_release.h"

namespace {

// A row passes with at least two dotted numbers: "1" fails, while "v1.2" gives 1, 2 and a patch of
// 0. One leading v or V is dropped, "vv1.2" is refused, and text after the numbers is ignored, so
// "1.0.4-beta" reads as 1.0.4. The minor of "1.99999999999" does not fit an int32_t, so that row
// is invalid.
TEST(UpdateVersion, ReadsLikeTheDottedFormat) {
  struct Case {
    const char *text;
    bool valid;
    int32_t major, minor, patch;
  } cases[] = {
      {"1.0.4", true, 1, 0, 4},      {"v1.2", true, 1, 2, 0},       {"V2.0.0", true, 2, 0, 0},
      {"1.0.4-beta", true, 1, 0, 4}, {"10.02", true, 10, 2, 0},     {" 3. 4", true, 3, 4, 0},
      {"1.-2.3", true, 1, -2, 3},    {"1", false, 1, 0, 0},         {"beta", false, 0, 0, 0},
      {"10-02", false, 10, 0, 0},    {"vv1.2", false, 0, 0, 0},     {"latest", false, 0, 0, 0},
      {"", false, 0, 0, 0},          {"1.99999999999", false, 1, 0, 0},
  };
  for (const Case &c : cases) {
    UpdateVersion v;
    EXPECT_EQ(update_version_parse(c.text, &v), c.valid) << c.text;
    // Numbers are compared for valid rows alone, so the ones in a false row promise nothing about
    // what a failed parse leaves behind.
    if (c.valid) {
      EXPECT_EQ(v.major, c.major) << c.text;
      EXPECT_EQ(v.minor, c.minor) << c.text;
      EXPECT_EQ(v.patch, c.patch) << c.text;
    }
  }
}

// Parts compare as numbers, major first: 1.0.10 beats 1.0.4, which a text comparison would
// reverse, and 1.1 beats 1.0.4 because the minor decides before the patch. A suffix carries no
// weight, so 1.0.4-rc1 equals 1.0.4 and is not newer.
TEST(UpdateVersion, NewerComparesInOrder) {
  struct Case {
    const char *release, *current;
    bool newer;
  } cases[] = {
      {"v1.0.5", "1.0.4", true}, {"1.1", "1.0.4", true},    {"1.0.10", "1.0.4", true}, {"V2.0.0", "1.0.4", true},
      {"1.0.4", "1.0.4", false}, {"v1.0.3", "1.0.4", false}, {"1.0.4-rc1", "1.0.4", false},
      {"0.9.9", "1.0.4", false}, {"0.2", "v0.1", true},     {"1.0.0", "1.0.-1", true},
  };
  for (const Case &c : cases) {
    UpdateVersion r, m;
    // A failed parse ends the whole test here, since comparing numbers that were never read would
    // tell nothing.
    ASSERT_TRUE(update_version_parse(c.release, &r));
    ASSERT_TRUE(update_version_parse(c.current, &m));
    EXPECT_EQ(update_version_newer(r, m), c.newer) << c.release << " vs " << c.current;
  }
}

TEST(UpdateTag, OnlyPlainVersionCharactersGoIntoAnAddress) {
  for (const char *tag : {"v1.0.5", "1.1", "2.0.0-rc.1+build_7"}) EXPECT_TRUE(update_tag_safe(tag)) << tag;
  // Each refused character could end, split or redirect the address the tag is put into; the empty
  // tag is refused as well.
  for (const char *tag : {"", "1.0.5/../../x", "1.0.5?x=1", "1.0.5#a", "1.0 5", "1.0.5%2f", "1.0.\"5",
                          "1.0.5\\x"})
    EXPECT_FALSE(update_tag_safe(tag)) << tag;
  // Digits alone are allowed characters, so only the length can refuse this tag.
  EXPECT_FALSE(update_tag_safe(std::string(65, '1')));
}

TEST(UpdateJson, StringScan) {
  struct Case {
    const char *text;
    // The key's opening quote must lie at or after start and before limit. In {"tag_name": "x"} it
    // is at offset 1, so limit 2 finds the key though the value lies beyond it, while limit 1 or
    // start 2 does not.
    size_t start, limit;
    bool found;
    const char *value;
  } cases[] = {
      {R"({"tag_name": "v1.0.5"})", 0, 100, true, "v1.0.5"},
      {R"({"tag_name"  :::  "x"})", 0, 100, true, "x"},
      {"{\"tag_name\":\n\t\"x\"}", 0, 100, true, "x"},
      {R"({"tag_name": "a\"b"})", 0, 100, true, "a\"b"},
      {R"({"tag_name": "a\nb\u0041"})", 0, 100, true, "anbu0041"},
      {R"({"tag_name": 5})", 0, 100, false, ""},
      {R"({"tag_name": null})", 0, 100, false, ""},
      {R"({"tag_name": "unterminated)", 0, 100, false, ""},
      {R"({"tag_name": "x\)", 0, 100, false, ""},
      {R"({"tag_name":)", 0, 100, false, ""},
      {R"({"other": "x"})", 0, 100, false, ""},
      {R"({"tag_name": "x"})", 2, 100, false, ""},
      {R"({"tag_name": "x"})", 0, 2, true, "x"},
      {R"({"tag_name": "x"})", 0, 1, false, ""},
      {R"({"tag_name": "x"})", 99, 100, false, ""},
  };
  for (const Case &c : cases) {
    // The old content shows that a found value replaces the string instead of being appended to
    // it.
    std::string out = "old";
    EXPECT_EQ(update_json_string(c.text, c.start, c.limit, "tag_name", &out), c.found) << c.text;
    if (c.found) {
      EXPECT_EQ(out, c.value) << c.text;
    }
  }
}

// An answer in the releases API's shape with the given tag and assets.
std::string answer(const std::string &tag, const std::string &assets) {
  return R"({"url": "https://api.example/repos/o/r/releases/1", "tag_name": ")" + tag +
         R"(", "name": "Release", "assets": [)" + assets + "]}";
}

// The digest and size are pasted in as raw JSON, so a caller brings its own quotes and can pass
// null or -5. An empty string leaves the key out altogether. The name also ends the download
// address, so it occurs twice in each asset.
std::string asset(int id, const std::string &name, const std::string &digest, const std::string &size) {
  std::string text = R"({"url": "https://api.example/repos/o/r/releases/assets/)" + std::to_string(id) +
                     R"(", "name": ")" + name + "\"";
  if (!size.empty()) text += R"(, "size": )" + size;
  if (!digest.empty()) text += R"(, "digest": )" + digest;
  return text + R"(, "browser_download_url": "https://dl.example/o/r/releases/download/v/)" + name + "\"}";
}

const std::string kHex(64, 'a');

TEST(UpdateScan, OfferFromTheMatchingAsset) {
  // Every asset has its own digest and size, which shows the one chosen. The first two names
  // merely contain the wanted one, at the start or at the end; of the two exact matches the
  // earlier wins, giving 12345 and not 44.
  std::string text = answer("v1.0.5", asset(1, "KarveloPC-linux.zip.sha256", "\"sha256:" + std::string(64, 'b') + "\"",
                                            "11") +
                                          ", " + asset(2, "xKarveloPC-linux.zip", "\"sha256:" + std::string(64, 'c') + "\"", "22") +
                                          ", " + asset(3, "KarveloPC-linux.zip", "\"sha256:" + kHex + "\"", "12345") +
                                          ", " + asset(4, "KarveloPC-linux.zip", "\"sha256:" + std::string(64, 'd') + "\"", "44"));
  UpdateOffer offer;
  ASSERT_TRUE(update_scan_release(text, "1.0.4", "KarveloPC-linux.zip", &offer));
  EXPECT_EQ(offer.tag, "v1.0.5");
  // The tag keeps its v, while the version is given without it.
  EXPECT_EQ(offer.latest_version, "1.0.5");
  EXPECT_EQ(offer.download_url, "https://dl.example/o/r/releases/download/v/KarveloPC-linux.zip");
  EXPECT_EQ(offer.digest, "sha256:" + kHex);
  EXPECT_EQ(offer.asset_size, 12345u);
}

TEST(UpdateScan, AnswersWithoutAnOffer) {
  // This asset is complete, so in the rows using it the tag and the current version decide.
  // "1.0.5/../../evil" would read as the newer 1.0.5, which leaves the tag rule to refuse it.
  const std::string good = asset(1, "KarveloPC-linux.zip", "\"sha256:" + kHex + "\"", "10");
  struct Case {
    const char *why;
    std::string text;
    const char *current;
    bool offer;
    // A size that is missing, negative or too large for 64 bits becomes 0 and the offer stands,
    // whereas a digest that is missing, null or not sha256 withdraws the offer.
    uint64_t size;
  } cases[] = {
      {"newer", answer("v1.0.5", good), "1.0.4", true, 10},
      {"same", answer("1.0.4", good), "1.0.4", false, 0},
      {"older", answer("v1.0.3", good), "1.0.4", false, 0},
      {"release candidate of the same", answer("1.0.4-rc1", good), "1.0.4", false, 0},
      {"not a version", answer("latest", good), "1.0.4", false, 0},
      {"older current", answer("0.2", good), "v0.1", true, 10},
      {"tag that would steer an address", answer("1.0.5/../../evil", good), "1.0.4", false, 0},
      {"no tag", R"({"assets": [)" + good + "]}", "1.0.4", false, 0},
      {"digest null", answer("v1.0.5", asset(1, "KarveloPC-linux.zip", "null", "10")), "1.0.4", false, 0},
      {"digest of another kind", answer("v1.0.5", asset(1, "KarveloPC-linux.zip", "\"md5:00\"", "10")), "1.0.4",
       false, 0},
      {"no size", answer("v1.0.5", asset(1, "KarveloPC-linux.zip", "\"sha256:" + kHex + "\"", "")), "1.0.4", true, 0},
      {"size beyond 64 bits", answer("v1.0.5", asset(1, "KarveloPC-linux.zip", "\"sha256:" + kHex + "\"",
                                                     "99999999999999999999999")),
       "1.0.4", true, 0},
      {"negative size", answer("v1.0.5", asset(1, "KarveloPC-linux.zip", "\"sha256:" + kHex + "\"", "-5")), "1.0.4",
       true, 0},
      {"no asset", answer("v1.0.5", ""), "1.0.4", false, 0},
      {"asset name alone",
       R"({"tag_name": "v1.0.5", "digest": "sha256:x", "browser_download_url": "/KarveloPC-linux.zip"})", "1.0.4",
       false, 0},
      {"earlier asset's digest is not borrowed",
       answer("v1.0.5", asset(1, "other.zip", "\"sha256:" + kHex + "\"", "1") + ", " +
                            asset(2, "KarveloPC-linux.zip", "", "2")),
       "1.0.4", false, 0},
  };
  for (const Case &c : cases) {
    // A fresh offer for each row keeps an earlier row's size from satisfying the check below.
    UpdateOffer offer;
    EXPECT_EQ(update_scan_release(c.text, c.current, "KarveloPC-linux.zip", &offer), c.offer) << c.why;
    if (c.offer) {
      EXPECT_EQ(offer.asset_size, c.size) << c.why;
    }
  }
}

}  // namespace
