#include "core/install/fs_steps.hpp"

#include <string>

namespace qelmar {

namespace fs = std::filesystem;

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

std::error_code remove_path(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec) return ec == std::errc::no_such_file_or_directory ? std::error_code{} : ec;
  if (fs::is_directory(status)) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  return ec;
}

void remove_paths(const std::vector<fs::path>& paths) {
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (path_exists(*it)) (void)remove_path(*it);
  }
}

void restore_moved_path(const std::optional<MovedPath>& moved) {
  if (!moved || path_exists(moved->first)) return;
  std::error_code ec;
  fs::rename(moved->second, moved->first, ec);
}

void restore_backup_entries(const std::vector<BackupEntry>& entries) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!path_exists(it->backup_path) || path_exists(it->original_path)) continue;
    std::error_code ec;
    fs::rename(it->backup_path, it->original_path, ec);
  }
}

bool is_permission_denied(const std::error_code& code) noexcept {
  return code == std::errc::permission_denied || code == std::errc::operation_not_permitted;
}

CoreError map_io_error(const std::error_code& code, const fs::path& target_dir) {
  if (is_permission_denied(code)) return CoreError::permission_denied(path_text(target_dir));
  return io_error_at(code, target_dir);
}

CoreError io_error_at(const std::error_code& code, const fs::path& path) {
  return CoreError::io(code, path_text(path) + ": " + code.message());
}

CoreError map_install_error(CoreError error, const fs::path& target_dir) {
  if (error.kind() == ErrorKind::Io && error.is_access_denied())
    return CoreError::permission_denied(path_text(target_dir));
  return error;
}

CoreError map_activation_error(const std::error_code& code, const fs::path& target_dir,
                               std::string_view action, const fs::path& path) {
  if (is_permission_denied(code)) return CoreError::permission_denied(path_text(target_dir));
  std::string detail = "cannot ";
  detail += action;
  detail += " at ";
  detail += path_text(path);
  detail += ": ";
  detail += code.message();
  return CoreError::install_failed(std::move(detail));
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string path_text(const fs::path& path) { return path_to_lossy_utf8(path); }

}  // namespace qelmar
