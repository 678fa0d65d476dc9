/*
 * Builds one privileged shell command that moves a new app beside the installed one, exchanges the
 * two and deletes the leftovers, and also carries out the exchange itself. On macOS
 * replace_as_administrator turns administrator_steps into text with shell_command and hands it to
 * osascript. The middle step starts the running program again with the exchange flag, and that
 * second process ends up in run_exchange_helper. The two processes share nothing but the paths on
 * the command line.
 */
#include "desktop/updater/admin_move.hpp"

#include "core/model/identifier.hpp"
#include "desktop/updater/bundle_location.hpp"
#include "desktop/updater/bundle_swap.hpp"
#include "desktop/updater/update_staging.hpp"

#if defined(__APPLE__)
#include "core/system/process.hpp"
#endif

namespace qelmar::desktop::updater {
namespace {

namespace fs = std::filesystem;

// A path as a single-quoted shell word.
std::string shell_quoted(const std::string& text) {
  // A single quote cannot be escaped inside single quotes, so each one closes the word, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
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

#if defined(__APPLE__)
// Text as an AppleScript string literal.
std::string applescript_string(const std::string& text) {
  std::string literal = "\"";
  for (char c : text) {
    // Runs over text that is already shell-quoted, so the backslashes added there are doubled here
    // and AppleScript hands the shell the original command.
    if (c == '"' || c == '\\') literal += '\\';
    literal += c;
  }
  return literal + "\"";
}
#endif

// Equal parent folders together with an absolute swap path mean that the bundle path is absolute
// too, so neither depends on the helper's working directory.
bool is_swap_beside(const fs::path& swap, const fs::path& bundle) {
  const auto work = parse_work_name(swap.filename().string());
  return work && work->kind == "swap" && bundle.extension() == ".app" && !bundle.stem().empty() &&
         swap.is_absolute() && swap.parent_path() == bundle.parent_path();
}

}  // namespace

std::vector<std::vector<std::string>> administrator_steps(const fs::path& new_bundle,
                                                          const fs::path& bundle,
                                                          const fs::path& swap,
                                                          const fs::path& program) {
  const auto work = parse_work_name(swap.filename().string());
  // The old name reuses the stamp of the swap name, so the last step clears leftovers of this
  // update alone; rm -f accepts whichever of the two names is absent.
  const fs::path old =
      update_work_name(swap.parent_path(), "old", work ? work->stamp : std::string("0"));
  return {{"/bin/mv", "-f", new_bundle.string(), swap.string()},
          {program.string(), std::string(exchange_bundle_flag), swap.string(), bundle.string()},
          {"/bin/rm", "-rf", swap.string(), old.string()}};
}

std::string shell_command(const std::vector<std::vector<std::string>>& steps) {
  std::string command;
  for (const auto& step : steps) {
    // Joining with && stops at the first failing step: if the exchange fails, the removal does not
    // run.
    if (!command.empty()) command += " && ";
    std::string words;
    for (const auto& word : step) {
      if (!words.empty()) words += ' ';
      words += shell_quoted(word);
    }
    command += words;
  }
  return command;
}

#if defined(__APPLE__)

bool replace_as_administrator(const fs::path& new_bundle, const fs::path& bundle,
                              const fs::path& swap) {
  auto program = running_executable();
  if (!program) return false;
  // The command runs in the shell of "do shell script"; every path is a quoted word.
  const std::string script =
      "do shell script " +
      applescript_string(shell_command(administrator_steps(new_bundle, bundle, swap, *program))) +
      " with administrator privileges";
  // False covers a prompt that was refused as well as a step that failed; the caller gets no
  // reason.
  auto finished = run_process("/usr/bin/osascript", {"-e", script});
  return finished && finished->success();
}

#else

bool replace_as_administrator(const fs::path&, const fs::path&, const fs::path&) { return false; }

#endif

std::optional<int> run_exchange_helper(const std::vector<std::string_view>& args,
                                       std::ostream& err) {
  // No value means the arguments are not meant for the helper, as opposed to the exit status 0 of
  // a finished exchange.
  if (args.empty() || args.front() != exchange_bundle_flag) return std::nullopt;
  if (args.size() != 3) {
    err << "usage: " << exchange_bundle_flag << " <folder>/" << work_name("update", "swap-<stamp>")
        << " <folder>/<name>.app" << std::endl;
    return 2;
  }
  const fs::path swap(args[1]);
  const fs::path bundle(args[2]);
  if (!is_swap_beside(swap, bundle)) {
    err << "not an update beside an app bundle: " << swap.string() << " " << bundle.string()
        << std::endl;
    return 2;
  }
  // The mv step may have copied the bundle from another volume, so it is flushed here, before it
  // takes the installed name; otherwise a power loss could leave that name on a half-written app.
  if (auto flushed = flush_tree(swap); !flushed) {
    err << "cannot write the new app to the disk: " << flushed.error().to_string() << std::endl;
    return 1;
  }
  if (auto swapped = swap_bundle(swap, bundle); !swapped) {
    err << "cannot put the new app in place: " << swapped.error().to_string() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace qelmar::desktop::updater
