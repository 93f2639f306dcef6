// Shared pieces of the updater's tests: running helper programs without a shell, a test
// certificate authority made at test time, the loopback HTTPS server and the fixture built on
// them, digests of package bytes and snapshots of a folder's files for byte-for-byte
// comparison.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/hash.h"
#include "host/temp_tree.h"
#include "launcher/update_config.h"
#include "launcher/update_http.h"
#include "launcher/update_workers.h"

extern char **environ;

namespace update_test {

// Runs argv[0] (looked up on PATH) and waits; stdin may come from a file, and stdout with
// stderr may go to one. With started, returns at once with the process id there.
inline int run(const std::vector<std::string> &args, const std::string &in = "", const std::string &out = "",
               pid_t *started = nullptr) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  if (!out.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  if (started) {
    *started = pid;
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::vector<uint8_t> read_bytes(const std::string &path) {
  std::string text = TempTree::read(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::string digest_of(const std::vector<uint8_t> &bytes) {
  uint8_t sum[32];
  sha256(bytes.data(), bytes.size(), sum);
  std::string text = "sha256:";
  char hex[3];
  for (uint8_t b : sum) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  return text;
}

// The releases API's answer for one release with one package asset.
inline std::string release_json(const std::string &tag, const std::string &url, const std::string &digest,
                                uint64_t size) {
  return R"({"url": "https://127.0.0.1/repos/o/r/releases/9", "tag_name": ")" + tag +
         R"(", "assets": [{"url": "https://127.0.0.1/repos/o/r/releases/assets/1", "name": ")" +
         update_asset_name + R"(", "size": )" + std::to_string(size) + R"(, "digest": ")" + digest +
         R"(", "browser_download_url": ")" + url + R"("}]})";
}

// Every file and folder under root with its contents and permission bits.
inline std::map<std::string, std::string> snapshot(const std::string &root) {
  std::map<std::string, std::string> files;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
    std::string rel = std::filesystem::relative(e.path(), root).string();
    auto perms = int(e.symlink_status().permissions());
    files[rel] = std::to_string(perms) + (e.is_directory() ? "/" : ":" + TempTree::read(e.path().string()));
  }
  return files;
}

// A certificate authority, a server certificate for 127.0.0.1 signed by it, and a
// self-signed certificate for the same address that nobody trusts.
struct TestCerts {
  std::string ca, cert, key, rogue_cert, rogue_key;
  bool ok = false;

  explicit TestCerts(const TempTree &tree) {
    ca = tree.path("ca.pem");
    cert = tree.path("server.pem");
    key = tree.path("server.key");
    rogue_cert = tree.path("rogue.pem");
    rogue_key = tree.path("rogue.key");
    std::string ext = tree.write("server.ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto req = [&](std::vector<std::string> head, std::vector<std::string> tail) {
      head.insert(head.end(), ec.begin(), ec.end());
      head.insert(head.end(), tail.begin(), tail.end());
      return run(head, "", tree.path("openssl.log")) == 0;
    };
    ok = req({"openssl", "req", "-x509"},
             {"-keyout", tree.path("ca.key"), "-out", ca, "-days", "2", "-subj", "/CN=Updater Test CA", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
         req({"openssl", "req"}, {"-keyout", key, "-out", tree.path("server.csr"), "-subj", "/CN=127.0.0.1"}) &&
         run({"openssl", "x509", "-req", "-in", tree.path("server.csr"), "-CA", ca, "-CAkey", tree.path("ca.key"),
              "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", ext},
             "", tree.path("openssl.log")) == 0 &&
         req({"openssl", "req", "-x509"}, {"-keyout", rogue_key, "-out", rogue_cert, "-days", "2", "-subj",
                                           "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  }
};

// The loopback HTTPS server of tls_server.py, serving the files of root and logging each
// request's path to the file log; stopped at the end.
struct TlsServer {
  pid_t pid = -1;
  int port = 0;
  std::string log;

  TlsServer(const TempTree &tree, const std::string &cert, const std::string &key, const std::string &root,
            const std::string &name = "server") {
    std::string port_file = tree.path(name + ".port");
    log = tree.path(name + ".log");
    run({VX_PYTHON3, VX_SOURCE_DIR "/tests/launcher/updater/tls_server.py", cert, key, root, port_file, log}, "", "",
        &pid);
    // The port file is written whole once the server listens; a server that died writes none.
    while (port == 0 && pid > 0) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::string text = TempTree::read(port_file);
      if (!text.empty()) port = std::stoi(text);
    }
  }
  ~TlsServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  std::string url(const std::string &path) const { return "https://127.0.0.1:" + std::to_string(port) + path; }
};

// Zips the folder pkg under src into out with Info-ZIP, with extra flags; true when it worked.
inline bool zip_folder(const std::string &src, const std::string &out, std::vector<std::string> flags = {},
                       const std::string &in = "") {
  std::vector<std::string> args = {"zip", "-q", "-r"};
  args.insert(args.end(), flags.begin(), flags.end());
  args.push_back(out);
  args.push_back("pkg");
  std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(src);
  int rc = run(args, in);
  std::filesystem::current_path(here);
  return rc == 0;
}

// Makes the named fixtures of make_packages.py in dir; true when the script ran.
inline bool make_packages(const std::string &dir, const std::vector<std::string> &names, const std::string &exe) {
  std::vector<std::string> args = {VX_PYTHON3, VX_SOURCE_DIR "/tests/launcher/updater/make_packages.py", dir, exe};
  args.insert(args.end(), names.begin(), names.end());
  return run(args, "", dir + "/make_packages.log") == 0;
}

// A test with its own scratch tree, certificates and loopback server, whose authority the
// updater's requests trust for the test's length.
struct LoopbackTest : ::testing::Test {
  TempTree tree;
  TestCerts certs{tree};
  std::string www = tree.mkdir("www");
  TlsServer server{tree, certs.cert, certs.key, www};

  void SetUp() override {
    ASSERT_TRUE(certs.ok);
    ASSERT_NE(server.port, 0);
    // No deadline: however slowly a loaded machine moves the bytes, only ctest's time-out ends a test.
    UpdateHttpConfig config;
    config.ca_file = certs.ca;
    config.deadline_seconds = 0;
    config.low_speed_bytes = 0;
    update_http_configure(config);
  }
  // The test's workers end before the server goes and before the process can exit.
  void TearDown() override {
    update_workers_join_all();
    update_http_configure(UpdateHttpConfig{});
  }
};

}  // namespace update_test
