// qelmar-window: the window program that `qelmar` starts when no verb is given. It takes no
// arguments, except "--automation" and "--startup-trace" in test builds (and the update's
// exchange helper).

#include <iostream>
#include <string_view>
#include <vector>

#include "desktop/app.hpp"
#include "desktop/startup_trace.hpp"
#include "desktop/updater/admin_move.hpp"

namespace {
#ifdef QELMAR_TEST_AUTOMATION
constexpr bool automation_allowed = true;
#else
constexpr bool automation_allowed = false;
#endif
}  // namespace

int main(int argc, char** argv) {
  // The one operation an update runs with administrator rights (see admin_move.hpp).
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (auto status = qelmar::desktop::updater::run_exchange_helper(args, std::cerr)) return *status;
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
