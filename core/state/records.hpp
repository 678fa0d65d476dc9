#pragma once
// The rows of the state database and their JSON form (sent to the user interface).

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/model/enums.hpp"

namespace qelmar {

// One piece of former content that an install moved aside.
struct BackupEntry {
  std::filesystem::path original_path;  // where the content lived
  std::filesystem::path backup_path;    // where it was moved to
  // True when no installed record owned the content (for example the user's own extension):
  // uninstalling the item puts it back.
  bool foreign = false;

  bool operator==(const BackupEntry&) const = default;
};

// An installed catalog item (a row of installed_items).
struct InstalledRecord {
  std::string item_id;
  PackageKind kind = PackageKind::Plugin;
  std::string version;
  std::filesystem::path target_path;
  std::optional<std::filesystem::path> backup_path;    // single backup of older records
  std::vector<std::filesystem::path> installed_paths;  // never empty once loaded
  std::vector<BackupEntry> backup_entries;
  std::uint64_t installed_at_epoch = 0;  // whole seconds since 1970-01-01 UTC
  // The version this install replaced; nothing when unknown (rows of older databases, first
  // installs).
  std::optional<std::string> previous_version;

  bool operator==(const InstalledRecord&) const = default;
};

// The last known state of a download/install task (a row of download_tasks).
struct DownloadTaskRecord {
  std::string task_id;  // "<item id>@<version>"
  std::string item_id;
  std::string status;  // "queued", "completed", "failed", "installing", "waiting_for_installer"
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> error;  // display text of the failure
  std::uint64_t updated_at_epoch = 0;
  std::optional<std::string> mirror{};  // the mirror that delivered the package, as shown

  bool operator==(const DownloadTaskRecord&) const = default;
};

// JSON objects with the field names as keys in declaration order: paths as strings (invalid
// UTF-8 replaced by U+FFFD), kind as "plugin"/"asset", absent values as null.
nlohmann::ordered_json to_json(const BackupEntry& entry);
nlohmann::ordered_json to_json(const InstalledRecord& record);
nlohmann::ordered_json to_json(const DownloadTaskRecord& record);

// Reading the same form back (strict: required keys, exact types; unknown keys ignored).
Result<BackupEntry> backup_entry_from_json(const nlohmann::json& value);
Result<InstalledRecord> installed_record_from_json(const nlohmann::json& value);

// The compact JSON of the two list columns of installed_items. Writing fails with CoreError Json
// "path contains invalid UTF-8 characters" when a path is not valid UTF-8.
Result<std::string> installed_paths_to_column(const std::vector<std::filesystem::path>& paths);
Result<std::string> backup_entries_to_column(const std::vector<BackupEntry>& entries);
Result<std::vector<std::filesystem::path>> installed_paths_from_column(std::string_view text);
Result<std::vector<BackupEntry>> backup_entries_from_column(std::string_view text);

// A path as UTF-8 text, with every invalid sequence replaced by U+FFFD.
std::string path_to_lossy_utf8(const std::filesystem::path& path);

}  // namespace qelmar
