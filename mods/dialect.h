// The line and value readers of the mod manager's small TOML dialect, shared by
// manifest.toml and state.toml, with the identifier and hex-digest rules. Every reader is
// a pure function of its text: it returns whether the text has the form and, when it has,
// the value; it prints nothing. Whitespace is the six ASCII blanks; bytes >= 0x80 never are.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct BootPoke {
  uint32_t address; // 24-bit bus address
  uint8_t value;
};

enum { MODS_BOOT_POKE_MAX = 8, MODS_ID_MAX = 96 };

std::string_view mods_strip_comment(std::string_view line);
std::string_view mods_trim(std::string_view text);
bool mods_parse_basic_string(std::string_view value, std::string &out);
bool mods_parse_int(std::string_view value, int64_t &out);
bool mods_parse_bool(std::string_view value, bool &out);
bool mods_parse_u32(std::string_view value, uint32_t &out);
// "OFFSET=VALUE": a work-RAM offset below 0x20000 and a byte.
bool mods_parse_selector_wram(std::string_view text, uint32_t &offset, uint8_t &value);
// Comma-separated "ADDR=VAL" items (ADDR <= 0xFFFFFF, VAL <= 255), at most eight.
bool mods_parse_boot_pokes(std::string_view text, std::vector<BootPoke> &out);
bool mods_is_valid_id(std::string_view text);
bool mods_is_hex64(std::string_view text);
bool mods_is_hex40(std::string_view text);

// Splits a text into physical lines at LF (line 1 first); the callback gets the line
// number and the line as it stands (a CR before the LF stays, trimming removes it).
template <typename F> void mods_for_each_line(std::string_view text, F &&line) {
  uint32_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (!line(++number, text.substr(start, end - start))) return;
    start = end + 1;
  }
}

enum ModsFileRead { MODS_READ_OK, MODS_READ_MISSING, MODS_READ_OPEN_FAILED, MODS_READ_FAILED };
// Reads a whole text file as bytes; a read error part-way is a failure, never a short text.
ModsFileRead mods_read_text(const std::string &path, std::string &out);
