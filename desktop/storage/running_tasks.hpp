#pragma once
// What the restore and storage commands need to know of running install tasks: a task runs
// while its lock in the downloads folder is held, by this process or another one.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qelmar::desktop {

// The ids ("<item id>@<version>") of the install tasks running now, sorted.
std::vector<std::string> running_task_ids(const std::filesystem::path& downloads_dir);

// True while an install task of any version of the item runs.
bool install_running_for_item(const std::filesystem::path& downloads_dir, std::string_view item_id);

}  // namespace qelmar::desktop
