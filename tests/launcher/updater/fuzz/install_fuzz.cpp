// Fuzz target of the package install: each input is a downloaded package with its right
// digest, installed over a scratch program folder that holds an old executable and the
// player's config.ini. Whatever the package holds, nothing lands outside the program
// folder, nothing there is a link, the executable is always in place, and the player's
// file keeps its bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/hash.h"
#include "launcher/update_config.h"
#include "launcher/update_install.h"

namespace fs = std::filesystem;

static fs::path s_base, s_folder;
static const char k_player_text[] = "[Graphics]\nFullscreen = 0\n";

static void remove_base(void) {
  std::error_code ignored;
  fs::remove_all(s_base, ignored);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  char pattern[] = "/tmp/vx_install_fuzz_XXXXXX";
  if (!mkdtemp(pattern)) abort();
  s_base = pattern;
  s_folder = s_base / "inside" / "app";
  atexit(remove_base);
  return 0;
}

static void write_text(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

static std::string read_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

static std::string digest_of(const uint8_t *data, size_t size) {
  uint8_t sum[32];
  sha256(data, size, sum);
  std::string text = "sha256:";
  char hex[3];
  for (uint8_t b : sum) {
    snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  return text;
}

// Every name under the base lies in the program folder and is no link.
static void check_tree(void) {
  for (const fs::path &top : {s_base, s_base / "inside"})
    for (const fs::directory_entry &e : fs::directory_iterator(top))
      if (e.path() != s_base / "inside" && e.path() != s_folder) abort();
  for (const fs::directory_entry &e : fs::recursive_directory_iterator(s_folder))
    if (e.is_symlink()) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::error_code ignored;
  fs::remove_all(s_base / "inside", ignored);
  fs::create_directories(s_folder);
  const fs::path exe = s_folder / update_exe_name;
  write_text(exe, "old program");
  write_text(s_folder / "config.ini", k_player_text);

  std::vector<uint8_t> bytes(data, data + size);
  std::string error;
  bool installed = update_install_package(bytes, digest_of(data, size), update_paths_for(exe), &error);
  check_tree();
  if (!fs::is_regular_file(fs::symlink_status(exe))) abort();
  if (read_text(s_folder / "config.ini") != k_player_text) abort();
  if (!installed && read_text(exe) != "old program") abort();
  return 0;
}
