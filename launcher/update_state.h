// The updater's surface for the launcher: the record that the launcher and the updater's
// worker threads share, and the few calls the launcher makes. Every call is made on the
// launcher's (main) thread and waits for nothing but the record's mutex and the exit of a
// worker that has already ended its work, except update_quit_wait, which is meant for the
// moment the program ends, and update_recover_install, for its start. Nothing here throws;
// a failed download or install leaves the state failed with a Spanish text in error.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The launcher compares these numbers with update_state's result.
enum class UpdateState : int32_t {
  idle = 0,         // no check started
  checking = 1,     // the release check runs
  no_update = 2,    // the check ended without an offer; final
  available = 3,    // a newer release with a package was found
  downloading = 4,  // the package is being fetched
  installing = 5,   // verification, extraction and installation run
  installed = 6,    // the new version is in place; final
  failed = 7,       // download or install failed; error says why
};

// One record per launcher run, held by the launcher and by each worker thread while it runs.
struct KvloUpdateShared {
  std::atomic<int32_t> state{0};     // an UpdateState; written only by exchange or compare-exchange
  std::atomic<int32_t> progress{0};  // download progress in thousandths, 0 to 1000
  std::mutex mutex;                  // guards the five texts and asset_size
  std::string latest_version;        // the release tag without one leading "v" or "V"
  std::string tag;                   // the release tag as received
  std::string download_url;          // the package asset's address
  std::string digest;                // "sha256:" and the package's hex digest
  std::string error;                 // Spanish text of the last failure, else empty
  uint64_t asset_size = 0;           // the package's size in bytes, 0 when unknown
};

using UpdateShared = std::shared_ptr<KvloUpdateShared>;

// A new record: state idle, progress 0, every text empty.
UpdateShared update_shared_create();
// Starts the release check once per record (on a worker thread); does nothing when a check
// already ran or the program's version (or KVLO_UPDATE_FAKE_VERSION) is not a valid version.
void update_check_start(const UpdateShared &shared);
// Starts the download and install (on a worker thread) in state available or failed.
void update_download_start(const UpdateShared &shared);
// Whether the program installs updates itself (when false, offer the release page instead).
bool update_supported();
// The current UpdateState as its number.
int32_t update_state(const UpdateShared &shared);
// Download progress from 0 to 1.
float update_progress(const UpdateShared &shared);
// Copies of the offered version and of the last failure's text.
std::string update_latest_version(const UpdateShared &shared);
std::string update_error_text(const UpdateShared &shared);
// The release's web page (the offered release's own page when there is one).
std::string update_release_page_url(const UpdateShared &shared);

// At start, before anything else of the updater: finishes or undoes an install that was cut
// short (the program was killed half-way), so the program folder holds one whole version.
void update_recover_install();
// Deletes the executable that an earlier install moved aside (its path + ".old"), if any.
void update_delete_old_exe();
// Starts the installed program again (no arguments, the program folder as working folder,
// the updater's test switches removed from the environment); true when it started.
bool update_relaunch();
// For the end of the program: ends the requests in flight, lets an install that runs finish
// (so quitting never leaves the program folder half replaced) and starts none afterwards;
// every worker has fully ended when it returns.
void update_quit_wait();
