#pragma once
// What the catalog and manifest readers share when they fetch a document over HTTPS.

#include <cstdint>
#include <string>

#include "core/error/error.hpp"
#include "core/http/http_client.hpp"
#include "core/trust/minisign.hpp"

namespace qelmar {

// GET `url` and return its body; a transport failure, a status from 400 to 599 or a body of
// more than kMaxDocumentBytes is Http.
Result<std::string> fetch_body(const HttpClient& client, const std::string& url);
// The same with another bound (signature files); the refusal names the bound in bytes.
Result<std::string> fetch_body(const HttpClient& client, const std::string& url,
                               std::uint64_t max_bytes);
// The same, feeding every byte kept to `prehash` as it arrives, so that the document's prehash
// is ready when the transfer ends (only the body returned is fed, in its order).
Result<std::string> fetch_body(const HttpClient& client, const std::string& url,
                               std::uint64_t max_bytes, MinisignHasher& prehash);

// A body that cannot be read as the expected document is the HTTP client's failure (Http),
// worded after the reader's own error.
CoreError decoding_error(const CoreError& reading_error);

}  // namespace qelmar
