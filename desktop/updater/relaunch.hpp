#pragma once
// Starting the installed application again after an update.

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/text_result.hpp"

namespace qelmar::desktop::updater {

// The command that starts `bundle`: macOS "/usr/bin/open -n <bundle>", elsewhere the
// executable that its Info.plist names in Contents/MacOS.
TextResult<std::vector<std::string>> relaunch_command(const std::filesystem::path& bundle);

// Starts `command` (the program's path first) without a shell, in a session of its own, and
// does not wait for it.
TextResult<void> start_detached(const std::vector<std::string>& command);

}  // namespace qelmar::desktop::updater
