#pragma once
// Going back to the previous version of an installed item, in the words the user reads.

#include <filesystem>
#include <optional>
#include <string_view>

#include "desktop/shell_context.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {

inline constexpr std::string_view kRestoreWhileInstalling =
    "该项目正在安装中，请等待安装任务结束后再恢复上一版本";
inline constexpr std::string_view kRestoreNoBackup =
    "没有可恢复的上一版本：最近一次安装没有替换任何旧内容";
inline constexpr std::string_view kRestoreBackupMissing =
    "上一版本的备份已不在磁盘上（可能已被删除或清理），无法恢复";
inline constexpr std::string_view kRestoreSystemInstaller =
    "Photoshop 插件通过 macOS 系统安装器安装，不保留备份文件夹，无法恢复上一版本";
// Followed by the folder that could not be changed.
inline constexpr std::string_view kRestoreNoPermission = "没有权限修改安装目录：";

// Refused while an install task of the item runs and when the newest install left nothing
// usable to go back to; otherwise restores (or finishes an interrupted restore) and answers the
// new workspace state.
TextResult<WorkspaceState> restore_previous(
    const std::optional<std::filesystem::path>& app_data_dir, std::string_view item_id);

}  // namespace qelmar::desktop
