// The updater's worker threads, kept so that quitting can wait for the ones that must end
// before the program does. A worker is joined at quit once its network request is over
// (from then on it waits for nothing without a bound); one still in its request is let go
// and can start no install afterwards, so quitting never waits for the network.
#pragma once
#include <functional>

// Runs body on a new worker thread; false when no thread could be started. Workers that
// ended earlier are joined first.
bool update_worker_start(std::function<void()> body);
// Called by a worker once its request has ended: quitting now waits for this worker's end.
void update_worker_request_done();
// Called by a worker before it installs: false once the program is quitting.
bool update_worker_install_begin();
// For tests: a function each worker thread runs first, before its body.
void update_workers_set_start_hook(void (*hook)());
// For tests, whose process ends without quitting: waits until every worker has ended.
void update_workers_join_all();
