// qelmar apply FILE: brings the machine to a desired-state file. The plan comes first; each
// change then runs as its own install, update or uninstall through the same commands and
// checks as the page's, and the lock file beside FILE records what is in place.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>

#include "core/catalog/apply_latest_release.hpp"
#include "core/fleet/desired_state.hpp"
#include "core/fleet/lock_file.hpp"
#include "core/fleet/plan.hpp"
#include "core/model/catalog_json.hpp"
#include "core/trust/version_ratchet.hpp"
#include "desktop/catalog/catalog_trust.hpp"
#include "desktop/cli/fleet_support.hpp"
#include "desktop/cli/fleet_verbs.hpp"
#include "desktop/cli/host_gate.hpp"
#include "desktop/cli/install_batch.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/transfer_rate.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Gathers the desired state, the former lock file, the catalog's packages, the installed records,
// holds and cooldowns, and hands them to plan_changes, whose steps drive the rest. Errors up to
// that point end the run before anything is installed or removed, and a check or dry run stops
// once the plan is printed. Uninstalls then run while the steps are walked, whereas installs and
// updates are collected and run as one batch afterwards. The installed records are read a second
// time at the end, because the lock file must describe the result and not the starting point.
constexpr std::uintmax_t kMaxDesiredStateBytes = 16 * 1024 * 1024;

// Where the desired state comes from and where its lock file goes.
struct DesiredSource {
  std::string text;
  // Empty when the policy's inline state is used and there is no application-data folder. No lock
  // file is then read or written, and a locked run is refused.
  fs::path lock_path;
  std::string name;  // for messages
};

// `error` is set when nothing is returned; the caller puts it into its own message beside the file
// name.
std::optional<std::string> read_text(const fs::path& file, std::string& error) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) {
    error = ec.message();
    return std::nullopt;
  }
  // The size is checked before the content is read, so an oversized file is not loaded into
  // memory. A file of exactly 16777216 bytes still passes.
  if (size > kMaxDesiredStateBytes) {
    error = "文件过大";
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves the stream failed without end of file, which is told
  // apart here from an empty file.
  if (!in && !in.eof()) {
    error = "读取失败";
    return std::nullopt;
  }
  return text;
}

// The file named on the command line, else the policy's file, else its inline state (whose
// lock file lives in the application-data folder). Nothing after printing why (`code` set).
std::optional<DesiredSource> desired_source(CliRun& run, const ApplyOptions& options, int& code) {
  fs::path file = options.file;
  const auto& policy = managed_policy(run);
  if (file.empty() && policy && policy->desired_state_file) file = *policy->desired_state_file;
  if (file.empty() && policy && policy->desired_state) {
    auto data = run.session.app_data_dir();
    // The inline state is turned back into text, so that it passes through the same
    // parse_desired_state as a file's content.
    return DesiredSource{.text = policy->desired_state->dump(),
                         .lock_path = data ? *data / "qelmar.lock.json" : fs::path(),
                         .name = "DesiredState"};
  }
  if (file.empty()) {
    run.err << "请给出期望状态文件（qelmar apply FILE）" << '\n' << std::flush;
    code = kExitUsage;
    return std::nullopt;
  }
  std::string error;
  auto text = read_text(file, error);
  if (!text) {
    run.err << file.string() << "：无法读取（" << error << "）" << '\n' << std::flush;
    code = kExitFailed;
    return std::nullopt;
  }
  // The path is made absolute first, so a bare file name still gives the lock file a definite
  // folder.
  return DesiredSource{.text = std::move(*text),
                       .lock_path = lock_path_for(fs::absolute(file)),
                       .name = file.string()};
}

// The signed catalog a row's item comes from.
std::string catalog_role(const CatalogItem& item) {
  if (item.latest_manifest_url) return latest_manifest_role(item.id);
  if (item.kind == PackageKind::Asset) return std::string(kMaterialsRole);
  if (item.host == PluginHost::ThreeDsMax) return std::string(kThreeDsMaxPluginsRole);
  if (item.host == PluginHost::SketchUp) return std::string(kPluginsRole);
  return "builtin";
}

