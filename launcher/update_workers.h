// The updater's worker threads, kept so that quitting can end and wait for every one of them:
// quitting cancels the requests in flight, lets an install that runs finish, starts no
// install afterwards, and joins every worker, so none is still running (or running the
// per-thread clean-up of libcurl and OpenSSL) while the program's exit handlers run.
#pragma once
#include <functional>

// Runs body on a new worker thread; false when no thread could be started. Workers that
// ended earlier are joined first.
bool update_worker_start(std::function<void()> body);
// Called by a worker before it installs: false once the program is quitting.
bool update_worker_install_begin();
// For tests: a function each worker thread runs first, before its body.
void update_workers_set_start_hook(void (*hook)());
// For tests, whose process ends without quitting: waits until every worker has ended.
void update_workers_join_all();
