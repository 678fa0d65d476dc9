#pragma once
// The plugin hosts in one table: for each host, the name users read, the lowest release that
// plugins are installed into, the package format its plugins use, the route an install takes,
// the catalog fields that bound its years and the error an unsuitable release gets. Add a host here
// and every rule follows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "core/model/catalog.hpp"
#include "core/model/enums.hpp"

namespace qelmar {

// How a plugin reaches its host.
enum class InstallRoute {
  SystemInstaller,  // handed to the system Installer as a package; the user finishes it there
  Entries,          // extension entries placed one by one into the host's extension folder
  Folder,           // one folder, activated by one rename
};

struct HostFacts {
  PluginHost host;
  const char* name;  // as users read it: "Photoshop", "SketchUp", "3ds Max"
  std::uint16_t floor_year;
  PackageFormat plugin_format;
  InstallRoute route;
  std::optional<std::uint16_t> CatalogItem::*min_year;
  std::optional<std::uint16_t> CatalogItem::*max_year;
  CoreError (*incompatible)(std::string detail);  // an install into an unsuitable release
};

// In the order of PluginHost.
inline constexpr std::array<HostFacts, 3> kHostTable{{
    {PluginHost::Photoshop, "Photoshop", 2025, PackageFormat::ZipDirectory,
     InstallRoute::SystemInstaller, &CatalogItem::min_photoshop_year,
     &CatalogItem::max_photoshop_year, &CoreError::incompatible_photoshop},
    {PluginHost::SketchUp, "SketchUp", 2021, PackageFormat::RbzPlugin, InstallRoute::Entries,
     &CatalogItem::min_sketchup_year, &CatalogItem::max_sketchup_year,
     &CoreError::incompatible_sketchup},
    {PluginHost::ThreeDsMax, "3ds Max", 2024, PackageFormat::ZipDirectory, InstallRoute::Folder,
     &CatalogItem::min_3dsmax_year, &CatalogItem::max_3dsmax_year, &CoreError::incompatible_3dsmax},
}};

constexpr bool host_table_in_enum_order() noexcept {
  for (std::size_t i = 0; i < kHostTable.size(); ++i) {
    if (static_cast<std::size_t>(kHostTable[i].host) != i) return false;
  }
  return true;
}
static_assert(host_table_in_enum_order(), "kHostTable lists the hosts in the order of PluginHost");

// The table's row for `host`.
constexpr const HostFacts& host_facts(PluginHost host) noexcept {
  return kHostTable[static_cast<std::size_t>(host)];
}

// True for a plugin whose host takes it through the system Installer (an asset never is).
constexpr bool installs_through_system_installer(const CatalogItem& item) noexcept {
  return item.kind == PackageKind::Plugin &&
         host_facts(item.host).route == InstallRoute::SystemInstaller;
}

}  // namespace qelmar
