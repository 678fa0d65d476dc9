#pragma once
// RizovevManager: the core library's façade for the three long operations the shell offers
// (download an item's package, install it, uninstall it), keeping the state database in step:
// a task row before and after each download and install, the installed-item row after a
// successful install, and its removal on uninstall.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/download/downloader.hpp"
#include "core/error/error.hpp"
#include "core/install/installer.hpp"
#include "core/manager/task_status.hpp"
#include "core/model/catalog.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

// The task identifier of an item version: id + "@" + version.
std::string task_id_for(const CatalogItem& item);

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
  // then writes "completed" or "failed". A failed status write is returned in place of the
  // outcome. A stop requested through `stop` ends the download with CoreError::cancelled and
  // writes "cancelled" (the bytes written so far, kCancelledText); the partial file stays.
  Result<DownloadReport> download_item(const CatalogItem& item,
                                       const std::filesystem::path& destination,
                                       const DownloadProgress& progress, std::stop_token stop = {});

  // Writes "installing" ("waiting_for_installer" for a Photoshop plugin), installs, records the
  // installed item, and writes "completed" or "failed" (those two writes are best effort). A
  // stop requested before activation ends it with CoreError::cancelled and writes "cancelled"
  // (best effort); one requested later is not looked at.
  Result<InstallReceipt> install_item(const CatalogItem& item,
                                      const std::filesystem::path& package_path,
                                      const std::filesystem::path& target_dir,
                                      std::optional<std::uint16_t> photoshop_year,
                                      std::optional<std::uint16_t> sketchup_year,
                                      std::optional<std::uint16_t> three_ds_max_year,
                                      std::stop_token stop = {});

  // Removes the recorded installed paths and then the record. Backups stay on disk.
  Result<void> uninstall_item(std::string_view item_id);

  // Upserts the task row, stamped with the current time.
  Result<void> record_install_task(std::string_view task_id, std::string_view item_id,
                                   std::string_view status, std::uint64_t downloaded_bytes,
                                   std::uint64_t total_bytes, std::optional<std::string> error);

  StateStore& store() noexcept { return store_; }

 private:
  RizovevManager(StateStore store, Downloader downloader)
      : store_(std::move(store)), downloader_(std::move(downloader)) {}

  StateStore store_;
  Downloader downloader_;
};

}  // namespace qelmar
