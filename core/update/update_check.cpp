/*
 * Asks the configured endpoints in turn for a manifest and decides whether its version is to be
 * offered. check_for_update validates its inputs, then builds the platform keys, one client and
 * one header list that serve the whole loop. For each endpoint, fetch reduces the HTTP exchange to
 * a body, a no-content flag or an error, and read_update_manifest turns the body into a manifest.
 * A failed endpoint leaves its error behind and the next is tried; the first 204 or valid manifest
 * settles the answer.
 */
#include "core/update/update_check.hpp"

#include "core/http/http_client.hpp"

namespace qelmar {
namespace {

// Stops a transfer whose status already decided the answer (the body is not read).
constexpr std::string_view status_decided = "status decided";

struct EndpointAnswer {
  bool no_content = false;
  std::string body;
};

tl::unexpected<CoreError> check_failure(std::string_view detail) {
  return fail(CoreError::download_failed(std::string(detail)));
}

Result<EndpointAnswer> fetch(const HttpClient& client, const std::string& url,
                             const std::vector<std::string>& headers) {
  EndpointAnswer answer;
  std::optional<HttpStatus> seen;
  bool too_large = false;
  HttpStreamHandler handler{[&](HttpStatus status) -> Result<void> {
                              seen = status;
                              // 204 lies within 200-299, so it needs its own test beside
                              // is_success.
                              if (status.code == 204 || !status.is_success()) {
                                return fail(CoreError::http(std::string(status_decided)));
                              }
                              return {};
                            },
                            [&](std::string_view piece) -> Result<void> {
                              // The body never grows past max_manifest_bytes, so the subtraction
                              // cannot wrap. With 65000 bytes held, a piece of 536 still fits and
                              // one of 537 ends the transfer.
                              if (piece.size() > max_manifest_bytes - answer.body.size()) {
                                too_large = true;
                                return fail(CoreError::http(std::string(status_decided)));
                              }
                              answer.body.append(piece);
                              return {};
                            }};
  auto status = client.get_stream(url, headers, handler);
  // The handler stops a transfer by failing it, so seen and too_large are examined before status;
  // otherwise a 204 could surface as an error.
  if (seen && seen->code == 204) {
    answer.no_content = true;
    return answer;
  }
  if (seen && !seen->is_success()) {
    return check_failure(bad_status_error);
  }
  if (too_large) return check_failure(manifest_too_large_error);
  QELMAR_CHECK(status);
  return answer;
}

}  // namespace

Result<std::optional<UpdateManifest>> check_for_update(const UpdateSettings& settings,
                                                       const UpdateCheckOptions& options) {
  if (settings.endpoints.empty()) return check_failure(no_endpoints_error);
  // A zero time-out would leave the request without any bound.
  if (options.timeout.count() <= 0)
    return check_failure("the update check needs a positive time-out");
  auto current = SemVer::parse(settings.current_version);
  if (!current) return check_failure("invalid running version: " + current.error().detail());

  const std::string target = options.target.value_or(settings.target);
  std::vector<std::string> keys;
  // An explicit target is the whole key, with no processor name added. Otherwise darwin, aarch64
  // and bundle type "app" give "darwin-aarch64-app", then "darwin-aarch64".
  if (options.target) {
    keys.push_back(*options.target);
  } else {
    const std::string key = settings.target + "-" + settings.arch;
    if (settings.bundle_type) keys.push_back(key + "-" + *settings.bundle_type);
    keys.push_back(key);
  }

  auto client =
      HttpClient::create({.timeout = options.timeout, .extra_ca_file = settings.extra_ca_file});
  QELMAR_CHECK(client);
  std::vector<std::string> headers = {"Accept: application/json",
                                      "User-Agent: " + update_user_agent(settings)};
  for (const auto& [name, value] : options.headers)
    headers.emplace_back(name).append(": ").append(value);

  std::optional<CoreError> last_error;
  for (const auto& endpoint : settings.endpoints) {
    const std::string url = expand_endpoint(endpoint, settings.current_version, target,
                                            settings.arch, settings.bundle_type.value_or("app"));
    auto answer = fetch(*client, url, headers);
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    if (answer->no_content) return std::optional<UpdateManifest>();
    auto manifest = read_update_manifest(answer->body, keys);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    // Running 1.2.0, a manifest with 1.1.0 is offered only under allow_downgrades.
    const bool offered = options.allow_downgrades ? !same_precedence(manifest->version, *current)
                                                  : manifest->version > *current;
    // A valid manifest that offers nothing also ends the search; later endpoints are not asked.
    if (!offered) return std::optional<UpdateManifest>();
    return std::optional<UpdateManifest>(std::move(*manifest));
  }
  if (last_error) return fail(std::move(*last_error));
  return check_failure(no_release_error);
}

}  // namespace qelmar
