#include "desktop/storage/running_tasks.hpp"

#include "desktop/install/install_tasks.hpp"

namespace qelmar::desktop {

std::vector<std::string> running_task_ids() { return running_install_task_ids(); }

std::string_view task_item_id(std::string_view task_id) {
  return task_id.substr(0, task_id.find('@'));
}

bool install_running_for_item(std::string_view item_id) {
  for (const auto& task_id : running_task_ids()) {
    if (task_item_id(task_id) == item_id) return true;
  }
  return false;
}

}  // namespace qelmar::desktop
