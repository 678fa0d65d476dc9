// Reads and validates a generated catalog of 10,000 items and compares the time with a plain
// nlohmann::json::parse of the same bytes, measured in the same run.
// Usage: catalog_read_bench [items, default 10000] [rounds, default 20]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/catalog_read/generated_catalog.hpp"
#include "core/model/catalog_json.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double best_seconds(int rounds, F run) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

// A benchmark that throws ends in std::terminate, which prints the exception; that is enough here.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::string text = qelmar::bench::generate_catalog(count);

  std::size_t sink = 0;
  const double plain = best_seconds(rounds, [&] {
    const auto value = nlohmann::json::parse(text);
    sink += value["items"].size();
  });
  bool ok = true;
  const double strict = best_seconds(rounds, [&] {
    auto catalog = qelmar::catalog_from_json_text(text);
    ok = ok && catalog && catalog->validate();
    sink += catalog ? catalog->items.size() : 0;
  });
  if (!ok) {
    std::fprintf(stderr, "the generated catalog did not read or validate\n");
    return 1;
  }

  std::printf("catalog: %zu items, %.2f MiB, best of %d rounds (sink %zu)\n", count,
              static_cast<double>(text.size()) / (1024.0 * 1024.0), rounds, sink);
  std::printf("plain nlohmann::json::parse:   %8.2f ms  %12.0f items/s\n", plain * 1e3,
              static_cast<double>(count) / plain);
  std::printf("strict read + validate:        %8.2f ms  %12.0f items/s\n", strict * 1e3,
              static_cast<double>(count) / strict);
  std::printf("ratio strict / plain: %.2fx (target: at most 2x)\n", strict / plain);
  return 0;
}
