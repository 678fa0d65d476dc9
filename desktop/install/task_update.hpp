#pragma once
// The payload of the "install-task-updated" event and the texts the user reads for failures.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/manager/task_status.hpp"

namespace qelmar::desktop {

inline constexpr std::string_view kInstallTaskEvent = "install-task-updated";

// Status texts, in the order a task passes through them (the core's list).
inline constexpr std::string_view kStatusQueued = task_status::kQueued;
inline constexpr std::string_view kStatusDownloading = task_status::kDownloading;
inline constexpr std::string_view kStatusInstalling = task_status::kInstalling;
inline constexpr std::string_view kStatusWaitingForInstaller = task_status::kWaitingForInstaller;
inline constexpr std::string_view kStatusCompleted = task_status::kCompleted;
inline constexpr std::string_view kStatusFailed = task_status::kFailed;
inline constexpr std::string_view kStatusCancelled = task_status::kCancelled;

// True for the statuses that end a task.
constexpr bool is_final_status(std::string_view status) noexcept {
  return status == kStatusCompleted || status == kStatusFailed || status == kStatusCancelled;
}

struct InstallTaskUpdate {
  std::string task_id;  // id + "@" + version
  std::string item_id;
  std::string version;
  std::string status;
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> error;        // only for "failed" and "cancelled"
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
