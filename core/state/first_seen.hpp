#pragma once
// When this machine first saw each item version in a catalog. Catalogs carry no release dates,
// so a cooldown ("install nothing released less than N hours ago") counts from this moment.
// Kept in the state database (table item_versions_seen).

#include <cstdint>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

struct SeenVersion {
  std::string item_id;
  std::string version;
};

// For each of `seen`, in order, the moment it was first seen (whole seconds since 1970-01-01
// UTC): the one recorded earlier, else `now`, which is recorded. One transaction for all of
// them.
Result<std::vector<std::uint64_t>> note_first_seen(StateStore& store,
                                                   const std::vector<SeenVersion>& seen,
                                                   std::uint64_t now);

// Whether a version first seen at `first_seen` is still younger than `cooldown_hours` at `now`.
constexpr bool in_cooldown(std::uint64_t first_seen, std::uint64_t now,
                           std::uint64_t cooldown_hours) {
  return cooldown_hours > 0 && now < first_seen + cooldown_hours * 3600;
}

}  // namespace qelmar
