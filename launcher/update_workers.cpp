// The updater's worker threads and the quit that ends and waits for them. Every worker is kept
// as a joinable thread: a worker detached and left to end on its own could still be freeing
// its buffers, or running the per-thread clean-up of libcurl and OpenSSL, while the main
// thread runs the program's exit handlers, OpenSSL's global clean-up among them.
#include "launcher/update_workers.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/update_http.h"
#include "launcher/update_state.h"

namespace {
struct Worker {
  std::thread thread;
  bool ended = false;  // the body returned: only the thread's own exit remains
};
}  // namespace

static std::mutex g_workers_mutex;
static bool g_quitting = false;
// Never destroyed: a program that ends without quitting must not destroy joinable threads.
static std::vector<std::shared_ptr<Worker>> &g_workers = *new std::vector<std::shared_ptr<Worker>>;
static std::atomic<void (*)()> g_start_hook{nullptr};

bool update_worker_start(std::function<void()> body) {
  std::vector<std::shared_ptr<Worker>> ended;
  bool started = true;
  {
    std::lock_guard<std::mutex> lock(g_workers_mutex);
    for (auto it = g_workers.begin(); it != g_workers.end();) {
      if ((*it)->ended) {
        ended.push_back(*it);
        it = g_workers.erase(it);
      } else {
        ++it;
      }
    }
    auto worker = std::make_shared<Worker>();
    try {
      // The thread's one write to its record waits for this lock, held until the record is whole.
      worker->thread = std::thread([worker, body = std::move(body)] {
        if (void (*hook)() = g_start_hook.load()) hook();
        body();
        std::lock_guard<std::mutex> lock(g_workers_mutex);
        worker->ended = true;
      });
      g_workers.push_back(worker);
    } catch (const std::system_error &) {
      started = false;
    }
  }
  for (const auto &worker : ended) worker->thread.join();
  return started;
}

bool update_worker_install_begin() {
  std::lock_guard<std::mutex> lock(g_workers_mutex);
  return !g_quitting;
}

void update_workers_set_start_hook(void (*hook)()) { g_start_hook.store(hook); }

void update_workers_join_all() {
  std::vector<std::shared_ptr<Worker>> joined;
  {
    std::lock_guard<std::mutex> lock(g_workers_mutex);
    joined.swap(g_workers);
  }
  for (const auto &worker : joined) worker->thread.join();
}

// A request in flight ends as interrupted and its worker starts no install; an install that
// runs already goes on to its end, which the join waits for.
void update_quit_wait() {
  {
    std::lock_guard<std::mutex> lock(g_workers_mutex);
    g_quitting = true;
  }
  update_http_cancel();
  update_workers_join_all();
}
