// Names that are no regular files, for the tests of the engine's guest-file opening: a
// folder, a pipe and a device made under a name, with the reason a refusal gives, and a
// call that must not wait on them run on a thread of its own. A call that does wait (an
// open of a pipe for reading waits for a writer) is let go by opening the pipes for
// writing, so a failing test still ends.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

enum SpecialKind { SPECIAL_FOLDER, SPECIAL_PIPE, SPECIAL_DEVICE };

struct SpecialCase {
  SpecialKind kind;
  const char *reason;
};

inline const SpecialCase kSpecialCases[] = {{SPECIAL_FOLDER, "is a folder"},
                                            {SPECIAL_PIPE, "is a pipe, not a regular file"},
                                            {SPECIAL_DEVICE, "is a device, not a regular file"}};

// Makes path a folder, a pipe, or a link to the zero device; false when it cannot.
inline bool make_special(const std::string &path, SpecialKind kind) {
  std::error_code error;
  switch (kind) {
  case SPECIAL_FOLDER: return std::filesystem::create_directories(path, error);
  case SPECIAL_PIPE: return mkfifo(path.c_str(), 0600) == 0;
  case SPECIAL_DEVICE: std::filesystem::create_symlink("/dev/zero", path, error); return !error;
  }
  return false;
}

// Far above what a call that does not wait takes on a loaded machine.
inline constexpr std::chrono::seconds kPipeWaitBound{10};

template <class Call>
bool returns_without_waiting(Call call, const std::vector<std::string> &pipes) {
  std::future<void> done = std::async(std::launch::async, call);
  if (done.wait_for(kPipeWaitBound) == std::future_status::ready) return true;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    for (const std::string &p : pipes) {
      int fd = open(p.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
  }
  return false;
}

// A loader's runs on each kind, made at stem + its number: what it returned, what it said on
// stderr and whether it came back without waiting.
struct SpecialRun {
  const char *reason;
  std::string path, said;
  int result;
  bool waited;
};

template <class Load> std::vector<SpecialRun> run_on_specials(const std::string &stem, Load load) {
  std::vector<SpecialRun> runs;
  for (const SpecialCase &c : kSpecialCases) {
    SpecialRun r{c.reason, stem + std::to_string(runs.size()), "", -1, false};
    EXPECT_TRUE(make_special(r.path, c.kind)) << r.path;
    r.waited = !returns_without_waiting(
        [&] {
          testing::internal::CaptureStderr();
          r.result = load(r.path.c_str());
          r.said = testing::internal::GetCapturedStderr();
        },
        {r.path});
    runs.push_back(r);
  }
  return runs;
}
