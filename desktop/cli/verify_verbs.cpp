// qelmar verify and repair: an installed item's files against what its install recorded, one
// line per changed path in the manner of `rpm -V`, and putting the changed ones back.

#include <ostream>
#include <string>
#include <vector>

#include "desktop/cli/host_gate.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/verbs.hpp"
#include "desktop/texts.hpp"

namespace qelmar::desktop::cli {
namespace {

// The installed item IDs of the workspace state; nothing after printing the error.
std::optional<std::vector<std::string>> installed_ids(CliRun& run) {
  // The command takes no arguments, so an empty object is sent. Only the "installed" array of its
  // answer is used here.
  auto state = run.session.call("workspace_state", nlohmann::json::object());
  if (!state) {
    run.err << state.error() << '\n' << std::flush;
    return std::nullopt;
  }
  std::vector<std::string> ids;
  const auto installed = state->find("installed");
  // A state without an "installed" array counts as nothing installed: the empty list comes back
  // without an error, so verify --all then checks nothing and exits with kExitOk.
  if (installed == state->end() || !installed->is_array()) return ids;
  for (const auto& record : *installed) {
    const auto id = record.find("item_id");
    // A record whose item_id is missing or not a string is passed over, since get would throw on
    // another type.
    if (id != record.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

// "<flags>  <path>" and the note, if any, after two blanks.
void print_changes(CliRun& run, const nlohmann::ordered_json& check) {
  // Without a manifest there is nothing to compare, so the item gets a single line and "changes"
  // is not read; at() below would throw if that key were absent.
  if (!check.value("has_manifest", false)) {
    run.out << check.value("item_id", std::string()) << ": " << texts::kNoManifest << '\n';
    return;
  }
  for (const auto& change : check.at("changes")) {
    std::string flags = change.value("flags", std::string());
    // Pads the flags to seven characters, the length of "missing", so that the paths line up.
    // "S5ML" gets three blanks here and two more before the path; longer flags are kept whole,
    // because the size is never reduced.
    flags.resize(std::max<std::size_t>(flags.size(), 7), ' ');
    run.out << flags << "  " << change.value("path", std::string());
    if (const auto note = change.find("note"); note != change.end() && note->is_string())
      run.out << "  " << note->get<std::string>();
    run.out << '\n';
  }
}

}  // namespace

int run_verify(CliRun& run, const VerifyOptions& options) {
  // Two booleans are compared, which refuses both wrong forms at once: no IDs without --all (true
  // == true) and IDs together with --all (false == false).
  if (options.ids.empty() == !options.all) {
    run.err << "请给出要检查的 ID，或使用 --all（二者选一）" << '\n' << std::flush;
    return kExitUsage;
  }
  std::vector<std::string> ids = options.ids;
  if (options.all) {
    auto all = installed_ids(run);
    if (!all) return kExitFailed;
    ids = std::move(*all);
  }
  bool failed = false;
  bool changed = false;
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  for (const auto& id : ids) {
    auto check = run.session.call("verify_item", {{"itemId", id}});
    // One failed check does not stop the others. The item's error goes to the error stream, it
    // gets no entry in the JSON array, and the failure is remembered for the exit code.
    if (!check) {
      run.err << id << "：" << check.error() << '\n' << std::flush;
      failed = true;
      continue;
    }
    changed = changed || check->value("changed", false);
    if (options.json) {
      results.push_back(std::move(*check));
    } else {
      print_changes(run, *check);
    }
  }
  if (options.json) run.out << compact(results) << '\n';
  run.out << std::flush;
  // A failed check outranks a difference: with one item changed and another unreadable the answer
  // is kExitFailed, so kExitFilesChanged means that each check could be made.
  if (failed) return kExitFailed;
  return changed ? kExitFilesChanged : kExitOk;
}

int run_repair(CliRun& run, const std::string& id, bool json, IfHostRunning if_host_running) {
  // The gate comes before the first repair call, so a skipped repair touches no file. Skipping
  // counts as success.
  if (pass_host_gate(run, {{"itemId", id}}, id, if_host_running) == HostGate::Skip) return kExitOk;
  auto repaired = run.session.call("repair_item", {{"itemId", id}});
  // The package is gone: the catalog's item of the installed version lets it be fetched again.
  if (!repaired && repaired.error() == texts::kRepairNoPackage) {
    // The rows are loaded without a forced refresh. If that fails, `repaired` still holds the
    // first error, which is printed below.
    if (auto rows = load_catalog_rows(run, false)) {
      for (const auto& row : *rows) {
        // Only the installed version will do: with 1.2 installed and 1.3 in the catalog there is
        // no second attempt. is_object comes first because value() throws on a JSON value that is
        // not an object.
        if (row.id == id && row.installed_version && row.item.is_object() &&
            row.item.value("version", std::string()) == *row.installed_version)
          repaired = run.session.call("repair_item", {{"itemId", id}, {"item", row.item}});
      }
    }
  }
  // Reached after the first attempt or the retry, whichever wrote `repaired` last.
  if (!repaired) {
    run.err << id << "：" << repaired.error() << '\n' << std::flush;
    return kExitFailed;
  }
  if (json) {
    run.out << compact(*repaired) << '\n' << std::flush;
    return kExitOk;
  }
  run.out << repaired->value("summary", std::string()) << '\n';
  if (const auto notice = repaired->find("notice");
      notice != repaired->end() && notice->is_string())
    run.out << notice->get<std::string>() << '\n';
  run.out << std::flush;
  return kExitOk;
}

}  // namespace qelmar::desktop::cli
