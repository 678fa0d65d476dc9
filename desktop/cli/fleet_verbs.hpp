#pragma once
// The fleet verbs: apply (a desired-state file with its lock file), hold / unhold, and schedule
// (a per-user launchd agent or systemd timer that runs apply or update --all).

#include <optional>
#include <string>

#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {

struct ApplyOptions {
  std::string file;  // empty: the policy's DesiredStateFile or DesiredState
  bool dry_run = false;
  bool check = false;
  bool locked = false;
  bool prune = false;
  bool json = false;
  bool refresh = false;
  unsigned jobs = 4;
  IfHostRunning if_host_running = IfHostRunning::Default;  // default: skip, as update --all
  unsigned cooldown_hours = 0;                             // as update --all's (scheduled runs)
};
// kExitOk done (or nothing to do), kExitFailed refused input or every change failed,
// kExitDiffers (--check) differs, kExitSomeFailed some changes failed.
int run_apply(CliRun& run, const ApplyOptions& options);

// qelmar hold ID [--version V], qelmar unhold ID, qelmar list --held.
int run_hold(CliRun& run, const std::string& id, const std::optional<std::string>& version,
             bool json);
int run_unhold(CliRun& run, const std::string& id, bool json);
int run_list_held(CliRun& run, bool json);

struct ScheduleOptions {
  std::string at = "03:00";  // HH:MM, local time
  unsigned cooldown_hours = 0;
  bool json = false;
};
int run_schedule_enable(CliRun& run, const ScheduleOptions& options);
int run_schedule_disable(CliRun& run, bool json);
int run_schedule_status(CliRun& run, bool json);
// What the agent or timer starts: apply with the policy's desired state when there is one,
// update --all otherwise; appends one JSON line to the run log.
int run_schedule_run(CliRun& run, unsigned cooldown_hours);

}  // namespace qelmar::desktop::cli
