#include "desktop/cli/fleet_support.hpp"

#include <ostream>

#include "desktop/cli/task_follow.hpp"
#include "desktop/commands/fleet_commands.hpp"
#include "desktop/install/package_prefetch.hpp"

namespace qelmar::desktop::cli {

int summary_exit_code(std::size_t failed, std::size_t succeeded) {
  if (failed == 0) return kExitOk;
  return succeeded == 0 ? kExitFailed : kExitSomeFailed;
}

std::set<std::string> held_item_ids(CliRun& run) {
  std::set<std::string> ids;
  auto holds = run.session.call("list_holds", nlohmann::json::object());
  if (!holds || !holds->is_array()) return ids;
  for (const auto& hold : *holds) {
    if (hold.contains("item_id") && hold["item_id"].is_string()) ids.insert(hold["item_id"]);
  }
  return ids;
}

void prefetch_rows(CliRun& run, const std::vector<const CatalogRow*>& rows, unsigned jobs,
                   bool json) {
  // One package gains nothing from being fetched ahead: its install fetches it.
  if (rows.size() < 2 || jobs < 2) return;
  if (!json) {
    run.out << "正在下载 " << rows.size() << " 个安装包（同时 "
            << std::min<std::size_t>({jobs, kMaxParallelDownloads, rows.size()}) << " 个）" << '\n'
            << std::flush;
  }
  auto items = nlohmann::json::array();
  for (const CatalogRow* row : rows) items.push_back(row->item);
  (void)run.session.call(
      "download_packages",
      {{"items", std::move(items)}, {"parallel", std::min(jobs, kMaxParallelDownloads)}});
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
  return id + "：已被管理员禁止";
}

}  // namespace qelmar::desktop::cli
