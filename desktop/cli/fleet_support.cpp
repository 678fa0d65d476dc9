#include "desktop/cli/fleet_support.hpp"

#include <ctime>
#include <mutex>
#include <ostream>

#include "core/state/first_seen.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/commands/fleet_commands.hpp"
#include "desktop/install/package_prefetch.hpp"
#include "desktop/texts.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop::cli {

int summary_exit_code(std::size_t failed, std::size_t succeeded) {
  if (failed == 0) return kExitOk;
  return succeeded == 0 ? kExitFailed : kExitSomeFailed;
}

std::vector<ItemHold> item_holds(CliRun& run) {
  std::vector<ItemHold> holds;
  auto listed = run.session.call("list_holds", nlohmann::json::object());
  if (!listed || !listed->is_array()) return holds;
  for (const auto& hold : *listed) {
    if (!hold.contains("item_id") || !hold["item_id"].is_string()) continue;
    ItemHold entry{.item_id = hold["item_id"]};
    if (hold.contains("version") && hold["version"].is_string()) entry.version = hold["version"];
    holds.push_back(std::move(entry));
  }
  return holds;
}

std::set<std::string> cooling_items(CliRun& run, const std::vector<CatalogRow>& rows,
                                    unsigned cooldown_hours) {
  std::set<std::string> cooling;
  auto data = run.session.app_data_dir();
  if (!data) return cooling;
  std::vector<SeenVersion> seen;
  for (const auto& row : rows) {
    if (!row.catalog_version.empty()) seen.push_back({row.id, row.catalog_version});
  }
  const auto now = static_cast<std::uint64_t>(std::max<std::time_t>(std::time(nullptr), 0));
  auto store = StateStore::open(workspace_paths_under(*data).state_path);
  if (!store) {
    run.err << store.error().to_string() << '\n' << std::flush;
    return cooling;
  }
  auto first = note_first_seen(*store, seen, now);
  if (!first) {
    run.err << first.error().to_string() << '\n' << std::flush;
    return cooling;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (in_cooldown((*first)[i], now, cooldown_hours)) cooling.insert(seen[i].item_id);
  }
  return cooling;
}

// The ids whose packages have landed whole, written from the download threads through the
// inbox's watch and read by the main thread.
struct PackageFeed::Landed {
  std::mutex mutex;
  std::set<std::string> ids;
  std::set<std::string> pending;  // fetched ahead and not yet landed
  bool all = false;               // the download command has answered: nothing more comes

  bool has(const std::string& id) {
    std::lock_guard lock(mutex);
    return all || ids.contains(id) || !pending.contains(id);
  }
};

PackageFeed::PackageFeed(CliRun& run, const std::vector<const CatalogRow*>& rows, unsigned jobs,
                         bool json)
    : session_(run.session) {
  // One package gains nothing from being fetched ahead: its install fetches it.
  if (rows.size() < 2 || jobs < 2) return;
  if (!json) {
    run.out << "正在下载 " << rows.size() << " 个安装包（同时 "
            << std::min<std::size_t>({jobs, kMaxParallelDownloads, rows.size()}) << " 个）" << '\n'
            << std::flush;
  }
  auto landed = std::make_shared<Landed>();
  auto items = nlohmann::json::array();
  for (const CatalogRow* row : rows) {
    items.push_back(row->item);
    landed->pending.insert(row->id);
  }
  session_.inbox().set_watch([landed](std::string_view event, const nlohmann::ordered_json& body) {
    std::lock_guard lock(landed->mutex);
    if (event == "download_packages") {
      landed->all = true;
    } else if (event == kPackageLandedEvent && body.contains("item_id") &&
               body["item_id"].is_string() && body.contains("error") && body["error"].is_null()) {
      // A fetch that gave up is not counted: its install fetches the package again, and that
      // waits for the other downloads to end, so that no more than `jobs` run at once.
      landed->ids.insert(body["item_id"].get<std::string>());
    }
  });
  auto refused = session_.begin(
      "download_packages",
      {{"items", std::move(items)}, {"parallel", std::min(jobs, kMaxParallelDownloads)}});
  if (refused) {
    session_.inbox().set_watch({});
    return;
  }
  landed_ = std::move(landed);
}

PackageFeed::~PackageFeed() {
  if (landed_) session_.inbox().set_watch({});
}

void PackageFeed::wait_for(const std::string& id) {
  // Each landing also wakes the inbox; what the wait takes out of it is left over from tasks
  // that have ended.
  while (landed_ && !landed_->has(id)) (void)session_.inbox().next();
}

const std::optional<ManagedPolicy>& managed_policy(CliRun& run) {
  static std::optional<std::optional<ManagedPolicy>> loaded;
  if (!loaded) {
    auto policy = read_managed_policy(managed_policy_file());
    if (policy) {
      loaded = std::move(*policy);
    } else {
      run.err << "管理策略无法读取：" << policy.error().to_string() << '\n' << std::flush;
      loaded = std::optional<ManagedPolicy>();
    }
  }
  return *loaded;
}

std::optional<std::string> blocked_by_policy(CliRun& run, const std::string& id) {
  const auto& policy = managed_policy(run);
  if (!policy || !policy->blocks(id)) return std::nullopt;
  return texts::item_blocked(id);
}

}  // namespace qelmar::desktop::cli