std::vector<OfferedPackage> offered_packages(CliRun& run, const std::vector<CatalogRow>& rows) {
  // Stays empty without an application-data folder or when the state cannot be opened. The
  // packages are then offered all the same, just without a catalog version.
  std::optional<VersionRatchet> ratchet;
  if (auto data = run.session.app_data_dir()) {
    if (auto opened = VersionRatchet::open(workspace_paths_under(*data).state_path)) {
      ratchet.emplace(std::move(*opened));
    }
  }
  std::vector<OfferedPackage> offered;
  for (const auto& row : rows) {
    auto item = catalog_item_from_json(row.item);
    // A row that does not parse as a catalog item is left out of the offer; the other rows still
    // count.
    if (!item) continue;
    // Has to come before the package is built, since version, hash and size are copied from the
    // item below. The outcome is dropped, so the row stays on offer either way.
    if (item->latest_manifest_url && item->latest_release) (void)apply_latest_release(*item);
    OfferedPackage package{.id = item->id,
                           .version = item->version,
                           .sha256 = item->sha256,
                           .size = item->size_bytes,
                           .catalog_role = catalog_role(*item),
                           .catalog_version = std::nullopt};
    // Hashes are brought to lower case, "AB12" to "ab12", so the lock file gets one spelling
    // whatever the catalog used. The lambda takes unsigned char because tolower is undefined for
    // negative values.
    std::transform(package.sha256.begin(), package.sha256.end(), package.sha256.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ratchet) {
      // Takes the highest version recorded for the role; a role without a record leaves
      // catalog_version empty.
      if (auto version = ratchet->highest_of_role(package.catalog_role)) {
        package.catalog_version = *version;
      }
    }
    offered.push_back(std::move(package));
  }
  return offered;
}

// The installed records, each marked missing when one of its installed paths is gone.
std::optional<std::vector<InstalledState>> installed_states(CliRun& run) {
  auto state = run.session.call("workspace_state", nlohmann::json::object());
  if (!state) {
    run.err << state.error() << '\n' << std::flush;
    return std::nullopt;
  }
  std::vector<InstalledState> installed;
  for (const auto& record : state->value("installed", ordered_json::array())) {
    InstalledState entry{.id = record.value("item_id", std::string()),
                         .version = record.value("version", std::string())};
    for (const auto& path : record.value("installed_paths", ordered_json::array())) {
      std::error_code ec;
      // symlink_status looks at the link itself, so an installed symbolic link counts as present
      // even when its target is gone. An entry that is not a string counts as missing.
      if (!path.is_string() || !fs::exists(fs::symlink_status(path.get<std::string>(), ec))) {
        entry.paths_present = false;
      }
    }
    installed.push_back(std::move(entry));
  }
  return installed;
}

// `missing` changes the wording of Install alone: an item whose files are gone is installed again,
// not for the first time.
std::string_view action_label(PlanAction action, bool missing) {
  switch (action) {
    case PlanAction::Install:
      return missing ? "重新安装" : "安装";
    case PlanAction::Update:
      return "更新";
    case PlanAction::Uninstall:
      return "卸载";
    case PlanAction::Held:
      return "已锁定";
    case PlanAction::Blocked:
      return "已禁止";
    case PlanAction::Cooldown:
      return "冷却中";
    // Keep leaves the switch for the text below. With every action listed and no default,
    // compilers can warn when a new one is added without a label.
    case PlanAction::Keep:
      break;
  }
  return "无需更改";
}

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

// Unchanged steps are listed too, and an absent version is written as null, so each step has the
// same keys.
ordered_json plan_json(const Plan& plan) {
  auto steps = ordered_json::array();
  for (const auto& step : plan.steps) {
    steps.push_back({{"id", step.id},
                     {"action", plan_action_name(step.action)},
                     {"from", optional_text(step.from)},
                     {"to", optional_text(step.to)},
                     {"size", step.size},
                     {"missing", step.missing}});
  }
  return steps;
}

