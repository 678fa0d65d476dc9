#pragma once
// Following one install task on the command line until it ends, with Ctrl-C: the first asks
// `cancel_install` for the task and keeps following until the task reports "cancelled"; a
// second one, or a refused cancel, stops following at once.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>

#include "desktop/cli/exit_codes.hpp"
#include "desktop/cli/session.hpp"

namespace qelmar::desktop::cli {

struct TaskOutcome {
  std::string status{};                // the last status seen: "completed", "failed", "cancelled"
  std::optional<std::string> error{};  // the error of a "failed" payload
  int exit_code = kExitFailed;         // kExitOk, kExitFailed, or kExitInterrupted (cancelled)
};

// Hands every "install-task-updated" payload to `on_update` (of every task when `all_tasks`,
// otherwise only those of `task_id`; any task's end counts when `task_id` is empty) until the
// task ends. The cancel request's own failure is written to `err`.
TaskOutcome follow_task(Session& session, const std::string& task_id, bool all_tasks,
                        const std::function<void(const nlohmann::ordered_json&)>& on_update,
                        std::ostream& err);

}  // namespace qelmar::desktop::cli
