/*
 * Replaces the running process with the window program that sits in the same folder as the
 * executable, passing on only the switches that were asked for. When the path lookup or the exec
 * fails, control falls through to one error message and the result 1.
 */
#include "desktop/window_launch.hpp"

#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "core/system/process.hpp"
#include "desktop/config.hpp"

namespace qelmar::desktop {

int exec_window(bool automation, bool startup_trace) {
  const auto self = own_executable();
  std::string reason = "cannot find the running program";
  if (self) {
    const std::string program = (self->parent_path() / kWindowProgram).string();
    std::vector<std::string> storage{program};
    if (automation) storage.emplace_back("--automation");
    if (startup_trace) storage.emplace_back("--startup-trace");
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A successful execv discards this process's memory, so text still buffered in std::cout would
    // be lost.
    std::cout.flush();
    ::execv(program.c_str(), argv.data());
    reason = "cannot start " + program + ": " + std::generic_category().message(errno);
  }
  std::cerr << "error while running " << product_name << ": " << reason << std::endl;
  return 1;
}

}  // namespace qelmar::desktop
