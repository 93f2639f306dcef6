// The updater's HTTPS request through libcurl.
#include "launcher/update_http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

// Performs one blocking HTTPS GET per call and reduces curl's result and the HTTP status to a bool
// and a Spanish text. A request copies the shared configuration under its mutex at the start, so a
// change reaches later requests but not one in flight. While curl runs, one callback appends the
// body and moves the progress counter, and another polls the cancel flag. Nothing here clears that
// flag, so a cancel also applies to later requests.
static std::mutex g_config_mutex;
static UpdateHttpConfig g_config;
static std::atomic<bool> g_cancelled{false};

void update_http_cancel() { g_cancelled.store(true); }

void update_http_configure(const UpdateHttpConfig &config) {
  std::lock_guard<std::mutex> lock(g_config_mutex);
  g_config = config;
}

namespace {
struct Transfer {
  std::vector<uint8_t> *body;
  std::atomic<int32_t> *progress;
  uint64_t expected_size;
};
}  // namespace

static size_t on_data(char *data, size_t size, size_t count, void *user) {
  Transfer *t = static_cast<Transfer *>(user);
  size_t n = size * count;
  // Returning a count other than n makes curl end the transfer. The subtraction cannot wrap,
  // because the body starts empty and grows only past this check: with 10 bytes of room left, a
  // chunk of 10 is taken and one of 11 is refused.
  if (n > update_http_max_body - t->body->size()) return 0;
  t->body->insert(t->body->end(), data, data + n);
  if (t->progress && t->expected_size) {
    // Multiplying first keeps the thousandths: 3,000,000 of 8,000,000 bytes gives 375. The cap
    // below covers a body longer than expected_size.
    uint64_t done = uint64_t(t->body->size()) * 1000 / t->expected_size;
    t->progress->exchange(int32_t(std::min<uint64_t>(done, 1000)));
  }
  return n;
}

// libcurl calls this while a request waits as well as while data flows, at least once a second.
static int on_progress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_cancelled.load() ? 1 : 0; }

static bool is_https(const std::string &url) {
  static const char scheme[] = "https://";
  // sizeof counts the closing NUL, hence 9 - 1 = 8 characters.
  if (url.size() < sizeof scheme - 1) return false;
  for (size_t i = 0; i < sizeof scheme - 1; i++)
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  return true;
}

bool update_http_get(const std::string &url, const std::string &accept, std::vector<uint8_t> *body,
                     std::atomic<int32_t> *progress, uint64_t expected_size, std::string *error) {
  body->clear();
  static std::once_flag curl_ready;
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  UpdateHttpConfig config;
  {
    std::lock_guard<std::mutex> lock(g_config_mutex);
    config = g_config;
  }
  // Plain HTTP is refused before any connection: the package must come over a verified channel.
  if (!is_https(url)) {
    *error = "dirección no válida";
    return false;
  }
  // Declared before the curl handle, so it is destroyed after the handle that refers to it.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    *error = "dirección no válida";
    return false;
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    *error = "sin conexión";
    return false;
  }
  std::string accept_line = "Accept: " + accept;
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, accept_line.c_str()), curl_slist_free_all);
  Transfer transfer{body, progress, expected_size};
  CURL *c = curl.get();
  curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!config.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, config.ca_file.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "KarveloPC-updater/1");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Requests run on worker threads, where curl's signal-based time-outs must not be used.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, config.connect_timeout_ms);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, config.low_speed_bytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, config.low_speed_seconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, config.deadline_seconds);
  // This stops a body whose declared length is too large; on_data enforces the same limit when no
  // length was sent.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(update_http_max_body));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  // Without this curl would not call on_progress, and a cancel would go unnoticed.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);

  CURLcode rc = curl_easy_perform(c);
  // The status is that of the last answer received, which after a redirect that failed is
  // the redirect's own: curl's result decides first.
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc == CURLE_OK && status == 200) return true;
  // With FAILONERROR a 404 comes back as CURLE_HTTP_RETURNED_ERROR and reads "GitHub respondió
  // 404"; a 204 completes with CURLE_OK but is refused with its number in the same way.
  bool answered = rc == CURLE_OK || rc == CURLE_HTTP_RETURNED_ERROR;
  // A redirect off HTTPS is not followed: its answer is the one that came.
  bool redirect_refused = rc == CURLE_UNSUPPORTED_PROTOCOL && status / 100 == 3;
  if (rc == CURLE_URL_MALFORMAT) *error = "dirección no válida";
  else if (answered || redirect_refused) *error = "GitHub respondió " + std::to_string(status);
  else if (status == 200) *error = "la descarga se interrumpió";
  else *error = "sin conexión con GitHub";
  return false;
}
