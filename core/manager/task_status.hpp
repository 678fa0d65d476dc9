#pragma once
// The statuses of an install task: the one list for the download_tasks rows and the shell's
// "install-task-updated" events.

#include <string_view>

namespace qelmar {

namespace task_status {
inline constexpr std::string_view kQueued = "queued";
// Events only: the rows read "queued" while the package downloads.
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kInstalling = "installing";
inline constexpr std::string_view kWaitingForInstaller = "waiting_for_installer";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kFailed = "failed";
// Stopped on request before it changed the target; the error text is kCancelledText.
inline constexpr std::string_view kCancelled = "cancelled";

// True for the statuses that end a task.
constexpr bool is_final(std::string_view status) noexcept {
  return status == kCompleted || status == kFailed || status == kCancelled;
}
}  // namespace task_status

// The error text of a cancelled task, in its row and in its last event.
inline constexpr std::string_view kCancelledText = "安装已取消";

}  // namespace qelmar
