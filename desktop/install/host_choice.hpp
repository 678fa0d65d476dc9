#pragma once
// The host installation a plugin goes to (the newest suitable one that discovery finds, chosen
// by core/hosts/host_choice.hpp), and whether the installation that an item's change touches is
// running now.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/hosts/host_choice.hpp"
#include "core/model/catalog.hpp"
#include "core/model/host_table.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

using hosts::HostChoice;

// For a plugin of a host that runs here (the others are refused before): the installation an
// install goes to (core/hosts/host_choice.hpp) among those the host's discovery finds, or the
// text of why there is none.
TextResult<HostChoice> choose_host(const CatalogItem& item);

// A host installation with a process running from its bundle.
struct RunningHost {
  std::string host;          // "SketchUp"
  std::string display_name;  // "SketchUp 2024"
};

// The running installation that installing `item` would change; nothing for assets, for an item
// without a suitable installation, or when that installation does not run.
std::optional<RunningHost> running_host_for_item(const CatalogItem& item);

// The running installation whose plugin folder holds the installed item's target; nothing when
// the item is not installed, lies in no detected host's folder, or that host does not run.
TextResult<std::optional<RunningHost>> running_host_for_installed(
    const std::optional<std::filesystem::path>& app_data_dir, std::string_view item_id);

}  // namespace qelmar::desktop
