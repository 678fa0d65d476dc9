/*
 * Builds the help's exit code line from kExitCodeMeanings in table order, so a code added there
 * appears without changes here.
 */
#include "desktop/cli/exit_codes.hpp"

namespace qelmar::desktop::cli {

std::string exit_codes_footer() {
  std::string footer = "Exit codes:";
  for (const auto& [code, meaning] : kExitCodeMeanings) {
    footer.append(footer.back() == ':' ? " " : "; ")
        .append(std::to_string(static_cast<int>(code)))
        .append(" ")
        .append(meaning);
  }
  return footer + ".";
}

}  // namespace qelmar::desktop::cli
