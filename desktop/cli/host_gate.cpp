/*
 * Decides whether an item's change may go ahead while its host application runs. pass_host_gate
 * asks the session through running_host, then turns the answer and the policy into go, skip or
 * wait, with the notices on standard error.
 */
#include "desktop/cli/host_gate.hpp"

#include <chrono>
#include <ostream>
#include <thread>

#include "core/manager/task_status.hpp"

namespace qelmar::desktop::cli {
namespace {

// The running host's name ("SketchUp 2024") and its short name ("SketchUp"), or nothing.
std::optional<std::pair<std::string, std::string>> running_host(CliRun& run,
                                                                const nlohmann::json& args) {
  auto answer = run.session.call("host_running", args);
  // A failed call or an answer that is not an object counts as no running host, which also ends a
  // wait in progress.
  if (!answer || !answer->is_object()) return std::nullopt;
  return std::pair{answer->value("name", std::string()), answer->value("host", std::string())};
}

}  // namespace

HostGate pass_host_gate(CliRun& run, const nlohmann::json& args, const std::string& id,
                        IfHostRunning policy) {
  auto host = running_host(run, args);
  if (!host) return HostGate::Go;
  const auto& [name, short_name] = *host;
  switch (policy) {
    case IfHostRunning::Skip:
      run.err << id << "：" << name << " 正在运行，已跳过（" << kSkippedHostRunning << "）\n"
              << std::flush;
      return HostGate::Skip;
    case IfHostRunning::Wait:
      run.err << id << "：" << task_status::label(task_status::kWaitingForHost, short_name) << "（"
              << name << " 正在运行）\n"
              << std::flush;
      while (running_host(run, args)) std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return HostGate::Go;
    // Default is handled like Proceed: the notice below is printed and the change goes on.
    case IfHostRunning::Default:
    case IfHostRunning::Proceed:
      break;
  }
  run.err << id << "：" << name << " 正在运行，更改将在重启 " << short_name << " 后生效\n"
          << std::flush;
  return HostGate::Go;
}

}  // namespace qelmar::desktop::cli
