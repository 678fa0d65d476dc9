#include "core/catalog/http_catalog_provider.hpp"

#include "core/catalog/response_body.hpp"
#include "core/model/catalog_json.hpp"
#include "core/model/identifier.hpp"

namespace qelmar {

HttpCatalogProvider::HttpCatalogProvider(std::string url, HttpClient client)
    : url_(std::move(url)), client_(std::move(client)) {}

Result<HttpCatalogProvider> HttpCatalogProvider::with_timeout(std::string url,
                                                              std::chrono::milliseconds timeout) {
  HttpClientOptions options;
  options.timeout = timeout;
  return with_options(std::move(url), std::move(options));
}

Result<HttpCatalogProvider> HttpCatalogProvider::with_options(std::string url,
                                                              HttpClientOptions options) {
  if (!starts_with_https(url)) return fail(CoreError::unsupported_url(std::move(url)));
  auto client = HttpClient::create(std::move(options));
  QELMAR_CHECK(client);
  return HttpCatalogProvider(std::move(url), std::move(*client));
}

Result<Catalog> HttpCatalogProvider::load() {
  auto body = fetch_body(client_, url_);
  QELMAR_CHECK(body);
  auto catalog = catalog_from_json_text(*body);
  if (!catalog) return fail(decoding_error(catalog.error()));
  QELMAR_CHECK(catalog->validate());
  return std::move(*catalog);
}

}  // namespace qelmar
