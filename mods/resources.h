// Files and folders a feature needs from the player: which path is selected for a resource
// (its own, or the one shared under its shared key) and whether that path is acceptable,
// with a short status text. ROM digests are cached per path, size and modification time,
// so a ROM is hashed again only when it changed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mods/manifest.h"

enum { MODS_ROM_RESOURCE_MAX = 64 << 20, MODS_READ_FILE_MAX = 1 << 28 };

std::string mods_resource_selected_path(const Package &package, const Feature &feature, const Resource &resource);
// True when the resource is satisfied; the status text, when asked for, is always set.
bool mods_resource_check(const Resource &resource, const std::string &path, std::string *status);
// SHA-256 of the whole file as 64 lower-case hex digits: the digest of every resource.
bool mods_file_sha256_hex(const std::string &path, std::string &hex, std::string *error);
// The game ROM's digests. loaded: the image as the host loads it, under its copier-header
// rule (g_keep_rom_header off: a file whose size modulo 1024 is 512 without its first 512
// bytes; on: whole). headerless: for a file that carries a copier header, the image without
// it, the form the title identifies its editions by; empty for a file without one.
bool mods_game_rom_sha256_hex(const std::string &path, std::string &loaded, std::string &headerless,
                              std::string *error);
// The whole file (at most 256 MiB): "cannot open <path>", "cannot read <path>" or
// "archive is too large" on failure.
bool mods_read_file(const std::string &path, std::vector<uint8_t> &bytes, std::string *error);
