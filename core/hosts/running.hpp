#pragma once
// Which installed host applications run right now: a process runs "inside" an installation when
// its executable file lies in that installation's application bundle. One scan of the process
// table answers for every bundle asked about. Processes that end or deny access while the table
// is read are skipped; the answer is a snapshot and may be stale as soon as it is returned.

#include <filesystem>
#include <string>
#include <vector>

namespace qelmar::hosts {

// For each bundle of `bundles`, in order, whether some process's executable lies inside it.
// Bundle paths are compared after resolving symbolic links; a bundle that does not exist runs
// nothing.
std::vector<bool> bundles_running(const std::vector<std::filesystem::path>& bundles);

// bundles_running for one bundle.
bool bundle_running(const std::filesystem::path& bundle);

// The executable file of every process this user may inspect, as the system reports it (one
// platform source each: /proc/<pid>/exe here, proc_pidpath on Apple). Paths of executables
// replaced on disk since their process started are reported without the system's marker.
std::vector<std::filesystem::path> running_executables();

// True when `executable` lies inside `bundle`; both are absolute and already resolved.
bool executable_in_bundle(const std::filesystem::path& executable,
                          const std::filesystem::path& bundle);

}  // namespace qelmar::hosts
