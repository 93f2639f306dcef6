// The updater's worker threads and the quit that waits for them. Every worker is kept as a
// joinable thread: a worker detached and left to end on its own could still be freeing its
// buffers, or running the per-thread clean-up of libcurl and OpenSSL, while the main thread
// runs the program's exit handlers, OpenSSL's global clean-up among them.
#include "launcher/update_workers.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "launcher/update_state.h"

namespace {
struct Worker {
  std::thread thread;
  bool request_done = false;  // joined at quit
  bool ended = false;         // the body returned: only the thread's own exit remains
};
}  // namespace

static std::mutex g_workers_mutex;
static bool g_quitting = false;
// Never destroyed: a program that ends without quitting must not destroy joinable threads.
static std::vector<std::shared_ptr<Worker>> &g_workers = *new std::vector<std::shared_ptr<Worker>>;
static thread_local Worker *t_worker = nullptr;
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
      // The thread waits for this lock before it touches its record.
      worker->thread = std::thread([worker, body = std::move(body)] {
        t_worker = worker.get();
        if (void (*hook)() = g_start_hook.load()) hook();
        body();
        std::lock_guard<std::mutex> lock(g_workers_mutex);
        worker->request_done = true;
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

void update_worker_request_done() {
  std::lock_guard<std::mutex> lock(g_workers_mutex);
  if (t_worker) t_worker->request_done = true;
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

// An install runs only in a worker past its request, so joining those waits for every
// install; the workers still in a request are let go and find the program quitting.
void update_quit_wait() {
  std::vector<std::shared_ptr<Worker>> joined;
  {
    std::lock_guard<std::mutex> lock(g_workers_mutex);
    g_quitting = true;
    for (const auto &worker : g_workers) {
      if (worker->request_done) joined.push_back(worker);
      else worker->thread.detach();
    }
    g_workers.clear();
  }
  for (const auto &worker : joined) worker->thread.join();
}
