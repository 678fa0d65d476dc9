// qelmar install ID... and qelmar update [ID...] [--all]: catalog items installed one after
// another through start_install, each followed to its end.

#include <algorithm>
#include <ostream>

#include "core/manager/task_status.hpp"
#include "desktop/cli/fleet_support.hpp"
#include "desktop/cli/host_gate.hpp"
#include "desktop/cli/install_batch.hpp"
#include "desktop/cli/install_view.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {
namespace {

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

void print_summary_text(CliRun& run, const UpdateSummary& summary) {
  run.out << "已更新 " << summary.updated.size() << "，已锁定 " << summary.held.size()
          << "，宿主运行中跳过 " << summary.skipped_host_running.size() << "，失败 "
          << summary.failed.size() << '\n'
          << std::flush;
}

void print_summary(CliRun& run, const UpdateSummary& summary) {
  nlohmann::ordered_json out;
  out["updated"] = summary.updated;
  out["up_to_date"] = summary.up_to_date;
  out["failed"] = summary.failed;
  out["skipped_host_running"] = summary.skipped_host_running;
  out["held"] = summary.held;
  run.out << compact(out) << '\n' << std::flush;
}

}  // namespace

int install_rows(CliRun& run, const std::vector<const CatalogRow*>& rows,
                 const InstallOptions& options, bool failed, UpdateSummary* summary) {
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
    if (failed && options.fail_fast) break;
    if (pass_host_gate(run, {{"item", row->item}}, row->id, host_policy) == HostGate::Skip) {
      if (summary != nullptr) summary->skipped_host_running.push_back(row->id);
      continue;
    }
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
  if (options.ids.empty()) {
    const auto holds = held_item_ids(run);
    for (const auto& row : *rows) {
      if (row.state == kStateUpdateAvailable && holds.contains(row.id)) {
        summary.held.push_back(row.id);
        if (!options.json) run.out << row.name << "  已锁定 " << *row.installed_version << '\n';
      } else if (row.state == kStateUpdateAvailable) {
        chosen.push_back(&row);
      } else if (up_to_date(row)) {
        summary.up_to_date.push_back(row.id);
      }
    }
    if (chosen.empty() && !options.json) run.out << "没有可更新的条目" << '\n';
  }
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
    } else if (up_to_date(*row)) {
      summary.up_to_date.push_back(id);
      if (!options.json)
        run.out << row->name << "  已是最新版本 " << *row->installed_version << '\n';
    } else {
      chosen.push_back(row);
    }
  }
  run.out << std::flush;
  int code = kExitFailed;
  if (!failed || !options.fail_fast) {
    if (!options.fail_fast) prefetch_rows(run, chosen, options.jobs, options.json);
    code = install_rows(run, chosen, options, failed, &summary);
  }
  // After Ctrl-C the last line stays the task's "cancelled" event.
  if (code == kExitInterrupted) return code;
  if (options.json) {
    print_summary(run, summary);
  } else if (options.all && !(chosen.empty() && summary.held.empty())) {
    print_summary_text(run, summary);
  }
  if (code == kExitOk) return kExitOk;
  return summary_exit_code(summary.failed.size(), summary.updated.size() + summary.held.size() +
                                                      summary.skipped_host_running.size());
}

}  // namespace qelmar::desktop::cli
