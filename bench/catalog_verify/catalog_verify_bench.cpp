// The cost of checking a signed catalog before it is read: the generated catalog of
// catalog_read, signed at start-up with a key made in the process, read strictly and validated
// (the baseline) and, measured in the same run, verified first the way every fetch and cache
// read does it (signature, trusted comment, role, expiry, and the version kept in a state
// database in a temporary folder), then read and validated.
// Usage: catalog_verify_bench [items, default 10000] [rounds, default 20]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/catalog_read/generated_catalog.hpp"
#include "core/model/catalog_json.hpp"
#include "core/trust/catalog_verifier.hpp"
#include "core/trust/tests/trust_fixtures.hpp"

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
  namespace fs = std::filesystem;
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  const std::string text = qelmar::bench::generate_catalog(count);
  const qelmar::test::TestSigningKey key;
  const std::string signature = key.sign(text, qelmar::test::TestSigningKey::comment("plugins", 1));
  auto keys = qelmar::CatalogVerifier::read_keys({key.public_key_line()});
  const fs::path folder =
      fs::temp_directory_path() / ("qelmar-verify-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  qelmar::CatalogVerifier verifier(*keys, folder / "state.sqlite");

  std::size_t sink = 0;
  bool ok = true;
  const auto read = [&] {
    auto catalog = qelmar::catalog_from_json_text(text);
    ok = ok && catalog && catalog->validate();
    sink += catalog ? catalog->items.size() : 0;
  };
  const auto verify = [&] {
    auto comment = verifier.verify("plugins", text, signature);
    ok = ok && comment.has_value();
  };
  // Interleaved, so that both see the same machine load.
  double strict = 1e30, verified = 1e30, alone = 1e30, hashing = 1e30;
  for (int r = 0; r < rounds; ++r) {
    strict = std::min(strict, best_seconds(1, read));
    verified = std::min(verified, best_seconds(1, [&] {
                          verify();
                          read();
                        }));
    alone = std::min(alone, best_seconds(1, verify));
    hashing =
        std::min(hashing, best_seconds(1, [&] { sink += qelmar::minisign_prehash(text)[0]; }));
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (!ok) {
    std::fprintf(stderr, "the signed catalog did not verify, read or validate\n");
    return 1;
  }

  std::printf("catalog: %zu items, %.2f MiB, best of %d rounds (sink %zu)\n", count,
              static_cast<double>(text.size()) / (1024.0 * 1024.0), rounds, sink);
  std::printf("strict read + validate:            %8.2f ms\n", strict * 1e3);
  std::printf("verify + strict read + validate:   %8.2f ms\n", verified * 1e3);
  std::printf("verify alone (incl. state db):     %8.2f ms\n", alone * 1e3);
  std::printf("  of which the BLAKE2b prehash:     %8.2f ms\n", hashing * 1e3);
  // The sum of the parts' best times is steadier than the best of the whole on a busy machine.
  const double ratio = (strict + alone) / strict;
  std::printf("ratio (strict + verify) / strict: %.3fx, +%.1f %% (target: at most +5 %%)\n", ratio,
              (ratio - 1.0) * 100.0);
  std::printf("ratio measured together:          %.3fx\n", verified / strict);
  return 0;
}
