#pragma once
// The plugin hosts in one table: for each host, its catalog id, the name users read, the lowest
// release that plugins are installed into, the package format its plugins use, the route an
// install takes, the catalog keys that bound its years and the error an unsuitable release gets.
// Every layer loops over this table; how the shell finds a host's installations is the one other
// row a host needs (desktop/catalog/detection.hpp). CONTRIBUTING.md lists the steps.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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
  const char* id;    // the catalog's and the page's name: "photoshop", "sketchup", "3dsmax"
  const char* name;  // as users read it: "Photoshop", "SketchUp", "3ds Max"
  std::uint16_t floor_year;
  PackageFormat plugin_format;
  InstallRoute route;
  const char* min_year_key;  // the catalog item's keys that bound the host's years
  const char* max_year_key;
  CoreError (*incompatible)(std::string detail);  // an install into an unsuitable release
};

// The built-in hosts, in the order of PluginHost.
inline constexpr std::array<HostFacts, 3> kHostTable{{
    {PluginHost::Photoshop, "photoshop", "Photoshop", 2025, PackageFormat::ZipDirectory,
     InstallRoute::SystemInstaller, "min_photoshop_year", "max_photoshop_year",
     &CoreError::incompatible_photoshop},
    {PluginHost::SketchUp, "sketchup", "SketchUp", 2021, PackageFormat::RbzPlugin,
     InstallRoute::Entries, "min_sketchup_year", "max_sketchup_year",
     &CoreError::incompatible_sketchup},
    {PluginHost::ThreeDsMax, "3dsmax", "3ds Max", 2024, PackageFormat::ZipDirectory,
     InstallRoute::Folder, "min_3dsmax_year", "max_3dsmax_year", &CoreError::incompatible_3dsmax},
}};

constexpr bool host_table_in_enum_order() noexcept {
  for (std::size_t i = 0; i < kHostTable.size(); ++i) {
    if (static_cast<std::size_t>(kHostTable[i].host) != i) return false;
  }
  return true;
}
static_assert(host_table_in_enum_order(), "kHostTable lists the hosts in the order of PluginHost");

// Every host this program knows: kHostTable, then the rows added by add_host.
std::span<const HostFacts> host_table() noexcept;

// Adds a host after the built-in ones; its `host` must be the next PluginHost value (the
// table's size). For builds that carry a host of their own, such as tests; call it before
// anything reads the table, from one thread. False (nothing added) for a value out of turn or
// an id already taken.
bool add_host(const HostFacts& facts);

// The table's row for `host`; `host` is a value the table holds.
const HostFacts& host_facts(PluginHost host) noexcept;

// True for a plugin whose host takes it through the system Installer (an asset never is).
bool installs_through_system_installer(const CatalogItem& item) noexcept;

// The release year of an installation of one host: what an install is given for a plugin.
struct HostYear {
  PluginHost host = PluginHost::Photoshop;
  std::uint16_t year = 0;

  bool operator==(const HostYear&) const = default;
};

}  // namespace qelmar
