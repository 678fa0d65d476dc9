#pragma once
// The application's static configuration: identity, the window "main", the page's content
// security policy and the app scheme that serves the page. Build settings (vendor host, demo
// domain, update key, ...) live in the generated "desktop/build_settings.hpp".

#include <filesystem>
#include <optional>
#include <string_view>

#include "desktop/build_settings.hpp"

namespace qelmar::desktop {

inline constexpr std::string_view product_name = "Qelmar管理器";
inline constexpr std::string_view identifier = "com.varnel";
// The project version (project(VERSION) in CMakeLists.txt), a build setting; test builds link
// variants with another one.
inline constexpr const std::string_view& version = build_settings::app_version;

struct WindowConfig {
  std::string_view label;
  std::string_view url_path;  // page loaded into the window
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool resizable;
  bool decorated;
  bool centered;
  bool visible;
  bool focused;
};

inline constexpr WindowConfig main_window{
    .label = "main",
    .url_path = "/index.html",
    .title = product_name,
    .width = 1440,
    .height = 900,
    .min_width = 1040,
    .min_height = 680,
    .resizable = true,
    .decorated = true,
    .centered = true,
    .visible = true,
    .focused = true,
};

// The page files are served from this app-only scheme under this host: qelmar://app/index.html.
inline constexpr std::string_view app_scheme = "qelmar";
inline constexpr std::string_view app_host = "app";
inline constexpr std::string_view app_origin = "qelmar://app";

// Sent with every page file as the Content-Security-Policy header.
std::string_view content_security_policy();

// True when `uri` belongs to the page's own origin (qelmar://app), compared exactly.
bool is_app_uri(std::string_view uri);

// The per-user application-data folder: $HOME/.local/share/com.varnel on Linux,
// $HOME/Library/Application Support/com.varnel on macOS. Empty when HOME is unset or empty.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace qelmar::desktop
