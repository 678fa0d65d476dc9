/*
 * Finds running tasks by looking at the lock files in the downloads folder and asking for each
 * whether its lock is held.
 */
#include "desktop/storage/running_tasks.hpp"

#include <algorithm>

#include "core/manager/task_id.hpp"
#include "core/manager/task_lock.hpp"

namespace qelmar::desktop {

std::vector<std::string> running_task_ids(const std::filesystem::path& downloads_dir) {
  std::vector<std::string> ids;
  std::error_code ec;
  // A folder that is missing or cannot be read ends the loop through `ec`, giving no tasks or
  // those found so far.
  for (std::filesystem::directory_iterator it(downloads_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::filesystem::path& file = it->path();
    if (file.extension() != ".lock") continue;
    std::string task_id = file.stem().string();
    // A leftover lock file alone proves nothing; only a held lock counts.
    if (task_lock_held(downloads_dir, task_id)) ids.push_back(std::move(task_id));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool install_running_for_item(const std::filesystem::path& downloads_dir,
                              std::string_view item_id) {
  for (const auto& task_id : running_task_ids(downloads_dir)) {
    if (task_item_id(task_id) == item_id) return true;
  }
  return false;
}

}  // namespace qelmar::desktop
