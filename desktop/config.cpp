#include "desktop/config.hpp"

#include <cstdlib>
#include <string>

namespace qelmar::desktop {

// The port-1420 origins are the page's development server (ui/scripts/dev.mjs), in every build.
std::string_view content_security_policy() {
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https:; "
         "connect-src ipc: qelmar://app http://127.0.0.1:1420 http://localhost:1420";
}

bool is_app_uri(std::string_view uri) {
  static const std::string prefix = std::string(app_origin) + "/";
  return uri == app_origin || uri.starts_with(prefix);
}

std::optional<std::filesystem::path> app_data_dir() {
  const char* home = std::getenv("HOME");
  // An empty or relative HOME names no folder of the user's.
  if (home == nullptr || *home == '\0') return std::nullopt;
  std::filesystem::path dir(home);
  if (!dir.is_absolute()) return std::nullopt;
#ifdef __APPLE__
  dir /= "Library/Application Support";
#else
  dir /= ".local/share";
#endif
  return dir / std::string(identifier);
}

}  // namespace qelmar::desktop
