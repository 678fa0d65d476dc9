/*
 * Turns install progress, the table of task statuses and core errors into the form the page and
 * the user get. The JSON builders use ordered objects, so the keys come out in the order they are
 * set here.
 */
#include "desktop/install/task_update.hpp"

#include <string_view>
#include <system_error>

#include "core/security/disk_space.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop {

nlohmann::ordered_json to_json(const InstallTaskUpdate& update) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["task_id"] = update.task_id;
  out["item_id"] = update.item_id;
  out["version"] = update.version;
  out["status"] = update.status;
  out["downloaded_bytes"] = update.downloaded_bytes;
  out["total_bytes"] = update.total_bytes;
  // Absent values are written as null rather than left out, so every update has the same ten keys.
  out["error"] = update.error ? nlohmann::ordered_json(*update.error) : nullptr;
  out["target_path"] = update.target_path ? nlohmann::ordered_json(*update.target_path) : nullptr;
  out["mirror"] = update.mirror ? nlohmann::ordered_json(*update.mirror) : nullptr;
  out["notice"] = update.notice ? nlohmann::ordered_json(*update.notice) : nullptr;
  return out;
}

nlohmann::ordered_json task_statuses_json() {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& row : task_status::kTable) {
    out.push_back(
        {{"status", row.status},
         {"final", row.final},
         {"cancellable", row.cancellable},
         {"label", row.label},
         {"host_label", row.host_label.empty() ? nlohmann::ordered_json(nullptr)
                                               : nlohmann::ordered_json(row.host_label)}});
  }
  return out;
}

std::string user_facing_error(const CoreError& error) {
  // Permission is tested before the full disk, and errors that match neither fall through to their
  // own text.
  if (error.kind() == ErrorKind::PermissionDenied) {
    return std::string(texts::kNoWritePermission) + error.detail() +
           std::string(texts::kNoWritePermissionHint);
  }
  if (error.code() == std::errc::no_space_on_device) {
    // The core's text names the sizes needed and free (or the entry whose write failed).
    std::string_view detail = error.detail();
    // The core's own prefix is cut off, since kDiskFull takes its place; a detail without it, such
    // as a failed write, is kept whole.
    if (detail.starts_with(kNotEnoughDiskSpace)) detail.remove_prefix(kNotEnoughDiskSpace.size());
    return std::string(texts::kDiskFull) + std::string(detail);
  }
  return error.to_string();
}

}  // namespace qelmar::desktop
