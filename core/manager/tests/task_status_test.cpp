// The task statuses: which end a task, which the user may cancel, and the labels the user reads,
// with the host a waiting task names.

#include "core/manager/task_status.hpp"

#include <gtest/gtest.h>

#include <set>

namespace qelmar {
namespace {

TEST(TaskStatus, EachStatusSaysWhetherItEndsOrMayBeCancelledAndHowItReads) {
  struct Case {
    std::string_view status;
    bool final;
    bool cancellable;
    std::string label;
  };
  const Case cases[] = {
      {task_status::kQueued, false, true, "排队中"},
      {task_status::kDownloading, false, true, "正在下载"},
      {task_status::kInstalling, false, true, "正在安装"},
      {task_status::kWaitingForInstaller, false, false, "等待系统安装器"},
      {task_status::kWaitingForHost, false, true, "等待宿主软件退出"},
      {task_status::kCompleted, true, false, "已完成"},
      {task_status::kFailed, true, false, "失败"},
      {task_status::kCancelled, true, false, "已取消"},
      // Not a status: ends nothing, cannot be cancelled, reads as itself.
      {"paused", false, false, "paused"},
      {"", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.status));
    EXPECT_EQ(task_status::is_final(c.status), c.final);
    EXPECT_EQ(task_status::is_cancellable(c.status), c.cancellable);
    EXPECT_EQ(task_status::label(c.status), c.label);
  }
  std::set<std::string_view> statuses;
  for (const auto& row : task_status::kTable) statuses.insert(row.status);
  EXPECT_EQ(statuses.size(), task_status::kTable.size()) << "a status is listed twice";
}

TEST(TaskStatus, OnlyTheWaitForAHostNamesTheHost) {
  EXPECT_EQ(task_status::label(task_status::kWaitingForHost, "SketchUp"), "等待 SketchUp 退出");
  EXPECT_EQ(task_status::label(task_status::kWaitingForHost, "3ds Max"), "等待 3ds Max 退出");
  EXPECT_EQ(task_status::label(task_status::kInstalling, "SketchUp"), "正在安装");
  EXPECT_EQ(task_status::label("paused", "SketchUp"), "paused");
  for (const auto& row : task_status::kTable) {
    if (row.host_label.empty()) continue;
    EXPECT_NE(row.host_label.find(task_status::kHostPlaceholder), std::string_view::npos)
        << row.status;
  }
}

}  // namespace
}  // namespace qelmar
