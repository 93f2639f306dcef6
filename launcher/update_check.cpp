// The shared update record, the calls the launcher makes, and the release check's worker.
// State changes go through exchange or compare-exchange; the texts only under the mutex,
// written before the state that announces them.
#include <cstdlib>

#include "launcher/update_config.h"
#include "launcher/update_http.h"
#include "launcher/update_install.h"
#include "launcher/update_release.h"
#include "launcher/update_state.h"
#include "launcher/update_workers.h"

// Drives an update through one shared record: a check looks for a release newer than the running
// version, and a download may follow once an offer is stored. Both start calls claim the record by
// compare-exchange on its state, then hand the blocking work to a worker that holds its own shared
// pointer, so the record outlives the caller. The reading calls copy texts out under the mutex and
// load state and progress as atomics.
UpdateShared update_shared_create() { return std::make_shared<KvloUpdateShared>(); }

static void update_check_thread(UpdateShared shared, std::string current) {
  UpdateOffer offer;
  bool found = false;
  try {
    update_delete_old_exe();
    const char *api = std::getenv("KVLO_UPDATE_API");
    // An override replaces the whole address, not just its base, so nothing is appended to it.
    std::string url = (api && *api) ? std::string(api)
                                    : std::string(update_api_base) + update_repository + "/releases/latest";
    std::vector<uint8_t> body;
    std::string error;
    bool fetched = update_http_get(url, "application/vnd.github+json", &body, nullptr, 0, &error);
    if (fetched) {
      std::string answer(body.begin(), body.end());
      found = update_scan_release(answer, current, update_asset_name, &offer);
    }
  } catch (const std::exception &) {
    found = false;
  }
  if (!found) {
    // A failed fetch, an exception and a scan that finds nothing all end in no_update; the fetch's
    // error text is dropped.
    shared->state.exchange(int32_t(UpdateState::no_update));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->tag = offer.tag;
    shared->latest_version = offer.latest_version;
    shared->download_url = offer.download_url;
    shared->digest = offer.digest;
    shared->asset_size = offer.asset_size;
  }
  shared->state.exchange(int32_t(UpdateState::available));
}

void update_check_start(const UpdateShared &shared) {
  const char *fake = std::getenv("KVLO_UPDATE_FAKE_VERSION");
  std::string current = (fake && *fake) ? fake : update_program_version;
  UpdateVersion version;
  // A version that does not parse leaves the state idle and starts no request.
  if (!update_version_parse(current, &version)) return;
  int32_t expected = int32_t(UpdateState::idle);
  // One caller alone can move idle to checking, and nothing here sets idle again, so a record is
  // checked once.
  if (!shared->state.compare_exchange_strong(expected, int32_t(UpdateState::checking))) return;
  if (!update_worker_start([shared, current] { update_check_thread(shared, current); }))
    shared->state.exchange(int32_t(UpdateState::no_update));
}

void update_download_start(const UpdateShared &shared) {
  int32_t from = shared->state.load();
  if (from != int32_t(UpdateState::available) && from != int32_t(UpdateState::failed)) return;
  {
    std::lock_guard<std::mutex> lock(shared->mutex);
    if (shared->download_url.empty()) return;
    shared->error.clear();
  }
  shared->progress.exchange(0);
  // from still holds the state read above, so if another call claimed the download in between,
  // this exchange fails and no second worker starts.
  if (!shared->state.compare_exchange_strong(from, int32_t(UpdateState::downloading))) return;
  if (!update_worker_start([shared] { update_download_thread(shared); }))
    update_fail(*shared, "no se pudo descargar (sin conexión)");
}

bool update_supported() { return true; }

int32_t update_state(const UpdateShared &shared) { return shared->state.load(); }

float update_progress(const UpdateShared &shared) { return float(shared->progress.load()) / 1000.0f; }

std::string update_latest_version(const UpdateShared &shared) {
  std::lock_guard<std::mutex> lock(shared->mutex);
  return shared->latest_version;
}

std::string update_error_text(const UpdateShared &shared) {
  std::lock_guard<std::mutex> lock(shared->mutex);
  return shared->error;
}

std::string update_release_page_url(const UpdateShared &shared) {
  std::lock_guard<std::mutex> lock(shared->mutex);
  std::string url = std::string(update_web_base) + update_repository + "/releases";
  // Only a tag that passed the release check's character rule is ever stored.
  return shared->tag.empty() ? url + "/latest" : url + "/tag/" + shared->tag;
}
