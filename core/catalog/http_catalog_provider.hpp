#pragma once
// A catalog fetched over HTTPS.

#include <chrono>
#include <string>

#include "core/catalog/catalog_provider.hpp"
#include "core/http/http_client.hpp"

namespace qelmar {

class HttpCatalogProvider : public CatalogProvider {
 public:
  // Fails with UnsupportedUrl (detail: the address) unless `url` starts with "https://", and
  // with Http when the client cannot be built.
  static Result<HttpCatalogProvider> with_timeout(std::string url,
                                                  std::chrono::milliseconds timeout);
  // The same with full client options (tests add their own CA here).
  static Result<HttpCatalogProvider> with_options(std::string url, HttpClientOptions options);

  // One GET: transport failures, a status from 400 to 599 and a body that is not a catalog
  // document are Http; a catalog that breaks a rule fails with that rule's error.
  Result<Catalog> load() override;

  const std::string& url() const noexcept { return url_; }

 private:
  HttpCatalogProvider(std::string url, HttpClient client);

  std::string url_;
  HttpClient client_;
};

}  // namespace qelmar
