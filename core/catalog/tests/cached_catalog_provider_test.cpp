/*
 * Runs a caching catalog provider against a local HTTPS server and a temporary folder, to pin down
 * when it answers from its file and when it sends a request. The server offers three items, while
 * write_cache() plants a smaller catalog with a chosen modification time, so the item count of a
 * result shows where it came from. Request counts confirm it. The fixture is built anew for each
 * test, so counts and files do not carry over.
 */
#include "core/catalog/cached_catalog_provider.hpp"

#include <gtest/gtest.h>

#include "core/catalog/http_catalog_provider.hpp"
#include "core/catalog/tests/catalog_fixtures.hpp"
#include "core/model/catalog_json.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace qelmar {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::chrono::seconds kMaxAge = 21600s;

class CachedCatalogProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { server_.serve_bytes("/plugins.json", test::sample_catalog_text(3)); }

  // The server's CA file is passed in because its certificate is otherwise refused and fetches end
  // as Http errors. Another path aims the provider at a failing address while the cache stays the
  // same.
  CachedCatalogProvider provider(const fs::path& cache, const std::string& path = "/plugins.json") {
    auto http = HttpCatalogProvider::with_options(
        server_.url(path), {.timeout = 5s, .extra_ca_file = server_.ca_file()});
    EXPECT_TRUE(http) << http.error();
    return CachedCatalogProvider(std::make_unique<HttpCatalogProvider>(std::move(*http)), cache,
                                 kMaxAge);
  }

  // A cache file holding a catalog of `count` items, modified `offset` from now.
  fs::path write_cache(int count, std::chrono::seconds offset) {
    auto text = to_json_text(test::sample_catalog(count), JsonStyle::Pretty);
    fs::path path = dir_.write("catalog/plugins.json", *text);
    // The time is set after the write, since writing would move the modification time back to now.
    test::set_modified(path, offset);
    return path;
  }

  std::size_t requests() const { return server_.request_count("/plugins.json"); }

  test::HttpsTestServer server_;
  test::TempDir dir_;
};

TEST_F(CachedCatalogProviderTest, MissingCacheIsFetchedAndWrittenPretty) {
  const fs::path cache = dir_ / "app" / "catalog" / "plugins.json";
  auto cached = provider(cache);
  auto catalog = cached.load();
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(*catalog, test::sample_catalog(3));
  EXPECT_EQ(requests(), 1u);

  EXPECT_FALSE(fs::exists(partial_cache_path(cache)));
  const std::string text = test::read_file(cache);
  EXPECT_EQ(text, *to_json_text(test::sample_catalog(3), JsonStyle::Pretty));
  EXPECT_EQ(text.rfind("{\n  \"schema_version\": 1,\n  \"preview_urls\": {", 0), 0u) << text;
  // Two layers to check before the double dereference: the outer one holds an error, the inner one
  // is empty when there is no cache.
  auto back = cached.read_cache();
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, test::sample_catalog(3));

  // Now fresh: the next load reads the file and sends nothing.
  ASSERT_TRUE(cached.load());
  EXPECT_EQ(requests(), 1u);
}

TEST_F(CachedCatalogProviderTest, AgeDecidesBetweenCacheAndFetch) {
  struct AgeCase {
    const char* name;
    std::chrono::seconds offset;
    bool fetches;
  };
  // The 2s margin leaves time for the test itself: at an age of 21598s the file is still fresh if
  // load() looks within two seconds, while 21601s is stale at once. A time in the future also
  // counts as stale.
  const AgeCase cases[] = {
      {"just under max age", -(kMaxAge - 2s), false},
      {"a second past max age", -(kMaxAge + 1s), true},
      {"modified in the future", 3600s, true},
      {"modified just now", 0s, false},
  };
  for (const auto& c : cases) {
    server_.reset_counts();
    const fs::path cache = write_cache(1, c.offset);
    auto catalog = provider(cache).load();
    ASSERT_TRUE(catalog) << c.name << ": " << catalog.error();
    EXPECT_EQ(requests(), c.fetches ? 1u : 0u) << c.name;
    EXPECT_EQ(catalog->items.size(), c.fetches ? 3u : 1u) << c.name;
  }
}

