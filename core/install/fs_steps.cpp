/*
 * Sends renames, removals and flushes through file_system() and turns their error codes into the
 * errors an install reports. The functions share no state: callers hold the lists of entries and
 * folders and pass them in. A caller gathers the folders it touched with add_folder, then hands
 * them to flush_folders when a failure matters, or to flush_folders_quietly while undoing.
 * path_exists guards the restore and both folder flushes, so paths that are gone are skipped there
 * instead of failing.
 */
#include "core/install/fs_steps.hpp"

#include <algorithm>
#include <string>

#include "core/system/file_system_ops.hpp"

namespace qelmar {

namespace fs = std::filesystem;

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  return file_system().rename(from, to);
}

std::error_code remove_path(const fs::path& path) { return file_system().remove(path); }

void restore_backup_entries(const std::vector<BackupEntry>& entries) {
  // Reverse order frees a path before an earlier entry needs it. If entry 0 moved A to B and entry
  // 1 then moved C to A, going backwards returns A to C first, and B can go back to A; going
  // forwards, A would still be taken and entry 0 skipped.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!path_exists(it->backup_path) || path_exists(it->original_path)) continue;
    (void)rename_path(it->backup_path, it->original_path);
  }
}

Result<void> flush_tree(const fs::path& root) {
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  std::error_code ec;
  // A failed increment also ends the iteration, so only the check of `ec` after the loop tells a
  // broken walk from a complete one.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // symlink_status describes the link itself, so a symbolic link lands in neither list and its
    // goal is not flushed.
    const auto type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == fs::file_type::directory) {
      // The walk yields a folder before its content, for example a, a/b, c; the reversed loop
      // below therefore flushes c, a/b, a.
      folders.push_back(it->path());
    } else if (type == fs::file_type::regular) {
      files.push_back(it->path());
    }
  }
  if (ec) return fail(flush_failed(root, ec));
  QELMAR_CHECK(file_system().flush_files(files));
  // Deepest first, so that each folder is flushed after the folders inside it.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    QELMAR_CHECK(file_system().flush_folder(*it));
  return file_system().flush_folder(root);
}

Result<void> flush_folders(const std::vector<fs::path>& folders) {
  std::vector<fs::path> done;
  for (const auto& folder : folders) {
    if (std::find(done.begin(), done.end(), folder) != done.end() || !path_exists(folder)) continue;
    QELMAR_CHECK(file_system().flush_folder(folder));
    // Noted only after a successful flush; a folder that does not exist is passed over without
    // being noted.
    done.push_back(folder);
  }
  return {};
}

void flush_folders_quietly(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    if (path_exists(folder)) (void)file_system().flush_folder(folder);
  }
}

void add_folder(std::vector<fs::path>& folders, const fs::path& folder) {
  if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
}

bool is_permission_denied(const std::error_code& code) noexcept {
  // Comparing with std::errc goes through the error category, so a system code matches when it is
  // equivalent to the generic condition.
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
  // A lookup that fails with file_type::none counts as absent, and the error itself is dropped.
  return fs::exists(fs::symlink_status(path, ec));
}

std::string path_text(const fs::path& path) { return path_to_lossy_utf8(path); }

}  // namespace qelmar
