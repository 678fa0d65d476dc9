#include "core/manager/task_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

namespace qelmar {

namespace {

bool usable_name(std::string_view task_id) {
  return !task_id.empty() && task_id != "." && task_id != ".." &&
         task_id.find('/') == std::string_view::npos &&
         task_id.find('\0') == std::string_view::npos;
}

}  // namespace

Result<std::optional<TaskLock>> TaskLock::try_acquire(const std::filesystem::path& folder,
                                                      std::string_view task_id) {
  if (!usable_name(task_id)) return fail(CoreError::invalid_identifier(std::string(task_id)));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(ec));
  const std::filesystem::path file = folder / (std::string(task_id) + ".lock");
  auto fd = FileDescriptor::open(file, O_RDWR | O_CREAT);
  if (!fd) return fail(fd.error());
  TaskLock lock(std::move(*fd));
  while (::flock(lock.fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<TaskLock>();
    return fail(CoreError::io(std::error_code(errno, std::generic_category())));
  }
  return std::optional<TaskLock>(std::move(lock));
}

bool task_lock_held(const std::filesystem::path& folder, std::string_view task_id) {
  if (!usable_name(std::string_view(task_id))) return false;
  const std::filesystem::path file = folder / (std::string(task_id) + ".lock");
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return false;
  auto lock = TaskLock::try_acquire(folder, task_id);
  return lock && !lock->has_value();
}

}  // namespace qelmar
