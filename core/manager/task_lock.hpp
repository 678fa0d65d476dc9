#pragma once
// One install of a task at a time, across processes: an advisory lock (flock) on the file
// "<task id>.lock" in the downloads folder, held for the life of the task. The lock ends with
// its holder, so a lock that can be taken tells a task whose process is gone.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"

namespace qelmar {

class TaskLock {
 public:
  // Takes the task's lock without waiting (creating the folder and the file when missing).
  // Nothing when another holder, in this or another process, has it. A task id that cannot be
  // a file name fails with InvalidIdentifier.
  static Result<std::optional<TaskLock>> try_acquire(const std::filesystem::path& folder,
                                                     std::string_view task_id);

  TaskLock(TaskLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  TaskLock& operator=(TaskLock&& other) noexcept;
  TaskLock(const TaskLock&) = delete;
  TaskLock& operator=(const TaskLock&) = delete;
  ~TaskLock();

  // Gives the lock up now.
  void release() noexcept;

 private:
  explicit TaskLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// True when some holder has the lock of `task_id` in `folder` at this moment.
bool task_lock_held(const std::filesystem::path& folder, std::string_view task_id);

}  // namespace qelmar
