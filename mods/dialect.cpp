// Readers of the mod text dialect: comment removal, trimming, basic strings with their five
// escapes, signed and unsigned integers, booleans, the WRAM selector and boot-poke lists,
// and the identifier and digest rules. All are pure; none allocates beyond its output.
#include "mods/dialect.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>

#include "host/text.h"

// Turns text from manifests and state files into checked values. The value readers trim their own
// input, and the number readers settle sign, prefix and digits themselves, which leaves
// std::from_chars to catch overflow. The WRAM selector and the boot pokes both build on
// parse_pair, which in turn uses mods_parse_u32. The integer, boolean and selector readers write
// their result only on success, while the string and poke-list readers may leave a partial one
// when they fail. mods_read_text alone touches a file.
static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A # inside quotes is text: in name = "a # b" # c only the second one starts the comment.
std::string_view mods_strip_comment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    // Skips the escaped character, so that \" does not close the string and expose a later #.
    if (quoted && c == '\\') {
      i++;
      continue;
    }
    if (c == '"') quoted = !quoted;
    else if (c == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

std::string_view mods_trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && is_blank(text[b])) b++;
  while (e > b && is_blank(text[e - 1])) e--;
  return text.substr(b, e - b);
}

bool mods_parse_basic_string(std::string_view value, std::string &out) {
  value = mods_trim(value);
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  std::string_view inner = value.substr(1, value.size() - 2);
  out.clear();
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); i++) {
    char c = inner[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    // A backslash at the very end means that the closing quote was itself escaped, as in "abc\",
    // so the string never ended.
    if (++i == inner.size()) return false;
    switch (inner[i]) {
    case '"': out.push_back('"'); break;
    case '\\': out.push_back('\\'); break;
    case 'n': out.push_back('\n'); break;
    case 'r': out.push_back('\r'); break;
    case 't': out.push_back('\t'); break;
    default: return false;
    }
  }
  return true;
}

// Takes base 8, 10 or 16; for 8 the bound is '8', so "08" fails. Empty text fails too, which
// refuses a bare sign or a bare "0x".
static bool all_digits(std::string_view text, int base) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                         : c >= '0' && c < static_cast<char>('0' + base);
    if (!ok) return false;
  }
  return true;
}

bool mods_parse_int(std::string_view value, int64_t &out) {
  value = mods_trim(value);
  bool negative = false;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    negative = value[0] == '-';
    value.remove_prefix(1);
  }
  if (!all_digits(value, 10)) return false;
  uint64_t magnitude = 0;
  auto r = std::from_chars(value.data(), value.data() + value.size(), magnitude);
  if (r.ec != std::errc() || r.ptr != value.data() + value.size()) return false;
  // The negative range reaches one further: 9223372036854775808 is accepted only with a minus
  // sign.
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return false;
  // Subtracting as unsigned wraps to the right bit pattern, so the lowest int64_t comes out
  // without a signed overflow.
  out = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

bool mods_parse_bool(std::string_view value, bool &out) {
  value = mods_trim(value);
  if (value == "true") out = true;
  else if (value == "false") out = false;
  else return false;
  return true;
}

bool mods_parse_u32(std::string_view value, uint32_t &out) {
  value = mods_trim(value);
  std::string unquoted;
  // A number may also be written as a quoted string: "0x10" in quotes reads the same as 0x10.
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'')) {
    if (!mods_parse_basic_string(value, unquoted)) return false;
    value = mods_trim(unquoted);
  }
  bool negative = false;
  if (!value.empty() && (value[0] == '+' || value[0] == '-')) {
    negative = value[0] == '-';
    value.remove_prefix(1);
  }
  // The prefix picks the base as in C: 0x10 is 16, 010 is 8 and 10 is 10. A single 0 is too short
  // for either prefix and stays decimal.
  int base = 10;
  if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
    base = 16;
    value.remove_prefix(2);
  } else if (value.size() >= 2 && value[0] == '0') {
    base = 8;
    value.remove_prefix(1);
  }
  if (!all_digits(value, base)) return false;
  uint64_t number = 0;
  auto r = std::from_chars(value.data(), value.data() + value.size(), number, base);
  if (r.ec != std::errc() || r.ptr != value.data() + value.size()) return false;
  // Wraps in 64 bits, so -1 becomes a huge number that the next test refuses, while -0 stays 0.
  if (negative) number = 0 - number;
  if (number > 0xFFFFFFFFull) return false;
  out = static_cast<uint32_t>(number);
  return true;
}

// Splits at the first '='. left may already be written when the right side fails, so callers read
// into locals.
static bool parse_pair(std::string_view text, uint32_t &left, uint32_t &right) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return false;
  return mods_parse_u32(text.substr(0, eq), left) && mods_parse_u32(text.substr(eq + 1), right);
}

bool mods_parse_selector_wram(std::string_view text, uint32_t &offset, uint8_t &value) {
  uint32_t o = 0, v = 0;
  if (!parse_pair(text, o, v) || o >= 0x20000 || v >= 256) return false;
  offset = o;
  value = static_cast<uint8_t>(v);
  return true;
}

// Empty items are skipped, so an empty text gives an empty list and a trailing comma does no harm:
// "0x10=1, ,32=2" gives the pokes 16=1 and 32=2.
bool mods_parse_boot_pokes(std::string_view text, std::vector<BootPoke> &out) {
  out.clear();
  while (true) {
    size_t comma = text.find(',');
    std::string_view item = mods_trim(text.substr(0, comma));
    if (!item.empty()) {
      uint32_t address = 0, value = 0;
      if (!parse_pair(item, address, value) || address > 0xFFFFFF || value > 255) return false;
      // Tested before the append, so eight items pass and a ninth fails the whole list.
      if (out.size() == MODS_BOOT_POKE_MAX) return false;
      out.push_back({address, static_cast<uint8_t>(value)});
    }
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// Neither a slash nor the names "." and ".." can pass, so an accepted id is one plain name when it
// becomes part of a path.
bool mods_is_valid_id(std::string_view text) {
  if (text.empty() || text.size() > MODS_ID_MAX || text.front() == '.' || text.back() == '.') return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
  return true;
}

// Capital digits are refused, which gives each digest a single spelling and lets digests be
// compared as text.
static bool is_hex_text(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool mods_is_hex64(std::string_view text) { return is_hex_text(text, 64); }
bool mods_is_hex40(std::string_view text) { return is_hex_text(text, 40); }

ModsFileRead mods_read_text(const std::string &path, std::string &out) {
  out.clear();
  GuestFileStatus status;
  std::FILE *f = host_file_open(path.c_str(), &status);
  if (!f) {
    if (status.result == GUEST_FILE_MISSING) return MODS_READ_MISSING;
    return status.error ? MODS_READ_OPEN_FAILED : MODS_READ_FAILED; // a folder or a pipe: not a file to read
  }
  char buffer[16384];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  // fread returns 0 both at the end and on an error, so ferror must tell them apart, and before
  // fclose ends the stream. After a failure out may hold the part already read.
  bool failed = std::ferror(f) != 0;
  std::fclose(f);
  return failed ? MODS_READ_FAILED : MODS_READ_OK;
}
