// qelmar list and qelmar hosts: the assembled catalog as a table, and the hosts that the
// detect_<host> commands find, with the installation that installs would use.

#include <ostream>

#include "core/hosts/host_names.hpp"
#include "core/hosts/selection.hpp"
#include "core/model/host_table.hpp"
#include "core/system/same_path.hpp"
#include "desktop/catalog/detection.hpp"
#include "desktop/cli/task_follow.hpp"
#include "desktop/cli/text_table.hpp"
#include "desktop/cli/verbs.hpp"

namespace qelmar::desktop::cli {
namespace {

// Without either flag each row passes; with both, a row needs to meet just one. "Installed" goes
// by the recorded version rather than the state, so a row judged unsupported still shows if it has
// one. A row with an update passes under either flag.
bool shown(const CatalogRow& row, const ListOptions& options) {
  if (!options.installed && !options.available) return true;
  if (options.installed && row.installed_version) return true;
  return options.available && (row.state == kStateAvailable || row.state == kStateUpdateAvailable);
}

// The installations of one host as rows and JSON; `selected` is the one installs would use.
void add_host(PluginHost plugin_host, const std::vector<HostInstallation>& found,
              std::vector<std::vector<std::string>>& rows, nlohmann::ordered_json& json) {
  const std::string host(to_string(plugin_host));
  // Set before the loop so that a host without installations still appears, as an empty array.
  json[host] = nlohmann::ordered_json::array();
  auto selected = hosts::select_newest_supported(found, std::nullopt, plugin_host);
  for (const auto& installation : found) {
    // The selection is matched back to its row by path; if nothing was selected, no row is marked.
    const bool used = selected && same_path(selected->path, installation.path);
    // Starts from the detect command's own answer, so its other fields pass through to the JSON
    // beside "selected".
    nlohmann::ordered_json entry = installation.json;
    entry["selected"] = used;
    json[host].push_back(std::move(entry));
    rows.push_back({host_facts(plugin_host).name, std::to_string(installation.year),
                    installation.path.string(), installation.plugin_dir.string(),
                    used ? "是" : ""});
  }
}

// The installations of `host` as its detect_<host> command answers them; nothing after printing
// the command's error.
std::optional<std::vector<HostInstallation>> detected(CliRun& run, PluginHost host) {
  auto found = run.session.call("detect_" + std::string(to_string(host)), nlohmann::json::object());
  if (!found) {
    run.err << found.error() << '\n' << std::flush;
    return std::nullopt;
  }
  std::vector<HostInstallation> installations;
  for (const auto& installation : *found) {
    // Missing fields become year 0 or an empty path; the whole answer is kept in .json for
    // add_host.
    installations.push_back({.host = host,
                             .year = installation.value("year", std::uint16_t{0}),
                             .path = installation.value("path", std::string()),
                             .plugin_dir = installation.value("plugins_path", std::string()),
                             .json = installation});
  }
  return installations;
}

}  // namespace

// Needs both answers: if either call fails, its error is printed and the caller gets nullopt,
// never a partial list.
std::optional<std::vector<CatalogRow>> load_catalog_rows(CliRun& run, bool refresh) {
  auto bootstrap = run.session.call("bootstrap", {{"forceRefresh", refresh}});
  if (!bootstrap) {
    run.err << bootstrap.error() << '\n' << std::flush;
    return std::nullopt;
  }
  // A refused signed catalog is no failure of the command, but the user must learn of it.
  const nlohmann::json payload(*bootstrap);
  // Warnings go to the error stream, which keeps the standard output parseable under --json, and
  // the rows are still built.
  if (auto warnings = payload.find("catalog_warnings");
      warnings != payload.end() && warnings->is_array()) {
    for (const auto& warning : *warnings) {
      if (warning.is_string()) run.err << warning.get<std::string>() << '\n';
    }
    run.err << std::flush;
  }
  auto workspace = run.session.call("workspace_state", nlohmann::json::object());
  if (!workspace) {
    run.err << workspace.error() << '\n' << std::flush;
    return std::nullopt;
  }
  return catalog_rows(payload, nlohmann::json(*workspace));
}

int run_list(CliRun& run, const ListOptions& options) {
  auto rows = load_catalog_rows(run, options.refresh);
  if (!rows) return kExitFailed;
  // JSON output ends here, so the details option adds nothing to it; to_json already includes the
  // release notes.
  if (options.json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& row : *rows) {
      if (shown(row, options)) out.push_back(to_json(row));
    }
    run.out << compact(out) << '\n' << std::flush;
    return kExitOk;
  }
  std::vector<std::vector<std::string>> table;
  for (const auto& row : *rows) {
    if (!shown(row, options)) continue;
    // A studio catalog's items carry its name.
    table.push_back({row.id, row.source ? row.name + "（" + *row.source + "）" : row.name,
                     row.type_label, row.catalog_version, row.installed_version.value_or("-"),
                     row.state_label});
  }
  print_table(run.out, {"ID", "名称", "类型", "目录版本", "已安装", "状态"}, table);
  if (options.details) {
    for (const auto& row : *rows) {
      // The same filter as the table's, so notes appear just for listed rows. Rows without notes
      // print nothing.
      auto notes = shown(row, options) ? release_notes(row) : std::nullopt;
      if (notes)
        run.out << '\n'
                << row.id << "  更新内容（v" << row.catalog_version << "）：\n"
                << *notes << '\n';
    }
    run.out << std::flush;
  }
  return kExitOk;
}

int run_hosts(CliRun& run, bool json) {
  std::vector<std::vector<HostInstallation>> found;
  // Detection finishes for every host before anything is written to the output, so one failing
  // command ends the verb without a half-printed table.
  for (const HostSearch& search : host_searches()) {
    auto installations = detected(run, search.host);
    if (!installations) return kExitFailed;
    found.push_back(std::move(*installations));
  }
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<std::string>> refused;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const HostSearch& search : host_searches()) {
    // `found` was filled in the order of host_searches() but is indexed by the host's enum value,
    // so the two orders must agree. A new host has to be placed accordingly in both.
    add_host(search.host, found[static_cast<std::size_t>(search.host)], rows, out);
    // A host whose plugins are refused here gets an extra table row with the reason in the place
    // of a path. Its installations, if found, are listed as well.
    if (!search.refusal_label.empty())
      refused.push_back(
          {host_facts(search.host).name, "-", std::string(search.refusal_label), "-", ""});
  }
  // The JSON leaves before the refusals are added: they are in the table alone, after the
  // installations of all hosts.
  if (json) {
    run.out << compact(out) << '\n' << std::flush;
    return kExitOk;
  }
  rows.insert(rows.end(), refused.begin(), refused.end());
  print_table(run.out, {"宿主", "年份", "位置", "插件目录", "安装使用"}, rows);
  return kExitOk;
}

}  // namespace qelmar::desktop::cli
