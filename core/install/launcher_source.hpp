#pragma once
// The 3ds Max start-up script that adds the Qelmar menu.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qelmar {

// File name of the launcher in the 3ds Max "startup" folder, and its stem.
inline constexpr std::string_view kLauncherFileName = "qelmar_3dsmax_menu.ms";
inline constexpr std::string_view kLauncherStem = "qelmar_3dsmax_menu";

// The first 3ds Max release whose menus are registered through the cuiRegisterMenus callback.
inline constexpr std::uint16_t kCuiMenuYear = 2025;

// The launcher text for 3ds Max `year` with the plugin folder `plugin_path` written into the
// root variable as a MaxScript string literal.
std::string startup_launcher_source(std::uint16_t year, const std::filesystem::path& plugin_path);

// `path` decoded as UTF-8 (invalid sequences replaced) with backslashes doubled and double quotes
// escaped, ready to sit between the quotes of a MaxScript string literal.
std::string maxscript_string_content(std::string_view path);

}  // namespace qelmar
