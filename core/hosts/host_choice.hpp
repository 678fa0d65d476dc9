#pragma once
// The host installation an install of a plugin goes to, as the install uses it: the one that
// select_newest_supported (selection.hpp) picks among those a host's discovery found, with its
// plugin folder, bundle, the name users read and its host and year.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/hosts/selection.hpp"
#include "core/model/host_table.hpp"

namespace qelmar::hosts {

struct HostChoice {
  std::filesystem::path plugin_dir;
  std::filesystem::path bundle;  // the installation's application bundle
  std::string display_name;      // "SketchUp 2024", as users read it
  std::optional<HostYear> year;  // the installation's host and release year
};

// The choice of one found installation (anything with host, year, path and plugin_dir).
template <class Installation>
HostChoice host_choice_of(const Installation& installation) {
  return HostChoice{.plugin_dir = installation.plugin_dir,
                    .bundle = installation.path,
                    .display_name = std::string(host_facts(installation.host).name) + " " +
                                    std::to_string(installation.year),
                    .year = HostYear{installation.host, installation.year}};
}

// The installation a plugin of `host` goes to among `found` (newest first), or none_compatible.
template <class Installation>
Result<HostChoice> choose_host(const std::vector<Installation>& found, PluginHost host) {
  QELMAR_LET(chosen, select_newest_supported(found, std::nullopt, host));
  return host_choice_of(chosen);
}

}  // namespace qelmar::hosts
