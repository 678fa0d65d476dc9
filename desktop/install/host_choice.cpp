/*
 * Links catalog items and installed records to the host installations that detection finds, and
 * tells whether the one concerned is running. Before an install the installation is picked by the
 * core's choice; for an installed item it is found by comparing the recorded target path with each
 * plugin folder. Both routes end in the same bundle check.
 */
#include "desktop/install/host_choice.hpp"

#include <vector>

#include "core/hosts/running.hpp"
#include "core/install/activation.hpp"
#include "core/model/host_table.hpp"
#include "core/state/state_store.hpp"
#include "core/system/same_path.hpp"
#include "desktop/catalog/detection.hpp"
#include "desktop/texts.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {
namespace {

std::optional<RunningHost> if_running(PluginHost host, const HostChoice& choice) {
  if (!hosts::bundle_running(choice.bundle)) return std::nullopt;
  return RunningHost{.host = host_facts(host).name, .display_name = choice.display_name};
}

}  // namespace

TextResult<HostChoice> choose_host(const CatalogItem& item) {
  auto found = detect_host(item.host);
  QELMAR_CHECK(found);
  auto chosen = hosts::choose_host(*found, item.host);
  QELMAR_CHECK_WITH(chosen, error_text);
  return std::move(*chosen);
}

std::optional<RunningHost> running_host_for_item(const CatalogItem& item) {
  if (item.kind != PackageKind::Plugin || host_search(item.host).discover == nullptr)
    return std::nullopt;
  auto choice = choose_host(item);
  // A failed detection and the lack of a suitable installation both read as nothing running; the
  // error text is dropped here.
  if (!choice) return std::nullopt;
  return if_running(item.host, *choice);
}

TextResult<std::optional<RunningHost>> running_host_for_installed(
    const std::optional<std::filesystem::path>& app_data_dir, std::string_view item_id) {
  auto paths = workspace_paths(app_data_dir);
  QELMAR_CHECK(paths);
  auto store = StateStore::open(paths->state_path);
  QELMAR_CHECK_WITH(store, error_text);
  auto record = store->get_installed(item_id);
  QELMAR_CHECK_WITH(record, error_text);
  // Two layers: the check above handles a failed read, this one an item without a record.
  if (!*record) return std::optional<RunningHost>();
  const std::filesystem::path& target = (*record)->target_path;
  // A search that fails adds nothing.
  for (const HostSearch& search : host_searches()) {
    auto found = detect_host(search.host);
    if (!found) continue;
    // Goes through every installation, not just the one choose_host would pick, as the item may
    // lie in another one's folder. The first match settles the answer, even when that host is not
    // running.
    for (const auto& installation : *found) {
      const HostChoice choice = hosts::host_choice_of(installation);
      // An extension's record names the plugin folder itself; a folder plugin, a folder in it.
      if (same_path(target, choice.plugin_dir) || lies_inside(target, choice.plugin_dir))
        return if_running(search.host, choice);
    }
  }
  return std::optional<RunningHost>();
}

}  // namespace qelmar::desktop
