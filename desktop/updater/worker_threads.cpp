#include "desktop/updater/worker_threads.hpp"

#include <atomic>

namespace qelmar::desktop::updater {

WorkerThreads::~WorkerThreads() {
  std::list<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.thread.request_stop();
  // Each std::jthread joins as the list goes away.
}

std::stop_source WorkerThreads::start(std::function<void(std::stop_token)> work) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  join_finished();
  Worker& worker = workers_.emplace_back(
      Worker{std::jthread([work = std::move(work), done](std::stop_token stop) noexcept {
               try {
                 work(stop);
               } catch (...) {
                 // Nothing may leave a worker thread; the work answers its caller itself.
               }
               done->store(true);
             }),
             done});
  return worker.thread.get_stop_source();
}

void WorkerThreads::join_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace qelmar::desktop::updater
