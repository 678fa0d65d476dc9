#include "desktop/updater/admin_move.hpp"

#if defined(__APPLE__)
#include <string>
#include <vector>

#include "core/system/process.hpp"
#include "desktop/updater/update_staging.hpp"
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
  // The new bundle first moves in beside the installed one under a hidden name (a copy when it
  // comes from another volume; the installed app is untouched until it is complete), then the
  // two names change in two renames within one folder, the former app going back should the
  // second fail, and last the former app is removed. The command runs in the shell of
  // "do shell script"; every path is a quoted word.
  const auto parent = bundle.parent_path();
  const std::string swap = shell_quoted(update_temp_name(parent, "swap").string());
  const std::string old = shell_quoted(update_temp_name(parent, "old").string());
  const std::string target = shell_quoted(bundle.string());
  const std::string command = "/bin/mv -f " + shell_quoted(new_bundle.string()) + " " + swap +
                              " && /bin/mv -f " + target + " " + old + " && { /bin/mv -f " + swap +
                              " " + target + " || { /bin/mv -f " + old + " " + target +
                              "; /bin/rm -rf " + swap + "; exit 1; }; } && /bin/rm -rf " + old;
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
