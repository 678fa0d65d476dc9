/*
 * Asks the configured endpoints in order whether a newer release exists. For each one the URL is
 * expanded, the answer is fetched with a size limit, and the manifest is read for this platform's
 * keys and compared with the running version. A failed request or an unreadable manifest moves on
 * to the next endpoint, while a usable answer ends the search, even when it offers nothing.
 */
#include "desktop/updater/update_check.hpp"

#include "core/http/http_client.hpp"
#include "desktop/config.hpp"

namespace qelmar::desktop::updater {
namespace {

// Stops a transfer whose status already decided the answer (the body is not read).
constexpr std::string_view status_decided = "status decided";

struct EndpointAnswer {
  bool no_content = false;
  std::string body;
};

TextResult<EndpointAnswer> fetch(const HttpClient& client, const std::string& url,
                                 const std::vector<std::string>& headers) {
  EndpointAnswer answer;
  std::optional<HttpStatus> seen;
  bool too_large = false;
  // Both callbacks end the transfer by returning an error, and note the reason in a local variable
  // that is looked at once get_stream has returned.
  HttpStreamHandler handler{[&](HttpStatus status) -> Result<void> {
                              seen = status;
                              if (status.code == 204 || !status.is_success()) {
                                return fail(CoreError::http(std::string(status_decided)));
                              }
                              return {};
                            },
                            [&](std::string_view piece) -> Result<void> {
                              // Subtracting avoids an overflow, and cannot wrap because the body
                              // never grows past the limit. With a limit of 100 and 90 bytes held,
                              // a piece of 10 fits and one of 11 fails.
                              if (piece.size() > max_manifest_bytes - answer.body.size()) {
                                too_large = true;
                                return fail(CoreError::http(std::string(status_decided)));
                              }
                              answer.body.append(piece);
                              return {};
                            }};
  auto status = client.get_stream(url, headers, handler);
  // The noted reasons come before the transfer's own status: a 204 was cut off on purpose, so that
  // status is an error although the answer is a valid "no update".
  if (seen && seen->code == 204) {
    answer.no_content = true;
    return answer;
  }
  if (seen && !seen->is_success()) {
    return text_error(std::string(bad_status_error));
  }
  if (too_large) return text_error(std::string(manifest_too_large_error));
  QELMAR_CHECK_WITH(status, error_text);
  return answer;
}

}  // namespace

std::string updater_user_agent() { return "qelmar-updater/" + std::string(version); }

TextResult<std::optional<UpdateManifest>> check_for_update(const UpdateSettings& settings,
                                                           const CheckOptions& options) {
  if (settings.endpoints.empty()) return text_error(std::string(no_endpoints_error));
  // A zero time-out would leave the request without any bound.
  if (options.timeout.count() <= 0) return text_error("the update check needs a positive time-out");
  auto current = SemVer::parse(settings.current_version);
  if (!current) return text_error("invalid running version: " + current.error());

  const std::string target = options.target.value_or(settings.target);
  // An explicit target is used as the whole key. Otherwise the keys go from specific to general:
  // target "darwin", arch "aarch64" and bundle type "app" give "darwin-aarch64-app", then
  // "darwin-aarch64".
  std::vector<std::string> keys;
  if (options.target) {
    keys.push_back(*options.target);
  } else {
    const std::string key = settings.target + "-" + settings.arch;
    if (settings.bundle_type) keys.push_back(key + "-" + *settings.bundle_type);
    keys.push_back(key);
  }

  auto client =
      HttpClient::create({.timeout = options.timeout, .extra_ca_file = settings.extra_ca_file});
  QELMAR_CHECK_WITH(client, error_text);
  std::vector<std::string> headers = {"Accept: application/json",
                                      "User-Agent: " + updater_user_agent()};
  for (const auto& [name, value] : options.headers)
    headers.emplace_back(name).append(": ").append(value);

  std::optional<std::string> last_error;
  for (const auto& endpoint : settings.endpoints) {
    // A missing bundle type becomes "app" in the URL only; it adds no key above.
    const std::string url = expand_endpoint(endpoint, settings.current_version, target,
                                            settings.arch, settings.bundle_type.value_or("app"));
    auto answer = fetch(*client, url, headers);
    if (!answer) {
      last_error = answer.error();
      continue;
    }
    if (answer->no_content) return std::optional<UpdateManifest>();
    auto manifest = read_manifest(answer->body, keys);
    if (!manifest) {
      last_error = manifest.error();
      continue;
    }
    // With downgrades allowed, a version of any other precedence is offered. Running 2.1.0, a
    // manifest with 2.0.5 is offered only then, and 2.2.0 in both cases.
    const bool offered = options.allow_downgrades ? !same_precedence(manifest->version, *current)
                                                  : manifest->version > *current;
    if (!offered) return std::optional<UpdateManifest>();
    return std::optional<UpdateManifest>(std::move(*manifest));
  }
  // Reached only when each endpoint has failed; the error of the last one tried is returned and
  // earlier ones are dropped.
  return text_error(last_error.value_or(std::string(no_release_error)));
}

}  // namespace qelmar::desktop::updater
