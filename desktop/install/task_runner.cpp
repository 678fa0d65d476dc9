/*
 * Runs each task on its own thread and tracks two separate ends. First the id is released under
 * the mutex, so that it can be started again; then the thread sets its ended flag, after which the
 * next start() to get that far joins and drops it. Workers are held by pointer, so references to
 * them stay valid when the list grows or is moved.
 */
#include "desktop/install/task_runner.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace qelmar::desktop {

void TaskControl::finish() { runner_.release(worker_); }

TaskRunner::~TaskRunner() { shutdown(); }

std::optional<TaskRunner::Refusal> TaskRunner::start(const std::string& task_id,
                                                     std::function<void(TaskControl&)> work) {
  std::lock_guard lock(mutex_);
  if (shutting_down_) return Refusal::ShuttingDown;
  reap_finished();
  // A worker that has released its id may still be running and is passed over, so two workers can
  // carry one id while only one claims it.
  for (const auto& worker : workers_) {
    if (worker->claimed && worker->task_id == task_id) return Refusal::AlreadyRunning;
  }
  auto worker = std::make_unique<Worker>();
  worker->task_id = task_id;
  Worker& self = *worker;
  try {
    // The thread may run before the assignment below; it touches only its own fields and, in
    // release(), the mutex held here.
    self.thread = std::jthread([this, &self, work = std::move(work)](std::stop_token stop) {
      TaskControl control(*this, self, std::move(stop));
      work(control);
      control.finish();
      // Set after finish(), because reap_finished() joins with the mutex held and would deadlock
      // on a thread that still had to take it.
      self.ended.store(true, std::memory_order_release);
    });
  } catch (const std::system_error&) {
    // The worker is not in the list yet, so there is nothing to undo.
    return Refusal::NoThread;
  }
  workers_.push_back(std::move(worker));
  return std::nullopt;
}

bool TaskRunner::cancel(std::string_view task_id) {
  std::lock_guard lock(mutex_);
  for (const auto& worker : workers_) {
    if (worker->claimed && worker->task_id == task_id) {
      worker->thread.request_stop();
      return true;
    }
  }
  return false;
}

bool TaskRunner::running(std::string_view task_id) const {
  std::lock_guard lock(mutex_);
  return std::any_of(workers_.begin(), workers_.end(), [&](const auto& worker) {
    return worker->claimed && worker->task_id == task_id;
  });
}

void TaskRunner::stop_all() {
  std::lock_guard lock(mutex_);
  shutting_down_ = true;
  for (const auto& worker : workers_) worker->thread.request_stop();
}

void TaskRunner::shutdown() {
  std::vector<std::unique_ptr<Worker>> workers;
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
    for (const auto& worker : workers_) worker->thread.request_stop();
    // Leaves the list empty, so a second shutdown(), such as the destructor's, has nothing to
    // join.
    workers = std::move(workers_);
    workers_.clear();
  }
  // Joined without the mutex: a worker still takes it once to release its id.
  for (auto& worker : workers) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

void TaskRunner::release(Worker& worker) {
  std::lock_guard lock(mutex_);
  worker.claimed = false;
}

void TaskRunner::reap_finished() {
  std::erase_if(workers_, [](const std::unique_ptr<Worker>& worker) {
    if (!worker->ended.load(std::memory_order_acquire)) return false;
    worker->thread.join();  // its last steps are done; this returns at once
    return true;
  });
}

}  // namespace qelmar::desktop
