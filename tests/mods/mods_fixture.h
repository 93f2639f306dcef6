// A temporary mods root for catalog tests: package manifests written from a few fields,
// the catalog target's stock ROM as a file with a known digest, and helpers that open the
// catalog on the root. The catalog is process-wide; every open starts it afresh.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "host/hash.h"
#include "host/temp_tree.h"
#include "mods/catalog.h"
#include "mods/interface.h"

inline std::string sha256_hex(const std::string &bytes) {
  uint8_t digest[32];
  sha256(bytes.data(), bytes.size(), digest);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : digest) hex += {digits[b >> 4], digits[b & 15]};
  return hex;
}

struct ModsRoot : TempTree {
  std::string rom_bytes = std::string(32768, '\x5a');
  std::string stock = sha256_hex(rom_bytes);

  std::string root() const { return path("mods"); }
  std::string state() const { return path("mods/state.toml"); }
  std::string rom() const { return write("rom.sfc", rom_bytes); }

  // A manifest with the package fields and a target; `body` adds features and the rest.
  std::string package(const std::string &id, const std::string &version, const std::string &body,
                      const std::string &target = "") const {
    std::string text = "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
                       "\"\n[[target]]\ngame_id = \"kvlo\"\nrom_sha256 = \"" + (target.empty() ? stock : target) +
                       "\"\n" + body;
    return write("mods/packages/" + id + "/" + version + "/manifest.toml", text);
  }

  bool open() const { return mods_open(root().c_str(), "kvlo", stock.c_str()) == 1; }
};

inline std::string feature(const std::string &id, bool on, const std::string &rest = "") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + id + "\"\ndefault_enabled = " + (on ? "true" : "false") +
         "\n" + rest;
}

inline std::string plugin(const std::string &feature_id, const std::string &plugin_id) {
  return "[[plugin]]\nfeature = \"" + feature_id + "\"\nid = \"" + plugin_id + "\"\n";
}
