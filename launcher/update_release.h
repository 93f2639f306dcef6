// The release check's text work, apart from any network: the version rule, the plain text
// scan of the releases API's JSON answer (not a JSON parser) and the offer it yields. Pure
// functions on strings; every position stays inside the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct UpdateVersion {
  int32_t major = 0, minor = 0, patch = 0;
};

// One leading "v" or "V" skipped, then "%d.%d.%d"; valid when at least two numbers were read.
// A number outside the signed 32-bit range ends the reading there.
bool update_version_parse(const std::string &text, UpdateVersion *out);
// Whether release is newer than current, comparing major, minor, patch in that order.
bool update_version_newer(const UpdateVersion &release, const UpdateVersion &current);
// A release tag that may go into an address: 1 to 64 letters, digits and ".", "-", "_", "+".
bool update_tag_safe(const std::string &tag);

// The string value of "key" whose needle starts at or after start and before limit; escapes
// keep the escaped character literally. false when there is none or it is not a string.
bool update_json_string(const std::string &text, size_t start, size_t limit, const std::string &key,
                        std::string *out);

struct UpdateOffer {
  std::string tag;             // as received
  std::string latest_version;  // the tag without one leading "v" or "V"
  std::string download_url;
  std::string digest;          // "sha256:" and the hex digest
  uint64_t asset_size = 0;     // 0 when the answer gave none
};

// Scans an answer for a release newer than current with a package asset named asset;
// true with the offer filled when there is one.
bool update_scan_release(const std::string &answer, const std::string &current, const std::string &asset,
                         UpdateOffer *offer);
