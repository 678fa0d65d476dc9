#pragma once
// The updater's worker threads: each is owned here, can be asked to stop, and is joined when the
// object goes away (no thread outlives the plugin). Work that throws ends its thread without
// taking the program with it.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qelmar::desktop::updater {

class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  // Asks every worker to stop and waits for all of them.
  ~WorkerThreads();

  // Runs `work` on a new thread and returns a source that asks it to stop. Finished workers
  // are joined on the way. `work` must not throw; should it, the exception is swallowed.
  std::stop_source start(std::function<void(std::stop_token)> work);

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void join_finished();  // holds mutex_

  std::mutex mutex_;
  std::list<Worker> workers_;
};

}  // namespace qelmar::desktop::updater
