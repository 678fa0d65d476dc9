#pragma once
// The folders the product installs into, and the clean-up after interrupted work that runs at
// the start of every command path (window and command line) before anything else touches the
// state.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>
#include <vector>

#include "core/manager/recovery.hpp"
#include "desktop/shell_context.hpp"
#include "desktop/text_result.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {

// The asset folder, the application-data folder and the plugin folder of every detected
// Photoshop and SketchUp installation. Uninstall removes nothing outside them.
std::vector<std::filesystem::path> install_roots(const WorkspacePaths& paths);

// recover_interrupted_work (core) over the workspace of `app_data_dir` and the install roots,
// task rows ending with kTaskInterrupted. Fails with a text (nothing is done) when the
// application-data folder is unknown or the database cannot be opened.
TextResult<RecoveryReport> recover_interrupted_work(
    const std::optional<std::filesystem::path>& app_data_dir);

// recover_interrupted_work, then one line on `notices` for each journal row it set aside (each
// is reported once: a set-aside row is not read again).
void recover_and_report(const std::optional<std::filesystem::path>& app_data_dir,
                        std::ostream& notices);

}  // namespace qelmar::desktop
