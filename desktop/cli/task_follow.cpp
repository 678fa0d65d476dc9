/*
 * Reads the session's inbox in one loop until an install task reaches an end status, then turns
 * that status into an exit code. Interrupts and task events come out of the same inbox, so both
 * are handled in the order they arrive. A cancel that was accepted does not end the loop; the
 * task's own "cancelled" event does.
 */
#include "desktop/cli/task_follow.hpp"

#include <ostream>

#include "desktop/install/task_update.hpp"

namespace qelmar::desktop::cli {
namespace {

// A missing or non-string value becomes an empty text, which equals no end status, so such a
// payload keeps the loop going.
std::string text_of(const nlohmann::ordered_json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Marks the session as following a task for the lifetime of the guard.
class Following {
 public:
  explicit Following(Session& session) : session_(session) { session_.set_following(true); }
  ~Following() { session_.set_following(false); }
  Following(const Following&) = delete;
  Following& operator=(const Following&) = delete;

 private:
  Session& session_;
};

}  // namespace

TaskOutcome follow_task(Session& session, const std::string& task_id, bool all_tasks,
                        const std::function<void(const nlohmann::ordered_json&)>& on_update,
                        std::ostream& err) {
  // Its destructor clears the flag on each return below, and when a call throws.
  Following following(session);
  bool cancel_requested = false;
  for (;;) {
    auto item = session.inbox().next();
    if (item.kind == InboxItem::Kind::Interrupt) {
      // Without a task ID there is nothing to name in a cancel request, so the first interrupt
      // already ends the loop.
      if (cancel_requested || task_id.empty()) return {.status = "", .exit_code = kExitInterrupted};
      cancel_requested = true;
      auto cancelled = session.call("cancel_install", {{"taskId", task_id}});
      if (!cancelled) {
        err << cancelled.error() << '\n' << std::flush;
        return {.status = "", .exit_code = kExitInterrupted};
      }
      continue;
    }
    if (item.kind != InboxItem::Kind::Event || item.event != kInstallTaskEvent ||
        !item.payload.is_object()) {
      continue;
    }
    const std::string task = text_of(item.payload, "task_id");
    const bool ours = task_id.empty() || task == task_id;
    // With all_tasks another task's payload is handed over too; the check after it keeps that
    // task's end from ending this loop.
    if ((ours || all_tasks) && on_update) on_update(item.payload);
    if (!ours) continue;
    const std::string status = text_of(item.payload, "status");
    if (status == task_status::kCompleted) return {.status = status, .exit_code = kExitOk};
    if (status == task_status::kFailed) {
      // A "failed" payload without an error text gives an error that is set but empty.
      auto error = text_of(item.payload, "error");
      return {.status = status, .error = error, .exit_code = kExitFailed};
    }
    if (status == task_status::kCancelled) return {.status = status, .exit_code = kExitInterrupted};
  }
}

}  // namespace qelmar::desktop::cli
