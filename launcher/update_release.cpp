// The release check's text work: the version rule, the JSON text scan and the offer.
#include "launcher/update_release.h"

#include <cctype>
#include <cstring>

// Reads one "%d" at text[*pos] the way sscanf does (white space, a sign, digits); false when no
// number is there or it does not fit in 32 bits.
static bool read_int(const std::string &text, size_t *pos, int32_t *out) {
  size_t i = *pos;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) i++;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  size_t first = i;
  int64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i++] - '0');
    // One past INT32_MAX is let through because the sign is applied later: 2147483648 is valid
    // only as -2147483648. Stopping at the first larger value also keeps the 64-bit sum from
    // overflowing on a long run of digits.
    if (value > int64_t(INT32_MAX) + 1) return false;
  }
  // A sign without digits ends here, with out and pos still as the caller left them.
  if (i == first) return false;
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return false;
  *out = int32_t(value);
  *pos = i;
  return true;
}

bool update_version_parse(const std::string &text, UpdateVersion *out) {
  *out = UpdateVersion{};
  size_t pos = (!text.empty() && (text[0] == 'v' || text[0] == 'V')) ? 1 : 0;
  int32_t *fields[3] = {&out->major, &out->minor, &out->patch};
  int count = 0;
  for (; count < 3; count++) {
    if (count > 0) {
      // A missing third number leaves patch at 0, so "v1.2" reads as 1.2.0. Text after the third
      // number is not looked at: "1.2.3-beta" gives 1.2.3.
      if (pos >= text.size() || text[pos] != '.') break;
      pos++;
    }
    if (!read_int(text, &pos, fields[count])) break;
  }
  return count >= 2;
}

bool update_version_newer(const UpdateVersion &release, const UpdateVersion &current) {
  // The fields compare as numbers, so 1.10.0 is newer than 1.9.5; equal versions are not newer.
  if (release.major != current.major) return release.major > current.major;
  if (release.minor != current.minor) return release.minor > current.minor;
  return release.patch > current.patch;
}

bool update_tag_safe(const std::string &tag) {
  if (tag.empty() || tag.size() > 64) return false;
  for (unsigned char c : tag)
    if (!std::isalnum(c) && !std::strchr(".-_+", c)) return false;
  return true;
}

bool update_json_string(const std::string &text, size_t start, size_t limit, const std::string &key,
                        std::string *out) {
  std::string needle = "\"" + key + "\"";
  if (start > text.size()) return false;
  size_t at = text.find(needle, start);
  // The limit binds only where the key begins; its value may run past it.
  if (at == std::string::npos || at >= limit) return false;
  size_t i = at + needle.size();
  while (i < text.size() && (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ':')) i++;
  if (i >= text.size() || text[i] != '"') return false;
  out->clear();
  for (i++; i < text.size(); i++) {
    char c = text[i];
    if (c == '"') return true;
    // The backslash is dropped and the next character kept, so an escaped quote does not end the
    // string, while \n yields a plain "n".
    if (c == '\\' && i + 1 < text.size()) c = text[++i];
    out->push_back(c);
  }
  return false;
}

static bool ends_with_asset(const std::string &url, const std::string &asset) {
  // The slash makes the whole last path part match: for "app.zip", a URL ending in "/my-app.zip"
  // is passed over.
  std::string tail = "/" + asset;
  return url.size() > tail.size() && url.compare(url.size() - tail.size(), tail.size(), tail) == 0;
}

// Decimal digits after white space, as an unsigned 64-bit number; false when none or too large.
static bool read_size(const std::string &text, size_t pos, uint64_t *out) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) pos++;
  size_t first = pos;
  uint64_t value = 0;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; pos++) {
    uint64_t digit = uint64_t(text[pos] - '0');
    // Tested before multiplying, so value never wraps: after 1844674407370955161 a digit 5 gives
    // exactly UINT64_MAX and is accepted, a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (pos == first) return false;
  *out = value;
  return true;
}

bool update_scan_release(const std::string &answer, const std::string &current, const std::string &asset,
                         UpdateOffer *offer) {
  std::string tag;
  if (!update_json_string(answer, 0, answer.size(), "tag_name", &tag)) return false;
  UpdateVersion release, mine;
  if (!update_version_parse(tag, &release) || !update_version_parse(current, &mine)) return false;
  if (!update_version_newer(release, mine)) return false;
  // The tag goes into the release page's address: only plain version characters pass.
  if (!update_tag_safe(tag)) return false;

  const std::string url_needle = "\"browser_download_url\"";
  std::string url;
  size_t p = std::string::npos;
  for (size_t j = 0;;) {
    p = answer.find(url_needle, j);
    if (p == std::string::npos) return false;
    if (update_json_string(answer, p, answer.size(), "browser_download_url", &url) && ends_with_asset(url, asset))
      break;
    // Another asset's URL, or a value that is not a string, moves the search on to the next key.
    j = p + 1;
  }
  // The asset's own record starts at its API address, the last one at or before its URL key.
  size_t a = answer.rfind("/releases/assets/", p);
  if (a == std::string::npos) a = 0;
  std::string digest;
  // Ending at p keeps the digest of a later asset from being taken for this one.
  if (!update_json_string(answer, a, p, "digest", &digest)) digest.clear();
  uint64_t size = 0;
  size_t s = answer.find("\"size\"", a);
  if (s != std::string::npos && s < p) {
    // The 6 steps over "size" with its two quotes. An unreadable size becomes 0, meaning unknown,
    // and does not stop the offer.
    size_t colon = answer.find(':', s + 6);
    if (colon != std::string::npos && !read_size(answer, colon + 1, &size)) size = 0;
  }
  // A missing digest was cleared to empty and fails here too, so no offer goes out without one.
  if (digest.rfind("sha256:", 0) != 0) return false;

  // The offer is written only after every check has passed; a false return leaves it untouched.
  offer->tag = tag;
  offer->latest_version = (tag[0] == 'v' || tag[0] == 'V') ? tag.substr(1) : tag;
  offer->download_url = url;
  offer->digest = digest;
  offer->asset_size = size;
  return true;
}
