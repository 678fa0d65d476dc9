#include "core/catalog/response_body.hpp"

namespace qelmar {

Result<std::string> fetch_body(const HttpClient& client, const std::string& url) {
  auto response = client.get(url);
  if (!response) return fail(std::move(response.error()));
  if (response->status.is_error()) {
    return fail(CoreError::http("HTTP status " + response->status.to_string() + " for " + url));
  }
  return std::move(response->body);
}

CoreError decoding_error(const CoreError& reading_error) {
  return CoreError::http("error decoding response body: " + reading_error.to_string());
}

}  // namespace qelmar
