/*
 * Holds the run-time host table: a copy of the built-in rows that add_host can extend. Rows are
 * found by using the enumeration value as index, which works because add_host accepts only the
 * next value.
 */
#include "core/model/host_table.hpp"

#include <cstring>
#include <vector>

namespace qelmar {
namespace {

std::vector<HostFacts>& rows() {
  static std::vector<HostFacts> table(kHostTable.begin(), kHostTable.end());
  return table;
}

}  // namespace

std::span<const HostFacts> host_table() noexcept { return rows(); }

bool add_host(const HostFacts& facts) {
  std::vector<HostFacts>& table = rows();
  if (static_cast<std::size_t>(facts.host) != table.size()) return false;
  for (const HostFacts& row : table) {
    if (std::strcmp(row.id, facts.id) == 0) return false;
  }
  // May move the rows, which invalidates spans and references obtained earlier.
  table.push_back(facts);
  return true;
}

const HostFacts& host_facts(PluginHost host) noexcept {
  return rows()[static_cast<std::size_t>(host)];
}

bool installs_through_system_installer(const CatalogItem& item) noexcept {
  return item.kind == PackageKind::Plugin &&
         host_facts(item.host).route == InstallRoute::SystemInstaller;
}

}  // namespace qelmar
