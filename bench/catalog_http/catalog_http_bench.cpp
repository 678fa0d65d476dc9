// catalog_http_bench [items] [rounds]
//
// Serves a catalog of `items` entries (10,000 by default) from a loopback HTTPS server and
// measures, per round, the median time of:
//   ours      CachedCatalogProvider::load_fresh (GET, strict parse, validation, pretty cache
//             write with fsync and rename) and CachedCatalogProvider::read_cache
//   baseline  the same GET through HttpClient, nlohmann::json::parse of the body and a pretty
//             dump to a file (no strictness, no validation, no fsync), and a plain parse of
//             the cache file
// and prints the ratios ours / baseline.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/catalog/cached_catalog_provider.hpp"
#include "core/catalog/http_catalog_provider.hpp"
#include "core/model/catalog_json.hpp"
#include "tests/support/https_test_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

qelmar::Catalog make_catalog(int count) {
  qelmar::Catalog catalog;
  for (int i = 0; i < count; ++i) {
    qelmar::CatalogItem item;
    item.id = "plugin-" + std::to_string(i);
    item.name = "示例插件 " + std::to_string(i);
    item.kind = qelmar::PackageKind::Plugin;
    item.format = qelmar::PackageFormat::RbzPlugin;
    item.host = qelmar::PluginHost::SketchUp;
    item.version = "1.2." + std::to_string(i);
    item.years.set_min(qelmar::PluginHost::SketchUp, 2021);
    item.download_url = "https://download.qelmar.example/plugins/" + item.id + ".rbz";
    item.sha256 = std::string(64, "0123456789abcdef"[i % 16]);
    item.size_bytes = 100000 + static_cast<std::uint64_t>(i);
    item.install_name = "plugin_" + std::to_string(i);
    item.description = "A plugin that does something useful, number " + std::to_string(i) + ".";
    item.preview_url = "https://download.qelmar.example/previews/" + item.id + ".png";
    catalog.preview_urls[item.id] = *item.preview_url;
    catalog.items.push_back(std::move(item));
  }
  return catalog;
}

template <class F>
double median_ms(int rounds, F&& run) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    run();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "catalog_http_bench: %s\n", what.c_str());
  std::exit(1);  // NOLINT(concurrency-mt-unsafe): the benchmark ends here, its threads with it
}

}  // namespace

// A benchmark that throws ends in std::terminate, which prints the exception; that is enough here.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  const int items = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;

  auto text = qelmar::to_json_text(make_catalog(items));
  if (!text) die(text.error().to_string());
  qelmar::test::HttpsTestServer server;
  server.serve_bytes("/plugins.json", *text, {.content_type = "application/json"});
  qelmar::test::TempDir dir;
  const auto cache = dir / "catalog" / "plugins.json";
  const qelmar::HttpClientOptions options{.timeout = std::chrono::seconds(30),
                                          .extra_ca_file = server.ca_file()};

  auto http = qelmar::HttpCatalogProvider::with_options(server.url("/plugins.json"), options);
  if (!http) die(http.error().to_string());
  qelmar::CachedCatalogProvider cached(
      std::make_unique<qelmar::HttpCatalogProvider>(std::move(*http)), cache,
      std::chrono::seconds(21600));

  std::size_t loaded_items = 0;
  const double ours_fetch = median_ms(rounds, [&] {
    auto catalog = cached.load_fresh();
    if (!catalog) die(catalog.error().to_string());
    loaded_items = catalog->items.size();
  });
  const double ours_cache = median_ms(rounds, [&] {
    auto catalog = cached.read_cache();
    if (!catalog || !*catalog) die("cache unreadable");
  });

  auto client = qelmar::HttpClient::create(options);
  if (!client) die(client.error().to_string());
  const auto plain = dir / "plain.json";
  const double base_fetch = median_ms(rounds, [&] {
    auto response = client->get(server.url("/plugins.json"));
    if (!response) die(response.error().to_string());
    const auto json = nlohmann::json::parse(response->body);
    std::ofstream(plain, std::ios::binary | std::ios::trunc) << json.dump(2);
  });
  const double base_cache = median_ms(rounds, [&] {
    std::ifstream in(plain, std::ios::binary);
    const auto json = nlohmann::json::parse(in);
    if (json.at("items").size() != static_cast<std::size_t>(items)) die("baseline lost items");
  });

  std::printf("catalog: %d items, %zu bytes compact; %d rounds, medians\n", items, text->size(),
              rounds);
  std::printf("fetch+validate+cache  ours %8.1f ms   baseline %8.1f ms   ratio %.2f\n", ours_fetch,
              base_fetch, ours_fetch / base_fetch);
  std::printf("read cache+validate   ours %8.1f ms   baseline %8.1f ms   ratio %.2f\n", ours_cache,
              base_cache, ours_cache / base_cache);
  if (loaded_items != static_cast<std::size_t>(items)) die("item count differs");
  return 0;
}
