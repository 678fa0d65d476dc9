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

// Every existing path, last first, as by remove_path; missing paths and errors are ignored.
void remove_paths(const std::vector<std::filesystem::path>& paths);

// Content moved from `first` to `second`: moved back when nothing is at `first`; errors ignored.
using MovedPath = std::pair<std::filesystem::path, std::filesystem::path>;
void restore_moved_path(const std::optional<MovedPath>& moved);

// Last entry first: each backup that exists goes back to its original path when that is free;
// everything else is left as it is; errors ignored.
void restore_backup_entries(const std::vector<BackupEntry>& entries);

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
