#pragma once
// One install of an item at a time, across processes: advisory locks (flock) on files in the
// downloads folder, held for the life of the task. A task holds the lock of its item
// ("<item id>.item-lock", whatever the version), its own ("<task id>.lock", which tells which
// task of the item runs) and, while it installs, the locks of the places it writes to
// ("<digest of the path>.target-lock"). A lock ends with its holder, so a lock that can be
// taken tells a task whose process is gone.

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/system/file_descriptor.hpp"

namespace qelmar {

class TaskLock {
 public:
  // Takes the locks of the task's item and of the task without waiting (creating the folder
  // and the files when missing). Nothing when another holder, in this or another process, has
  // either: a task of the same item runs, in any version. A task id that cannot be a file name
  // fails with InvalidIdentifier.
  static Result<std::optional<TaskLock>> try_acquire(const std::filesystem::path& folder,
                                                     std::string_view task_id);

  // Moving hands the locks over; closing the descriptors (on release or destruction) ends them.
  TaskLock(TaskLock&& other) noexcept = default;
  TaskLock& operator=(TaskLock&& other) noexcept = default;

  // Gives the locks up now.
  void release() noexcept {
    task_fd_.reset();
    item_fd_.reset();
  }

 private:
  TaskLock(FileDescriptor item_fd, FileDescriptor task_fd)
      : item_fd_(std::move(item_fd)), task_fd_(std::move(task_fd)) {}
  FileDescriptor item_fd_;
  FileDescriptor task_fd_;
};

// The locks of the places one install writes to (a folder or a file inside an install root), so
// that two items installing into the same place cannot run together.
class TargetLocks {
 public:
  // Takes the lock of every path in `targets` without waiting. Nothing when another holder has
  // one of them.
  static Result<std::optional<TargetLocks>> try_acquire(
      const std::filesystem::path& folder, const std::vector<std::filesystem::path>& targets);

  TargetLocks() = default;
  TargetLocks(TargetLocks&& other) noexcept = default;
  TargetLocks& operator=(TargetLocks&& other) noexcept = default;

  void release() noexcept { fds_.clear(); }

 private:
  explicit TargetLocks(std::vector<FileDescriptor> fds) : fds_(std::move(fds)) {}
  std::vector<FileDescriptor> fds_;
};

// True when some holder has the lock of the task `task_id` itself in `folder` at this moment.
bool task_lock_held(const std::filesystem::path& folder, std::string_view task_id);

// True while a task of `item_id` (in any version) holds its item's lock in `folder`.
bool item_lock_held(const std::filesystem::path& folder, std::string_view item_id);

}  // namespace qelmar