TEST_F(CachedCatalogProviderTest, FreshBrokenCacheFailsWithoutARequest) {
  const fs::path cache = dir_.write("plugins.json", "{\"schema_version\": 1, \"items\": [");
  auto broken = provider(cache).load();
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::Json) << broken.error();

  Catalog bad = test::sample_catalog(1);
  bad.items[0].sha256 = "g";
  dir_.write("plugins.json", *to_json_text(bad, JsonStyle::Pretty));
  auto invalid = provider(cache).load();
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), CoreError::invalid_catalog("item 'plugin-0' has an invalid SHA-256"));

  // The byte 0xFF cannot occur in UTF-8. The result is Io, not Json, so bad encoding is told apart
  // from bad syntax.
  dir_.write("plugins.json", "{\"schema_version\":1,\"items\":[],\"x\":\"\xff\"}");
  auto not_utf8 = provider(cache).load();
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(not_utf8.error().kind(), ErrorKind::Io);

  // With no signature required, a fresh file that fails is reported as an error and not replaced
  // by a fetch.
  EXPECT_EQ(server_.total_requests(), 0u);
}

TEST_F(CachedCatalogProviderTest, StaleCacheWithServerGoneFailsButReadCacheAnswers) {
  const fs::path cache = write_cache(2, -(kMaxAge + 60s));
  server_.stop();
  auto cached = provider(cache);
  auto loaded = cached.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Http) << loaded.error();
  auto stale = cached.read_cache();
  ASSERT_TRUE(stale) << stale.error();
  ASSERT_TRUE(stale->has_value());
  EXPECT_EQ(**stale, test::sample_catalog(2));
}

TEST_F(CachedCatalogProviderTest, FailedFetchKeepsTheOldCacheAndItsTime) {
  server_.serve_status("/gone.json", 404);
  const fs::path cache = write_cache(2, -(kMaxAge + 60s));
  const std::string before = test::read_file(cache);
  // Taken before the fetches: if a failure touched this time, the stale catalog would pass as
  // fresh on the next load().
  const auto modified = fs::last_write_time(cache);

  auto cached = provider(cache, "/gone.json");
  // Both calls run, left to right, before the loop body. The cache is stale, so load() fetches
  // just as load_fresh() does, which makes the two requests counted below.
  for (auto result : {cached.load(), cached.load_fresh()}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Http) << result.error();
  }
  EXPECT_EQ(server_.request_count("/gone.json"), 2u);
  EXPECT_EQ(test::read_file(cache), before);
  EXPECT_EQ(fs::last_write_time(cache), modified);
  EXPECT_FALSE(fs::exists(partial_cache_path(cache)));
}

TEST_F(CachedCatalogProviderTest, LoadFreshAlwaysFetchesAndReplacesTheCache) {
  const fs::path cache = write_cache(1, 0s);
  // Far longer than the new document, so leftover bytes would show in the comparison below if the
  // partial file were reused without being cut.
  test::write_file(partial_cache_path(cache), std::string(100000, 'x'));  // left by a crash
  auto catalog = provider(cache).load_fresh();
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(requests(), 1u);
  EXPECT_EQ(test::read_file(cache), *to_json_text(test::sample_catalog(3), JsonStyle::Pretty));
  EXPECT_FALSE(fs::exists(partial_cache_path(cache)));
}

TEST_F(CachedCatalogProviderTest, FolderAtTheCachePathFetchesThenFailsWithIo) {
  const fs::path cache = dir_ / "plugins.json";
  // read_cache() treats a folder as no cache, not as an error. load() therefore fetches first and
  // fails when it stores the result.
  fs::create_directories(cache);
  auto cached = provider(cache);
  auto read = cached.read_cache();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());

  auto loaded = cached.load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Io) << loaded.error();
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(fs::is_directory(cache));
}

TEST_F(CachedCatalogProviderTest, UnwritableCacheFolderFailsWithIo) {
  test::write_file(dir_ / "catalog", "a file where the folder should be");
  auto loaded = provider(dir_ / "catalog" / "plugins.json").load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Io) << loaded.error();  // status: not a directory
  EXPECT_EQ(requests(), 0u);

  // load() stopped at the file lookup, but load_fresh() sends its request first and fails at the
  // write, so the count goes from 0 to 1.
  auto fresh = provider(dir_ / "catalog" / "plugins.json").load_fresh();
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().kind(), ErrorKind::Io) << fresh.error();  // cannot create the folder
  EXPECT_EQ(requests(), 1u);
}

TEST_F(CachedCatalogProviderTest, ReadCacheOfAMissingFileIsEmpty) {
  auto read = provider(dir_ / "none.json").read_cache();
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->has_value());
  EXPECT_EQ(server_.total_requests(), 0u);
}

}  // namespace
}  // namespace qelmar
