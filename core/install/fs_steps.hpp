#pragma once
// File-system steps shared by the installers: moves, removal, putting moved content back, and
// turning operating-system failures into the errors an install reports.

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/state/records.hpp"

namespace qelmar {

// std::filesystem::rename with its error as the result.
std::error_code rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// A folder is removed recursively, anything else (a symbolic link included) as a file.
// A missing path is no error.
std::error_code remove_path(const std::filesystem::path& path);

// Last entry first: each backup that exists goes back to its original path when that is free;
// everything else is left as it is; errors ignored.
void restore_backup_entries(const std::vector<BackupEntry>& entries);

// Durability. A new file's content is flushed before the rename that makes it visible, and a
// folder after entries in it were created, renamed or removed; an operation is reported done,
// and its record committed, only once its changes are on disk. A failed flush is Io
// "写入磁盘失败：" + path (see core/system/file_system_ops.hpp).

// Every regular file under `root` first (all contents, one batch), then every folder under it,
// deepest first, and `root` itself: the tree can then be renamed into place whole.
Result<void> flush_tree(const std::filesystem::path& root);

// Each existing folder once, in order; the first failure is returned.
Result<void> flush_folders(const std::vector<std::filesystem::path>& folders);
// The same with failures ignored, for undo paths that have nothing better to do.
void flush_folders_quietly(const std::vector<std::filesystem::path>& folders);

// Adds `folder` to `folders` unless it is there already.
void add_folder(std::vector<std::filesystem::path>& folders, const std::filesystem::path& folder);

// True for EACCES and EPERM.
bool is_permission_denied(const std::error_code& code) noexcept;

// PermissionDenied naming `target_dir` for a permission failure, Io naming it otherwise.
CoreError map_io_error(const std::error_code& code, const std::filesystem::path& target_dir);

// Io whose text is the path, ": " and the system's wording of `code`.
CoreError io_error_at(const std::error_code& code, const std::filesystem::path& path);

// An Io permission failure becomes PermissionDenied naming `target_dir`; anything else as is.
CoreError map_install_error(CoreError error, const std::filesystem::path& target_dir);

// PermissionDenied naming `target_dir` for a permission failure, otherwise InstallFailed
// "cannot <action> at <path>: <system text>".
CoreError map_activation_error(const std::error_code& code, const std::filesystem::path& target_dir,
                               std::string_view action, const std::filesystem::path& path);

// True when something (even a dangling symbolic link) is at `path`.
bool path_exists(const std::filesystem::path& path);

// The path as text for messages (invalid UTF-8 replaced).
std::string path_text(const std::filesystem::path& path);

}  // namespace qelmar
