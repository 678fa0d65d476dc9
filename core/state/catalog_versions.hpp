#pragma once
// The highest signed catalog version accepted per role and signing key (table catalog_versions).
// What the versions guard is core/trust/version_ratchet.hpp's; this module only keeps the rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

struct AcceptedVersion {
  std::uint64_t version = 0;
  std::string digest;  // of the document accepted at that version (hexadecimal)

  bool operator==(const AcceptedVersion&) const = default;
};

// Nothing when no row has this role and key.
Result<std::optional<AcceptedVersion>> read_catalog_version(StateStore& store,
                                                            std::string_view role,
                                                            std::string_view key_id);
// The highest version of the role under any key; nothing when there is no row of it.
Result<std::optional<std::uint64_t>> highest_catalog_version(StateStore& store,
                                                             std::string_view role);
// Stores `accepted` unless the row of this role and key holds a higher version already.
Result<void> raise_catalog_version(StateStore& store, std::string_view role,
                                   std::string_view key_id, const AcceptedVersion& accepted);

}  // namespace qelmar