void print_plan(CliRun& run, const Plan& plan) {
  for (const auto& step : plan.steps) {
    run.out << action_label(step.action, step.missing) << "  " << step.id;
    if (step.action == PlanAction::Install || step.action == PlanAction::Update) {
      // Install and Update steps must carry `to`, which is read without a test. An update from
      // 1.2.0 to 1.3.0 shows "1.2.0 → 1.3.0"; an install without a former version shows "→ 1.3.0".
      run.out << "  " << (step.from ? *step.from + " → " : std::string("→ ")) << *step.to;
      if (step.missing) run.out << "（文件已缺失）";
      run.out << "  " << size_text(static_cast<double>(step.size));
    } else if (step.action == PlanAction::Held) {
      // Shows the version in place, or the wanted one when nothing is installed.
      run.out << "  " << step.from.value_or(step.to.value_or("")) << "（held）";
    } else if (step.action == PlanAction::Blocked) {
      run.out << "  " << step.from.value_or("") << "（已被管理员禁止）";
    } else if (step.action == PlanAction::Cooldown) {
      run.out << "  " << step.from.value_or("") << " → " << step.to.value_or("") << "（冷却期内）";
    } else if (step.from) {
      run.out << "  " << *step.from;
    }
    run.out << '\n';
  }
  run.out << std::flush;
}

// Item ids sorted by outcome. The uninstalls and the plan's steps fill it first, then the results
// of the install batch are added; the list sizes finally decide the exit code.
struct ApplySummary {
  std::vector<std::string> installed, updated, uninstalled, held, blocked, cooldown, up_to_date,
      skipped_host_running, failed;
};

// JSON gives the ids of each list, empty lists included. The text form gives counts, leaves out
// the up-to-date items, and mentions blocked and cooling items when there are some.
void print_summary(CliRun& run, const ApplySummary& s, bool json) {
  if (json) {
    ordered_json out;
    out["installed"] = s.installed;
    out["updated"] = s.updated;
    out["uninstalled"] = s.uninstalled;
    out["held"] = s.held;
    out["blocked"] = s.blocked;
    out["cooldown"] = s.cooldown;
    out["up_to_date"] = s.up_to_date;
    out["skipped_host_running"] = s.skipped_host_running;
    out["failed"] = s.failed;
    run.out << compact(out) << '\n' << std::flush;
    return;
  }
  run.out << "已安装 " << s.installed.size() << "，已更新 " << s.updated.size() << "，已卸载 "
          << s.uninstalled.size() << "，已锁定 " << s.held.size() << "，宿主运行中跳过 "
          << s.skipped_host_running.size();
  if (!s.blocked.empty()) run.out << "，管理员禁止 " << s.blocked.size();
  if (!s.cooldown.empty()) run.out << "，冷却期内 " << s.cooldown.size();
  run.out << "，失败 " << s.failed.size() << '\n' << std::flush;
}

// The lock file of what is in place now: each present item of the desired state at its
// installed version, with the catalog's package when it offers that version, else the entry of
// the former lock file for it.
LockFile lock_for(const DesiredState& desired, const std::vector<OfferedPackage>& offered,
                  const std::vector<InstalledState>& installed,
                  const std::optional<LockFile>& former) {
  LockFile lock;
  for (const auto& item : desired.items) {
    if (!item.present) continue;
    auto record = std::find_if(installed.begin(), installed.end(),
                               [&](const InstalledState& s) { return s.id == item.id; });
    // A wanted item that is not installed, for instance because its install failed or was skipped,
    // gets no entry.
    if (record == installed.end()) continue;
    auto package = std::find_if(offered.begin(), offered.end(),
                                [&](const OfferedPackage& p) { return p.id == item.id; });
    // The versions must agree, because the offered hash and size belong to the offered version.
    // With 2.0 installed and 2.1 on offer, the former entry is kept if it says 2.0; otherwise the
    // item gets no entry.
    if (package != offered.end() && package->version == record->version) {
      lock.items.push_back({.id = item.id,
                            .version = package->version,
                            .sha256 = package->sha256,
                            .size = package->size,
                            .catalog_role = package->catalog_role,
                            .catalog_version = package->catalog_version});
    } else if (const LockEntry* entry = former ? former->find(item.id) : nullptr;
               entry != nullptr && entry->version == record->version) {
      lock.items.push_back(*entry);
    }
  }
  return lock;
}

