#pragma once
// One install of a task at a time, across processes: an advisory lock (flock) on the file
// "<task id>.lock" in the downloads folder, held for the life of the task. The lock ends with
// its holder, so a lock that can be taken tells a task whose process is gone.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"
#include "core/system/file_descriptor.hpp"

namespace qelmar {

class TaskLock {
 public:
  // Takes the task's lock without waiting (creating the folder and the file when missing).
  // Nothing when another holder, in this or another process, has it. A task id that cannot be
  // a file name fails with InvalidIdentifier.
  static Result<std::optional<TaskLock>> try_acquire(const std::filesystem::path& folder,
                                                     std::string_view task_id);

  // Moving hands the lock over; closing the descriptor (on release or destruction) ends it.
  TaskLock(TaskLock&& other) noexcept = default;
  TaskLock& operator=(TaskLock&& other) noexcept = default;

  // Gives the lock up now.
  void release() noexcept { fd_.reset(); }

 private:
  explicit TaskLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

// True when some holder has the lock of `task_id` in `folder` at this moment.
bool task_lock_held(const std::filesystem::path& folder, std::string_view task_id);

}  // namespace qelmar
