/*
 * Turns task ids, item ids and target paths into lock files inside one folder and takes exclusive,
 * non-waiting flocks on them. Acquires and queries meet in try_lock, which gives an error, an
 * empty optional when the file is locked elsewhere, or the descriptor that carries the lock.
 * Descriptors sit in locals until the last one is won, so an early return closes them and leaves
 * no partial set. The two queries probe by taking the lock and letting it go at once.
 */
#include "core/manager/task_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <string>

#include "core/download/sha256.hpp"
#include "core/manager/task_id.hpp"

namespace qelmar {

namespace {

// An id becomes part of one file name: a slash would name a file in another folder, and a NUL
// would cut the path short at the system call.
bool usable_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::filesystem::path task_file(const std::filesystem::path& folder, std::string_view task_id) {
  return folder / (std::string(task_id) + ".lock");
}

std::filesystem::path item_file(const std::filesystem::path& folder, std::string_view item_id) {
  return folder / (std::string(item_id) + ".item-lock");
}

// Locks `file` without waiting; nothing when another holder has it.
Result<std::optional<FileDescriptor>> try_lock(const std::filesystem::path& file) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(CoreError::io(ec));
  auto fd = FileDescriptor::open(file, O_RDWR | O_CREAT);
  if (!fd) return fail(fd.error());
  while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<FileDescriptor>();
    return fail(CoreError::io(std::error_code(errno, std::generic_category())));
  }
  return std::optional<FileDescriptor>(std::move(*fd));
}

// True when the lock of an existing `file` is held by someone at this moment.
bool held(const std::filesystem::path& file) {
  std::error_code ec;
  // Without this test, try_lock's O_CREAT would make a lock file just for asking.
  if (!std::filesystem::exists(file, ec)) return false;
  auto lock = try_lock(file);
  return lock && !lock->has_value();
}

}  // namespace

Result<std::optional<TaskLock>> TaskLock::try_acquire(const std::filesystem::path& folder,
                                                      std::string_view task_id) {
  const std::string_view item_id = task_item_id(task_id);
  if (!usable_name(task_id) || !usable_name(item_id))
    return fail(CoreError::invalid_identifier(std::string(task_id)));
  // The item's lock comes first; when the task's is then busy, returning closes item_fd and frees
  // the item again.
  auto item_fd = try_lock(item_file(folder, item_id));
  QELMAR_CHECK(item_fd);
  if (!*item_fd) return std::optional<TaskLock>();
  auto task_fd = try_lock(task_file(folder, task_id));
  QELMAR_CHECK(task_fd);
  if (!*task_fd) return std::optional<TaskLock>();
  return std::optional<TaskLock>(TaskLock(std::move(**item_fd), std::move(**task_fd)));
}

Result<std::optional<TargetLocks>> TargetLocks::try_acquire(
    const std::filesystem::path& folder, const std::vector<std::filesystem::path>& targets) {
  std::vector<FileDescriptor> fds;
  for (const auto& target : targets) {
    auto digest = Sha256::create();
    QELMAR_CHECK(digest);
    // Normalising makes "a/./b" and "a/b" share one lock; links are not resolved.
    QELMAR_CHECK(digest->update(target.lexically_normal().native()));
    auto hex = digest->finish_hex();
    QELMAR_CHECK(hex);
    auto fd = try_lock(folder / (hex->substr(0, 32) + ".target-lock"));
    QELMAR_CHECK(fd);
    // A path listed twice also ends here: its second open conflicts with the first one's flock.
    if (!*fd) return std::optional<TargetLocks>();
    fds.push_back(std::move(**fd));
  }
  return std::optional<TargetLocks>(TargetLocks(std::move(fds)));
}

bool task_lock_held(const std::filesystem::path& folder, std::string_view task_id) {
  return usable_name(task_id) && held(task_file(folder, task_id));
}

bool item_lock_held(const std::filesystem::path& folder, std::string_view item_id) {
  return usable_name(item_id) && held(item_file(folder, item_id));
}

}  // namespace qelmar