// Uninstalls `id` through uninstall_item, behind the host gate.
void uninstall(CliRun& run, const std::string& id, IfHostRunning policy, ApplySummary& summary) {
  // The gate is passed before the command is called. A skipped item is recorded apart from the
  // failures and stays installed.
  if (pass_host_gate(run, {{"itemId", id}}, id, policy) == HostGate::Skip) {
    summary.skipped_host_running.push_back(id);
    return;
  }
  auto removed = run.session.call("uninstall_item", {{"itemId", id}});
  if (!removed) {
    run.err << id << "：" << removed.error() << '\n' << std::flush;
    // A failed uninstall is recorded and the run goes on with the next step; the exit code
    // reflects it at the end.
    summary.failed.push_back(id);
    return;
  }
  summary.uninstalled.push_back(id);
}

}  // namespace

int run_apply(CliRun& run, const ApplyOptions& options) {
  int code = kExitOk;
  auto source = desired_source(run, options, code);
  if (!source) return code;
  auto desired = parse_desired_state(source->text);
  if (!desired) {
    run.err << source->name << "：期望状态无效：" << desired.error().to_string() << '\n'
            << std::flush;
    return kExitFailed;
  }
  // The administrator's blocks: an installed item stays as it is, a missing one refuses the run.
  std::vector<std::string> blocked;
  for (const auto& item : desired->items) {
    if (item.present && blocked_by_policy(run, item.id)) blocked.push_back(item.id);
  }
  std::optional<LockFile> former;
  if (!source->lock_path.empty()) {
    // A lock file that cannot be read stops the run here; going on would end with it being
    // overwritten below.
    auto read = read_lock_file(source->lock_path);
    if (!read) {
      run.err << read.error().to_string() << '\n' << std::flush;
      return kExitFailed;
    }
    former = std::move(*read);
  }
  // Besides telling the user, this guarantees that `former` holds a value when the plan takes its
  // address for a locked run.
  if (options.locked && !former) {
    run.err << source->lock_path.string() << "：锁定文件不存在" << '\n' << std::flush;
    return kExitFailed;
  }

  auto rows = load_catalog_rows(run, options.refresh);
  if (!rows) return kExitFailed;
  const auto offered = offered_packages(run, *rows);
  auto installed = installed_states(run);
  if (!installed) return kExitFailed;
  const auto holds = item_holds(run);
  const auto cooling = cooling_items(run, *rows, options.cooldown_hours);
  // The former lock file binds the plan in a locked run alone; otherwise null is passed, and
  // `former` serves later as a source of entries for the new lock file.
  const Plan plan = plan_changes({.desired = *desired,
                                  .offered = offered,
                                  .installed = *installed,
                                  .holds = holds,
                                  .locked = options.locked ? &*former : nullptr,
                                  .prune = options.prune,
                                  .compare_versions = compare_versions,
                                  .blocked = std::move(blocked),
                                  .cooling = {cooling.begin(), cooling.end()}});
  // All errors are printed, not just the first, and no part of the plan is carried out.
  if (!plan.errors.empty()) {
    for (const auto& error : plan.errors) run.err << error << '\n';
    run.err << std::flush;
    return kExitFailed;
  }
  // Decides the exit code of a check and, in text mode, whether a summary follows the plan.
  const bool differs = std::any_of(plan.steps.begin(), plan.steps.end(),
                                   [](const PlanStep& step) { return step.changes(); });
  if (options.json) {
    ordered_json head;
    head["plan"] = plan_json(plan);
    head["differs"] = differs;
    run.out << compact(head) << '\n' << std::flush;
  } else {
    print_plan(run, plan);
  }
  // Tested before dry_run, so when both are given the exit code still tells whether the machine
  // differs.
  if (options.check) return differs ? kExitDiffers : kExitOk;
  if (options.dry_run) return kExitOk;

  ApplySummary summary;
  // Default is settled as Skip once, so uninstalls and the install batch below treat a running
  // host alike.
  const IfHostRunning host_policy = options.if_host_running == IfHostRunning::Default
                                        ? IfHostRunning::Skip
                                        : options.if_host_running;
  std::vector<const CatalogRow*> to_install;
  // Remembers each id's planned action, because the install batch reports new installs and updates
  // in one list.
  std::map<std::string, PlanAction> actions;
  for (const auto& step : plan.steps) {
    actions[step.id] = step.action;
    if (step.action == PlanAction::Held) summary.held.push_back(step.id);
    if (step.action == PlanAction::Blocked) summary.blocked.push_back(step.id);
    if (step.action == PlanAction::Cooldown) summary.cooldown.push_back(step.id);
    // A Keep step without `from` has no version in place, so it is not counted as up to date.
    if (step.action == PlanAction::Keep && step.from) summary.up_to_date.push_back(step.id);
    // Uninstalls take effect during this walk, so they are finished before the first install of
    // the batch starts.
    if (step.action == PlanAction::Uninstall) uninstall(run, step.id, host_policy, summary);
    if (step.action == PlanAction::Install || step.action == PlanAction::Update) {
      auto row = std::find_if(rows->begin(), rows->end(),
                              [&](const CatalogRow& r) { return r.id == step.id; });
      // The pointers lead into `rows`, which must not be changed or moved until the batch is done.
      if (row != rows->end()) to_install.push_back(&*row);
    }
  }
  if (!to_install.empty()) {
    PackageFeed feed(run, to_install, options.jobs, options.json);
    InstallOptions install;
    install.json = options.json;
    install.if_host_running = host_policy;
    UpdateSummary done;
    // An interrupt returns at once: no summary is printed and the lock file stays as it was, while
    // uninstalls already made remain in effect.
    if (install_rows(run, to_install, install, false, &done, &feed) == kExitInterrupted) {
      return kExitInterrupted;
    }
    // Splits the batch's single list by planned action: an id planned as Update goes to updated,
    // any other to installed.
    for (const auto& id : done.updated) {
      (actions[id] == PlanAction::Update ? summary.updated : summary.installed).push_back(id);
    }
    // Appended, not assigned, because failed and skipped uninstalls may already be in these lists.
    summary.failed.insert(summary.failed.end(), done.failed.begin(), done.failed.end());
    summary.skipped_host_running.insert(summary.skipped_host_running.end(),
                                        done.skipped_host_running.begin(),
                                        done.skipped_host_running.end());
  }

  // A locked run leaves its lock file alone. Other runs write it even when nothing changed, so a
  // first run on a machine already in the desired state still records it.
  if (!options.locked && !source->lock_path.empty()) {
    // Read afresh, since `installed` dates from before the changes. If this read fails, the former
    // lock file is left in place.
    if (auto now = installed_states(run)) {
      auto written = write_lock_file(source->lock_path, lock_for(*desired, offered, *now, former));
      // A failed write is reported but not added to the summary, so it does not alter the exit
      // code.
      if (!written) run.err << written.error().to_string() << '\n' << std::flush;
    }
  }
  // In text mode the plan alone suffices when nothing differs. JSON gets the summary regardless,
  // so a reader can expect a last line after the plan.
  if (differs || options.json) print_summary(run, summary, options.json);
  // Held, blocked, cooling and skipped items count on the side of the successes; up-to-date ones
  // are not passed. One failure with two installs and one held item gives (1, 3).
  return summary_exit_code(summary.failed.size(),
                           summary.installed.size() + summary.updated.size() +
                               summary.uninstalled.size() + summary.held.size() +
                               summary.blocked.size() + summary.cooldown.size() +
                               summary.skipped_host_running.size());
}

}  // namespace qelmar::desktop::cli
