// A temporary directory tree for tests of file-reading code: files are written from text,
// read back whole, and the tree is removed (and the working directory restored) at the end.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/temp_file.h"

struct TempTree {
  std::filesystem::path root;
  std::filesystem::path saved_cwd;

  TempTree() {
    saved_cwd = std::filesystem::current_path();
    char pattern[] = "/tmp/vx_test_XXXXXX";
    root = mkdtemp(pattern);
  }
  ~TempTree() {
    std::filesystem::current_path(saved_cwd);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  std::string path(const std::string &name) const { return (root / name).string(); }
  std::string write(const std::string &name, const std::string &text) const {
    std::filesystem::path p = root / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::string mkdir(const std::string &name) const {
    std::filesystem::create_directories(root / name);
    return (root / name).string();
  }
  static std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void enter(const std::string &name = "") const { std::filesystem::current_path(root / name); }
  // The name this process's writer of final gives its temporary file.
  static std::string temp_of(const std::string &final) {
    char name[TEMP_FILE_PATH_MAX];
    return temp_file_name(final.c_str(), name, sizeof name) ? name : "";
  }
};
