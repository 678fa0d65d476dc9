#pragma once
// The highest catalog version accepted per role and signing key, kept in the state database
// (table catalog_versions), so that neither a restart nor a deleted cache lets an older signed
// document back in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error/error.hpp"
#include "core/state/catalog_versions.hpp"
#include "core/state/state_store.hpp"

namespace qelmar {

class VersionRatchet {
 public:
  // Opens the state database (creating it and its tables as StateStore does).
  static Result<VersionRatchet> open(const std::filesystem::path& database);

  // Nothing when no document of this role and key was accepted yet.
  Result<std::optional<AcceptedVersion>> highest(std::string_view role, std::string_view key_id);
  // The highest version accepted for the role under any key; nothing when none was.
  Result<std::optional<std::uint64_t>> highest_of_role(std::string_view role);
  // Stores `accepted` unless a higher version is stored already (never lowers it).
  Result<void> raise(std::string_view role, std::string_view key_id,
                     const AcceptedVersion& accepted);

 private:
  explicit VersionRatchet(StateStore store) : store_(std::move(store)) {}
  StateStore store_;
};

}  // namespace qelmar
