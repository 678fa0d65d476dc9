// qelmar hold ID [--version V], qelmar unhold ID and qelmar list --held: items kept at their
// version by update --all, apply runs that name no version, and scheduled runs.

#include <ostream>

#include "desktop/cli/fleet_verbs.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/text_table.hpp"

namespace qelmar::desktop::cli {
namespace {

// The item's row when the catalog or the installed records know it; nothing after saying so.
std::optional<CatalogRow> known_item(CliRun& run, const std::string& id) {
  auto rows = load_catalog_rows(run, false);
  if (!rows) return std::nullopt;
  for (auto& row : *rows) {
    if (row.id == id) return std::move(row);
  }
  run.err << id << "：目录中没有这个条目" << '\n' << std::flush;
  return std::nullopt;
}

int print_holds(CliRun& run, const TextResult<nlohmann::ordered_json>& holds, bool json,
                const std::string& line) {
  if (!holds) {
    run.err << holds.error() << '\n' << std::flush;
    return kExitFailed;
  }
  run.out << (json ? compact(*holds) : line) << '\n' << std::flush;
  return kExitOk;
}

}  // namespace

int run_hold(CliRun& run, const std::string& id, const std::optional<std::string>& version,
             bool json) {
  auto row = known_item(run, id);
  if (!row) return kExitFailed;
  // Held at the named version, else at the installed one (nothing: whatever comes first).
  std::optional<std::string> at = version ? version : row->installed_version;
  nlohmann::json args{{"itemId", id}, {"hold", true}};
  if (at) args["version"] = *at;
  return print_holds(run, run.session.call("set_hold", args), json,
                     "已锁定 " + id + (at ? " v" + *at : std::string()));
}

int run_unhold(CliRun& run, const std::string& id, bool json) {
  auto holds = run.session.call("list_holds", nlohmann::json::object());
  if (holds && holds->is_array()) {
    bool found = false;
    for (const auto& hold : *holds) found = found || hold.value("item_id", "") == id;
    if (!found) {
      run.err << id << "：没有锁定" << '\n' << std::flush;
      return kExitFailed;
    }
  }
  return print_holds(run, run.session.call("set_hold", {{"itemId", id}, {"hold", false}}), json,
                     "已解除锁定 " + id);
}

int run_list_held(CliRun& run, bool json) {
  auto holds = run.session.call("list_holds", nlohmann::json::object());
  if (!holds) {
    run.err << holds.error() << '\n' << std::flush;
    return kExitFailed;
  }
  if (json) {
    run.out << compact(*holds) << '\n' << std::flush;
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& hold : *holds) {
    const auto& version = hold["version"];
    rows.push_back(
        {hold.value("item_id", ""), version.is_string() ? version.get<std::string>() : "-"});
  }
  print_table(run.out, {"ID", "锁定版本"}, rows);
  run.out << std::flush;
  return kExitOk;
}

}  // namespace qelmar::desktop::cli
