#include "desktop/updater/update_settings.hpp"

#include "desktop/build_settings.hpp"
#include "desktop/config.hpp"

namespace qelmar::desktop::updater {

UpdateSettings default_update_settings() {
  UpdateSettings settings;
  // A build without a vendor host has no endpoint (the check then says so).
  if (!build_settings::vendor_host.empty()) {
    settings.endpoints.push_back("https://" + std::string(build_settings::vendor_host) +
                                 "/download/varnel/updates/latest.json");
  }
  settings.public_key = std::string(build_settings::update_pubkey);
  settings.current_version = std::string(version);
  settings.extra_ca_file = std::filesystem::path(std::string(build_settings::extra_ca_file));
  return settings;
}

}  // namespace qelmar::desktop::updater
