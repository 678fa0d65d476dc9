/*
 * Opens a state store and passes each query or raise on to the catalog version functions together
 * with that store. No versions are compared here: whether a raise changes the stored value is
 * decided in raise_catalog_version.
 */
#include "core/trust/version_ratchet.hpp"

namespace qelmar {

Result<VersionRatchet> VersionRatchet::open(const std::filesystem::path& database) {
  QELMAR_LET(store, StateStore::open(database));
  return VersionRatchet(std::move(store));
}

Result<std::optional<AcceptedVersion>> VersionRatchet::highest(std::string_view role,
                                                               std::string_view key_id) {
  return read_catalog_version(store_, role, key_id);
}

Result<std::optional<std::uint64_t>> VersionRatchet::highest_of_role(std::string_view role) {
  return highest_catalog_version(store_, role);
}

Result<void> VersionRatchet::raise(std::string_view role, std::string_view key_id,
                                   const AcceptedVersion& accepted) {
  return raise_catalog_version(store_, role, key_id, accepted);
}

}  // namespace qelmar
