#pragma once
// RizovevManager: the core library's façade for the long operations the shell offers (download
// an item's package, install it, uninstall it, restore its previous version, repair its files),
// keeping the state database in step: a task row before and after each download and install, the
// installed-item row after a successful install or restore, and its removal on uninstall.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/download/downloader.hpp"
#include "core/error/error.hpp"
#include "core/install/installer.hpp"
#include "core/install/keep_added.hpp"
#include "core/manager/task_id.hpp"
#include "core/manager/task_status.hpp"
#include "core/model/catalog.hpp"
#include "core/model/host_table.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

struct RepairOutcome {
  std::vector<std::filesystem::path> repaired;  // put back as recorded
  std::vector<std::filesystem::path> added;  // the user's files in the item's folders, left alone
};

// Where download_item looks for a package besides the item's own address (see DownloadRequest).
struct DownloadRoute {
  std::vector<std::string> mirrors;  // normalized bases, in order
  bool offline = false;
  std::function<void(const std::string&)> log;        // one line per skipped source
  std::function<void(const std::string&)> on_source;  // the mirror base a transfer starts from
};

// Owns one database connection and one HTTP client; moved between threads, never shared.
class RizovevManager {
 public:
  // Opens the state store at `database`, then builds the downloader; the first failure is
  // returned. `extra_ca_file` is trusted by the downloader in addition to the system's CAs
  // (demo and test builds only).
  static Result<RizovevManager> open(const std::filesystem::path& database,
                                     const std::filesystem::path& extra_ca_file = {});

  RizovevManager(RizovevManager&&) noexcept = default;
  RizovevManager& operator=(RizovevManager&&) noexcept = default;
  RizovevManager(const RizovevManager&) = delete;
  RizovevManager& operator=(const RizovevManager&) = delete;

  // Validates the item, writes "queued", downloads and verifies the package into `destination`,
  // then writes `done_status` or "failed". A failed status write is returned in place of the
  // outcome. A stop requested through `stop` ends the download with CoreError::cancelled and
  // writes "cancelled" (the bytes written so far, kCancelledText); the partial file stays.
  // A download that an install follows passes the install's status as `done_status`, so that
  // the row never reads "completed" before the install has ended. Without `check_existing` a
  // package already whole at `destination` is taken unread (DownloadReport::checked false): for
  // an install, whose own check reads it right before it is unpacked.
  Result<DownloadReport> download_item(const CatalogItem& item,
                                       const std::filesystem::path& destination,
                                       const DownloadProgress& progress, std::stop_token stop = {},
                                       std::string_view done_status = task_status::kCompleted,
                                       bool check_existing = true);

  // Writes "installing" ("waiting_for_installer" for a Photoshop plugin), installs, records the
  // installed item with the version it replaced, and writes "completed" or "failed" (those two
  // writes are best effort).
  // Before the first change in the target folder the install's plan goes into the activation
  // journal, after a check that no other item's record lists a target (InstallFailed naming
  // the path and the item); the record and the end of the journal entry are one transaction.
  // A stop requested before activation ends it with CoreError::cancelled and writes "cancelled"
  // (best effort); one requested later is not looked at.
  // An upgrade of an item with a file manifest keeps the files the user added inside the former
  // version's folders: once the new version is recorded they are moved from its backups into
  // "<name>.kept-<stamp>" (best effort: where that fails they stay in the backup), and their new
  // places go to `kept`.
  Result<InstallReceipt> install_item(const CatalogItem& item,
                                      const std::filesystem::path& package_path,
                                      const std::filesystem::path& target_dir,
                                      std::optional<HostYear> host_year, std::stop_token stop = {},
                                      std::vector<KeptFile>* kept = nullptr);

  // All or nothing: plans the uninstall (files the user added inside the item's folders, where
  // the item has a file manifest, moved aside into "<name>.kept-<stamp>" first, then every
  // recorded installed path into a removal folder beside it), journals the plan under the task
  // uninstall_task_id, has the plan executor make the moves and put them on disk, then deletes
  // the record and the journal entry in one transaction and the removal folders after it; any
  // failure before that commit undoes the plan. The caller holds the task's lock (so that the
  // recovery of another process leaves it alone). Paths outside `roots` (the folders the
  // product installs into) are refused with SecurityViolation naming the path, before anything
  // changes. Backups of the item's own earlier content stay on disk, and the record is kept
  // among the uninstalled items (see uninstalled_items.hpp) in the same transaction; foreign
  // content (see BackupEntry) goes back to its place when that is free. The kept files are
  // answered.
  Result<std::vector<KeptFile>> uninstall_item(std::string_view item_id,
                                               const std::vector<std::filesystem::path>& roots);

  // Puts back what the item's newest install replaced and keeps the newer content as a backup
  // (see core/install/restore.hpp); answers the record written for the previous version. A
  // restore of the same record that was interrupted is finished instead of planned anew.
  // No record: NotFound; nothing to restore: State; a path of the plan outside `roots` (the
  // folders the product installs into): SecurityViolation, before anything moves; moves that
  // fail: InstallFailed or PermissionDenied (the restore can then be run again).
  Result<InstalledRecord> restore_previous(std::string_view item_id,
                                           const std::vector<std::filesystem::path>& roots);

  // Puts back exactly the item's changed and missing files (see core/state/file_manifest.hpp)
  // from `package_path`: every file put back must have the digest its install recorded, so any
  // package holding that version serves. The moves are journaled like an activation: a cut
  // leaves each file as it was (the next start rolls the repair back) or the item repaired.
  // The displaced damaged content is deleted once the repair is done. Files the user added are
  // left alone and listed. No record: NotFound; no manifest: State; a recorded path outside
  // `roots`: SecurityViolation, before anything changes; a package without a needed file:
  // InstallFailed; too little disk space for the package: Io (see zip_extract.hpp).
  Result<RepairOutcome> repair_item(std::string_view item_id,
                                    const std::filesystem::path& package_path,
                                    const std::vector<std::filesystem::path>& roots);
  // Used by every later download_item (none: the item's own address only).
  void set_download_route(DownloadRoute route) { route_ = std::move(route); }

  // Upserts the task row, stamped with the current time; the row names the mirror that delivered
  // the task's package in the last download_item of that task.
  Result<void> record_install_task(std::string_view task_id, std::string_view item_id,
                                   std::string_view status, std::uint64_t downloaded_bytes,
                                   std::uint64_t total_bytes, std::optional<std::string> error);

  StateStore& store() noexcept { return store_; }

 private:
  RizovevManager(StateStore store, Downloader downloader)
      : store_(std::move(store)), downloader_(std::move(downloader)) {}

  Result<InstallReceipt> failed_install(const std::string& task_id, const CatalogItem& item,
                                        CoreError error);

  StateStore store_;
  Downloader downloader_;
  DownloadRoute route_;
  // The task whose package the last download_item fetched, and the mirror that delivered it.
  std::string delivered_task_;
  std::optional<std::string> delivered_by_;
};

}  // namespace qelmar
