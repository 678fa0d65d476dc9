#pragma once
// Installer: puts a verified package into a host's plugin folder (or the assets folder) and says
// exactly what it changed, so that the change can be recorded and later undone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "core/error/error.hpp"
#include "core/install/activation.hpp"
#include "core/model/catalog.hpp"
#include "core/model/host_table.hpp"
#include "core/state/file_manifest.hpp"
#include "core/state/records.hpp"
#include "core/system/clock.hpp"

namespace qelmar {

struct InstallRequest {
  CatalogItem item;
  std::filesystem::path package_path;  // the downloaded package file
  std::filesystem::path target_dir;    // the host's plugin folder (or the assets folder)
  // For a plugin: the release of the host installation it goes to, which must be one of the
  // item's host.
  std::optional<HostYear> host_year;
  // The item's installed record before this install (an upgrade or a reinstall), if any: its
  // paths are the item's own content, and those the new version lacks are moved aside.
  std::optional<InstalledRecord> previous;
  // Told the activation plan before the first change in the target folder.
  ActivationJournal journal;
  // Asks the install to stop: looked at during the package check and the extraction and once
  // more right before activation; from then on the install runs to its end. A stopped install
  // fails with CoreError::cancelled, its staging folder removed and the target untouched.
  std::stop_token stop = {};
  // Where a route that knows what it put in place leaves the file manifest of the install
  // (set only on success); the system Installer's route leaves it alone: what that tool puts
  // where is not known.
  std::optional<FileManifest>* files = nullptr;
};

// What an install changed: exactly the fields of the installed-item record, stored unchanged.
using InstallReceipt = InstalledRecord;

// Stateless; every operation stands alone.
class Installer {
 public:
  // Checks the item, the package (presence, size, SHA-256) and the host year, then installs by
  // the host's route (core/model/host_table.hpp): a plugin for the system Installer as a macOS
  // installer package, extensions entry by entry, everything else (assets too) as one folder
  // with backup and one-rename activation.
  static Result<InstallReceipt> install(const InstallRequest& request);

  // The folder route. `staging_dir` lies inside the target folder; `extraction_dir` is
  // staging_dir / "payload". Former content is moved to hidden backup names, never deleted.
  static Result<InstallReceipt> install_staged(
      const InstallRequest& request, const std::filesystem::path& staging_dir,
      const std::filesystem::path& extraction_dir, const std::filesystem::path& target_path,
      const std::optional<std::filesystem::path>& legacy_target_path, Stamp stamp);

  // Creates `folder` (with ancestors) and proves that a file can be created in it.
  static Result<void> ensure_target_writable(const std::filesystem::path& folder);

  // The folder whose content becomes the item: a "payload" folder if there is one, else the
  // single top-level folder, else the extraction folder itself.
  static Result<std::filesystem::path> resolve_payload_dir(
      const std::filesystem::path& extraction_dir);
  // The same, failing with "package payload is empty" when that folder holds nothing.
  static Result<std::filesystem::path> resolve_non_empty_payload_dir(
      const std::filesystem::path& extraction_dir);
};

// The receipt of a finished route: item id, kind, version, the completion time, what was
// installed where, and what was moved aside (the first backup doubles as `backup_path`).
InstallReceipt receipt_for(const CatalogItem& item, std::filesystem::path target_path,
                           std::vector<std::filesystem::path> installed_paths,
                           std::vector<BackupEntry> backups = {});

// Helpers of the routes for the activation plan.
namespace activation {

// True when the item's previous record lists `path`, so that the content there is its own.
bool owned_by_previous(const InstallRequest& request, const std::filesystem::path& path);

// The previous record's paths inside the target folder that exist and are none of
// `new_targets`: each is moved aside beside itself, to
// ".varnel-upgrade-backup-" + id + "-" + stamp + "-" + index (index counting from 0).
std::vector<PlannedMove> stale_moves(const InstallRequest& request,
                                     const std::vector<std::filesystem::path>& new_targets,
                                     Stamp stamp);

// Puts the extracted content on disk (every file, then every folder of the staging folder),
// before the journal entry and the first rename that makes any of it visible.
Result<void> flush_staged(const std::filesystem::path& staging_dir);

// Hands the plan to the request's journal, if there is one.
Result<void> write_journal(const InstallRequest& request, const ActivationPlan& plan);

}  // namespace activation

}  // namespace qelmar
