// The HTTPS request against a loopback server with a certificate authority made for the test.
#include <gtest/gtest.h>

#include <chrono>

#include "launcher/updater/update_fixture.h"
#include "launcher/update_http.h"

namespace {

// Turns each request into one string, the body on success or the error text on failure, so a test
// can compare a whole outcome in one line. The server, its certificates and the file tree come
// from the base fixture.
struct UpdateHttp : update_test::LoopbackTest {
  std::string get(const std::string &url, bool *ok, std::atomic<int32_t> *progress = nullptr, uint64_t expected = 0,
                  size_t *size = nullptr) {
    // Both outputs start with junk, so a call that appends to the old body or fails without
    // setting its error shows up in the comparison.
    std::vector<uint8_t> body = {1, 2, 3};
    std::string error = "untouched";
    *ok = update_http_get(url, "application/vnd.github+json", &body, progress, expected, &error);
    if (size) *size = body.size();
    return *ok ? std::string(body.begin(), body.end()) : error;
  }
};

TEST_F(UpdateHttp, SendsPathQueryAcceptAndUserAgentToThePort) {
  bool ok;
  std::string body = get(server.url("/echo?x=1&y=2"), &ok);
  ASSERT_TRUE(ok) << body;
  // The echoed request comes back as the body; the line end right after y=2 proves that the query
  // arrives whole with nothing added.
  EXPECT_NE(body.find("GET /echo?x=1&y=2\n"), std::string::npos) << body;
  EXPECT_NE(body.find("Accept: application/vnd.github+json"), std::string::npos) << body;
  EXPECT_NE(body.find("User-Agent: KarveloPC-updater/1"), std::string::npos) << body;
  tree.write("www/pkg.zip", "package");
  EXPECT_EQ(get(server.url("/redirect?to=" + server.url("/file/pkg.zip")), &ok), "package");
  EXPECT_TRUE(ok);
  // An empty body is a success, and the three bytes put in beforehand must be gone.
  EXPECT_EQ(get(server.url("/bytes/0"), &ok), "");
  EXPECT_TRUE(ok);
}

TEST_F(UpdateHttp, FailuresGiveTheirTexts) {
  // Plain HTTP to the port of the TLS server: the expected text is the one for a bad address, not
  // the one for a failed connection.
  std::string plain = "http://127.0.0.1:" + std::to_string(server.port) + "/echo";
  struct Case {
    std::string url, error;
  } cases[] = {
      {server.url("/status/404"), "GitHub respondió 404"},
      {server.url("/status/403"), "GitHub respondió 403"},
      {server.url("/status/500"), "GitHub respondió 500"},
      {server.url("/file/missing.zip"), "GitHub respondió 404"},
      {plain, "dirección no válida"},
      {"ftp://127.0.0.1/x", "dirección no válida"},
      {"https://", "dirección no válida"},
      {"not an address", "dirección no válida"},
      {"https://127.0.0.1:1/nothing-listens", "sin conexión con GitHub"},
      // A redirect may not lead off HTTPS.
      {server.url("/redirect?to=" + plain), "GitHub respondió 302"},
      // Redirects that never end fail as a connection, not as the last redirect's status.
      {server.url("/loop"), "sin conexión con GitHub"},
  };
  for (const Case &c : cases) {
    bool ok;
    EXPECT_EQ(get(c.url, &ok), c.error) << c.url;
    EXPECT_FALSE(ok) << c.url;
  }
}

TEST_F(UpdateHttp, UntrustedCertificateIsRefused) {
  update_test::TlsServer rogue{tree, certs.rogue_cert, certs.rogue_key, www, "rogue"};
  // A server that never started would give the same connection error as a refused certificate, so
  // the test stops here in that case.
  ASSERT_NE(rogue.port, 0);
  bool ok;
  EXPECT_EQ(get(rogue.url("/echo"), &ok), "sin conexión con GitHub");
  EXPECT_FALSE(ok);
  // Also when a trusted server redirects there.
  EXPECT_EQ(get(server.url("/redirect?to=" + rogue.url("/echo")), &ok), "sin conexión con GitHub");
  EXPECT_FALSE(ok);
  // The system's authorities do not know the test's own either.
  update_http_configure(UpdateHttpConfig{});
  // This address answers under the fixture's configuration, so the failure comes from the changed
  // authorities alone.
  EXPECT_EQ(get(server.url("/echo"), &ok), "sin conexión con GitHub");
  EXPECT_FALSE(ok);
}

// Runs without a deadline (the fixture sets none), so it holds however slowly the bytes come.
TEST_F(UpdateHttp, BodyCapIsExactly64MiB) {
  bool ok;
  size_t size = 0;
  get(server.url("/bytes/67108864"), &ok, nullptr, 0, &size);
  EXPECT_TRUE(ok);
  // 64 * 1024 * 1024 = 67108864 bytes still pass; one byte more fails the whole download instead
  // of returning a shortened body.
  EXPECT_EQ(size, 67108864u);
  EXPECT_EQ(get(server.url("/bytes/67108865"), &ok), "la descarga se interrumpió");
  EXPECT_FALSE(ok);
}

// Received bytes * 1000 / expected, held at 1000: 500 of 1000 gives 500, and 2000 of 1000 gives
// 1000. With an expected size of 0 the value is not written.
TEST_F(UpdateHttp, ProgressInThousandths) {
  struct Case {
    const char *path;
    uint64_t expected;
    int32_t progress;
  } cases[] = {
      {"/bytes/500", 1000, 500},
      {"/bytes/2000", 1000, 1000},
      {"/bytes/999", 1000, 999},
      {"/bytes/500", 0, -7},
  };
  for (const Case &c : cases) {
    // No real progress is negative, so -7 still there afterwards means that nothing was stored.
    std::atomic<int32_t> progress{-7};
    bool ok;
    get(server.url(c.path), &ok, &progress, c.expected);
    EXPECT_TRUE(ok);
    EXPECT_EQ(progress.load(), c.progress) << c.path << " of " << c.expected;
  }
}

TEST_F(UpdateHttp, SlowDripEndsAtTheDeadline) {
  UpdateHttpConfig config;
  // The new configuration replaces the fixture's, so the test authority must be named again;
  // without it the request would end at the certificate, with another error.
  config.ca_file = certs.ca;
  config.deadline_seconds = 2;
  update_http_configure(config);
  auto start = std::chrono::steady_clock::now();
  bool ok;
  EXPECT_EQ(get(server.url("/drip/200"), &ok), "la descarga se interrumpió");
  EXPECT_FALSE(ok);
  // Well above the 2 second deadline to allow for a slow machine, and measured on a clock that
  // changes of the system time do not move.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
