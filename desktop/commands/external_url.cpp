/*
 * Screens an address, then hands it to the system's opener as a detached process.
 * open_external_url runs the check first, and only an accepted address goes on to
 * start_external_opener, which does no checking of its own.
 */
#include "desktop/commands/external_url.hpp"

#include "core/model/unicode.hpp"
#include "core/system/detached_start.hpp"
#include "desktop/text_result.hpp"

namespace qelmar::desktop {

bool is_openable_external_url(std::string_view url) {
  if (!url.starts_with("https://")) return false;
  for (std::size_t i = 0; i < url.size();) {
    const auto decoded = unicode::decode(url, i);
    if (!decoded.valid || unicode::is_white_space(decoded.code_point) ||
        unicode::is_control(decoded.code_point)) {
      return false;
    }
    i += decoded.length;
  }
  return true;
}

std::string_view external_url_opener() {
#ifdef __APPLE__
  return "open";
#else
  return "xdg-open";
#endif
}

TextResult<void> start_external_opener(const std::string& url) {
  auto started = start_detached(std::string(external_url_opener()), {url});
  if (!started) return tl::unexpected(started.error().to_string());
  return {};
}

TextResult<void> open_external_url(std::string_view url) {
  if (!is_openable_external_url(url)) return tl::unexpected(std::string(external_url_refused));
  auto started = start_external_opener(std::string(url));
  if (!started) return tl::unexpected(std::string(external_url_start_failed) + started.error());
  return {};
}

}  // namespace qelmar::desktop
