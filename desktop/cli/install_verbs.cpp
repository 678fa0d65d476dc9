// qelmar install ID... and qelmar update [ID...] [--all]: catalog items installed one after
// another through start_install, each followed to its end.

#include <algorithm>
#include <ostream>
#include <set>

#include "core/manager/task_status.hpp"
#include "desktop/cli/fleet_support.hpp"
#include "desktop/cli/host_gate.hpp"
#include "desktop/cli/install_batch.hpp"
#include "desktop/cli/install_view.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {
namespace {

// The pointer leads into `rows`, so it holds only while that vector lives and is not changed; null
// when no row has the id.
const CatalogRow* find_row(const std::vector<CatalogRow>& rows, const std::string& id) {
  auto it =
      std::find_if(rows.begin(), rows.end(), [&](const CatalogRow& row) { return row.id == id; });
  return it == rows.end() ? nullptr : &*it;
}

void report(CliRun& run, const std::string& id, const std::string& text) {
  run.err << id << "：" << text << '\n' << std::flush;
}

bool up_to_date(const CatalogRow& row) {
  return row.installed_version &&
         compare_versions(row.catalog_version, *row.installed_version) <= 0;
}

// The blocked and cooldown counts appear only when they are not zero; the other four are printed
// even at zero.
void print_summary_text(CliRun& run, const UpdateSummary& summary) {
  run.out << "已更新 " << summary.updated.size() << "，已锁定 " << summary.held.size()
          << "，宿主运行中跳过 " << summary.skipped_host_running.size();
  if (!summary.blocked.empty()) run.out << "，管理员禁止 " << summary.blocked.size();
  if (!summary.cooldown.empty()) run.out << "，冷却期内 " << summary.cooldown.size();
  run.out << "，失败 " << summary.failed.size() << '\n' << std::flush;
}

// All seven keys are written, with empty lists where nothing happened, so a reader of the JSON
// need not test for them.
void print_summary(CliRun& run, const UpdateSummary& summary) {
  nlohmann::ordered_json out;
  out["updated"] = summary.updated;
  out["up_to_date"] = summary.up_to_date;
  out["failed"] = summary.failed;
  out["skipped_host_running"] = summary.skipped_host_running;
  out["held"] = summary.held;
  out["blocked"] = summary.blocked;
  out["cooldown"] = summary.cooldown;
  run.out << compact(out) << '\n' << std::flush;
}

const ItemHold* hold_of(const std::vector<ItemHold>& holds, const std::string& id) {
  auto it = std::find_if(holds.begin(), holds.end(),
                         [&](const ItemHold& hold) { return hold.item_id == id; });
  return it == holds.end() ? nullptr : &*it;
}

// update --all: what becomes of one installed row. A hold at a version moves the item to that
// version when the catalog offers it and leaves it otherwise; the administrator's block and a
// release younger than the cooldown leave it where it is.
void sweep_row(CliRun& run, const CatalogRow& row, const std::vector<ItemHold>& holds,
               const std::set<std::string>& cooling, bool json,
               std::vector<const CatalogRow*>& chosen, UpdateSummary& summary) {
  // The caller passes only rows with an installed version, so this dereference needs no check.
  const std::string& installed = *row.installed_version;
  const ItemHold* hold = hold_of(holds, row.id);
  // With a hold at 1.2, 1.0 installed and 1.2 in the catalog this is true; once the catalog offers
  // 1.3 it is false and the item stays at 1.0. Only inequality with the installed version is
  // tested, so a hold below it moves the item back.
  const bool to_held_version = hold != nullptr && hold->version && *hold->version != installed &&
                               *hold->version == row.catalog_version;
  // Rows with nothing to do leave here before policy and cooldown are looked at. One that is
  // neither updatable nor current goes into no list.
  if (!to_held_version && row.state != kStateUpdateAvailable) {
    if (up_to_date(row)) summary.up_to_date.push_back(row.id);
    return;
  }
  // The order decides which single list an item enters: a hold comes before a block, and a block
  // before the cooldown. A move to the held version passes the hold and cooldown branches but can
  // still be blocked.
  if (hold != nullptr && !to_held_version) {
    summary.held.push_back(row.id);
    if (!json) run.out << row.name << "  已锁定 " << hold->version.value_or(installed) << '\n';
  } else if (auto blocked = blocked_by_policy(run, row.id)) {
    summary.blocked.push_back(row.id);
    if (!json) run.out << *blocked << '\n';
  } else if (!to_held_version && cooling.contains(row.id)) {
    summary.cooldown.push_back(row.id);
    if (!json) run.out << row.name << "  " << row.catalog_version << " 尚在冷却期内" << '\n';
  } else {
    chosen.push_back(&row);
  }
}

}  // namespace

