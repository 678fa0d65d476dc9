#include "desktop/storage/restore.hpp"

#include <string>

#include "core/manager/manager.hpp"
#include "core/manager/restore_journal.hpp"
#include "desktop/storage/running_tasks.hpp"

namespace qelmar::desktop {
namespace {

std::optional<std::string> refusal(RestoreAvailability availability) {
  switch (availability) {
    case RestoreAvailability::Available:
      return std::nullopt;
    case RestoreAvailability::NoBackup:
      return std::string(kRestoreNoBackup);
    case RestoreAvailability::BackupMissing:
      return std::string(kRestoreBackupMissing);
    case RestoreAvailability::SystemInstaller:
      return std::string(kRestoreSystemInstaller);
  }
  return std::nullopt;
}

std::string restore_error_text(const CoreError& error) {
  if (error.kind() == ErrorKind::PermissionDenied)
    return std::string(kRestoreNoPermission) + error.detail();
  return error.to_string();
}

}  // namespace

TextResult<WorkspaceState> restore_previous(
    const std::optional<std::filesystem::path>& app_data_dir, std::string_view item_id) {
  auto paths = workspace_paths(app_data_dir);
  if (!paths) return tl::unexpected(paths.error());
  if (install_running_for_item(paths->downloads_dir, item_id))
    return tl::unexpected(std::string(kRestoreWhileInstalling));
  {
    auto manager = RizovevManager::open(paths->state_path);
    if (!manager) return tl::unexpected(manager.error().to_string());
    auto record = manager->store().get_installed(item_id);
    if (!record) return tl::unexpected(record.error().to_string());
    if (!*record)
      return tl::unexpected(
          CoreError::not_found("installed item: " + std::string(item_id)).to_string());
    auto availability = restore_availability(manager->store(), **record);
    if (!availability) return tl::unexpected(availability.error().to_string());
    if (auto refused = refusal(*availability)) return tl::unexpected(std::move(*refused));
    if (auto restored = manager->restore_previous(item_id); !restored)
      return tl::unexpected(restore_error_text(restored.error()));
  }
  return read_workspace_state(*paths);
}

}  // namespace qelmar::desktop
