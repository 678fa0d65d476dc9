#pragma once
// A catalog fetched over HTTPS.

#include <chrono>
#include <optional>
#include <string>

#include "core/catalog/catalog_provider.hpp"
#include "core/catalog/document_trust.hpp"
#include "core/http/http_client.hpp"

namespace qelmar {

class HttpCatalogProvider : public CatalogProvider {
 public:
  // Fails with UnsupportedUrl (detail: the address) unless `url` starts with "https://", and
  // with Http when the client cannot be built from `options` (tests add their own CA there).
  static Result<HttpCatalogProvider> with_options(std::string url, HttpClientOptions options);

  // Requires a signature (url + ".minisig", at most 4 KiB) checked by `trust` before the body
  // is parsed; a refusal is VerificationFailed.
  void require_signature(DocumentTrust trust) { trust_ = std::move(trust); }

  // One GET: transport failures, a status from 400 to 599 and a body that is not a catalog
  // document are Http; a catalog that breaks a rule fails with that rule's error.
  Result<Catalog> load() override;
  // With a required signature, the catalog comes with its bytes and signature.
  Result<CatalogDocument> load_document() override;

  const std::string& url() const noexcept { return url_; }

 private:
  HttpCatalogProvider(std::string url, HttpClient client);

  std::string url_;
  HttpClient client_;
  std::optional<DocumentTrust> trust_;
};

// GET `url` as fetch_body() does; with `trust`, the body's prehash is computed as its bytes
// arrive and handed back beside it.
struct FetchedDocument {
  std::string body;
  std::optional<MinisignPrehash> prehash;  // with `trust` only
};
Result<FetchedDocument> fetch_document(const HttpClient& client, const std::string& url,
                                       const std::optional<DocumentTrust>& trust);

// With `trust`, fetches the signature of the document at `url` and checks the document, known
// by its prehash, against it: a signature that cannot be fetched or does not pass is
// VerificationFailed. The text of the signature file on success.
Result<std::string> fetch_and_verify_signature(const HttpClient& client, const std::string& url,
                                               const MinisignPrehash& prehash,
                                               DocumentTrust& trust);

}  // namespace qelmar
