/*
 * Writes an installation record as JSON and picks one from a list by handing the choice to the
 * rule shared between hosts.
 */
#include "core/three_ds_max/installation.hpp"

#include "core/hosts/selection.hpp"

namespace qelmar {

void to_json(nlohmann::ordered_json& json, const ThreeDsMaxInstallation& installation) {
  // Starts from an empty object, since ordered_json keeps keys in the order they are first
  // inserted.
  json = nlohmann::ordered_json::object();
  json["year"] = installation.year;
  json["path"] = installation.path.string();
  json["executable"] = installation.executable.string();
  json["scripts_path"] = installation.scripts_path.string();
}

namespace three_ds_max {

Result<ThreeDsMaxInstallation> select_installation(
    const std::vector<ThreeDsMaxInstallation>& installations, std::optional<std::uint16_t> year) {
  return hosts::select_newest_supported(installations, year, PluginHost::ThreeDsMax);
}

}  // namespace three_ds_max
}  // namespace qelmar
