#pragma once
// The application's install workers: one std::jthread per task, known by its task id. The
// window and the command line each own one runner and hand it to the commands through the
// command context. A task may be asked to stop by its id; once shutdown has begun the runner
// starts nothing more, and shutdown asks every worker to stop and waits for each.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qelmar::desktop {

class TaskRunner;

// What a task's work gets from the runner.
class TaskControl {
 public:
  // Asked to stop (cancel_install, a signal, shutdown).
  const std::stop_token& stop() const noexcept { return stop_; }
  // Frees the task id ahead of the work's end, so that whoever reacts to the task's last event
  // can start it again at once; from then on cancel() no longer finds it. Done by the runner
  // after the work returns if the work did not.
  void finish();

 private:
  friend class TaskRunner;
  struct Worker;
  TaskControl(TaskRunner& runner, Worker& worker, std::stop_token stop)
      : runner_(runner), worker_(worker), stop_(std::move(stop)) {}
  TaskRunner& runner_;
  Worker& worker_;
  std::stop_token stop_;
};

// Safe to call from any thread, each member taking the runner's mutex, except that shutdown()
// (and so the destructor) joins the workers and must not run on a worker's own thread.
class TaskRunner {
 public:
  enum class Refusal {
    AlreadyRunning,  // a task of this id runs
    ShuttingDown,    // shutdown has begun
    NoThread,        // the system gave no thread
  };

  TaskRunner() = default;
  // Shuts down (see shutdown()).
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Runs `work` on a thread of its own under `task_id`; nothing is started when refused.
  std::optional<Refusal> start(const std::string& task_id, std::function<void(TaskControl&)> work);

  // Asks the task to stop; false when no task of this id runs (unknown or already finished).
  bool cancel(std::string_view task_id);
  bool running(std::string_view task_id) const;

  // Refuses new work from now on and asks every running task to stop, without waiting.
  void stop_all();
  // stop_all(), then waits for every worker to end. The runner stays refusing afterwards.
  void shutdown();

 private:
  friend class TaskControl;
  using Worker = TaskControl::Worker;
  void release(Worker& worker);
  // Joins the workers that have ended (with the mutex held).
  void reap_finished();

  mutable std::mutex mutex_;
  bool shutting_down_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
};

struct TaskControl::Worker {
  std::string task_id;
  bool claimed = true;              // the id counts as running (guarded by the runner's mutex)
  std::atomic<bool> ended = false;  // the thread has nothing left to do but return
  std::jthread thread;
};

}  // namespace qelmar::desktop
