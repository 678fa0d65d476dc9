#include "desktop/install/host_choice.hpp"

#include <vector>

#include "core/hosts/host_names.hpp"
#include "core/hosts/running.hpp"
#include "core/install/activation.hpp"
#include "core/model/host_table.hpp"
#include "core/photoshop/discovery.hpp"
#include "core/sketchup/discovery.hpp"
#include "core/state/state_store.hpp"
#include "desktop/texts.hpp"
#include "desktop/workspace/workspace.hpp"

namespace qelmar::desktop {
namespace {

template <class Installation>
std::string display_name_of(PluginHost host, const Installation& installation) {
  return std::string(host_facts(host).name) + " " + std::to_string(installation.year);
}

template <class Installation>
HostChoice choice_of(PluginHost host, const Installation& installation) {
  HostChoice choice{.plugin_dir = installation.plugin_dir(),
                    .bundle = installation.path,
                    .display_name = display_name_of(host, installation),
                    .photoshop_year = {},
                    .sketchup_year = {}};
  if (host == PluginHost::Photoshop) {
    choice.photoshop_year = installation.year;
  } else {
    choice.sketchup_year = installation.year;
  }
  return choice;
}

std::optional<RunningHost> if_running(PluginHost host, const HostChoice& choice) {
  if (!hosts::bundle_running(choice.bundle)) return std::nullopt;
  return RunningHost{.host = host_facts(host).name, .display_name = choice.display_name};
}

// Every detected Photoshop and SketchUp installation; a search that fails adds nothing.
std::vector<std::pair<PluginHost, HostChoice>> all_installations() {
  std::vector<std::pair<PluginHost, HostChoice>> found;
  if (auto list = photoshop::discover_default()) {
    for (const auto& installation : *list)
      found.emplace_back(PluginHost::Photoshop, choice_of(PluginHost::Photoshop, installation));
  }
  if (auto list = sketchup::discover_default()) {
    for (const auto& installation : *list)
      found.emplace_back(PluginHost::SketchUp, choice_of(PluginHost::SketchUp, installation));
  }
  return found;
}

}  // namespace

TextResult<HostChoice> choose_host(const CatalogItem& item) {
  if (item.host == PluginHost::Photoshop) {
    auto found = photoshop::discover_default().and_then(
        [](const auto& list) { return photoshop::select_installation(list, std::nullopt); });
    QELMAR_CHECK_WITH(found, error_text);
    return choice_of(PluginHost::Photoshop, *found);
  }
  // 3ds Max plugins were refused before; what remains is SketchUp.
  auto found = sketchup::discover_default().and_then(
      [](const auto& list) { return sketchup::select_installation(list, std::nullopt); });
  QELMAR_CHECK_WITH(found, error_text);
  return choice_of(PluginHost::SketchUp, *found);
}

std::optional<RunningHost> running_host_for_item(const CatalogItem& item) {
  if (item.kind != PackageKind::Plugin || item.host == PluginHost::ThreeDsMax) return std::nullopt;
  auto choice = choose_host(item);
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
  if (!*record) return std::optional<RunningHost>();
  const std::filesystem::path& target = (*record)->target_path;
  for (const auto& [host, choice] : all_installations()) {
    // An extension's record names the plugin folder itself; a folder plugin, a folder in it.
    if (hosts::same_path(target, choice.plugin_dir) || lies_inside(target, choice.plugin_dir))
      return if_running(host, choice);
  }
  return std::optional<RunningHost>();
}

}  // namespace qelmar::desktop
