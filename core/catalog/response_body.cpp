/*
 * Downloads a body into memory under a byte limit, optionally hashing it on the way. The public
 * overloads all end in fetch_body_into(), whose stream callbacks refuse a transfer by returning a
 * failure and note the reason in `refused`, which is read once the transfer is over.
 */
#include "core/catalog/response_body.hpp"

#include <optional>
#include <string_view>

#include "core/catalog/document_limit.hpp"

namespace qelmar {

Result<std::string> fetch_body(const HttpClient& client, const std::string& url) {
  return fetch_body(client, url, kMaxDocumentBytes);
}

namespace {

Result<std::string> fetch_body_into(const HttpClient& client, const std::string& url,
                                    std::uint64_t max_bytes, MinisignHasher* prehash) {
  const auto too_large = [&] {
    return CoreError::http(max_bytes == kMaxDocumentBytes
                               ? document_too_large(url)
                               : "document too large (more than " + std::to_string(max_bytes) +
                                     " bytes): " + url);
  };
  // The callbacks capture these locals by reference, so the handler must not outlive this call.
  std::string body;
  bool announced_too_large = false;
  std::optional<CoreError> refused;
  HttpStreamHandler handler{
      [&](HttpStatus status) -> Result<void> {
        if (status.is_error()) {
          refused = CoreError::http("HTTP status " + status.to_string() + " for " + url);
          return fail(*refused);
        }
        return {};
      },
      [&](std::string_view piece) -> Result<void> {
        // The bound is inclusive: with max_bytes 100 and 90 bytes kept, a piece of 10 is taken and
        // one of 11 is refused whole. The length callback returns no result, so its flag takes
        // effect here, when a piece arrives.
        if (announced_too_large || body.size() + piece.size() > max_bytes) {
          refused = too_large();
          return fail(*refused);
        }
        body.append(piece);
        if (prehash != nullptr) prehash->update(piece);
        return {};
      },
      // An announced length beyond the bound is refused before its first byte is kept.
      [&](std::optional<std::uint64_t> length) {
        announced_too_large = length && *length > max_bytes;
      },
  };
  auto status = client.get_stream(url, {}, handler);
  // Looked at before the status, so that the caller gets the reason recorded here, whatever error
  // the client made of the refused transfer.
  if (refused) return fail(std::move(*refused));
  QELMAR_CHECK(status);
  return body;
}

}  // namespace

Result<std::string> fetch_body(const HttpClient& client, const std::string& url,
                               std::uint64_t max_bytes) {
  return fetch_body_into(client, url, max_bytes, nullptr);
}

Result<std::string> fetch_body(const HttpClient& client, const std::string& url,
                               std::uint64_t max_bytes, MinisignHasher& prehash) {
  return fetch_body_into(client, url, max_bytes, &prehash);
}

CoreError decoding_error(const CoreError& reading_error) {
  return CoreError::http("error decoding response body: " + reading_error.to_string());
}

}  // namespace qelmar
