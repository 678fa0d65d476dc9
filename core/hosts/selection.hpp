#pragma once
// Choosing the installation of a host that an install goes to: the newest one at or above the
// host's floor year (core/model/host_table.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/model/enums.hpp"
#include "core/model/host_table.hpp"

namespace qelmar::hosts {

// NotFound "no <host> installation compatible with <year>" for a requested year, "...with
// <floor year>+" otherwise.
CoreError none_compatible(PluginHost host, std::optional<std::uint16_t> requested);

// The first installation (the list is newest first) whose year is at least the host's floor
// year and equals `requested` when one is given; otherwise none_compatible.
template <class Installation>
Result<Installation> select_newest_supported(const std::vector<Installation>& installations,
                                             std::optional<std::uint16_t> requested,
                                             PluginHost host) {
  const std::uint16_t floor = host_facts(host).floor_year;
  for (const auto& installation : installations) {
    if (installation.year < floor) continue;
    if (requested && installation.year != *requested) continue;
    return installation;
  }
  return fail(none_compatible(host, requested));
}

}  // namespace qelmar::hosts
