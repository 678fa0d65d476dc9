/*
 * Takes an installed item back to its previous version and answers with the workspace state that
 * results. The item must have no running task, and its lock is held from before the record is read
 * until the new state has been read. Availability is judged before the manager is asked to
 * restore, so the usual refusals reach the user in their own words.
 */
#include "desktop/storage/restore.hpp"

#include <string>

#include "core/error/error.hpp"
#include "core/manager/manager.hpp"
#include "core/manager/restore_journal.hpp"
#include "core/manager/task_lock.hpp"
#include "desktop/install/recovery.hpp"
#include "desktop/storage/running_tasks.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {
namespace {

// No value means that the restore may go ahead; otherwise the text is the reason to show.
std::optional<std::string> refusal(RestoreAvailability availability) {
  switch (availability) {
    case RestoreAvailability::Available:
      return std::nullopt;
    case RestoreAvailability::NoBackup:
      return std::string(texts::kRestoreNoBackup);
    case RestoreAvailability::BackupMissing:
      return std::string(texts::kRestoreBackupMissing);
    case RestoreAvailability::SystemInstaller:
      return std::string(texts::kRestoreSystemInstaller);
  }
  return std::nullopt;
}

// Two kinds of failure get an introduction of their own followed by the bare detail; the rest keep
// the core's full text.
std::string restore_error_text(const CoreError& error) {
  if (error.kind() == ErrorKind::PermissionDenied)
    return std::string(texts::kRestoreNoPermission) + error.detail();
  if (error.kind() == ErrorKind::SecurityViolation)
    return std::string(texts::kRestoreOutsideRoots) + error.detail();
  return error.to_string();
}

}  // namespace

TextResult<WorkspaceState> restore_previous(
    const std::optional<std::filesystem::path>& app_data_dir, std::string_view item_id) {
  auto paths = workspace_paths(app_data_dir);
  QELMAR_CHECK(paths);
  // Scanned before the lock below is taken, because that lock's id also has the "<item id>@" form
  // and would read as a task of this item.
  if (install_running_for_item(paths->downloads_dir, item_id))
    return text_error(std::string(texts::kRestoreWhileInstalling));
  // Held while the restore runs, so that the recovery of another process leaves it alone.
  auto lock = TaskLock::try_acquire(paths->downloads_dir, std::string(item_id) + "@restore");
  QELMAR_CHECK_WITH(lock, error_text);
  if (!*lock) return text_error(std::string(texts::kRestoreWhileInstalling));
  {
    // The inner scope closes the manager, and its store with it, before the state is read afresh
    // from the paths.
    auto manager = RizovevManager::open(paths->state_path);
    QELMAR_CHECK_WITH(manager, error_text);
    auto record = manager->store().get_installed(item_id);
    QELMAR_CHECK_WITH(record, error_text);
    if (!*record)
      return text_error(
          CoreError::not_found("installed item: " + std::string(item_id)).to_string());
    auto availability = restore_availability(manager->store(), **record);
    QELMAR_CHECK_WITH(availability, error_text);
    if (auto refused = refusal(*availability)) return text_error(std::move(*refused));
    if (auto restored = manager->restore_previous(item_id, install_roots(*paths)); !restored)
      return text_error(restore_error_text(restored.error()));
  }
  return read_workspace_state(*paths);
}

}  // namespace qelmar::desktop
