/*
 * Fetches a catalog over HTTPS and, when trust is set, checks its signature before the body
 * reaches the parser. load_document() does the work: the body with its prehash first, then the
 * signature file, then parsing, then validation; load() keeps only the catalog from it. The two
 * free functions must be called in that order for the same address and trust, because the second
 * needs the prehash the first returns.
 */
#include "core/catalog/http_catalog_provider.hpp"

#include "core/catalog/document_limit.hpp"
#include "core/catalog/response_body.hpp"
#include "core/model/catalog_json.hpp"
#include "core/model/identifier.hpp"

namespace qelmar {

HttpCatalogProvider::HttpCatalogProvider(std::string url, HttpClient client)
    : url_(std::move(url)), client_(std::move(client)) {}

Result<HttpCatalogProvider> HttpCatalogProvider::with_options(std::string url,
                                                              HttpClientOptions options) {
  if (!starts_with_https(url)) return fail(CoreError::unsupported_url(std::move(url)));
  auto client = HttpClient::create(std::move(options));
  QELMAR_CHECK(client);
  return HttpCatalogProvider(std::move(url), std::move(*client));
}

Result<FetchedDocument> fetch_document(const HttpClient& client, const std::string& url,
                                       const std::optional<DocumentTrust>& trust) {
  // Without trust the prehash stays empty, so callers dereference it only when the trust they
  // passed here was set.
  if (!trust) {
    QELMAR_LET(body, fetch_body(client, url));
    return FetchedDocument{std::move(body), std::nullopt};
  }
  // Hashed in the body's sink, so the hash runs while the next bytes are on their way and the
  // check after the transfer is the signature's alone.
  MinisignHasher hasher;
  QELMAR_LET(body, fetch_body(client, url, kMaxDocumentBytes, hasher));
  QELMAR_LET(prehash, hasher.finish());
  return FetchedDocument{std::move(body), prehash};
}

Result<std::string> fetch_and_verify_signature(const HttpClient& client, const std::string& url,
                                               const MinisignPrehash& prehash,
                                               DocumentTrust& trust) {
  auto signature = fetch_body(client, signature_url(url), kMaxSignatureBytes);
  // A signature that cannot be fetched counts as a refusal, not as an Http failure: the fetch
  // error becomes the reason handed to the verifier.
  if (!signature)
    return fail(trust.verifier->refuse_unsigned(trust.role, signature.error().to_string()));
  QELMAR_CHECK(trust.verifier->verify_prehashed(trust.role, prehash, *signature));
  return std::move(*signature);
}

Result<Catalog> HttpCatalogProvider::load() {
  auto document = load_document();
  QELMAR_CHECK(document);
  return std::move(document->catalog);
}

Result<CatalogDocument> HttpCatalogProvider::load_document() {
  QELMAR_LET(fetched, fetch_document(client_, url_, trust_));
  std::optional<std::string> signature;
  if (trust_) {
    QELMAR_TRY(signature, fetch_and_verify_signature(client_, url_, *fetched.prehash, *trust_));
  }
  auto catalog = catalog_from_json_text(fetched.body);
  // Only unreadable content is reworded as Http; an error from validate() below keeps its own
  // kind.
  if (!catalog) return fail(decoding_error(catalog.error()));
  QELMAR_CHECK(catalog->validate());
  if (!signature) return CatalogDocument{std::move(*catalog), {}, std::nullopt};
  return CatalogDocument{std::move(*catalog), std::move(fetched.body), std::move(signature)};
}

}  // namespace qelmar
