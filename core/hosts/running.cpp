/*
 * Matches the executables of running processes against bundle paths. bundles_running resolves the
 * bundles, takes a single list from running_executables and marks the matches; bundle_running asks
 * the same for one path.
 */
#include "core/hosts/running.hpp"

#include <algorithm>
#include <system_error>

namespace qelmar::hosts {

namespace fs = std::filesystem;

bool executable_in_bundle(const fs::path& executable, const fs::path& bundle) {
  if (bundle.empty() || executable.empty()) return false;
  auto exe = executable.begin();
  for (auto part = bundle.begin(); part != bundle.end(); ++part, ++exe) {
    if (part->empty()) continue;  // a trailing separator
    // Whole components are compared, so "/A/X.app2/run" does not lie in "/A/X.app".
    if (exe == executable.end() || *exe != *part) return false;
  }
  return exe != executable.end();
}

std::vector<bool> bundles_running(const std::vector<fs::path>& bundles) {
  std::vector<bool> running(bundles.size(), false);
  std::vector<fs::path> resolved;
  resolved.reserve(bundles.size());
  bool any = false;
  for (const auto& bundle : bundles) {
    std::error_code ec;
    fs::path real = fs::canonical(bundle, ec);
    // The empty path keeps its slot, so resolved[i] still belongs to bundles[i], and
    // executable_in_bundle answers false for it.
    if (ec) real.clear();
    any = any || !real.empty();
    resolved.push_back(std::move(real));
  }
  if (!any) return running;
  for (const auto& executable : running_executables()) {
    for (std::size_t i = 0; i < resolved.size(); ++i) {
      if (!running[i] && executable_in_bundle(executable, resolved[i])) running[i] = true;
    }
    if (std::all_of(running.begin(), running.end(), [](bool r) { return r; })) break;
  }
  return running;
}

bool bundle_running(const fs::path& bundle) { return bundles_running({bundle}).front(); }

}  // namespace qelmar::hosts
