#pragma once
// The identity of an application bundle, read from its Contents/Info.plist (XML or binary).

#include <filesystem>
#include <string>

#include "desktop/text_result.hpp"

namespace qelmar::desktop::updater {

struct BundleInfo {
  std::string identifier;  // CFBundleIdentifier
  std::string version;     // CFBundleShortVersionString
  std::string executable;  // CFBundleExecutable
};

// Reads `bundle`/Contents/Info.plist (at most 1 MiB, a plain file, not a link). Every key must be
// present as text; the error names what is missing.
TextResult<BundleInfo> read_bundle_info(const std::filesystem::path& bundle);

}  // namespace qelmar::desktop::updater
