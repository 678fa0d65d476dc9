#pragma once
// The statuses of an install task: the one list for the download_tasks rows, the shell's
// "install-task-updated" events, the command line's labels and the page's task rows. Each status
// says whether it ends a task, whether the user may cancel a task in it, and the label the user
// reads.

#include <array>
#include <string>
#include <string_view>

namespace qelmar {

namespace task_status {
inline constexpr std::string_view kQueued = "queued";
// Events only: the rows read "queued" while the package downloads.
inline constexpr std::string_view kDownloading = "downloading";
inline constexpr std::string_view kInstalling = "installing";
inline constexpr std::string_view kWaitingForInstaller = "waiting_for_installer";
// The page only: an install the user put off until the running host quits; nothing has started.
inline constexpr std::string_view kWaitingForHost = "waiting_for_host";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kFailed = "failed";
// Stopped on request before it changed the target; the error text is kCancelledText.
inline constexpr std::string_view kCancelled = "cancelled";

// What stands for the host's short name ("SketchUp") in a host label.
inline constexpr std::string_view kHostPlaceholder = "{host}";

struct Row {
  std::string_view status;
  bool final;  // the task does nothing more
  // The user may stop it. Not while the system Installer runs: its window is the user's to
  // cancel, and stopping our wait would not stop it from installing.
  bool cancellable;
  std::string_view label;
  // The label when the status names the host it waits for, with kHostPlaceholder; empty when
  // it names none.
  std::string_view host_label;
};

// In the order a task passes through them.
inline constexpr std::array<Row, 8> kTable{{
    {kQueued, false, true, "排队中", ""},
    {kDownloading, false, true, "正在下载", ""},
    {kInstalling, false, true, "正在安装", ""},
    {kWaitingForInstaller, false, false, "等待系统安装器", ""},
    {kWaitingForHost, false, true, "等待宿主软件退出", "等待 {host} 退出"},
    {kCompleted, true, false, "已完成", ""},
    {kFailed, true, false, "失败", ""},
    {kCancelled, true, false, "已取消", ""},
}};

// The row of `status`, or nullptr for a status not in the table.
constexpr const Row* find(std::string_view status) noexcept {
  for (const Row& row : kTable) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

// True for the statuses that end a task.
constexpr bool is_final(std::string_view status) noexcept {
  const Row* row = find(status);
  return row != nullptr && row->final;
}

// True for the statuses in which the user may cancel a task.
constexpr bool is_cancellable(std::string_view status) noexcept {
  const Row* row = find(status);
  return row != nullptr && row->cancellable;
}

// The label the user reads for `status` ("正在下载"); with `host` ("SketchUp") the status's host
// label where it has one ("等待 SketchUp 退出"). A status not in the table reads as itself.
std::string label(std::string_view status, std::string_view host = {});
}  // namespace task_status

// The error text of a cancelled task, in its row and in its last event.
inline constexpr std::string_view kCancelledText = "安装已取消";

}  // namespace qelmar
