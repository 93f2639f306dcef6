// Shared pieces of the launcher tests: a scratch folder that stands for the program folder,
// and stand-in ROM images that the identity table is pointed at for the test's length, so
// the supported editions can be exercised without the game.
#pragma once
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "host/cli.h"
#include "host/hash.h"
#include "host/temp_tree.h"
#include "title/identity.h"

// A deterministic image of the given size, different for every seed.
inline std::string stand_in_rom(int seed, size_t size = 65536) {
  std::string data(size, '\0');
  uint32_t x = 0x9E3779B9u * (uint32_t)(seed + 1);
  for (size_t i = 0; i < size; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    data[i] = (char)(x >> 24);
  }
  return data;
}

inline std::string sha256_hex(const std::string &data) {
  uint8_t digest[32];
  sha256(data.data(), data.size(), digest);
  char hex[65];
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// A test whose program folder is a fresh scratch folder, with stand-in Europe (seed 1) and
// USA (seed 2) editions in the identity table.
class LauncherDirTest : public testing::Test {
protected:
  TempTree tree;
  std::string europe = stand_in_rom(1), usa = stand_in_rom(2);
  std::string europe_hex = sha256_hex(europe), usa_hex = sha256_hex(usa);
  RomIdentityRow rows[2];

  void SetUp() override {
    exe_dir_override((tree.root.string() + "/").c_str());
    rows[0] = {1, europe_hex.c_str(), "Europa", 1};
    rows[1] = {2, usa_hex.c_str(), "USA", 0};
    rom_identity_use_table(rows, 2);
    // A program folder that cannot be written sends the player's files here, never to $HOME.
    for (int i = 0; i < 2; i++) {
      const char *old = getenv(k_xdg[i]);
      saved_xdg[i] = old ? old : "";
      had_xdg[i] = old != nullptr;
      setenv(k_xdg[i], tree.path(k_xdg[i]).c_str(), 1);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 2; i++) {
      if (had_xdg[i]) setenv(k_xdg[i], saved_xdg[i].c_str(), 1);
      else unsetenv(k_xdg[i]);
    }
    rom_identity_use_table(nullptr, 0);
    exe_dir_override(nullptr);
  }
  static constexpr const char *k_xdg[2] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME"};
  std::string saved_xdg[2];
  bool had_xdg[2] = {false, false};
  std::string in_dir(const std::string &name) const { return tree.path(name); }
  bool exists(const std::string &name) const { return std::filesystem::exists(tree.root / name); }
};
