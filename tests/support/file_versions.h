// The check of the kill tests: every file of two versions of a folder (name -> bytes) is, in
// what a kill left, whole in one version or the other, or absent where a version lacks it.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

using FileVersions = std::map<std::string, std::string>;

inline void expect_each_file_old_or_new(const FileVersions &now, const FileVersions &old_files,
                                        const FileVersions &new_files) {
  std::set<std::string> names;
  for (const FileVersions *version : {&old_files, &new_files})
    for (const auto &entry : *version) names.insert(entry.first);
  for (const std::string &name : names) {
    auto at = now.find(name), o = old_files.find(name), n = new_files.find(name);
    if (at == now.end()) {
      EXPECT_TRUE(o == old_files.end() || n == new_files.end()) << name << " is missing";
      continue;
    }
    EXPECT_TRUE((o != old_files.end() && at->second == o->second) || (n != new_files.end() && at->second == n->second))
        << name << " is in neither version (" << at->second.size() << " bytes)";
  }
}
