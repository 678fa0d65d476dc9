#include "desktop/updater/admin_move.hpp"

#if defined(__APPLE__)
#include <string>
#include <vector>

#include "core/install/process.hpp"
#endif

namespace qelmar::desktop::updater {

#if defined(__APPLE__)
namespace {

// A path as a single-quoted shell word.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Text as an AppleScript string literal.
std::string applescript_string(const std::string& text) {
  std::string literal = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal + "\"";
}

}  // namespace

bool replace_as_administrator(const std::filesystem::path& new_bundle,
                              const std::filesystem::path& bundle) {
  // The command runs in the shell of "do shell script"; both paths are quoted words.
  const std::string command = "rm -rf " + shell_quoted(bundle.string()) + " && mv -f " +
                              shell_quoted(new_bundle.string()) + " " +
                              shell_quoted(bundle.string());
  const std::string script =
      "do shell script " + applescript_string(command) + " with administrator privileges";
  auto finished = run_process("/usr/bin/osascript", {"-e", script});
  return finished && finished->success();
}

#else

bool replace_as_administrator(const std::filesystem::path&, const std::filesystem::path&) {
  return false;
}

#endif

}  // namespace qelmar::desktop::updater
