#pragma once
// What the fleet verbs (apply, hold, schedule) share with update: the exit codes of a batch,
// the held items, the packages fetched ahead in parallel, and the administrator's policy.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/fleet/managed_policy.hpp"
#include "core/state/holds.hpp"
#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {

// kExitOk when nothing failed, kExitFailed when nothing succeeded, else kExitSomeFailed.
int summary_exit_code(std::size_t failed, std::size_t succeeded);

// The holds, by item id (empty when they cannot be read).
std::vector<ItemHold> item_holds(CliRun& run);

// Records that this machine has now seen each row's catalog version (a version seen before keeps
// its first sighting) and answers the ids whose version it first saw less than `cooldown_hours`
// ago. Says why on standard error and answers nothing when the record cannot be kept.
std::set<std::string> cooling_items(CliRun& run, const std::vector<CatalogRow>& rows,
                                    unsigned cooldown_hours);

// The packages of a batch fetched ahead, `jobs` at a time, in the order of their installs, so
// that each install can start as soon as its own package has landed while the others are still
// coming. A package that could not be fetched is left to its install, which reports why.
class PackageFeed {
 public:
  // Starts the downloads (none for fewer than two rows or one job); says so in one line first
  // unless `json`.
  PackageFeed(CliRun& run, const std::vector<const CatalogRow*>& rows, unsigned jobs, bool json);
  ~PackageFeed();
  PackageFeed(const PackageFeed&) = delete;
  PackageFeed& operator=(const PackageFeed&) = delete;

  // Returns once the package of `id` has landed; when its fetch gave up, once every download has
  // ended (its install fetches it again); at once for an item that is not fetched ahead.
  void wait_for(const std::string& id);

 private:
  struct Landed;
  Session& session_;
  std::shared_ptr<Landed> landed_;  // nothing: no download runs ahead
};

// The administrator's policy, read once per process. A policy that cannot be read is reported
// once on standard error ("管理策略无法读取：…") and the run goes on with no policy.
const std::optional<ManagedPolicy>& managed_policy(CliRun& run);

// "<id>：已被管理员禁止" when the policy blocks the item.
std::optional<std::string> blocked_by_policy(CliRun& run, const std::string& id);

}  // namespace qelmar::desktop::cli
