#include "desktop/window_launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "desktop/config.hpp"

namespace qelmar::desktop {
namespace {

namespace fs = std::filesystem;

// The running executable's file.
fs::path own_executable() {
#if defined(__APPLE__)
  std::uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  buffer.resize(std::strlen(buffer.c_str()));
  std::error_code ec;
  auto resolved = fs::canonical(buffer, ec);
  return ec ? fs::path(buffer) : resolved;
#else
  std::error_code ec;
  auto resolved = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : resolved;
#endif
}

}  // namespace

int exec_window(bool automation, bool startup_trace) {
  const fs::path self = own_executable();
  std::string reason = "cannot find the running program";
  if (!self.empty()) {
    const std::string program = (self.parent_path() / kWindowProgram).string();
    std::vector<std::string> storage{program};
    if (automation) storage.emplace_back("--automation");
    if (startup_trace) storage.emplace_back("--startup-trace");
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::cout.flush();
    ::execv(program.c_str(), argv.data());
    reason = "cannot start " + program + ": " + std::generic_category().message(errno);
  }
  std::cerr << "error while running " << product_name << ": " << reason << std::endl;
  return 1;
}

}  // namespace qelmar::desktop
