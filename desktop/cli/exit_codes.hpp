#pragma once
// The exit codes of the command line, each with the words the help's footer gives it. Scripts
// and the fleet tooling read them: a code keeps its number and its meaning.

#include <array>
#include <string>
#include <string_view>

namespace qelmar::desktop::cli {

// Plain (unscoped) so that a verb answers one where an int is expected.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,
  kExitUsage = 2,
  kExitDiffers = 3,
  kExitSomeFailed = 4,
  kExitFilesChanged = 5,
  kExitInterrupted = 130,  // 128 + SIGINT
};

struct ExitCodeMeaning {
  ExitCode code;
  std::string_view meaning;
};

inline constexpr std::array<ExitCodeMeaning, 7> kExitCodeMeanings{{
    {kExitOk, "success"},
    {kExitFailed, "a command, install or check failed"},
    {kExitUsage, "usage error"},
    {kExitDiffers, "apply --check: the machine differs"},
    {kExitSomeFailed, "some items of a batch failed"},
    {kExitFilesChanged, "verify found changed files"},
    {kExitInterrupted, "interrupted (Ctrl-C, SIGTERM or SIGHUP cancel a running install first)"},
}};

// "Exit codes: 0 success; 1 ...; 130 interrupted (...)." for the end of the help.
std::string exit_codes_footer();

}  // namespace qelmar::desktop::cli
