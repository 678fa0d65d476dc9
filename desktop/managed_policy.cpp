/*
 * Finds the administrator's policy file and reads it afresh on each call; nothing is cached
 * between calls.
 */
#include "desktop/managed_policy.hpp"

#include <cstdlib>

namespace qelmar::desktop {

std::filesystem::path managed_policy_file() {
#ifdef QELMAR_TEST_AUTOMATION
  // An empty variable counts as unset.
  if (const char* file = std::getenv("QELMAR_MANAGED_POLICY_FILE"); file != nullptr && *file) {
    return file;
  }
#endif
  return managed_policy_path(QELMAR_MANAGED_POLICY_FILE);
}

std::optional<ManagedPolicy> current_managed_policy() {
  auto policy = read_managed_policy(managed_policy_file());
  if (!policy) return std::nullopt;
  return std::move(*policy);
}

std::vector<std::string> policy_mirrors() {
  auto policy = current_managed_policy();
  // No policy and a policy without mirrors both give an empty list.
  if (!policy || !policy->mirrors) return {};
  return *policy->mirrors;
}

}  // namespace qelmar::desktop
