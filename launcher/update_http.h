// The updater's one HTTPS request: a blocking GET on the calling worker thread with the
// updater's user agent, the proxy from the environment, time-outs, one Accept header, status
// 200 only, a 64 MiB cap on the body and a progress counter in thousandths. Only HTTPS with
// the server's certificate verified is spoken, redirects included; failures come back as
// Spanish texts.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The largest body accepted, in bytes (exactly this much is allowed).
constexpr uint64_t update_http_max_body = 64ull * 1024 * 1024;

// Limits and trust of the requests. The defaults serve the program; tests point ca_file at
// their own authority and shorten the deadline.
struct UpdateHttpConfig {
  std::string ca_file;                 // certificate authorities to trust; empty: the system's
  long connect_timeout_ms = 20000;     // name resolution, connection and TLS handshake
  long low_speed_bytes = 1024;         // a transfer slower than this for low_speed_seconds ends
  long low_speed_seconds = 30;
  long deadline_seconds = 900;         // the whole request, redirects included
};
void update_http_configure(const UpdateHttpConfig &config);

// For the program's end: every request in flight ends within about a second, and every later
// one at once, as interrupted.
void update_http_cancel();

// GET url with the Accept value accept. true when the whole body arrived with status 200;
// otherwise false with the failure text in error (body then holds what had arrived). With a
// progress counter and an expected_size other than 0, the counter follows the body.
bool update_http_get(const std::string &url, const std::string &accept, std::vector<uint8_t> *body,
                     std::atomic<int32_t> *progress, uint64_t expected_size, std::string *error);
