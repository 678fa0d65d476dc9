#pragma once
// What the fleet verbs (apply, hold, schedule) share with update: the exit codes of a batch,
// the held items, the packages fetched ahead in parallel, and the administrator's policy.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/fleet/managed_policy.hpp"
#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {

// `apply --check`: the machine differs from the desired state.
inline constexpr int kExitDiffers = 3;
// A batch in which some items failed and others succeeded.
inline constexpr int kExitSomeFailed = 4;

// 0 when nothing failed, 1 when nothing succeeded, else 4.
int summary_exit_code(std::size_t failed, std::size_t succeeded);

// The ids of the held items (empty when the holds cannot be read).
std::set<std::string> held_item_ids(CliRun& run);

// Downloads the packages of `rows`, `jobs` at a time, before they are installed one by one; a
// package that could not be fetched is left to its install, which reports why. Says so in one
// line first unless `json`.
void prefetch_rows(CliRun& run, const std::vector<const CatalogRow*>& rows, unsigned jobs,
                   bool json);

// The administrator's policy, read once per process. A policy that cannot be read is reported
// once on standard error ("管理策略无法读取：…") and the run goes on with no policy.
const std::optional<ManagedPolicy>& managed_policy(CliRun& run);

// "<id>：已被管理员禁止" when the policy blocks the item.
std::optional<std::string> blocked_by_policy(CliRun& run, const std::string& id);

}  // namespace qelmar::desktop::cli
