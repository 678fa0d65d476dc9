#pragma once
// Replacing the installed bundle with administrator rights, for a bundle whose folder the user
// cannot write.

#include <filesystem>

namespace qelmar::desktop::updater {

// macOS: asks for administrator rights through the system's authorization prompt
// (/usr/bin/osascript, started without a shell) and, with them, moves `new_bundle` beside
// `bundle` under a hidden name, renames it to `bundle`'s path once the former app is renamed
// aside, and removes the former app. True on success. Other systems have no such prompt: false.
bool replace_as_administrator(const std::filesystem::path& new_bundle,
                              const std::filesystem::path& bundle);

}  // namespace qelmar::desktop::updater
