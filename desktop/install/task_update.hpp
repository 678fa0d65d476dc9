#pragma once
// The payload of the "install-task-updated" event and the texts the user reads for failures.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace qelmar::desktop {

inline constexpr std::string_view kInstallTaskEvent = "install-task-updated";

// Status texts, in the order a task passes through them.
inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusDownloading = "downloading";
inline constexpr std::string_view kStatusInstalling = "installing";
inline constexpr std::string_view kStatusWaitingForInstaller = "waiting_for_installer";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusFailed = "failed";

struct InstallTaskUpdate {
  std::string task_id;  // id + "@" + version
  std::string item_id;
  std::string version;
  std::string status;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> error;        // only for "failed"
  std::optional<std::string> target_path;  // where known

  bool operator==(const InstallTaskUpdate&) const = default;
};

// Keys in the order of the fields above; absent values as null.
nlohmann::ordered_json to_json(const InstallTaskUpdate& update);

// The text the user reads for an install or uninstall failure: a permission failure explains
// how to get the rights; a full disk (or too little room for a package) reads "磁盘空间不足："
// followed by the sizes or the failed write; every other error shows its display text.
std::string user_facing_error(const CoreError& error);

}  // namespace qelmar::desktop
