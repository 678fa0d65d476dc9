// The process table as /proc shows it: /proc/<pid>/exe names each process's executable.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include "core/hosts/running.hpp"

namespace qelmar::hosts {

namespace {

// Lets unique_ptr close the directory stream on every way out of running_executables; it is not
// called for a null handle.
struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// all_of is true for an empty range, hence the separate check; the cast keeps negative char values
// out of isdigit.
bool all_digits(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

}  // namespace

std::vector<std::filesystem::path> running_executables() {
  std::vector<std::filesystem::path> found;
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return found;
  constexpr std::string_view kReplaced = " (deleted)";
  std::array<char, 4096> target{};
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string_view pid = entry->d_name;
    if (!all_digits(pid)) continue;
    const std::string link = "/proc/" + std::string(pid) + "/exe";
    // Kernel threads have no executable; ended or foreign processes fail: all are skipped.
    const ssize_t size = ::readlink(link.c_str(), target.data(), target.size());
    // readlink cuts a long target without reporting an error, so a result that fills all 4096
    // bytes may be incomplete and is dropped.
    if (size <= 0 || static_cast<std::size_t>(size) >= target.size()) continue;
    std::string_view path(target.data(), static_cast<std::size_t>(size));
    // "/A/run (deleted)" becomes "/A/run"; the strict size comparison means the path left over is
    // not empty.
    if (path.size() > kReplaced.size() && path.substr(path.size() - kReplaced.size()) == kReplaced)
      path.remove_suffix(kReplaced.size());
    found.emplace_back(path);
  }
  return found;
}

}  // namespace qelmar::hosts
