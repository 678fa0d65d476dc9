#pragma once
// Install tasks: start_install checks an item, works out where it goes and hands the download
// and install to a worker of the application's task runner that reports each step as an
// "install-task-updated" event; cancel_install asks such a worker to stop. uninstall_item
// removes an installed item again.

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
#include "desktop/text_result.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {

class TaskRunner;

// Receives every update of a task, on the worker thread.
using TaskEmitter = std::function<void(const InstallTaskUpdate&)>;

// Runs the checks in order (an item the administrator's policy blocks, 3ds Max plugin, external
// delivery, unresolved or unusable release, validation, demo placeholder address, host
// installation, workspace, a target that another installed item owns, a task of the same item
// (any version) or of another item installing into the same place already running here or in
// another process, writable target), opens a manager and starts the worker on context.tasks.
// Answers the task id at once, or the text of the first check that failed (then nothing is started
// and no event is sent).
//
// The worker stops when asked (cancel_install, a signal to the command line, closing the
// window) during the download, the verification or the extraction: its last event is
// "cancelled" with the error kCancelledText, the partial download stays for the next start, the
// target is untouched. Once activation has begun the task runs to its end.
//
// `source` names the studio catalog the item comes from (nothing: the vendor's); an item that
// another source installed is refused after the target checks (see studio_catalogs.hpp).
TextResult<std::string> start_install(const ShellContext& context, CatalogItem item,
                                      TaskEmitter emit,
                                      const std::optional<std::string>& source = std::nullopt);

// Asks the running task `task_id` to stop; kNoSuchTask when no such task runs.
TextResult<void> cancel_install(TaskRunner* tasks, std::string_view task_id);

// Removes the item's installed paths and its record, all or nothing, then answers the new
// workspace state. A recorded path outside the install roots is refused with its own text;
// other core failures read as user_facing_error.
// Files the user added inside the item's folders are kept aside; their new places go to `kept`.
TextResult<WorkspaceState> uninstall_item(const std::optional<std::filesystem::path>& app_data_dir,
                                          std::string_view item_id,
                                          std::vector<std::filesystem::path>* kept = nullptr);

// The item as its install downloads it (core/manager/install_item.hpp), or the text of why it is
// not installed from its catalog entry: delivered externally, its release not synced, the
// release or the item unusable, or the demo catalog's placeholder address.
TextResult<void> ready_to_install(const ShellContext& context, CatalogItem& item);

// The package's file in the downloads folder: id-version.rbz for SketchUp extensions,
// id-version.zip otherwise.
std::string package_file_name(const CatalogItem& item);

}  // namespace qelmar::desktop
