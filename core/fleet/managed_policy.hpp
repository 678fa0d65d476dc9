#pragma once
// The administrator's policy, pushed as managed preferences of the domain com.varnel (a property
// list: /Library/Managed Preferences/com.varnel.plist on macOS). Every key is read into one
// value; a policy that cannot be read whole is refused whole, never applied in part.
//
// Keys: DesiredStateFile (text) or DesiredState (a dictionary of the desired-state file's form),
// CatalogSources (list of dictionaries Name / URL / Key), AllowUserSources (boolean), Mirrors (list
// of texts), DisableSelfUpdate (boolean), BlockedItems (list of item ids), AutoUpdate (boolean, or
// a dictionary Enabled / At "HH:MM" / CooldownHours).

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace qelmar {

struct AutoUpdatePolicy {
  bool enabled = false;
  std::optional<std::string> at;  // "HH:MM", local time
  std::optional<std::uint32_t> cooldown_hours;

  bool operator==(const AutoUpdatePolicy&) const = default;
};

// A studio catalog the policy sets: its name, https address and the key that signs it.
struct PolicyCatalogSource {
  std::string name;
  std::string url;
  std::string key;

  bool operator==(const PolicyCatalogSource&) const = default;
};

struct ManagedPolicy {
  std::optional<std::filesystem::path> desired_state_file;
  // The inline desired state as JSON (the same form as the file), when given.
  std::optional<nlohmann::json> desired_state;
  std::optional<std::vector<PolicyCatalogSource>> catalog_sources;
  std::optional<bool> allow_user_sources;
  std::optional<std::vector<std::string>> mirrors;
  std::optional<bool> disable_self_update;
  std::vector<std::string> blocked_items;
  std::optional<AutoUpdatePolicy> auto_update;

  bool blocks(std::string_view item_id) const;
  // The names of the keys the policy sets, in the order above (the settings that are managed).
  std::vector<std::string> managed_keys() const;
};

// Reads a property list (XML or binary). A missing file is no policy (nothing); a file that is
// not a property-list dictionary, or any key of the wrong type, is InvalidCatalog naming the key.
// Unknown keys are ignored.
Result<std::optional<ManagedPolicy>> read_managed_policy(const std::filesystem::path& file);

// The policy file of this system: the managed-preferences path on macOS, `fallback` elsewhere.
std::filesystem::path managed_policy_path(const std::filesystem::path& fallback);

}  // namespace qelmar