int install_rows(CliRun& run, const std::vector<const CatalogRow*>& rows,
                 const InstallOptions& options, bool failed, UpdateSummary* summary,
                 PackageFeed* feed) {
  auto view = make_install_view(options.json   ? ViewKind::Json
                                : run.terminal ? ViewKind::Bar
                                               : ViewKind::Lines,
                                run.out, run.columns);
  // Naming items is asking for them; a sweep over everything leaves running hosts alone.
  const IfHostRunning host_policy = options.if_host_running != IfHostRunning::Default
                                        ? options.if_host_running
                                    : options.all ? IfHostRunning::Skip
                                                  : IfHostRunning::Proceed;
  for (const CatalogRow* row : rows) {
    // `failed` may already be true on entry, in which case fail_fast starts no install at all.
    if (failed && options.fail_fast) break;
    // The gate comes before the wait for the package, so a skipped item does not hold up the batch
    // on its download.
    if (pass_host_gate(run, {{"item", row->item}}, row->id, host_policy) == HostGate::Skip) {
      if (summary != nullptr) summary->skipped_host_running.push_back(row->id);
      continue;
    }
    if (feed != nullptr) feed->wait_for(row->id);
    auto answer = run.session.call("start_install", {{"item", row->item}});
    if (!answer) {
      report(run, row->id, answer.error());
      if (summary != nullptr) summary->failed.push_back(row->id);
      failed = true;
      continue;
    }
    const std::string task_id = answer->is_string() ? answer->get<std::string>() : std::string();
    view->started(row->name, task_id);
    auto outcome = follow_task(
        run.session, task_id, /*all_tasks=*/false,
        [&view](const nlohmann::ordered_json& payload) { view->update(payload); }, run.err);
    // An interrupt ends the whole batch at once: the later rows are not started and this one
    // enters no summary list.
    if (outcome.exit_code == kExitInterrupted) return kExitInterrupted;
    if (outcome.exit_code != kExitOk) {
      report(run, row->id, outcome.error.value_or(task_status::label(outcome.status)));
      if (summary != nullptr) summary->failed.push_back(row->id);
      failed = true;
    } else if (summary != nullptr) {
      summary->updated.push_back(row->id);
    }
  }
  return failed ? kExitFailed : kExitOk;
}

int run_install(CliRun& run, const InstallOptions& options) {
  auto rows = load_catalog_rows(run, options.refresh);
  if (!rows) return kExitFailed;
  std::vector<const CatalogRow*> chosen;
  bool failed = false;
  for (const auto& id : options.ids) {
    const CatalogRow* row = find_row(*rows, id);
    if (row == nullptr) {
      report(run, id, "目录中没有这个条目");
      failed = true;
    } else if (auto blocked = blocked_by_policy(run, id)) {
      run.err << *blocked << '\n' << std::flush;
      failed = true;
    } else if (!options.force && up_to_date(*row)) {
      if (!options.json) run.out << row->name << "  已安装 " << *row->installed_version << '\n';
    } else {
      chosen.push_back(row);
    }
  }
  // The ids are all checked before the first install, so with fail_fast one refused id stops the
  // others too, whatever their order.
  if (failed && options.fail_fast) return kExitFailed;
  return install_rows(run, chosen, options, failed);
}

int run_update(CliRun& run, const InstallOptions& options) {
  if (options.ids.empty() && !options.all) {
    run.err << "请给出要更新的 ID，或使用 --all" << '\n' << std::flush;
    return kExitUsage;
  }
  auto rows = load_catalog_rows(run, options.refresh);
  if (!rows) return kExitFailed;
  std::vector<const CatalogRow*> chosen;
  bool failed = false;
  UpdateSummary summary;
  // Named ids take precedence: with both ids and --all no sweep runs.
  if (options.ids.empty()) {
    const auto holds = item_holds(run);
    const auto cooling = cooling_items(run, *rows, options.cooldown_hours);
    for (const auto& row : *rows) {
      if (row.installed_version) sweep_row(run, row, holds, cooling, options.json, chosen, summary);
    }
    if (chosen.empty() && !options.json) run.out << "没有可更新的条目" << '\n';
  }
  // Holds and the cooldown are not looked at for named items; the administrator's block is. After
  // a sweep this loop has nothing to go through.
  for (const auto& id : options.ids) {
    const CatalogRow* row = find_row(*rows, id);
    if (row == nullptr) {
      report(run, id, "目录中没有这个条目");
      summary.failed.push_back(id);
      failed = true;
    } else if (!row->installed_version) {
      report(run, id, std::string(kNotInstalled));
      summary.failed.push_back(id);
      failed = true;
    } else if (auto blocked = blocked_by_policy(run, id)) {
      run.err << *blocked << '\n' << std::flush;
      summary.failed.push_back(id);
      failed = true;
    } else if (up_to_date(*row)) {
      summary.up_to_date.push_back(id);
      if (!options.json)
        run.out << row->name << "  已是最新版本 " << *row->installed_version << '\n';
    } else {
      chosen.push_back(row);
    }
  }
  run.out << std::flush;
  // This value stands when fail_fast meets an id refused above: nothing is installed, yet the
  // summary code below still runs.
  int code = kExitFailed;
  if (!failed || !options.fail_fast) {
    // The feed must live until install_rows returns, because its destructor ends the watch on the
    // inbox. With fail_fast the batch may stop early, so nothing is fetched ahead.
    std::optional<PackageFeed> feed;
    if (!options.fail_fast) feed.emplace(run, chosen, options.jobs, options.json);
    code = install_rows(run, chosen, options, failed, &summary, feed ? &*feed : nullptr);
  }
  // After Ctrl-C the last line stays the task's "cancelled" event.
  if (code == kExitInterrupted) return code;
  if (options.json) {
    print_summary(run, summary);
  } else if (options.all && !(chosen.empty() && summary.held.empty() && summary.blocked.empty() &&
                              summary.cooldown.empty())) {
    print_summary_text(run, summary);
  }
  if (code == kExitOk) return kExitOk;
  // Reached only after a failure. Two updated and one failed gives kExitSomeFailed; three up to
  // date and one failed gives kExitFailed, because up-to-date items are not counted as successes,
  // while held, blocked, cooling and skipped ones are.
  return summary_exit_code(summary.failed.size(),
                           summary.updated.size() + summary.held.size() + summary.blocked.size() +
                               summary.cooldown.size() + summary.skipped_host_running.size());
}

}  // namespace qelmar::desktop::cli
