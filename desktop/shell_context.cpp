/*
 * Builds the vendor server's description from compiled constants and forms its https addresses.
 * The key text is split here into the separate entries of catalog_keys.
 */
#include "desktop/shell_context.hpp"

#include "desktop/build_settings.hpp"

namespace qelmar::desktop {

std::string VendorServer::url(std::string_view path) const {
  // Nothing is put between host and path, so the path must bring its own leading slash.
  std::string out = "https://";
  out += host;
  out += path;
  return out;
}

VendorServer VendorServer::from_build_settings() {
  return VendorServer{
      .host = std::string(build_settings::vendor_host),
      .extra_ca_file = std::filesystem::path(std::string(build_settings::extra_ca_file)),
      .demo_domain = std::string(build_settings::demo_domain),
      .catalog_keys = split_key_list(build_settings::catalog_pubkeys),
  };
}

std::vector<std::string> split_key_list(std::string_view list) {
  std::vector<std::string> keys;
  while (!list.empty()) {
    const auto end = list.find_first_of(";\n");
    std::string_view entry = list.substr(0, end);
    const auto first = entry.find_first_not_of(" \t\r");
    if (first != std::string_view::npos) {
      entry = entry.substr(first, entry.find_last_not_of(" \t\r") - first + 1);
      keys.emplace_back(entry);
    }
    // Must come before the removal: npos + 1 wraps to 0, which would remove nothing and loop
    // forever.
    if (end == std::string_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return keys;
}

}  // namespace qelmar::desktop
