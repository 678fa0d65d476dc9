#include "desktop/shell_context.hpp"

#include "desktop/build_settings.hpp"

namespace qelmar::desktop {

std::string VendorServer::url(std::string_view path) const {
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
  };
}

}  // namespace qelmar::desktop
