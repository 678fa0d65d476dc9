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

struct InstallTaskUpdate {
  std::string task_id;  // task_id_for(item) (core/manager/manager.hpp)
  std::string item_id;
  std::string version;
  std::string status;  // one of task_status (core/manager/task_status.hpp)
  std::uint64_t downloaded_bytes = 0;
  std::uint64_t total_bytes = 0;
  std::optional<std::string> error;        // only for "failed" and "cancelled"
  std::optional<std::string> target_path;  // where known
  std::optional<std::string> mirror;       // the mirror delivering the package (its host)
  // Only for "completed": what the user must know of the result (files they added to the
  // former version, kept aside by the upgrade).
  std::optional<std::string> notice;

  bool operator==(const InstallTaskUpdate&) const = default;
};

// Keys in the order of the fields above; absent values as null.
nlohmann::ordered_json to_json(const InstallTaskUpdate& update);

// The task statuses for the page, in their order: one object per status with "status", "final",
// "cancellable", "label" and "host_label" (null where the status names no host).
nlohmann::ordered_json task_statuses_json();

// The text the user reads for an install or uninstall failure: a permission failure explains
// how to get the rights; a full disk (or too little room for a package) reads "磁盘空间不足："
// followed by the sizes or the failed write; every other error shows its display text.
std::string user_facing_error(const CoreError& error);

}  // namespace qelmar::desktop
