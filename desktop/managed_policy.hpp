#pragma once
// Where this system keeps the administrator's policy, and the policy in effect now.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/fleet/managed_policy.hpp"

namespace qelmar::desktop {

// The administrator's policy file: the managed preferences on macOS, a path fixed at build time
// elsewhere (test builds may point QELMAR_MANAGED_POLICY_FILE elsewhere).
std::filesystem::path managed_policy_file();

// The policy read now; nothing when there is none or when it cannot be read whole (the command
// line and the settings page say why).
std::optional<ManagedPolicy> current_managed_policy();

// The mirrors the policy in effect sets (its Mirrors), tried before the user's own.
std::vector<std::string> policy_mirrors();

}  // namespace qelmar::desktop
