// The process table as libproc shows it: proc_pidpath names each process's executable.
#include <libproc.h>
#include <sys/proc_info.h>

#include <array>
#include <vector>

#include "core/hosts/running.hpp"

namespace qelmar::hosts {

std::vector<std::filesystem::path> running_executables() {
  std::vector<std::filesystem::path> found;
  // The count grows between the two calls at times: ask with room to spare.
  const int estimate = ::proc_listallpids(nullptr, 0);
  if (estimate <= 0) return found;
  std::vector<pid_t> pids(static_cast<std::size_t>(estimate) + 64);
  const int bytes = ::proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
  if (bytes <= 0) return found;
  pids.resize(static_cast<std::size_t>(bytes) / sizeof(pid_t));
  std::array<char, PROC_PIDPATHINFO_MAXSIZE> path{};
  for (const pid_t pid : pids) {
    if (pid <= 0) continue;
    const int size = ::proc_pidpath(pid, path.data(), static_cast<std::uint32_t>(path.size()));
    if (size > 0) found.emplace_back(std::string(path.data(), static_cast<std::size_t>(size)));
  }
  return found;
}

}  // namespace qelmar::hosts
