#pragma once
// What a verb does when the host application that an item's change touches is running: go on
// and say the change takes effect after the host restarts, leave the item out, or wait until the
// host quits (Ctrl-C ends the wait, as it ends any verb that has no task running).

#include <nlohmann/json.hpp>
#include <string>

#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {

enum class HostGate {
  Go,    // the host does not run, or the policy is to go on
  Skip,  // the host runs and the policy leaves the item out (reported on standard error)
};

// Asks host_running with `args` ({"item": …} or {"itemId": …}) about the item `id` and applies
// `policy` (never Default here: the verb decides its default first). A failure of the question
// itself lets the change go on: not knowing must never block a change forever.
HostGate pass_host_gate(CliRun& run, const nlohmann::json& args, const std::string& id,
                        IfHostRunning policy);

// "skipped: host running", as the summaries say it.
inline constexpr const char* kSkippedHostRunning = "skipped: host running";

}  // namespace qelmar::desktop::cli
