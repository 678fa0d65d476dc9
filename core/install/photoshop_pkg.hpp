#pragma once
// Photoshop plugins on macOS: the plugin folder is wrapped into an installer package with
// `pkgbuild` and handed to the system Installer, which asks for the administrator's password.

#include <string>
#include <string_view>

#include "core/install/installer.hpp"

namespace qelmar {

// Builds the package, runs `open -W -a Installer` on it, waits for the Installer to quit and
// checks that target_dir/install_name is a folder. The temporary work folder is always removed.
Result<InstallReceipt> install_macos_photoshop_pkg(const InstallRequest& request);

// "com.qelmar.rizovev.plugin." + `id` with every byte other than an ASCII letter or digit
// written as "x" and two lower-case hexadecimal digits.
std::string macos_pkg_identifier(std::string_view id);

}  // namespace qelmar
