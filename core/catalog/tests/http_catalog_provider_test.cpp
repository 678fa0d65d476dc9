#include "core/catalog/http_catalog_provider.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/catalog/document_limit.hpp"
#include "core/catalog/tests/catalog_fixtures.hpp"
#include "core/model/catalog_json.hpp"
#include "tests/support/https_test_server.hpp"

namespace qelmar {
namespace {

using test::HttpsTestServer;

class HttpCatalogProviderTest : public ::testing::Test {
 protected:
  // Creates a new provider per call and hands on a creation error as its own result, so tests see
  // one Result for both steps.
  Result<Catalog> load(const std::string& path,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto provider = HttpCatalogProvider::with_options(
        server_.url(path), {.timeout = timeout, .extra_ca_file = server_.ca_file()});
    if (!provider) return fail(provider.error());
    return provider->load();
  }

  HttpsTestServer server_;
};

TEST(HttpCatalogProviderAddressTest, RefusesAddressesWithoutHttps) {
  // The prefix is matched exactly: upper case is refused, and "https:/" is one slash short. The
  // error carries the address as given.
  for (const std::string url : {"http://download.qelmar.example/c.json", "HTTPS://a/c.json",
                                "https:/", "https:", "", "ftp://a"}) {
    auto provider = HttpCatalogProvider::with_options(url, {});
    ASSERT_FALSE(provider) << url;
    EXPECT_EQ(provider.error(), CoreError::unsupported_url(url));
  }
  // Creation looks at the prefix and not at the host, so an empty host passes this step.
  EXPECT_TRUE(HttpCatalogProvider::with_options("https://", {}));
}

TEST_F(HttpCatalogProviderTest, LoadsAValidCatalog) {
  server_.serve_bytes("/plugins.json", test::sample_catalog_text(3));
  auto catalog = load("/plugins.json");
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(*catalog, test::sample_catalog(3));
  EXPECT_EQ(server_.request_count("/plugins.json"), 1u);
  // No header of our own: no user agent.
  EXPECT_EQ(server_.header_values("/plugins.json", "User-Agent"), std::vector<std::string>{""});
}

TEST_F(HttpCatalogProviderTest, FailuresOfTheServerAndTheBodyAreHttp) {
  // The body is a valid catalog on purpose: the 404 status alone must make the load fail.
  server_.serve_status("/missing.json", 404, test::sample_catalog_text(1));
  server_.serve_status("/broken.json", 503);
  server_.serve_bytes("/html.json", "<html>maintenance</html>");
  server_.serve_bytes("/bom.json", "\xEF\xBB\xBF" + test::sample_catalog_text(1));
  server_.serve_bytes("/no-items.json", R"({"schema_version":1})");
  // The last three bodies fail in parsing, yet the kind is Http. The same byte order mark read
  // from a file gives Json, so callers can tell a bad download from a bad local file.
  for (const char* path :
       {"/missing.json", "/broken.json", "/html.json", "/bom.json", "/no-items.json"}) {
    auto catalog = load(path);
    ASSERT_FALSE(catalog) << path;
    EXPECT_EQ(catalog.error().kind(), ErrorKind::Http) << path << ": " << catalog.error();
  }
  EXPECT_NE(load("/missing.json").error().to_string().find("404"), std::string::npos);
}

TEST_F(HttpCatalogProviderTest, BodiesBeyondTheDocumentBoundAreRefused) {
  // One body announces its length, the other is sent in chunks without one and never ends.
  server_.serve_bytes("/announced.json", std::string(kMaxDocumentBytes + 1, ' '));
  server_.handle("/endless.json", [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      // Blocks of 1 MiB, so 64 of them reach the bound and the next one passes it. Static, so the
      // block is built once and not on each call.
      static const std::string block(1 << 20, ' ');
      // The sink is never marked as done, so the response goes on until a write fails because the
      // client has hung up.
      return sink.write(block.data(), block.size());
    });
  });
  for (const char* path : {"/announced.json", "/endless.json"}) {
    // The endless body is read up to the bound: 64 MiB through TLS takes a while in a sanitizer
    // build on a busy machine.
    auto catalog = load(path, std::chrono::seconds(120));
    ASSERT_FALSE(catalog) << path;
    EXPECT_EQ(catalog.error(),
              CoreError::http("document too large (more than 64 MiB): " + server_.url(path)));
  }
}

TEST_F(HttpCatalogProviderTest, ValidationFailureIsReturnedUnchanged) {
  auto bad = test::sample_catalog(2);
  // Two items now share the id plugin-0, which is well-formed JSON but not a valid catalog.
  bad.items[1].id = bad.items[0].id;
  auto text = to_json(bad).dump();
  server_.serve_bytes("/dup.json", text);
  auto catalog = load("/dup.json");
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error(), CoreError::invalid_catalog("duplicate item id 'plugin-0'"));
}

TEST_F(HttpCatalogProviderTest, FollowsRedirectsToHttpsOnly) {
  server_.serve_bytes("/plugins.json", test::sample_catalog_text(1));
  server_.redirect("/moved.json", server_.url("/plugins.json"));
  server_.redirect("/insecure.json",
                   "http://127.0.0.1:" + std::to_string(server_.port()) + "/plugins.json");
  auto followed = load("/moved.json");
  ASSERT_TRUE(followed) << followed.error();
  EXPECT_EQ(followed->items.size(), 1u);

  // The redirect followed above already counted one request for /plugins.json, which would spoil
  // the zero expected below.
  server_.reset_counts();
  auto refused = load("/insecure.json");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Http) << refused.error();
  EXPECT_EQ(server_.request_count("/plugins.json"), 0u);
}

TEST_F(HttpCatalogProviderTest, UnreachableServerIsHttp) {
  server_.serve_bytes("/plugins.json", test::sample_catalog_text(1));
  server_.stop();
  auto catalog = load("/plugins.json");
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error().kind(), ErrorKind::Http);
}

TEST_F(HttpCatalogProviderTest, UntrustedCertificateIsHttp) {
  server_.serve_bytes("/plugins.json", test::sample_catalog_text(1));
  // Default options leave out the server's CA file. Creation still succeeds, because the
  // certificate is first seen when load() connects.
  auto provider = HttpCatalogProvider::with_options(server_.url("/plugins.json"), {});
  ASSERT_TRUE(provider);
  auto catalog = provider->load();
  ASSERT_FALSE(catalog);
  EXPECT_EQ(catalog.error().kind(), ErrorKind::Http);
}

}  // namespace
}  // namespace qelmar
