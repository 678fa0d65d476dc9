// qelmar-window: the window program that `qelmar` starts when no verb is given. It takes no
// arguments, except "--automation" and "--startup-trace" in test builds.

#include <iostream>
#include <string_view>

#include "desktop/app.hpp"
#include "desktop/startup_trace.hpp"

namespace {
#ifdef QELMAR_TEST_AUTOMATION
constexpr bool automation_allowed = true;
#else
constexpr bool automation_allowed = false;
#endif
}  // namespace

int main(int argc, char** argv) {
  qelmar::desktop::WindowRunOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation" && automation_allowed) {
      options.automation = true;
      continue;
    }
    if (arg == "--startup-trace" && automation_allowed) {
      qelmar::desktop::startup_trace::enable();
      qelmar::desktop::startup_trace::mark("window program entered");
      continue;
    }
    std::cerr << "usage: qelmar (the window takes no arguments; see qelmar --help)" << std::endl;
    return 2;
  }
  qelmar::desktop::run(options);
  return 0;
}
