#pragma once
// Install tasks: start_install checks an item, works out where it goes and hands the download
// and install to a worker thread that reports each step as an "install-task-updated" event.
// uninstall_item removes an installed item again.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/catalog.hpp"
#include "desktop/install/task_update.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {

// Receives every update of a task, on the worker thread.
using TaskEmitter = std::function<void(const InstallTaskUpdate&)>;

// The refusal of a second task with a task id that is still running: both would write the same
// package file.
inline constexpr std::string_view kTaskAlreadyRunning =
    "该插件的这个版本正在安装中，请等待当前安装任务结束后再试";

// Runs the checks in order (3ds Max plugin, external delivery, unresolved or unusable release,
// validation, demo placeholder address, host installation, workspace, a target that another
// installed item owns, a task already running here or in another process, writable target), opens a
// manager and starts the worker. Answers the task id at once, or the text of the first check that
// failed (then nothing is started and no event is sent).
TextResult<std::string> start_install(const ShellContext& context, CatalogItem item,
                                      TaskEmitter emit);

// Removes the item's installed paths and its record, all or nothing, then answers the new
// workspace state. A recorded path outside the install roots is refused with its own text;
// other core failures read as user_facing_error.
TextResult<WorkspaceState> uninstall_item(const std::optional<std::filesystem::path>& app_data_dir,
                                          std::string_view item_id);

// The package's file in the downloads folder: id-version.rbz for SketchUp extensions,
// id-version.zip otherwise.
std::string package_file_name(const CatalogItem& item);

// True while a worker of this task id runs (for tests and the command line).
bool install_task_running(std::string_view task_id);

// The task ids with a running worker, sorted.
std::vector<std::string> running_install_task_ids();

}  // namespace qelmar::desktop
