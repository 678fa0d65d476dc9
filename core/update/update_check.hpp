#pragma once
// The update check: asks the update endpoint for its manifest and tells whether it offers a
// version newer than the running one.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/update/update_manifest.hpp"
#include "core/update/update_settings.hpp"

namespace qelmar {

inline constexpr std::string_view bad_status_error =
    "update endpoint did not respond with a successful status code";
inline constexpr std::string_view no_endpoints_error = "Updater does not have any endpoints set.";
inline constexpr std::string_view no_release_error =
    "Could not fetch a valid release JSON from the remote";

// The largest manifest body read; a longer one fails the check.
inline constexpr std::size_t max_manifest_bytes = 64 * 1024;
inline constexpr std::string_view manifest_too_large_error =
    "the update manifest is larger than 65536 bytes";

struct UpdateCheckOptions {
  // Bounds each request to an endpoint; must be positive.
  std::chrono::milliseconds timeout{8000};
  // Extra request headers (name, value).
  std::vector<std::pair<std::string, std::string>> headers{};
  // Replaces the platform key (and the {{target}} placeholder) when given.
  std::optional<std::string> target{};
  // Offer any version that differs from the running one, older ones included.
  bool allow_downgrades = false;
};

// Nothing when the endpoint answers 204 or offers no newer version; otherwise its manifest.
// Endpoints are tried in order until one gives a valid manifest. Failures carry the texts above
// (DownloadFailed), or the last endpoint's own failure: the HTTP client's (Http) or the
// manifest's (read_update_manifest).
Result<std::optional<UpdateManifest>> check_for_update(const UpdateSettings& settings,
                                                       const UpdateCheckOptions& options);

}  // namespace qelmar
