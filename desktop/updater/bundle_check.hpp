#pragma once
// What an unpacked update must be before it may replace the installed bundle: a real folder named
// like the installed bundle, holding Contents/Info.plist and the executable that it names, with
// this application's identifier and exactly the version that the manifest announced, newer than
// the running one.

#include <filesystem>
#include <string_view>

#include "core/update/semver.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop::updater {

inline constexpr std::string_view bundle_identifier = "com.varnel";

struct BundleExpectations {
  SemVer version;  // the manifest's
  SemVer running;  // the running program's
  // The check was asked to offer downgrades: any version other than the running one will do.
  bool allow_downgrade = false;
};

// Succeeds when `unpacked` is such a bundle for `installed` (whose name it must carry).
TextResult<void> check_new_bundle(const std::filesystem::path& unpacked,
                                  const std::filesystem::path& installed,
                                  const BundleExpectations& expected);

}  // namespace qelmar::desktop::updater
