// The cost of checking a signed catalog before it is read: the generated catalog of
// catalog_read, signed at start-up with a key made in the process, read strictly and validated
// (the baseline) and, measured in the same run, verified first the way a check of bytes held in
// memory does it (prehash, signature, trusted comment, role, expiry, and the version kept in a
// state database in a temporary folder), then read and validated. Beside it, the two paths the
// application takes: a fetch hashes the body as it arrives, so after the transfer only the check
// of an already computed prehash is left; a cache read hashes the file in the blocks it reads,
// measured against the same block read without the hash.
// Usage: catalog_verify_bench [items, default 10000] [rounds, default 20]

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/catalog_read/generated_catalog.hpp"
#include "core/catalog/document_limit.hpp"
#include "core/catalog/text_file.hpp"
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
  // After a streamed receipt: the prehash was computed while the bytes arrived.
  const qelmar::MinisignPrehash prehash = qelmar::minisign_prehash(text);
  const auto check = [&] {
    auto comment = verifier.verify_prehashed("plugins", prehash, signature);
    ok = ok && comment.has_value();
  };
  // Of that check, the two Ed25519 checks (the prehash's signature and the trusted comment's).
  const auto parsed = qelmar::parse_minisign_signature(signature);
  ok = ok && parsed.has_value();
  const auto signatures = [&] {
    ok = ok && qelmar::minisign_verify_prehashed(prehash, *parsed, keys->front()) ==
                   qelmar::MinisignVerdict::Valid;
  };
  // A verifier's first check, which opens the state database.
  const auto first_check = [&] {
    qelmar::CatalogVerifier fresh(*keys, folder / "state.sqlite");
    auto comment = fresh.verify_prehashed("plugins", prehash, signature);
    ok = ok && comment.has_value();
  };
  // The cached copy, read in blocks with and without the hash.
  const fs::path cached = folder / "plugins.json";
  {
    std::FILE* file = std::fopen(cached.c_str(), "wb");
    ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr) ok = std::fclose(file) == 0 && ok;
  }
  const auto block_read = [&] {
    auto bytes = qelmar::read_utf8_file(cached, qelmar::kMaxDocumentBytes);
    ok = ok && bytes && bytes->size() == text.size();
  };
  const auto hashed_block_read = [&] {
    qelmar::MinisignHasher hasher;
    auto bytes = qelmar::read_utf8_file(cached, qelmar::kMaxDocumentBytes, hasher);
    auto digest = hasher.finish();
    ok = ok && bytes && digest && *digest == prehash;
  };
  const auto read_then_hash = [&] {
    auto bytes = qelmar::read_utf8_file(cached, qelmar::kMaxDocumentBytes);
    ok = ok && bytes && qelmar::minisign_prehash(*bytes) == prehash;
  };
  const auto pieces_hash = [&] {
    qelmar::MinisignHasher hasher;
    for (std::size_t at = 0; at < text.size(); at += 65536) {
      hasher.update(std::string_view(text).substr(at, 65536));
    }
    auto digest = hasher.finish();
    ok = ok && digest && *digest == prehash;
  };
  // Interleaved, so that all see the same machine load.
  double strict = 1e30, verified = 1e30, alone = 1e30, hashing = 1e30, checked = 1e30, first = 1e30,
         plain_read = 1e30, hashed_read = 1e30, pieces = 1e30, two_passes = 1e30, ed25519 = 1e30;
  for (int r = 0; r < rounds; ++r) {
    strict = std::min(strict, best_seconds(1, read));
    verified = std::min(verified, best_seconds(1, [&] {
                          verify();
                          read();
                        }));
    alone = std::min(alone, best_seconds(1, verify));
    hashing =
        std::min(hashing, best_seconds(1, [&] { sink += qelmar::minisign_prehash(text)[0]; }));
    checked = std::min(checked, best_seconds(1, check));
    first = std::min(first, best_seconds(1, first_check));
    ed25519 = std::min(ed25519, best_seconds(1, signatures));
    plain_read = std::min(plain_read, best_seconds(1, block_read));
    hashed_read = std::min(hashed_read, best_seconds(1, hashed_block_read));
    pieces = std::min(pieces, best_seconds(1, pieces_hash));
    two_passes = std::min(two_passes, best_seconds(1, read_then_hash));
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (!ok) {
    std::fprintf(stderr, "the signed catalog did not verify, read or validate\n");
    return 1;
  }

  const auto percent = [&](double added) { return added / strict * 100.0; };
  std::printf("catalog: %zu items, %.2f MiB, best of %d rounds (sink %zu)\n", count,
              static_cast<double>(text.size()) / (1024.0 * 1024.0), rounds, sink);
  std::printf("strict read + validate:            %8.2f ms\n", strict * 1e3);
  std::printf("\nbytes held in memory, hashed in one pass:\n");
  std::printf("verify + strict read + validate:   %8.2f ms\n", verified * 1e3);
  std::printf("verify alone (incl. state db):     %8.2f ms\n", alone * 1e3);
  std::printf("  of which the BLAKE2b prehash:     %8.2f ms\n", hashing * 1e3);
  // The sum of the parts' best times is steadier than the best of the whole on a busy machine.
  const double ratio = (strict + alone) / strict;
  std::printf("ratio (strict + verify) / strict: %.3fx, +%.1f %% (target: at most +5 %%)\n", ratio,
              (ratio - 1.0) * 100.0);
  std::printf("ratio measured together:          %.3fx\n", verified / strict);

  std::printf("\nfetch: the body hashed as it arrives, then checked:\n");
  std::printf("check of the prehash (signature, comment, state db): %8.3f ms\n", checked * 1e3);
  std::printf("  of which the two Ed25519 checks:                   %8.3f ms\n", ed25519 * 1e3);
  std::printf("  a verifier's first check (opens the state db):     %8.3f ms\n", first * 1e3);
  std::printf("ratio (strict + check) / strict: %.4fx, +%.2f %% (target: at most +5 %%)\n",
              (strict + checked) / strict, percent(checked));

  std::printf("\ncache: the file read in blocks, hashed beside the read on a second thread:\n");
  std::printf("block read:                        %8.2f ms\n", plain_read * 1e3);
  std::printf("the prehash fed in 64 KiB pieces:  %8.2f ms (in memory)\n", pieces * 1e3);
  std::printf("block read with the prehash:       %8.2f ms (%.3fx the read alone)\n",
              hashed_read * 1e3, hashed_read / plain_read);
  std::printf("block read, then the prehash in a second pass: %8.2f ms\n", two_passes * 1e3);
  const double cache_added = hashed_read - plain_read + checked;
  std::printf(
      "added by the signature (hash in the read + check): %.2f ms, +%.2f %% of the strict "
      "read\n",
      cache_added * 1e3, percent(cache_added));
  return 0;
}
